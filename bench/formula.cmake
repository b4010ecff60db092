# Formula recognition: a nine-rectangle task against the emulator and the real pandoc, and the UI
# thread's timer latency meanwhile.
if(TARGET leafscan_app AND TARGET service_emulator)
  leafscan_add_benchmark(formula_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/formula_bench.cpp"
    LIBS leafscan_app service_emulator)
  add_dependencies(formula_bench stage_config stage_formula_refdocs)
endif()
