# Flattening: quality on generated curved spreads (a plain program that prints a table) and the speed
# of the edge and laser flatten exports against decoding and encoding the same files.
if(TARGET leafscan_vision AND TARGET pagecraft AND TARGET booksim)
  find_package(OpenCV REQUIRED COMPONENTS core imgproc video calib3d)
  pkg_check_modules(FLATTEN_TESSERACT REQUIRED IMPORTED_TARGET tesseract)
  leafscan_add_quality(flatten_quality SOURCES ${CMAKE_CURRENT_LIST_DIR}/FlattenQuality.cpp LIBS leafscan_vision pagecraft booksim opencv_video opencv_calib3d opencv_imgcodecs PkgConfig::FLATTEN_TESSERACT)
endif()
if(TARGET pagecraft AND TARGET booksim)
  pkg_check_modules(FLATTEN_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  leafscan_add_benchmark(flatten_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/FlattenBench.cpp
    LIBS pagecraft booksim PkgConfig::FLATTEN_TURBOJPEG opencv_core opencv_imgproc opencv_imgcodecs)
endif()
