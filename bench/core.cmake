# Application core: the settings accessor and the daily log, both used from every thread.
if(TARGET leafscan_app)
  leafscan_add_benchmark(bench_core SOURCES "${CMAKE_CURRENT_LIST_DIR}/CoreBench.cpp" LIBS leafscan_app)
endif()
