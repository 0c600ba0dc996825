# CPack post-build script: writes each .zip and .tar.gz package again with its
# files in sorted order and every entry owned by user and group 0 (root).
# CPack adds them in the order the file system lists the staging folder,
# which differs from one file system to another, and with the ids of the user
# who ran it; sorted and owned by 0:0, the same sources give the same archive
# on any machine, built by anyone. The files keep the times and modes they
# were packed with.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    set(format --format zip)
  elseif(package MATCHES "\\.tar\\.gz$")
    # No time in the gzip header either.
    set(format --format gnutar -z --options gzip:!timestamp)
  else()
    continue()
  endif()
  if(NOT CPACK_TAILSEEK_BSDTAR)
    message(FATAL_ERROR "bsdtar not found: it writes ${package} with its entries owned by 0:0 "
                        "(Debian: apt-get install libarchive-tools), then configure again")
  endif()
  set(unpacked ${package}.entries)
  set(tar ${package}.tar)
  file(REMOVE_RECURSE ${unpacked})
  file(MAKE_DIRECTORY ${unpacked})
  file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${unpacked})
  file(GLOB_RECURSE entries RELATIVE ${unpacked} ${unpacked}/*)
  list(SORT entries)
  file(REMOVE ${package})
  # A plain tar first, which keeps of each file's times only the last change
  # of its content: read straight from the files, a zip would also keep when
  # they were last read and last changed in any way.
  execute_process(
    COMMAND ${CPACK_TAILSEEK_BSDTAR} -c -f ${tar} --format gnutar --uid 0 --gid 0 --uname root
            --gname root --no-acls --no-xattrs --no-fflags -- ${entries}
    WORKING_DIRECTORY ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CPACK_TAILSEEK_BSDTAR} -c -f ${package} ${format} @${tar}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${unpacked} ${tar})
endforeach()
