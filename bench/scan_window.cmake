# The scanning window on the simulated scanner against the same captures through the bare pipeline.
if(TARGET leafscan_app AND TARGET pagepipe_01 AND TARGET pagepipe_02)
  leafscan_add_benchmark(scan_window_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_window_bench.cpp
    LIBS leafscan_app leafscan_test_support leafscan_ui_testing leafscan_camera_sim)
  target_include_directories(scan_window_bench PRIVATE "${CMAKE_SOURCE_DIR}/leafscan/scan/tests"
                                                       "${CMAKE_SOURCE_DIR}/leafscan/mainwindow/tests")
  add_dependencies(scan_window_bench pagepipe_01 pagepipe_02 stage_skin stage_config)
endif()
