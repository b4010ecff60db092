# The scanning pipeline: simulated spreads through one or two workers and their Pagepipe servers.
if(TARGET leafscan_app AND TARGET pagepipe_01 AND TARGET pagepipe_02)
  leafscan_add_benchmark(pipeline_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp
    LIBS leafscan_app leafscan_test_support)
  # The fake preview control of the pipeline tests stands in for the scanning window here as well; the
  # servers' setting of their OpenCV threads is named once, beside the servers.
  target_include_directories(pipeline_bench PRIVATE "${CMAKE_SOURCE_DIR}/leafscan/scan/tests"
                                                    "${CMAKE_SOURCE_DIR}/pagepipe/src")
  add_dependencies(pipeline_bench pagepipe_01 pagepipe_02)
endif()
