// Finding another process's shown top-level window: shared by the e2e and bench launchers and the dialog driver.
#pragma once
#include <windows.h>

#include <cstring>

struct WindowQuery {
    DWORD processId;
    const char* className;  // null: any class
    const char* title;      // null: any title
    HWND exclude;           // a window that does not count; null for none
    HWND found;
};

inline BOOL CALLBACK MatchShownWindow(HWND window, LPARAM lParam)
{
    WindowQuery* query = reinterpret_cast<WindowQuery*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (window == query->exclude || owner != query->processId || !IsWindowVisible(window))
        return TRUE;
    char className[128] = "";
    char title[128] = "";
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, title, sizeof title);
    if ((query->className != nullptr && strcmp(query->className, className) != 0) ||
        (query->title != nullptr && strcmp(query->title, title) != 0))
        return TRUE;
    query->found = window;
    return FALSE;
}

// The first visible top-level window of the process (in z-order) that matches, or null.
inline HWND FindShownWindow(DWORD processId, const char* className, const char* title, HWND exclude = nullptr)
{
    WindowQuery query = { processId, className, title, exclude, nullptr };
    EnumWindows(MatchShownWindow, reinterpret_cast<LPARAM>(&query));
    return query.found;
}
