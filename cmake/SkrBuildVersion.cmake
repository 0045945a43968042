# SKR_PACKAGE_VERSION: the project version plus the build number, e.g. "1.0.0+412", which
# grows with every commit of the history, so that each package of main is an upgrade of
# the one before (and of the first packages, called plain "1.0.0") for dpkg and apt.
# The build number is the count of commits; a source tree without git history takes
# SKR_BUILD_NUMBER as given, or 0 when it is not given.
set(SKR_BUILD_NUMBER "" CACHE STRING "Build number for a source tree without git history")

function(skr_commit_count out)
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    return()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE gitdir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed OR NOT count MATCHES "^[0-9]+$")
    return()
  endif()
  # A new commit or checkout configures again, so the number follows the history.
  if(EXISTS "${gitdir}/logs/HEAD")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${gitdir}/logs/HEAD")
  endif()
  set(${out} ${count} PARENT_SCOPE)
endfunction()

if(SKR_BUILD_NUMBER MATCHES "^[0-9]+$")
  set(build_number ${SKR_BUILD_NUMBER})
else()
  skr_commit_count(build_number)
  if(NOT DEFINED build_number)
    set(build_number 0)
    message(STATUS "No git history and no SKR_BUILD_NUMBER: build number 0")
  endif()
endif()
set(SKR_PACKAGE_VERSION
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}+${build_number}")
unset(build_number)
