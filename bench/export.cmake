# Export: the PDF and TIFF writers against the floors of their work, and their memory over many pages.
if(TARGET leafscan_app AND TARGET booksim)
  leafscan_add_benchmark(export_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp"
    LIBS leafscan_app booksim PkgConfig::BENCH_TURBOJPEG leafscan_ui_testing)
endif()
