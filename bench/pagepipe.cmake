# The processing pipe: colour-mode requests through a staged Pagepipe server against the same requests
# run in-process.
if(TARGET leafscan_app AND TARGET pagepipe_01)
  leafscan_add_benchmark(pagepipe_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PagepipeBench.cpp
    LIBS leafscan_app pagecraft leafscan_test_support)
  add_dependencies(pagepipe_bench pagepipe_01)
endif()

# The idle memory of a server after load rounds, against the figure the library states.
if(TARGET leafscan_app AND TARGET pagepipe_01)
  leafscan_add_benchmark(pagepipe_idle_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pagepipe_idle_bench.cpp
    LIBS leafscan_app pagecraft leafscan_test_support)
  add_dependencies(pagepipe_idle_bench pagepipe_01)
endif()
