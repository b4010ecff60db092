# The live view: painting the simulated scanner's preview with detection, as the scanning window shows it.
if(TARGET leafscan_app AND TARGET leafscan_ui_testing)
  leafscan_add_benchmark(preview_paint_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/preview_paint_bench.cpp"
                         LIBS leafscan_app leafscan_ui_testing)
endif()
