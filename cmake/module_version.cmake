# The check that a module about to be installed is one of this version: its version resource's
# fixed file version (VS_FIXEDFILEINFO, the numbers the file's properties show) against the build's.
# Included by the native install; run alone as
#   cmake -DMODULE=FILE -DVERSION=1.0.0 -P cmake/module_version.cmake

# volant_module_version(FILE VAR): the fixed file version of FILE as "1.0.0.0", or "" without one.
function(volant_module_version file var)
  set(${var} "" PARENT_SCOPE)
  file(READ "${file}" hex HEX)
  # The structure starts with its signature 0xFEEF04BD, little-endian; a match counts only at a
  # byte's start (an even place in the hexadecimal text); after one at an odd place the search goes
  # on from the next character, an even place, so that the bytes still start at even places.
  set(odd 1)
  while(odd)
    string(FIND "${hex}" "bd04effe" at)
    if(at LESS 0)
      return()
    endif()
    math(EXPR odd "${at} % 2")
    if(odd)
      math(EXPR next "${at} + 1")
      string(SUBSTRING "${hex}" ${next} -1 hex)
    endif()
  endwhile()
  # After the signature: the structure's version, then the file version's high and low DWORDs.
  math(EXPR numbers "${at} + 16")
  math(EXPR numbers_end "${numbers} + 16")
  string(LENGTH "${hex}" length)
  if(length LESS numbers_end)
    return()
  endif()
  string(SUBSTRING "${hex}" ${numbers} 16 words)
  set(parts)
  foreach(word_at 0 8)
    # Each DWORD's high word (its bytes 3 and 2) before its low word (bytes 1 and 0).
    foreach(byte_pair 4 0)
      math(EXPR high "${word_at} + ${byte_pair} + 2")
      math(EXPR low "${word_at} + ${byte_pair}")
      string(SUBSTRING "${words}" ${high} 2 high_byte)
      string(SUBSTRING "${words}" ${low} 2 low_byte)
      math(EXPR part "0x${high_byte}${low_byte}")
      list(APPEND parts ${part})
    endforeach()
  endforeach()
  list(JOIN parts "." version)
  set(${var} "${version}" PARENT_SCOPE)
endfunction()

# volant_check_module(FILE VERSION): stops with a message naming FILE unless it is there and its
# fixed file version is VERSION.0.
function(volant_check_module file version)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: build the modules first (scripts/build)")
  endif()
  volant_module_version("${file}" found)
  if(found STREQUAL "")
    message(FATAL_ERROR "${file} has no version resource, so it is no module of this build: "
                        "build the modules again (scripts/build)")
  endif()
  if(NOT found STREQUAL "${version}.0")
    message(FATAL_ERROR "${file} is version ${found}, not this build's ${version}.0: "
                        "build the modules again (scripts/build)")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED MODULE OR NOT DEFINED VERSION)
    message(FATAL_ERROR "usage: cmake -DMODULE=FILE -DVERSION=X.Y.Z -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  volant_check_module("${MODULE}" "${VERSION}")
  message(STATUS "${MODULE} is version ${VERSION}.0")
endif()
