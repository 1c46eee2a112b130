# cmake -DMAPS="kadrix.map;kadrix-pack.map" -DBINARY=BUILD -DOUT=FOLDER -P cmake/notices.cmake:
# the notices of the code that the Windows linker put into kadrix.exe and
# kadrix-pack.exe, read from their link maps (NAME.map for NAME.exe).
# Every archive and object file that the map names from outside the build tree
# comes from a Debian package: the MinGW-w64 runtime, GCC's runtime and zlib
# from the machine's own (dpkg says which; its copyright file is in
# /usr/share/doc), the libraries of scripts/mingw-libs from its prefix (whose
# share/doc/libraries says which source package each came from, with its
# debian/copyright in share/doc/PACKAGE). FOLDER gets SOURCE_PACKAGE.txt for
# each, the copyright file with CR LF line ends; a file the map names whose
# package or copyright cannot be found fails the build.
cmake_minimum_required(VERSION 3.20)  # the policies of a script that cmake -P runs

file(REMOVE_RECURSE ${OUT}.new)
file(MAKE_DIRECTORY ${OUT}.new)
set(sources)
foreach(map IN LISTS MAPS)
  get_filename_component(program ${map} NAME_WE)
  file(STRINGS ${map} lines)
  set(inputs)
  set(in_members ON)  # the map's first part: the archive members the link took
  foreach(line IN LISTS lines)
    if(line STREQUAL "Memory Configuration")
      set(in_members OFF)
    endif()
    # The archive members taken ("path/libfoo.a(member.o)"), not every archive
    # searched, and the object files, linked whole ("LOAD path/crt2.o").
    if(in_members AND line MATCHES "^([^ (]+\\.a)\\(")
      list(APPEND inputs ${CMAKE_MATCH_1})
    elseif(line MATCHES "^LOAD ([^ ]+\\.o(bj)?)$")
      list(APPEND inputs ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES inputs)

  foreach(input IN LISTS inputs)
    file(REAL_PATH ${input} input BASE_DIRECTORY ${BINARY})  # the linker ran in the build folder
    string(FIND "${input}" "${BINARY}/" in_build)
    if(in_build EQUAL 0)
      continue()  # the program's own code
    endif()
    get_filename_component(folder ${input} DIRECTORY)
    get_filename_component(name ${input} NAME)
    set(listing ${folder}/../share/doc/libraries)
    set(source)
    if(EXISTS ${listing})
      file(STRINGS ${listing} listed REGEX "^lib/${name} ")
      if(listed MATCHES "^lib/[^ ]+ ([^ ]+) ")
        set(source ${CMAKE_MATCH_1})
        set(copyright ${folder}/../share/doc/${source}/copyright)
      endif()
    endif()
    if(NOT source)
      execute_process(COMMAND dpkg-query -S ${input} OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
        set(package ${CMAKE_MATCH_1})
        execute_process(COMMAND dpkg-query -W -f=\${source:Package} ${package} OUTPUT_VARIABLE source)
        set(copyright /usr/share/doc/${package}/copyright)
      endif()
    endif()
    if(NOT source OR NOT EXISTS "${copyright}")
      message(FATAL_ERROR "${program}.exe links ${input}, whose package's copyright file is not found")
    endif()
    if(NOT source IN_LIST sources)
      list(APPEND sources ${source})
      file(READ ${copyright} text)
      string(REPLACE "\r\n" "\n" text "${text}")
      string(REPLACE "\n" "\r\n" text "${text}")
      file(WRITE ${OUT}.new/${source}.txt "${text}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${OUT})
file(RENAME ${OUT}.new ${OUT})
