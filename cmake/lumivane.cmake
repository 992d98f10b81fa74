# Helpers shared by every target of the project.

# Strict warnings for our own code only; third-party headers come in as SYSTEM.
function(lumivane_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  endif()
endfunction()

# Embeds a file into the binary: generates a source defining
#   extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size;
# in namespace lumivane::embedded, and adds it to <target>.
function(lumivane_embed target symbol file)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${abs}" "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()

# A GoogleTest executable registered with CTest. LABELS display marks tests that need an X server;
# SERIAL runs its tests alone, for tests that read their window back from the screen, which another
# test's window could cover.
function(lumivane_test name)
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  lumivane_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The program keeps recovery copies in the user's state folder: tests keep theirs apart.
  set(state "XDG_STATE_HOME=${CMAKE_CURRENT_BINARY_DIR}/test-state/${name}")
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ENVIRONMENT "${state}" RUN_SERIAL ${serial})
  # Test discovery flattens a list of labels into separate property arguments, so the labels are
  # set by a file of our own that CTest reads after the discovered tests.
  if(T_LABELS)
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_file}" "if(DEFINED ${name}_TESTS)\n"
                                "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
                                "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
  if("tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY LUMIVANE_TSAN_TESTS ${name})
  endif()
endfunction()

# Eigen's templates run tens of times slower without optimisation: targets built on it are
# optimised in Debug builds too (the sanitizer builds), where the sanitizers still check them.
function(lumivane_optimise_in_debug target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O2>)
endfunction()
