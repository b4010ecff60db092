# Skin UI layer, lists and trees: filling a tree of 5,000 nodes and painting one screen of it.
if(TARGET leafscan_ui)
  leafscan_add_benchmark(ui2_tree_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/ui2_tree_bench.cpp" LIBS leafscan_ui)
endif()
