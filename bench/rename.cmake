# The batch rename window's copies against cp of the same files.
if(TARGET leafscan_app)
  leafscan_add_benchmark(rename_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/rename_bench.cpp" LIBS leafscan_app)
endif()
