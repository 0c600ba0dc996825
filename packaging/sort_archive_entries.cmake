# CPack post-build script: writes each .zip and .tar.gz package again with its
# files in sorted order. CPack adds them in the order the file system lists
# the staging folder, which differs from one file system to another; sorted,
# the same sources give the same archive on any machine. The files keep the
# times and modes they were packed with.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    set(format zip)
  elseif(package MATCHES "\\.tar\\.gz$")
    set(format gnutar)
  else()
    continue()
  endif()
  set(unpacked ${package}.entries)
  file(REMOVE_RECURSE ${unpacked})
  file(MAKE_DIRECTORY ${unpacked})
  file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${unpacked})
  file(GLOB_RECURSE entries RELATIVE ${unpacked} ${unpacked}/*)
  list(SORT entries)
  file(REMOVE ${package})
  if(format STREQUAL "zip")
    set(create cf)
  else()
    set(create czf)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar ${create} ${package} --format=${format} -- ${entries}
                  WORKING_DIRECTORY ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${unpacked})
endforeach()
