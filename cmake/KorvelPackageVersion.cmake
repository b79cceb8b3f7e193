# The program and its Debian package carry one version: the upstream part of
# debian/changelog's newest entry (without an epoch and a Debian revision)
# must equal the project's VERSION, or the configure fails. Editing the
# changelog runs the configure again.
function(korvel_check_package_version changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog}")
  file(STRINGS "${changelog}" first LIMIT_COUNT 1)
  if(NOT first MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([^)]+)\\)")
    message(FATAL_ERROR "${changelog}: its first line names no version: ${first}")
  endif()
  set(version "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^[0-9]+:" "" upstream "${version}")
  string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
  if(NOT upstream STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "debian/changelog gives version ${version} (upstream ${upstream}), "
                        "but the project's VERSION is ${PROJECT_VERSION}: make them one")
  endif()
endfunction()
