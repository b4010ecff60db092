# The page-order window: selecting a page of 4608 x 3456 and showing it large.
if(TARGET leafscan_app)
  leafscan_add_benchmark(page_order_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/page_order_bench.cpp"
    LIBS leafscan_app leafscan_test_support)
  add_dependencies(page_order_bench stage_skin)
endif()
