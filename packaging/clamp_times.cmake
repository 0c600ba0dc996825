# CPack pre-build script: dates every staged file and folder
# SOURCE_DATE_EPOCH when it is set, so that the archives do not carry the time
# of the build.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  execute_process(COMMAND touch -h -d @$ENV{SOURCE_DATE_EPOCH} ${CPACK_TEMPORARY_DIRECTORY} ${staged}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
