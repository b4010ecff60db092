# Pagecraft's benchmarks: the single-page cut of a full capture against a plain decode and two encodes.
if(TARGET pagecraft)
  pkg_check_modules(PAGECRAFT_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
  leafscan_add_benchmark(pagecraft_cut_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PagecraftCutBench.cpp
    LIBS pagecraft PkgConfig::PAGECRAFT_TURBOJPEG opencv_core opencv_imgproc opencv_imgcodecs)
endif()
if(TARGET pagecraft)
  leafscan_add_benchmark(pagecraft_live_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PagecraftLiveBench.cpp
    LIBS pagecraft opencv_core opencv_imgproc)
endif()
