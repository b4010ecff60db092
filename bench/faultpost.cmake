# Faultpost: the time to its window and a 20 MB dump report against curl on the same emulator.
if(TARGET faultpost_core AND TARGET service_emulator)
  leafscan_add_benchmark(faultpost_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/faultpost_bench.cpp"
    LIBS faultpost_core service_emulator leafscan_cloud)
  add_dependencies(faultpost_bench stage_skin stage_config)
endif()
