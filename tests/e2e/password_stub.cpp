// A stub PASSWORD.CPL that leaves a trace: loading it appends "loaded <its path> by <program path>" to
// the file that E2E_CPL_MARKER names, and VerifyScreenSavePwd appends "verify <window>" and lets the
// close go ahead.
#include <windows.h>

#include <cstdio>

static void AppendToMarker(const char* line)
{
    char markerPath[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("E2E_CPL_MARKER", markerPath, sizeof markerPath);
    if (length == 0 || length >= sizeof markerPath)
        return;
    FILE* marker = fopen(markerPath, "a");
    if (marker == nullptr)
        return;
    fprintf(marker, "%s\n", line);
    fclose(marker);
}

extern "C" __declspec(dllexport) BOOL WINAPI VerifyScreenSavePwd(HWND window)
{
    char line[64];
    snprintf(line, sizeof line, "verify %llu", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    AppendToMarker(line);
    return TRUE;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        char stubPath[MAX_PATH] = "";
        char programPath[MAX_PATH] = "";
        GetModuleFileNameA(instance, stubPath, sizeof stubPath);
        GetModuleFileNameA(nullptr, programPath, sizeof programPath);
        char line[2 * MAX_PATH + 16];
        snprintf(line, sizeof line, "loaded %s by %s", stubPath, programPath);
        AppendToMarker(line);
    }
    return TRUE;
}
