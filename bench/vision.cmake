# Benchmarks of the page-vision library: live calls on preview frames, colour filters on 20-megapixel
# pages against a libjpeg-turbo decode of the same page.
if(TARGET leafscan_vision)
  pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  leafscan_add_benchmark(vision_bench
    SOURCES VisionBench.cpp ${CMAKE_SOURCE_DIR}/platform/vision/tests/Fixtures.cpp
    LIBS leafscan_vision PkgConfig::TURBOJPEG)
  target_include_directories(vision_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/vision/tests)
endif()
