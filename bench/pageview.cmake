# The page view: loading, zooming, panning, the rubber band, the rotation preview and the save of a
# 20-MP page, against one TurboJPEG decode of the same file.
if(TARGET leafscan_app AND TARGET leafscan_ui_testing)
  leafscan_add_benchmark(page_view_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/page_view_bench.cpp"
                         LIBS leafscan_app leafscan_ui_testing PkgConfig::BENCH_TURBOJPEG)
endif()
