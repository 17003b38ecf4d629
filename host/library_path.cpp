// The folders a platform component may come from, tried in order: the module's own, the system, Windows.
#include "library_path.h"

// Folder of the running module, with its trailing backslash; 0 when the path does not fit.
static UINT ModuleFolder(LPSTR buffer, UINT capacity)
{
    DWORD length = GetModuleFileNameA(nullptr, buffer, capacity);
    if (length == 0 || length >= capacity)
        return 0;
    while (length > 0 && buffer[length - 1] != '\\' && buffer[length - 1] != '/')
        --length;
    buffer[length] = '\0';
    return length;
}

static UINT WithBackslash(LPSTR buffer, UINT length, UINT capacity)
{
    if (length == 0 || length >= capacity - 1)
        return 0;
    if (buffer[length - 1] != '\\')
        buffer[length++] = '\\';
    buffer[length] = '\0';
    return length;
}

static HMODULE LoadFromFolder(LPSTR path, UINT folderLength, LPCSTR fileName)
{
    // cppcheck-suppress lstrlenACalled ; the module's own literal names
    if (folderLength == 0 || folderLength + lstrlenA(fileName) >= MAX_PATH)
        return nullptr;
    lstrcpyA(path + folderLength, fileName);
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return nullptr;
    // A full path makes the loader take exactly this file, and the altered search path makes it look for
    // that file's own dependencies beside it, not beside the saver or in the current directory.
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE LoadTrustedLibrary(LPCSTR fileName)
{
    char path[MAX_PATH];
    HMODULE library = LoadFromFolder(path, ModuleFolder(path, MAX_PATH), fileName);
    if (library == nullptr)
        library = LoadFromFolder(path, WithBackslash(path, GetSystemDirectoryA(path, MAX_PATH), MAX_PATH), fileName);
    if (library == nullptr)
        library = LoadFromFolder(path, WithBackslash(path, GetWindowsDirectoryA(path, MAX_PATH), MAX_PATH), fileName);
    return library;
}
