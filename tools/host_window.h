// The "Preview host" window of the two preview tools: a captioned window with a client area of the given size.
#pragma once
#include <windows.h>

// Registers the class (background the button face) and makes the window at 80,80, shown; null on failure.
inline HWND CreateHostWindow(HINSTANCE instance, WNDPROC procedure, const char* className, DWORD style, int width,
                             int height)
{
    WNDCLASSA hostClass = {};
    hostClass.lpfnWndProc = procedure;
    hostClass.hInstance = instance;
    hostClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    hostClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    hostClass.lpszClassName = className;
    if (!RegisterClassA(&hostClass))
        return nullptr;
    RECT frame = { 0, 0, width, height };
    AdjustWindowRect(&frame, style, FALSE);
    HWND host = CreateWindowExA(0, className, "Preview host", style, 80, 80, frame.right - frame.left,
                                frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
    if (host != nullptr)
        ShowWindow(host, SW_SHOW);
    return host;
}
