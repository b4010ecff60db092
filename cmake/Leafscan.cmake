# Helpers every module uses: tests under ctest, sanitizer-aware environments, staged data.

# The environment every test runs in (sanitizer options, offscreen Qt, the staged tree) is set by the
# `check` test preset in CMakePresets.json, so that it reaches every discovered test as a whole.

# Options a test hands to a child it crashes on purpose, so the sanitizers leave the signal alone.
set(LEAFSCAN_CRASH_CHILD_ASAN "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0")

# leafscan_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <label>] [TIMEOUT <s>] [MAIN <target>])
# One GoogleTest executable; every TEST in it becomes a ctest test with the given label (unit, gui or integration; default unit).
# MAIN names a library with the program's own main instead of the default one.
function(leafscan_add_gtest name)
  if(NOT LEAFSCAN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;MAIN" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  # Programs that test the application start through its test main, which makes the same start-up
  # registrations as the program; the others take GoogleTest's.
  if(ARG_MAIN)
    set(_main ${ARG_MAIN})
  elseif("leafscan_app" IN_LIST ARG_LIBS)
    set(_main leafscan_app_test_main)
  else()
    set(_main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock ${_main} Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    LEAFSCAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    LEAFSCAN_STAGE_DIR="${LEAFSCAN_STAGE}"
    LEAFSCAN_CRASH_CHILD_ASAN="${LEAFSCAN_CRASH_CHILD_ASAN}")
  # The discovered tests get their properties through a generated script, where a list must stay one
  # argument: escape its separators.
  string(REPLACE ";" "\\;" _env "${LEAFSCAN_TEST_ENV}")
  string(REPLACE ";" "\\;" _labels "${ARG_LABELS}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# leafscan_export_map(<target> <version-script>): only the symbols the script names leave the library.
function(leafscan_export_map target script)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()

# Copies skin/ and config/ into the staged program folder at build time (and installs them).
function(leafscan_stage_data)
  foreach(_dir skin config)
    if(EXISTS "${CMAKE_SOURCE_DIR}/${_dir}")
      add_custom_target(stage_${_dir} ALL
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/${_dir}" "${LEAFSCAN_STAGE_SHARE}/${_dir}"
        COMMENT "Staging ${_dir}/")
      install(DIRECTORY "${CMAKE_SOURCE_DIR}/${_dir}/" DESTINATION "${CMAKE_INSTALL_DATADIR}/leafscan/${_dir}")
    endif()
  endforeach()
endfunction()

# leafscan_libexec(<target>): a program the others find "beside the program", in libexec/leafscan.
function(leafscan_libexec target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${LEAFSCAN_STAGE_LIBEXEC}")
  install(TARGETS ${target} RUNTIME DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/leafscan")
endfunction()
