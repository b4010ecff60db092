# The main window: opening it at full-HD size, and taking in a scan of 2,000 pages.
if(TARGET leafscan_app)
  leafscan_add_benchmark(mainwindow_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/mainwindow_bench.cpp"
    LIBS leafscan_app leafscan_test_support leafscan_ui_testing)
  target_include_directories(mainwindow_bench PRIVATE "${CMAKE_SOURCE_DIR}/leafscan/mainwindow/tests")
  add_dependencies(mainwindow_bench stage_skin stage_config)
endif()
