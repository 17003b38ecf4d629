// A stand-in for the Display settings page: a small window whose client area holds the saver's preview.
//
// preview_host.exe MODULE [WIDTH HEIGHT]: opens a window with a client area of WIDTH x HEIGHT
// (320 x 240 by default), starts "MODULE /p <its handle>" and runs until the window is closed;
// closing it ends the preview with it. The exit code is the module's.
#include <windows.h>

#include "host_window.h"

#include <cstdio>
#include <cstdlib>

static LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: preview_host MODULE [WIDTH HEIGHT]\n");
        return 2;
    }
    int width = argc >= 4 ? atoi(argv[2]) : 320;
    int height = argc >= 4 ? atoi(argv[3]) : 240;

    HWND host = CreateHostWindow(GetModuleHandleA(nullptr), HostProc, "VolantPreviewHost",
                                 WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, width,
                                 height);
    if (host == nullptr)
        return 3;
    UpdateWindow(host);

    char commandLine[MAX_PATH + 64];
    snprintf(commandLine, sizeof commandLine, "\"%s\" /p %lu", argv[1],
             static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(host)));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION saver;
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &saver)) {
        fprintf(stderr, "preview_host: cannot start %s (error %lu)\n", argv[1], GetLastError());
        return 4;
    }
    printf("preview_host: window %lu, saver process %lu\n",
           static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(host)), saver.dwProcessId);
    fflush(stdout);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    DWORD code = 0;
    if (WaitForSingleObject(saver.hProcess, 10000) == WAIT_OBJECT_0)
        GetExitCodeProcess(saver.hProcess, &code);
    else
        code = 5;
    CloseHandle(saver.hThread);
    CloseHandle(saver.hProcess);
    return static_cast<int>(code);
}
