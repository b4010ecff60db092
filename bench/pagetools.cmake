# The shown page's tools: colour conversion of the shown page, the pen-mark pass and the adjustment
# pane on a 20-MP page, against TurboJPEG decodes and encodes and the conversion call measured alone.
if(TARGET leafscan_app AND TARGET leafscan_ui_testing)
  leafscan_add_benchmark(page_tools_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/page_tools_bench.cpp"
                         LIBS leafscan_app leafscan_ui_testing PkgConfig::BENCH_TURBOJPEG)
endif()
