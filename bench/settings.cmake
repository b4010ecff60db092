# The settings dialog: its opening and its write-back on the user-interface thread.
if(TARGET leafscan_app AND TARGET leafscan_ui_testing)
  leafscan_add_benchmark(settings_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/settings_bench.cpp"
                         LIBS leafscan_app leafscan_ui_testing leafscan_test_support)
  add_dependencies(settings_bench stage_skin stage_config)
endif()
