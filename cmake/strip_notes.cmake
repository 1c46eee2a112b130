# Run by cpack before it packs (CPACK_PRE_BUILD_SCRIPTS): removes the compiler's
# .comment and .note sections from the staged programs, as Debian's dh_strip does.
if(NOT CPACK_KADRIX_STRIP)
  return()
endif()
file(GLOB_RECURSE files "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS files)
  if(file MATCHES "/bin/[^/]+$")
    execute_process(COMMAND ${CPACK_KADRIX_STRIP} --remove-section=.comment --remove-section=.note ${file}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${CPACK_KADRIX_STRIP} failed on ${file}")
    endif()
  endif()
endforeach()
