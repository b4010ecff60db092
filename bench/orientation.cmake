# Text orientation on pages laid out as real print, captured on the simulated scanner (prints a
# table by kind of page and by quarter turn).
if(TARGET leafscan_vision AND TARGET booksim)
  leafscan_add_quality(orientation_quality SOURCES OrientationQuality.cpp LIBS leafscan_vision booksim)
endif()
