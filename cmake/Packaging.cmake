# The version stamps, the install layout and the release packages (CPack) of
# the tailseek program: a .deb and a fully static tarball on Linux, a zip on
# Windows. Included from the top CMakeLists.txt once the tailseek target
# exists. The one version is project()'s; it reaches the manual page's
# header, the Windows executable's version resource and every package name.
#
#   cmake --install <build> [--component program|documentation] [--strip]
#   cd <build> && cpack        (the package for this build; see docs/install.md)

option(TAILSEEK_STATIC "Link tailseek fully statically (the Linux release tarball)" OFF)

include(GNUInstallDirs)

set(TAILSEEK_SUMMARY "find where a zero-filled copy of a file was cut")
set(TAILSEEK_MAINTAINER "The tailseek developers <tailseek@users.noreply.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

# The copyright line of LICENSE names the holder and the year everywhere else.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tailseek_license)
if(NOT tailseek_license MATCHES "Copyright \\(c\\) ([0-9]+(-[0-9]+)?) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE: no line `Copyright (c) YEAR HOLDER` followed by the terms")
endif()
set(TAILSEEK_COPYRIGHT_YEAR ${CMAKE_MATCH_1})
set(TAILSEEK_VENDOR ${CMAKE_MATCH_3})
set(TAILSEEK_COPYRIGHT "${CMAKE_MATCH_1} ${CMAKE_MATCH_3}")
set(tailseek_license_terms "${CMAKE_MATCH_4}")

set(generated ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${generated})

if(TAILSEEK_STATIC)
  # No NEEDED entry at all: runs on any Linux of its processor, whatever its C library.
  target_link_options(tailseek PRIVATE -static)
endif()

# ---- The manual page, stamped with the version
# Only the .TH line changes: its fourth field (the footer's source) becomes
# "tailseek <version>". The stamped copy is what is installed and packed.
set(man_source ${PROJECT_SOURCE_DIR}/docs/tailseek.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${man_source} ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${man_source} man_page)
string(REGEX REPLACE "(^|\n)(\\.TH TAILSEEK 1 [^ \n]+) \"tailseek[^\"\n]*\"" "\\1\\2 \"tailseek ${PROJECT_VERSION}\""
                     stamped "${man_page}")
if(stamped STREQUAL man_page AND NOT man_page MATCHES "\"tailseek ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "${man_source}: no `.TH TAILSEEK 1 DATE \"tailseek\" ...` line to stamp")
endif()
set(TAILSEEK_MAN_PAGE ${generated}/tailseek.1)
file(WRITE ${generated}/tailseek.1.tmp "${stamped}")
# Copied only when changed: a reconfigure leaves the page's time alone.
configure_file(${generated}/tailseek.1.tmp ${TAILSEEK_MAN_PAGE} COPYONLY)

if(WIN32)
  # ---- Windows: a version resource in tailseek.exe, and one folder to unzip
  enable_language(RC)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tailseek.rc.in ${generated}/tailseek.rc
                 @ONLY)
  target_sources(tailseek PRIVATE ${generated}/tailseek.rc)
  # Without it the linker writes the time of the link into the PE header.
  target_link_options(tailseek PRIVATE -Wl,--no-insert-timestamp)

  # The manual as plain text (no bold or underline escapes) for Notepad.
  find_program(TAILSEEK_GROFF groff)
  if(TAILSEEK_GROFF)
    execute_process(COMMAND ${TAILSEEK_GROFF} -man -Tascii -P-cbou ${TAILSEEK_MAN_PAGE}
                    OUTPUT_FILE ${generated}/tailseek.txt COMMAND_ERROR_IS_FATAL ANY)
  else()
    message(STATUS "groff not found: the manual is left out of the install and the zip "
                   "(Debian: apt-get install groff-base)")
  endif()

  install(TARGETS tailseek RUNTIME DESTINATION . COMPONENT program)
  install(FILES README.md DESTINATION . COMPONENT documentation)
  # The README's picture, where its link points from beside it.
  install(FILES docs/search.svg DESTINATION docs COMPONENT documentation)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT documentation)
  if(TAILSEEK_GROFF)
    install(FILES ${generated}/tailseek.txt DESTINATION . COMPONENT documentation)
  endif()
else()
  # ---- Linux and other Unix-like systems: the usual tree under the prefix
  # The page compressed as Debian wants it; -n keeps name and time out of it.
  find_program(TAILSEEK_GZIP gzip)
  if(TAILSEEK_GZIP)
    execute_process(COMMAND ${TAILSEEK_GZIP} -9nc ${TAILSEEK_MAN_PAGE}
                    OUTPUT_FILE ${generated}/tailseek.1.gz COMMAND_ERROR_IS_FATAL ANY)
    set(installed_man_page ${generated}/tailseek.1.gz)
  else()
    set(installed_man_page ${TAILSEEK_MAN_PAGE})
  endif()
  install(TARGETS tailseek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${installed_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT documentation)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documentation)
endif()

# ---- CPack
set(CPACK_PACKAGE_NAME tailseek)
set(CPACK_PACKAGE_VENDOR ${TAILSEEK_VENDOR})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${TAILSEEK_SUMMARY})
# Lines under 80 columns, as Debian's package tools show them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "When a copy of a file has been damaged by zero-filling its end (a download"
       "cut short into a preallocated file, a disk that lost its last writes), the"
       "CRC-32 of the damaged copy is often all that is left of it. tailseek takes"
       "the intact file, that CRC-32 and a chunk size, and prints every chunk"
       "boundary from which zeroing the file to its end gives exactly that CRC-32,"
       "largest first. The file is only read, never changed.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT ${TAILSEEK_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" tailseek_arch)
if(tailseek_arch STREQUAL "amd64")
  set(tailseek_arch x86_64)
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tailseek-${PROJECT_VERSION}-windows-${tailseek_arch})
elseif(TAILSEEK_STATIC)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME tailseek-${PROJECT_VERSION}-linux-${tailseek_arch}-static)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_FILE_NAME tailseek-${PROJECT_VERSION}-linux-${tailseek_arch})
endif()

# Debian: dependencies from dpkg-shlibdeps (dpkg-dev), and the copyright and
# changelog files Debian's policy asks for, in a component of their own that
# only the .deb takes (a plain `cmake --install` leaves it out).
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAILSEEK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program documentation debian)
# Cross-built for ARM64: Debian's name of the architecture, and the
# dependencies from the program (see packaging/debian/cross_depends.cmake).
if(CMAKE_CROSSCOMPILING AND NOT WIN32 AND tailseek_arch STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_TAILSEEK_OBJDUMP ${CMAKE_OBJDUMP})
  set(CPACK_TAILSEEK_PROGRAM ${PROJECT_BINARY_DIR}/tailseek)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/debian/cross_depends.cmake)
endif()
if(NOT WIN32)
  # Dated by SOURCE_DATE_EPOCH when it is set (string(TIMESTAMP) reads it).
  string(TIMESTAMP TAILSEEK_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${generated}/changelog.Debian
                 @ONLY)
  # DEP-5 wants the terms indented by one space, with " ." for a blank line.
  string(STRIP "${tailseek_license_terms}" terms)
  string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  set(TAILSEEK_LICENSE_PARAGRAPHS " ${terms}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${generated}/copyright @ONLY)
  if(TAILSEEK_GZIP)
    execute_process(COMMAND ${TAILSEEK_GZIP} -9nc ${generated}/changelog.Debian
                    OUTPUT_FILE ${generated}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${generated}/copyright ${generated}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
endif()

# Reproducible packages: every staged file dated SOURCE_DATE_EPOCH when it is
# set, and the archives written again with their entries in sorted order and
# owned by 0:0 (root), not by whoever built them. CPack's own archives carry
# the builder's user and group ids and CMake has no option against that, so
# bsdtar, libarchive's own front end, writes them.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/clamp_times.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/sort_archive_entries.cmake)
if(WIN32 OR TAILSEEK_STATIC)
  find_program(TAILSEEK_BSDTAR bsdtar)
  if(NOT TAILSEEK_BSDTAR)
    message(STATUS "bsdtar not found: cpack will not pack the archive "
                   "(Debian: apt-get install libarchive-tools)")
  endif()
  set(CPACK_TAILSEEK_BSDTAR ${TAILSEEK_BSDTAR})
endif()

include(CPack)
cpack_add_component(program DISPLAY_NAME "tailseek" REQUIRED)
cpack_add_component(documentation DISPLAY_NAME "Manual, README and licence")
cpack_add_component(debian HIDDEN)
