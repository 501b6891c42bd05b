include(GoogleTest)

# tintsep_test(NAME SOURCES... LIBS libs...): one GoogleTest binary, registered with CTest test by test.
# Without TINTSEP_TESTS the binary is declared but never built, so that the folders' test settings
# still apply and GoogleTest need not be installed.
function(tintsep_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TINTSEP_TESTS)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vcl40_testing GTest::gtest GTest::gtest_main)
  if(WIN32)
    # GoogleTest built here: its mock headers come with its target.
    target_link_libraries(${name} PRIVATE GTest::gmock)
  endif()
  target_compile_definitions(${name} PRIVATE
    TINTSEP_SOURCE_DIR="${TINTSEP_HOST_ROOT}${PROJECT_SOURCE_DIR}"
    # The public conformance suites, kept in the repository so that a clone anywhere has them.
    TINTSEP_SUITES="${TINTSEP_HOST_ROOT}${PROJECT_SOURCE_DIR}/testdata"
    TINTSEP_BIN_DIR="${TINTSEP_HOST_ROOT}${CMAKE_BINARY_DIR}/bin")
  if(CMAKE_CROSSCOMPILING)
    # One run of the whole binary under the emulator: starting Wine per test case costs more
    # than the tests.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  else()
    # Labelled with the binary's name, so that ctest -L picks a folder's tests (-L '^app_').
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS ${name})
  endif()
endfunction()

# tintsep_fuzz(NAME SOURCE LIBS libs...): one libFuzzer binary (clang, with TINTSEP_FUZZ).
function(tintsep_fuzz name source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
