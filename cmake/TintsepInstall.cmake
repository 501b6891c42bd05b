# Installation: the tool in bin/, the modules with versioned names in a folder of their own under
# lib/ (lib/tintsep, or lib/<multiarch>/tintsep under /usr), the public headers in
# include/tintsep/, a CMake package (find_package(Tintsep CONFIG)) and a pkg-config file in lib/,
# the man page, the bash completion and the documentation in share/doc/tintsep. The installed tree
# is relocatable: every run path is relative.
include(GNUInstallDirs)
# GNUInstallDirs names the documentation's folder after the project; the tool and its Debian
# package are lower-case.
if(CMAKE_INSTALL_DOCDIR STREQUAL "${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME}")
  set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tintsep)
endif()
include(CMakePackageConfigHelpers)

# The modules are the tool's and its developers', not a library for the whole system: vcl40 is a
# name another program may hold, and the package runtime loads Tintsep by its plain file name.
set(TINTSEP_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/tintsep)
set(tintsep_modules vcl40 Tintsep TintsepFormats TintsepParallel)
file(RELATIVE_PATH tintsep_bin_to_lib
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${TINTSEP_INSTALL_MODULEDIR})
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
# The built programs carry their installed run paths, which hold from the build's folder too (the
# modules' folder is there a link to bin/): left to CMake, the build's own run paths would end in an
# empty entry kept as room for the installed ones, and an empty entry is the current folder, from
# which a planted library would load.
set_target_properties(tintsep ${tintsep_modules} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
get_filename_component(tintsep_build_moduledir
  ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${tintsep_bin_to_lib} ABSOLUTE)
if(NOT tintsep_build_moduledir STREQUAL CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  get_filename_component(tintsep_build_moduleparent ${tintsep_build_moduledir} DIRECTORY)
  file(MAKE_DIRECTORY ${tintsep_build_moduleparent})
  file(RELATIVE_PATH tintsep_link ${tintsep_build_moduleparent} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  file(CREATE_LINK ${tintsep_link} ${tintsep_build_moduledir} SYMBOLIC)
endif()

install(TARGETS tintsep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${tintsep_modules} EXPORT TintsepTargets
  LIBRARY DESTINATION ${TINTSEP_INSTALL_MODULEDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tintsep)

# The public headers: the stand-in's under vcl/ (as they are included), the component's, the
# package's entries and the formats'.
install(FILES ${VCL40_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tintsep/vcl)
install(FILES ${PROJECT_SOURCE_DIR}/component/Dvcmyk.h ${PROJECT_SOURCE_DIR}/package/Tintsep.h
  ${PROJECT_SOURCE_DIR}/formats/Formats.h ${PROJECT_SOURCE_DIR}/formats/Channels.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tintsep)

set(tintsep_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tintsep)
install(EXPORT TintsepTargets NAMESPACE Tintsep:: DESTINATION ${tintsep_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TintsepConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TintsepConfig.cmake INSTALL_DESTINATION ${tintsep_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TintsepConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TintsepConfig.cmake
  ${PROJECT_BINARY_DIR}/TintsepConfigVersion.cmake DESTINATION ${tintsep_cmake_dir})

file(RELATIVE_PATH tintsep_pc_to_prefix
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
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
  # The Debian packages, built from the sources with their own configuration (prefix /usr, Debian's
  # build flags, the multiarch layout).
  add_test(NAME debian_package COMMAND ${PROJECT_SOURCE_DIR}/cmake/DebTest.sh)
  set_tests_properties(debian_package PROPERTIES TIMEOUT 1800)
endif()
