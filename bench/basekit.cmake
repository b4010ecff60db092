# Basekit: conversions, the file log and the ciphers on the paths the programs call often.
leafscan_add_benchmark(basekit_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/basekit_bench.cpp" LIBS basekit)
