# Text orientation on pages laid out as real print, captured on the simulated scanner (prints a
# table by kind of page and by quarter turn).
if(TARGET leafscan_vision AND TARGET booksim)
  add_executable(orientation_quality OrientationQuality.cpp)
  set_target_properties(orientation_quality PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  target_link_libraries(orientation_quality PRIVATE leafscan_vision booksim Threads::Threads)
endif()
