# Online services: the package download and the report upload against curl on the same emulator, and
# the user-interface thread's timer latency while the flows' requests run.
if(TARGET leafscan_app AND TARGET service-emulator)
  leafscan_add_benchmark(online_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/online_bench.cpp"
    LIBS leafscan_app service_emulator)
  add_dependencies(online_bench service-emulator stage_config)
  target_compile_definitions(online_bench PRIVATE SERVICE_EMULATOR="$<TARGET_FILE:service-emulator>")
endif()
