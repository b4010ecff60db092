# Text recognition: error rates, throughput, writers, cancel and the user-interface thread during a task.
if(TARGET leafscan_app AND TARGET booksim)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(OCR_BENCH_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  find_package(ZLIB REQUIRED)
  leafscan_add_benchmark(ocr_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/ocr_bench.cpp"
    LIBS leafscan_app booksim PkgConfig::OCR_BENCH_TURBOJPEG ZLIB::ZLIB)
  # The user-interface row runs the task window on its staged skin.
  add_dependencies(ocr_bench stage_skin)
endif()
