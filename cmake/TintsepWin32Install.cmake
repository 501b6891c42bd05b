# The Windows build as a folder a person takes away: the programs, the two modules and the
# compiler's runtime side by side, with the licence and a README. `cmake --install` fills it,
# `cpack` (in the build folder) makes a ZIP of it.
#
# The runtime ships as its DLLs rather than linked statically into each module: exceptions pass
# between vcl40, the package and the programs, and with -static each module keeps its own copy of
# the unwinder's registry, so a throw in one is never caught in another (measured with a module that
# throws and a program that catches: std::terminate, exit 3; with the DLLs it is caught).
set(win32_programs plates_example)
if(TARGET designer)
  list(APPEND win32_programs designer)
endif()
foreach(target ${win32_programs} vcl40 Tintsep)
  install(FILES $<TARGET_FILE:${target}> DESTINATION .)
endforeach()
foreach(dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
  install(FILES ${CMAKE_BINARY_DIR}/bin/${dll} DESTINATION .)
endforeach()
# The texts with Windows' line ends, for any editor there.
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/dist/LICENSE.txt @ONLY
               NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/package/win32/README.txt ${CMAKE_BINARY_DIR}/dist/README.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/dist/LICENSE.txt ${CMAKE_BINARY_DIR}/dist/README.txt
        DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/examples/plates/PlatesForm.dfm DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Tintsep)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Tintsep-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)

# The folder alone, copied into a Wine prefix of its own, runs the example to exact plates.
if(TINTSEP_TESTS)
  add_test(NAME win32_folder
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/Win32FolderTest.sh ${CMAKE_BINARY_DIR} ${TINTSEP_HOST_TOOL}
            ${PROJECT_SOURCE_DIR}/examples/plates/PlatesForm.dfm)
  set_tests_properties(win32_folder PROPERTIES RESOURCE_LOCK display TIMEOUT 900)
endif()
