# The video booth: the user-interface thread's longest stall while the live view previews and while it
# records, with the simulated scanner, its microphone and the real grabber (bench/booth_bench.cpp).
if(TARGET leafscan_app AND TARGET leafscan_camera_sim)
  leafscan_add_benchmark(booth_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/booth_bench.cpp"
    LIBS leafscan_app leafscan_camera_sim leafscan_audio)
  add_dependencies(booth_bench stage_skin stage_config)
endif()
