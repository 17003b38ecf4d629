// A PASSWORD.CPL whose check refuses every close at once, without a dialog, and leaves a trace: loading
// it appends "loaded <program path>" and each check "refused <window>" to the file E2E_REFUSAL_LOG names.
#include <windows.h>

#include <cstdio>

static void AppendToLog(const char* line)
{
    char logPath[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("E2E_REFUSAL_LOG", logPath, sizeof logPath);
    if (length == 0 || length >= sizeof logPath)
        return;
    FILE* log = fopen(logPath, "a");
    if (log == nullptr)
        return;
    fprintf(log, "%s\n", line);
    fclose(log);
}

extern "C" __declspec(dllexport) BOOL WINAPI VerifyScreenSavePwd(HWND window)
{
    char line[64];
    snprintf(line, sizeof line, "refused %llu", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    AppendToLog(line);
    return FALSE;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        char programPath[MAX_PATH] = "";
        GetModuleFileNameA(nullptr, programPath, sizeof programPath);
        char line[MAX_PATH + 16];
        snprintf(line, sizeof line, "loaded %s", programPath);
        AppendToLog(line);
    }
    return TRUE;
}
