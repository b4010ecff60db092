# The video library's recorder: capacity, CPU against its floor, sound and picture in sync through the
# grabber, and playback of the file (bench/video_record_bench.cpp).
if(TARGET reelpane AND TARGET leafscan_app)
  pkg_check_modules(BENCH_VIDEO REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
  leafscan_add_benchmark(video_record_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/video_record_bench.cpp"
                         LIBS reelpane leafscan_app leafscan_audio leafscan_media leafscan_ui_testing
                              PkgConfig::BENCH_VIDEO PkgConfig::BENCH_TURBOJPEG)
  target_include_directories(video_record_bench PRIVATE "${CMAKE_SOURCE_DIR}/reelpane/src")
endif()
