# CPack project configuration of a cross-built .deb (ARM64 from x86-64):
# dpkg-shlibdeps knows only the build machine's packages, so the dependency is
# read from the program itself. It links the C++ runtime statically, so the
# C library is all it needs, at least the newest GLIBC_ symbol version it uses
# (the minimum Debian's libc6 symbols file gives for each of them).
if(CPACK_GENERATOR STREQUAL "DEB")
  execute_process(COMMAND ${CPACK_TAILSEEK_OBJDUMP} -p -T ${CPACK_TAILSEEK_PROGRAM}
                  OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dynamic}")
  list(TRANSFORM needed REPLACE "NEEDED +" "")
  list(REMOVE_ITEM needed libc.so.6)
  if(needed)
    message(FATAL_ERROR "${CPACK_TAILSEEK_PROGRAM} needs ${needed}: only libc6 is declared")
  endif()
  string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${dynamic}")
  list(TRANSFORM versions REPLACE "GLIBC_" "")
  list(SORT versions COMPARE NATURAL ORDER DESCENDING)
  list(GET versions 0 newest)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
endif()
