# The main window's import of local pictures against the floor of its decodes and copies.
if(TARGET leafscan_app)
  leafscan_add_benchmark(import_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/import_bench.cpp"
    LIBS leafscan_app leafscan_test_support leafscan_ui_testing PkgConfig::BENCH_TURBOJPEG)
  target_include_directories(import_bench PRIVATE "${CMAKE_SOURCE_DIR}/leafscan/mainwindow/tests")
  add_dependencies(import_bench stage_skin stage_config)
endif()
