# The batch runner's crop and edge clipping against one decode plus one encode of the same pages,
# its scaling over workers, and the memory of long runs.
if(TARGET batchrun_core)
  leafscan_add_benchmark(batch_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/batch_bench.cpp" LIBS batchrun_core leafscan_ui_testing)
  add_dependencies(batch_bench batchrun)
  # The colour rows run through the page-processing servers.
  if(TARGET pagepipe_01 AND TARGET pagepipe_02)
    add_dependencies(batch_bench pagepipe_01 pagepipe_02)
  endif()
endif()
