# Benchmarks of the page-vision library: live calls on preview frames, colour filters on 20-megapixel
# pages against a libjpeg-turbo decode of the same page, the page cut's perspective warp.
if(TARGET leafscan_vision)
  pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  leafscan_add_benchmark(vision_bench
    SOURCES VisionBench.cpp ${CMAKE_SOURCE_DIR}/platform/vision/tests/Fixtures.cpp
    LIBS leafscan_vision PkgConfig::TURBOJPEG)
  target_include_directories(vision_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/vision/tests
                                                  ${CMAKE_SOURCE_DIR}/platform/vision/src)
endif()

# Quality on the simulated scanner's scenes (prints the table of measured properties).
if(TARGET leafscan_vision AND TARGET booksim)
  leafscan_add_quality(vision_quality SOURCES VisionQuality.cpp LIBS leafscan_vision booksim)
endif()

# Text orientation on a 2852 x 2772 page, pages from the scene renderer.
if(TARGET leafscan_vision AND TARGET booksim)
  leafscan_add_benchmark(vision_orientation_bench SOURCES TextOrientationBench.cpp LIBS leafscan_vision booksim)
endif()
