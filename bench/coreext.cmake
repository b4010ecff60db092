# Application core helpers on the live-view path: the damaged-frame check runs on every camera frame.
if(TARGET leafscan_app)
  leafscan_add_benchmark(bench_core_frames SOURCES "${CMAKE_CURRENT_LIST_DIR}/CoreFrameBench.cpp" LIBS leafscan_app)
endif()
