// A stand-in MPR.DLL that writes the four arguments of each PwdChangePasswordA call to MPR.LOG beside it.
#include <windows.h>

#include <cstdio>

static HINSTANCE logger;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        logger = instance;
    return TRUE;
}

// One line per call: "provider owner third fourth", the handles and the pointer as %p.
static void AppendToLog(const char* line)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(logger, path, MAX_PATH);
    while (length > 0 && path[length - 1] != '\\')
        --length;
    lstrcpyA(path + length, "MPR.LOG");
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, line, lstrlenA(line), &written, nullptr);
    CloseHandle(file);
}

extern "C" DWORD WINAPI PwdChangePasswordA(LPCSTR provider, HWND owner, DWORD third, LPVOID fourth)
{
    char line[200];
    snprintf(line, sizeof line, "%s %p %lu %p\n", provider ? provider : "(null)", static_cast<void*>(owner),
             static_cast<unsigned long>(third), fourth);
    AppendToLog(line);
    return 0;
}
