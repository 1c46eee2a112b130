# One static library per layer of src/, each linked only to the layers below
# it that src/layers.txt allows, so that the build itself knows the layering.

file(STRINGS ${PROJECT_SOURCE_DIR}/src/layers.txt kadrix_layer_lines REGEX "^[a-z0-9_/]+:")
foreach(line IN LISTS kadrix_layer_lines)
  string(REGEX MATCH "^([a-z0-9_/]+):(.*)$" matched "${line}")
  set(layer ${CMAKE_MATCH_1})
  separate_arguments(uses UNIX_COMMAND "${CMAKE_MATCH_2}")
  set(KADRIX_LAYER_LISTED_${layer} ON)
  set(KADRIX_LAYER_USES_${layer} ${uses})
endforeach()

# failure.h, the vocabulary every layer shares, and the include root.
add_library(kadrix_base INTERFACE)
target_include_directories(kadrix_base INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_features(kadrix_base INTERFACE cxx_std_20)

# kadrix_layer(NAME SOURCES...): the library kadrix_NAME of the layer src/NAME,
# linked to the top-level layers that its line in src/layers.txt names.
function(kadrix_layer name)
  if(NOT KADRIX_LAYER_LISTED_${name})
    message(FATAL_ERROR "layer ${name} is not listed in src/layers.txt")
  endif()
  add_library(kadrix_${name} STATIC ${ARGN})
  target_link_libraries(kadrix_${name} PUBLIC kadrix_base)
  foreach(used IN LISTS KADRIX_LAYER_USES_${name})
    if(NOT used MATCHES "/")
      target_link_libraries(kadrix_${name} PUBLIC kadrix_${used})
    endif()
  endforeach()
endfunction()
