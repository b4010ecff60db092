# Tests of the camera capture, its grabbers, the open-camera commands, the picture holder and the laser
# calibration file.
leafscan_add_gtest(leafscan_device_camera_tests
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/CvvImageTest.cpp" "${CMAKE_CURRENT_LIST_DIR}/SampleGrabberTest.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/CameraDSTest.cpp" "${CMAKE_CURRENT_LIST_DIR}/LaserCalibrationFileTest.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/OpenCameraCommandsTest.cpp"
  LIBS leafscan_app leafscan_test_support leafscan_ui_testing)
