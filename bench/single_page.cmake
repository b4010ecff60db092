# Single page mode on open books: words recognised against Book mode and print painted over with paper,
# on spreads of the simulated scanner through the capture handler and a Pagepipe server.
if(TARGET leafscan_app AND TARGET pagepipe_01 AND TARGET pagepipe_02 AND TARGET booksim AND TARGET leafscan_ocr_engine)
  add_executable(single_page_quality ${CMAKE_CURRENT_LIST_DIR}/SinglePageQuality.cpp)
  set_target_properties(single_page_quality PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  target_link_libraries(single_page_quality PRIVATE leafscan_app leafscan_test_support booksim leafscan_ocr_engine)
  target_compile_definitions(single_page_quality PRIVATE LEAFSCAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                         LEAFSCAN_STAGE_DIR="${LEAFSCAN_STAGE}")
  # The fake preview control of the pipeline tests stands in for the scanning window.
  target_include_directories(single_page_quality PRIVATE "${CMAKE_SOURCE_DIR}/leafscan/scan/tests")
  add_dependencies(single_page_quality pagepipe_01 pagepipe_02)
endif()
