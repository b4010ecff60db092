# Watermarks and the standard paper size on a 20-megapixel page against one decode plus one encode.
if(TARGET leafscan_app)
  leafscan_add_benchmark(watermark_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/watermark_bench.cpp" LIBS leafscan_app)
endif()
