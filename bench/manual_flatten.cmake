# Manual flattening: quality of the manual edge flatten (the edge view driven by pointer events in an
# offscreen window) against the automatic two-page flatten, on generated curved spreads.
if(TARGET leafscan_app AND TARGET leafscan_ui_testing AND TARGET booksim)
  leafscan_add_quality(manual_flatten_quality SOURCES ${CMAKE_CURRENT_LIST_DIR}/ManualFlattenQuality.cpp LIBS leafscan_app leafscan_ui_testing booksim opencv_video opencv_calib3d opencv_imgcodecs)
endif()
# Speed of the manual saves against the automatic exports, of a drag step in the views, and the
# user-interface thread's longest stall in the main window's correction mode (staged skins).
if(TARGET leafscan_app AND TARGET leafscan_ui_testing AND TARGET booksim)
  leafscan_add_benchmark(manual_flatten_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/manual_flatten_bench.cpp"
                         LIBS leafscan_app leafscan_ui_testing leafscan_test_support booksim opencv_imgcodecs)
  target_include_directories(manual_flatten_bench PRIVATE "${CMAKE_SOURCE_DIR}/leafscan/mainwindow/tests")
  add_dependencies(manual_flatten_bench stage_skin stage_config)
endif()
