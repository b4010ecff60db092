# Skin UI layer: layout and paint of a large window.
if(TARGET leafscan_ui)
  leafscan_add_benchmark(ui_paint_bench SOURCES "${CMAKE_CURRENT_LIST_DIR}/ui_paint_bench.cpp" LIBS leafscan_ui)
endif()
