# The live preview path: frames streamed by the capture layer, stored, decoded at the view's scale on
# demand and painted by the live preview control, against a floor of whole-frame decodes.
if(TARGET leafscan_app AND TARGET leafscan_ui_testing)
  leafscan_add_benchmark(camera_preview_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/camera_preview_bench.cpp"
                         LIBS leafscan_app leafscan_ui_testing PkgConfig::BENCH_TURBOJPEG)
endif()

# The live detections on frames decoded reduced, against whole decodes and the scenes' truth.
if(TARGET leafscan_vision AND TARGET booksim)
  leafscan_add_quality(preview_quality SOURCES PreviewQuality.cpp LIBS leafscan_camera leafscan_vision booksim)
endif()
