# Run first by the package build: refuses a tree with changes that are not committed. The
# packages are named by the version in CMakeLists.txt and dated by the last commit, so anything
# uncommitted would ship under a release's name and could never be made again from the commit.
# Ignored files (build/, dist/) do not count. A tree without git history (an unpacked source
# archive, dated by SOURCE_DATE_EPOCH) has nothing to compare with and is taken as it is.
#   cmake -DSOURCE=<the source tree> -DGIT=<git> -P check_committed.cmake
# VARLINE_PACKAGE_UNCOMMITTED=1 in the environment packages such a tree anyway, for a developer
# trying a change to the packaging: those packages are no release's.
if(NOT GIT)
  return()
endif()
execute_process(COMMAND ${GIT} rev-parse --is-inside-work-tree WORKING_DIRECTORY ${SOURCE}
                OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE no_history)
if(no_history)
  return()
endif()
execute_process(COMMAND ${GIT} status --porcelain --untracked-files=normal WORKING_DIRECTORY ${SOURCE}
                OUTPUT_VARIABLE changes RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "git status failed in ${SOURCE}: cannot tell whether the tree is committed")
endif()
if(changes STREQUAL "")
  return()
endif()
if("$ENV{VARLINE_PACKAGE_UNCOMMITTED}" STREQUAL "1")
  message(WARNING "Packaging changes that are not committed (VARLINE_PACKAGE_UNCOMMITTED=1): "
                  "these packages are not the release their names give.\n${changes}")
  return()
endif()
message(FATAL_ERROR "The tree has changes that are not committed; packages made of it would bear "
                    "the version and date of the last commit without being that commit:\n${changes}"
                    "Commit or stash them first. VARLINE_PACKAGE_UNCOMMITTED=1 packages them anyway, "
                    "to try a change to the packaging, never for a release.")
