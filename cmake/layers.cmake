# One static library per unit of src/ (a layer, or a folder inside the disc
# layer), each linked only to the units that its line in src/layers.txt names,
# so that the build itself knows the layering: a unit's sources see on their
# include path only their own headers and those of the units it links (and,
# through their headers, what those link), and link against nothing else.

file(STRINGS ${PROJECT_SOURCE_DIR}/src/layers.txt kadrix_layer_lines REGEX "^[a-z0-9_/]+:")
foreach(line IN LISTS kadrix_layer_lines)
  string(REGEX MATCH "^([a-z0-9_/]+):([^#]*)" matched "${line}")
  set(layer ${CMAKE_MATCH_1})
  separate_arguments(uses UNIX_COMMAND "${CMAKE_MATCH_2}")
  set(KADRIX_LAYER_LISTED_${layer} ON)
  set(KADRIX_LAYER_USES_${layer} ${uses})
endforeach()

# The library of a unit: kadrix_ and its folder, a slash written as an
# underscore (disc/track: kadrix_disc_track).
function(kadrix_layer_library unit out)
  string(REPLACE "/" "_" library "kadrix_${unit}")
  set(${out} ${library} PARENT_SCOPE)
endfunction()

# The headers of `unit` (its folder's own, not its subfolders'), linked under
# `folder` as they lie under src/, so that a library whose include path holds
# `folder` sees those headers and no other of src/. Made afresh at each
# configure; a header added to the folder configures again (CONFIGURE_DEPENDS).
function(kadrix_link_headers folder unit)
  file(REMOVE_RECURSE ${folder})
  if(unit STREQUAL ".")
    set(pattern ${PROJECT_SOURCE_DIR}/src/*.h)
    set(into ${folder})
  else()
    set(pattern ${PROJECT_SOURCE_DIR}/src/${unit}/*.h)
    set(into ${folder}/${unit})
  endif()
  file(GLOB headers CONFIGURE_DEPENDS ${pattern})
  file(MAKE_DIRECTORY ${into})
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${into}/${name} SYMBOLIC)
  endforeach()
endfunction()

# failure.h, the vocabulary every unit shares (the ground floor), and the
# build's features (KADRIX_HAVE_...) that units on any floor test.
add_library(kadrix_base INTERFACE)
kadrix_link_headers(${PROJECT_BINARY_DIR}/layers/base .)
target_include_directories(kadrix_base INTERFACE ${PROJECT_BINARY_DIR}/layers/base)
target_compile_features(kadrix_base INTERFACE cxx_std_20)

# The units whose headers the headers of `unit` include (either form), in
# `out`. The headers are read at configure time, and an edit of one
# configures again, so that the links below follow the includes.
function(kadrix_units_in_headers unit out)
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${unit}/*.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${headers})
  set(units "")
  foreach(header IN LISTS headers)
    file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z0-9_/]+/")
    foreach(include IN LISTS includes)
      string(REGEX MATCH "[\"<]([a-z0-9_/]+)/[^/\"<>]*[\">]" matched "${include}")
      list(APPEND units ${CMAKE_MATCH_1})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES units)
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# kadrix_layer(UNIT [EXCEPT FILE...]): the library of the unit src/UNIT, of
# every .cpp file of that folder (a glob, so that a file added to the folder
# is built without a line here), less the other system's *_posix.cpp or
# *_win32.cpp and the files named after EXCEPT: those that another library
# builds, or that are added with target_sources where what they need is
# found. Linked to the units that its line in src/layers.txt names, whichever
# of them are built (a unit whose libraries are missing, such as disc/chd
# without its codecs, has no library), in whatever order they are defined:
# publicly to those whose headers its own headers include, so that whoever
# includes them finds what they need, and privately to the others, whose
# headers the units above then do not see.
function(kadrix_layer unit)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" EXCEPT)
  if(NOT KADRIX_LAYER_LISTED_${unit})
    message(FATAL_ERROR "unit ${unit} is not listed in src/layers.txt")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${unit}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  foreach(excepted IN LISTS layer_EXCEPT)
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${unit}/${excepted})
  endforeach()
  kadrix_layer_library(${unit} library)
  add_library(${library} STATIC ${sources})
  set(headers ${PROJECT_BINARY_DIR}/layers/${library})
  kadrix_link_headers(${headers} ${unit})
  target_include_directories(${library} PUBLIC ${headers})
  target_link_libraries(${library} PUBLIC kadrix_base)
  kadrix_units_in_headers(${unit} in_headers)
  foreach(used IN LISTS KADRIX_LAYER_USES_${unit})
    kadrix_layer_library(${used} used_library)
    if(used IN_LIST in_headers)
      target_link_libraries(${library} PUBLIC $<TARGET_NAME_IF_EXISTS:${used_library}>)
    else()
      target_link_libraries(${library} PRIVATE $<TARGET_NAME_IF_EXISTS:${used_library}>)
    endif()
  endforeach()
endfunction()

# kadrix_unit_program(TARGET UNIT): a program whose entry point lies in the
# folder of UNIT (src/app/main.cpp), built with the unit's own view: its
# library and the units of its line.
function(kadrix_unit_program target unit)
  kadrix_layer_library(${unit} library)
  target_link_libraries(${target} PRIVATE $<TARGET_NAME_IF_EXISTS:${library}> kadrix_base)
  foreach(used IN LISTS KADRIX_LAYER_USES_${unit})
    kadrix_layer_library(${used} used_library)
    target_link_libraries(${target} PRIVATE $<TARGET_NAME_IF_EXISTS:${used_library}>)
  endforeach()
endfunction()
