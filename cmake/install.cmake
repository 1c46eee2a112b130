# Install rules and packages (cpack). Only the program and its documents are
# installed: nothing from tools/, the tests or the benchmark.
#
# Linux and other POSIX systems: bin/kadrix and bin/kadrix-pack, their manual
# pages in share/man/man1, README.md (without links to what is not installed), the copyright file (Debian's machine-readable
# form, with the licence) and changelog.gz in share/doc/kadrix; cpack -G DEB
# makes kadrix_<version>_<arch>.deb, its binary stripped as Debian's tools
# strip it.
# Windows: kadrix.exe, kadrix-pack.exe, README.txt (doc/windows/README.txt, the guide for
# Windows users) and LICENSE.txt side by side, and licences\ with the notice
# of each library and runtime linked into either program (cmake/notices.cmake,
# from their link maps), the text files with CR LF line ends; cpack -G ZIP makes
# kadrix-<version>-windows-<arch>.zip.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS kadrix kadrix-pack RUNTIME DESTINATION .)
  foreach(document doc/windows/README.txt LICENSE)
    get_filename_component(stem ${document} NAME_WE)
    file(READ ${PROJECT_SOURCE_DIR}/${document} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${PROJECT_BINARY_DIR}/${stem}.txt "${text}")
    install(FILES ${PROJECT_BINARY_DIR}/${stem}.txt DESTINATION .)
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/doc/windows/README.txt ${PROJECT_SOURCE_DIR}/LICENSE)
  # The notices follow from what the linker took, so that no library linked
  # can lack one: each program's map names every archive member and object
  # file used, and licences\ holds the notices of both programs' code.
  set(maps)
  foreach(program kadrix kadrix-pack)
    target_link_options(${program} PRIVATE LINKER:-Map=${PROJECT_BINARY_DIR}/${program}.map)
    list(APPEND maps ${PROJECT_BINARY_DIR}/${program}.map)
  endforeach()
  # Depending on the two programs, the command runs again whenever either is linked again.
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/licences.made
    COMMAND ${CMAKE_COMMAND} "-DMAPS=${maps}" -DBINARY=${PROJECT_BINARY_DIR}
      -DOUT=${PROJECT_BINARY_DIR}/licences -P ${PROJECT_SOURCE_DIR}/cmake/notices.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/licences.made
    DEPENDS kadrix kadrix-pack ${PROJECT_SOURCE_DIR}/cmake/notices.cmake VERBATIM)
  add_custom_target(kadrix_licences ALL DEPENDS ${PROJECT_BINARY_DIR}/licences.made)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/licences/ DESTINATION licences)
else()
  install(TARGETS kadrix kadrix-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Manual pages and changelogs are installed compressed, as Debian's policy asks.
  find_program(KADRIX_GZIP gzip)
  set(manual_pages ${PROJECT_SOURCE_DIR}/doc/kadrix.1 ${PROJECT_SOURCE_DIR}/doc/kadrix-pack.1)
  set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
  if(KADRIX_GZIP)
    add_custom_command(OUTPUT kadrix.1.gz kadrix-pack.1.gz changelog.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${manual_pages} ${changelog} .
      COMMAND ${KADRIX_GZIP} -9 -n -f kadrix.1 kadrix-pack.1 changelog
      DEPENDS ${manual_pages} ${changelog} VERBATIM)
    add_custom_target(kadrix_documents ALL DEPENDS kadrix.1.gz kadrix-pack.1.gz changelog.gz)
    add_dependencies(kadrix kadrix_documents)  # so that any build of kadrix can be installed
    add_dependencies(kadrix-pack kadrix_documents)
    set(manual_pages ${CMAKE_CURRENT_BINARY_DIR}/kadrix.1.gz ${CMAKE_CURRENT_BINARY_DIR}/kadrix-pack.1.gz)
    set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  endif()
  install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The installed README links to nothing that is not installed: the picture
  # goes, links to the source tree's documents become their names in it, and
  # the licence is the copyright file beside it.
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  string(REGEX REPLACE "!\\[[^]\n]*\\]\\([^)\n]*\\)\n\n" "" readme "${readme}")
  string(REGEX REPLACE "\\[([^]\n]*)\\]\\([^)\n]*\\)" "\\1 (in the source)" readme "${readme}")
  string(REPLACE "(`LICENSE`)" "(`/usr/share/doc/kadrix/copyright`)" readme "${readme}")
  file(WRITE ${PROJECT_BINARY_DIR}/README.md "${readme}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${PROJECT_BINARY_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME kadrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KADRIX developers")
if(NOT CPACK_PACKAGE_CONTACT)  # the maintainer field; -DCPACK_PACKAGE_CONTACT="Name <address>"
  set(CPACK_PACKAGE_CONTACT "The KADRIX developers <kadrix@example.org>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extracts the pictures of a CD-ROM's picture archives")
# The Debian control file's long description: one space before each line.
set(CPACK_PACKAGE_DESCRIPTION "kadrix reads EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN from the root of a
CD-ROM, expands their LZSS blocks and writes the 867 pictures they hold as
BMP or PNG files, right to the byte, into the current folder or the folder
that -o names, on several cores at once.
.
kadrix-pack takes the way back: it writes the three archives, or a patched
copy of the disc image, with edited pictures (BMP or PNG) in place.
.
The disc may be a mounted folder, a drive, a block device or a rip of it:
cue/bin sets, cdrdao .toc, lone raw tracks, CloneCD, Alcohol, ISO 9660,
CHD (with its parent beside it) or Nero images, any of them in a zip or
7z archive or gzipped, or an .m3u playlist of them.
Any failure gives a one-line message and status 1 with its reason on
standard error, and no file is left half-written.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # kadrix_<version>_<dpkg architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends: from the libraries kadrix links

if(WIN32)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" windows_arch)
  if(windows_arch STREQUAL "amd64")
    set(windows_arch x86_64)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kadrix-${PROJECT_VERSION}-windows-${windows_arch})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  # After the plain strip: the sections that Debian's dh_strip removes as well.
  set(CPACK_KADRIX_STRIP ${CMAKE_STRIP})
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip_notes.cmake)
endif()
include(CPack)
