# The screen recorder: one grab, the capture's cost, the recording's CPU against ffmpeg's own screen
# recording, and its timing (bench/screentape_bench.cpp). Runs its own Xvfb and PulseAudio server.
if(TARGET screentape AND TARGET screentape_record)
  pkg_check_modules(BENCH_SCREEN_XCB REQUIRED IMPORTED_TARGET xcb)
  leafscan_add_benchmark(screentape_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/screentape_bench.cpp"
                         LIBS leafscan_screen leafscan_media PkgConfig::BENCH_SCREEN_XCB)
  target_include_directories(screentape_bench PRIVATE "${CMAKE_SOURCE_DIR}/platform/screen/tests"
                                                      "${CMAKE_SOURCE_DIR}/platform/audio/tests"
                                                      "${CMAKE_SOURCE_DIR}/platform/media/tests")
  target_compile_definitions(screentape_bench PRIVATE
    XVFB_PROGRAM="${XVFB_PROGRAM}" PULSEAUDIO_PROGRAM="${PULSEAUDIO_PROGRAM}"
    SCREENTAPE_RECORD="$<TARGET_FILE:screentape_record>")
  add_dependencies(screentape_bench screentape_record)
endif()
