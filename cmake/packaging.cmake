# The release packages, made by CPack from the builds of every platform's preset:
#   cmake --workflow --preset package      fills dist/
# The build step runs the platform workflows (release and linux-arm64 for the archives, deb-amd64
# and deb-arm64 for the packages, windows, web) and stages each package's files; each package
# preset then has CPack pack one staged tree.
set(stage ${CMAKE_BINARY_DIR}/stage)
set(dist ${PROJECT_SOURCE_DIR}/dist)

# Every time stamp in the packages is the last commit's, so that the same commit gives the same
# bytes from any clone, at any time. SOURCE_DATE_EPOCH, when set, wins over it: a tree without git
# history must say the date with it.
find_package(Git)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(source_date_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git REQUIRED)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE no_history)
  if(no_history)
    message(FATAL_ERROR "No git history to date the packages by: set SOURCE_DATE_EPOCH")
  endif()
endif()
find_program(STRIP_NONDETERMINISM strip-nondeterminism REQUIRED)
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)

# dist/ is emptied first, so that SHA256SUMS lists this build's packages and no others.
# A tree with uncommitted changes is refused first (check_committed.cmake says why).
add_custom_target(platform_builds ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DGIT=${GIT_EXECUTABLE} -P ${PROJECT_SOURCE_DIR}/cmake/check_committed.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${dist}
  COMMAND ${CMAKE_COMMAND} --workflow --preset release
  COMMAND ${CMAKE_COMMAND} --workflow --preset linux-arm64
  COMMAND ${CMAKE_COMMAND} --workflow --preset deb-amd64
  COMMAND ${CMAKE_COMMAND} --workflow --preset deb-arm64
  COMMAND ${CMAKE_COMMAND} --workflow --preset windows
  COMMAND ${CMAKE_COMMAND} --workflow --preset web
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DSTAGE=${stage} -P ${PROJECT_SOURCE_DIR}/cmake/stage_packages.cmake
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  USES_TERMINAL
  COMMENT "Building every platform and staging the packages")

set(VARLINE_MAINTAINER "The varline developers <varline@example.org>" CACHE STRING "Maintainer named in the .deb")

# One CPack configuration for each package: its generator, its name and its staged tree.
#   name                   generator  Debian architecture
set(packages
  "deb-amd64|DEB|amd64"
  "deb-arm64|DEB|arm64"
  "linux-x86_64|TGZ|"
  "linux-arm64|TGZ|"
  "windows-x86_64|ZIP|")
foreach(package IN LISTS packages)
  string(REPLACE "|" ";" fields "${package}")
  list(GET fields 0 name)
  list(GET fields 1 generator)
  set(deb_architecture "")
  if(generator STREQUAL "DEB")
    list(GET fields 2 deb_architecture)
    set(file_name "varline_${PROJECT_VERSION}_${deb_architecture}")
  else()
    set(file_name "varline-${PROJECT_VERSION}-${name}")
  endif()
  set(staged "${stage}/${name}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack_config.cmake.in ${CMAKE_BINARY_DIR}/cpack-${name}.cmake @ONLY)
endforeach()
