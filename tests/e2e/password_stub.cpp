// A stub PASSWORD.CPL that leaves a trace, built twice with its check's answer as a compile-time value.
//
// Loading it appends "loaded <its path> by <program path>" to the file that E2E_CPL_MARKER names. With
// PASSWORD_STUB_ANSWER 1 (PASSWORD.CPL of e2e_password_stub) VerifyScreenSavePwd appends "verify <window>"
// and lets the close go ahead; with 0 (e2e_refusing_password) it appends "refused <window>" and refuses
// every close at once, without a dialog.
#include <windows.h>

#include <cstdio>

#ifndef PASSWORD_STUB_ANSWER
#error "PASSWORD_STUB_ANSWER must be 1 (the check lets the close go ahead) or 0 (it refuses)"
#endif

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
    snprintf(line, sizeof line, "%s %llu", PASSWORD_STUB_ANSWER ? "verify" : "refused",
             static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    AppendToMarker(line);
    return PASSWORD_STUB_ANSWER ? TRUE : FALSE;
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
