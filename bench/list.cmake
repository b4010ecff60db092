# The page list: a folder import into the main window, its thumbnails and a scroll through it.
if(TARGET leafscan_app AND TARGET booksim)
  leafscan_add_benchmark(list_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/list_bench.cpp"
    LIBS leafscan_app booksim leafscan_test_support leafscan_ui_testing PkgConfig::BENCH_TURBOJPEG)
  target_include_directories(list_bench PRIVATE "${CMAKE_SOURCE_DIR}/leafscan/mainwindow/tests")
  add_dependencies(list_bench stage_skin stage_config)
endif()
