// A logging stand-in for MPR.DLL: PwdChangePasswordA appends its four arguments to the file that
// E2E_MPR_LOG names, with the foreground window at the time of the call, and returns 0.
#include <windows.h>

#include <cstdio>

extern "C" __declspec(dllexport) DWORD WINAPI
    PwdChangePasswordA(LPCSTR provider, HWND owner, DWORD reserved, LPVOID reserved2)
{
    char logPath[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("E2E_MPR_LOG", logPath, sizeof logPath);
    if (length == 0 || length >= sizeof logPath)
        return 0;
    FILE* log = fopen(logPath, "a");
    if (log == nullptr)
        return 0;
    fprintf(log, "provider=%s\towner=%llu\treserved=%lu\treserved2=%llu\tforeground=%llu\n",
            provider != nullptr ? provider : "(null)",
            static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(owner)), static_cast<unsigned long>(reserved),
            static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(reserved2)),
            static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(GetForegroundWindow())));
    fclose(log);
    return 0;
}
