// A stub PASSWORD.CPL that leaves a trace, built twice with its check's answer as a compile-time value.
//
// Loading it appends "loaded <its path> by <program path>" to the file that E2E_CPL_MARKER names. With
// PASSWORD_STUB_ANSWER 1 (PASSWORD.CPL of e2e_password_stub) VerifyScreenSavePwd appends "verify <window>"
// and lets the close go ahead; with 0 (e2e_refusing_password) it appends "refused <window>" and refuses
// every close at once, without a dialog.
//
// With E2E_CPL_AWARENESS naming a file, the check also writes there the DPI awareness of the process it
// runs in ("thread N process N": 0 unaware, 1 system, 2 per monitor, -1 unknown).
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

// The routines are looked up: they are missing from older systems.
static void WriteAwareness(void)
{
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("E2E_CPL_AWARENESS", path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return;
    typedef HANDLE(WINAPI * ThreadContextProc)(void);
    typedef int(WINAPI * AwarenessProc)(HANDLE);
    typedef HRESULT(WINAPI * ProcessAwarenessProc)(HANDLE, int*);
    HMODULE user = GetModuleHandleA("user32.dll");
    ThreadContextProc threadContext = reinterpret_cast<ThreadContextProc>(
        GetProcAddress(user, "GetThreadDpiAwarenessContext"));
    AwarenessProc fromContext = reinterpret_cast<AwarenessProc>(
        GetProcAddress(user, "GetAwarenessFromDpiAwarenessContext"));
    int thread = threadContext && fromContext ? fromContext(threadContext()) : -1;
    int process = -1;
    HMODULE shcore = LoadLibraryA("shcore.dll");
    ProcessAwarenessProc processAwareness = shcore == nullptr ? nullptr
                                                              : reinterpret_cast<ProcessAwarenessProc>(
                                                                    GetProcAddress(shcore, "GetProcessDpiAwareness"));
    if (processAwareness == nullptr || processAwareness(nullptr, &process) != S_OK)
        process = -1;
    if (shcore != nullptr)
        FreeLibrary(shcore);
    FILE* out = fopen(path, "w");
    if (out == nullptr)
        return;
    fprintf(out, "thread %d process %d\n", thread, process);
    fclose(out);
}

extern "C" __declspec(dllexport) BOOL WINAPI VerifyScreenSavePwd(HWND window)
{
    WriteAwareness();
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
