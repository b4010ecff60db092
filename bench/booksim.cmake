# Rendering speed of the synthetic scenes: a full capture and one preview frame of the simulated scanner.
if(TARGET booksim)
  leafscan_add_benchmark(booksim_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/booksim_bench.cpp" LIBS booksim)
endif()
