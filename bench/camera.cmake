# The live preview path of the camera: frames streamed by the capture layer, stored, decoded on demand.
if(TARGET leafscan_app)
  pkg_check_modules(BENCH_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  leafscan_add_benchmark(camera_preview_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/camera_preview_bench.cpp"
                         LIBS leafscan_app PkgConfig::BENCH_TURBOJPEG)
endif()
