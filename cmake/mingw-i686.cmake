# Cross toolchain for the 32-bit module.
set(VOLANT_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
