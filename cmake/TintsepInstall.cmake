# Installation: the tool in bin/, the modules in lib/ with versioned names, the public headers in
# include/tintsep/, a CMake package (find_package(Tintsep CONFIG)) and a pkg-config file, the man
# page and the bash completion. The installed tree is relocatable: every run path is relative.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(tintsep_modules vcl40 Tintsep TintsepFormats TintsepParallel)
file(RELATIVE_PATH tintsep_bin_to_lib
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
foreach(module ${tintsep_modules})
  set_target_properties(${module} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  target_compile_features(${module} PUBLIC cxx_std_20)
  target_include_directories(${module} PUBLIC
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tintsep>)
endforeach()
set_target_properties(Tintsep PROPERTIES EXPORT_NAME Component)
set_target_properties(TintsepFormats PROPERTIES EXPORT_NAME Formats)
set_target_properties(TintsepParallel PROPERTIES EXPORT_NAME Parallel)
set_target_properties(tintsep PROPERTIES INSTALL_RPATH "$ORIGIN/${tintsep_bin_to_lib}")

install(TARGETS tintsep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${tintsep_modules} EXPORT TintsepTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tintsep)

# The public headers: the stand-in's under vcl/ (as they are included), the component's, the
# package's entries and the formats'.
install(FILES ${VCL40_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tintsep/vcl)
install(FILES ${PROJECT_SOURCE_DIR}/component/Dvcmyk.h ${PROJECT_SOURCE_DIR}/package/Tintsep.h
  ${PROJECT_SOURCE_DIR}/formats/Formats.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tintsep)

set(tintsep_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tintsep)
install(EXPORT TintsepTargets NAMESPACE Tintsep:: DESTINATION ${tintsep_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TintsepConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TintsepConfig.cmake INSTALL_DESTINATION ${tintsep_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TintsepConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TintsepConfig.cmake
  ${PROJECT_BINARY_DIR}/TintsepConfigVersion.cmake DESTINATION ${tintsep_cmake_dir})

configure_file(${PROJECT_SOURCE_DIR}/cmake/tintsep.pc.in ${PROJECT_BINARY_DIR}/tintsep.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tintsep.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/app/tintsep.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TINTSEP_COMPLETIONS}/bash/tintsep
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${TINTSEP_COMPLETIONS}/zsh/_tintsep DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${TINTSEP_COMPLETIONS}/fish/tintsep.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The installed tree, used from a temporary prefix (an optimised build only: a consumer built
# against sanitized modules would need the sanitizers' flags too).
if(TINTSEP_TESTS AND NOT TINTSEP_SANITIZE AND NOT TINTSEP_TSAN AND NOT TINTSEP_FUZZ)
  add_test(NAME install_tree COMMAND ${PROJECT_SOURCE_DIR}/cmake/InstallTest.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(install_tree PROPERTIES TIMEOUT 300)
endif()
