# The warnings of every target of the tree, set here alone: each target links volant_warnings.
# VOLANT_WERROR makes them errors; scripts/test turns it on, so that a new warning fails the test
# command, while a build by hand or the Debian package's, perhaps with a newer compiler, still builds.
option(VOLANT_WERROR "treat compiler warnings as errors (scripts/test turns it on)" OFF)
add_library(volant_warnings INTERFACE)
target_compile_options(volant_warnings INTERFACE -Wall -Wextra)
if(WIN32)
  # An export found by GetProcAddress is reached by casting FARPROC to its own type, the platform's way.
  target_compile_options(volant_warnings INTERFACE -Wno-cast-function-type)
endif()
if(VOLANT_WERROR)
  target_compile_options(volant_warnings INTERFACE -Werror)
endif()
