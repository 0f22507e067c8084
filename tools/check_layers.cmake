# Checks that no folder includes a header from a folder above it in the layer order (the order
# of README's layout table and ARCHITECTURE.md). Run by CTest:
#   cmake -DROOT=<source folder> -P tools/check_layers.cmake
set(order
  platform/text platform/files platform/interaction platform/settings platform/process
  platform/components platform/zip platform/db platform/xl
  crypto testing common data dataclasses workbook validation package lifecycle
  controls support cleanup ui bench)

function(layer_of path out)
  string(REGEX MATCH "^[a-z_0-9]+" top "${path}")
  if(top STREQUAL "platform")
    string(REGEX MATCH "^platform/[a-z_0-9]+" top "${path}")
  endif()
  set(${out} "${top}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*.cpp ${ROOT}/*.h)
set(failures "")
foreach(src IN LISTS sources)
  if(src MATCHES "^build/")
    continue()
  endif()
  layer_of("${src}" from)
  list(FIND order "${from}" from_rank)
  if(from_rank LESS 0)
    continue()
  endif()
  file(STRINGS ${ROOT}/${src} includes REGEX "^#include \"[a-z_0-9]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    layer_of("${header}" to)
    if(to STREQUAL from OR to STREQUAL "testing")
      continue()
    endif()
    list(FIND order "${to}" to_rank)
    if(to_rank GREATER from_rank)
      list(APPEND failures "${src} includes ${header}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Includes from a folder above:\n  ${text}")
endif()
