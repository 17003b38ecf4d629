// Loads a platform component by name from the module's own folder or the system folders only.
#pragma once
#include <windows.h>

// Never the current directory or the PATH: a file planted there must not run in the user's session.
HMODULE LoadTrustedLibrary(LPCSTR fileName);
