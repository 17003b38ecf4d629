# Cross toolchain for the 64-bit module.
set(VOLANT_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
