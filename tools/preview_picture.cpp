// The preview for pictures: the saver's own code runs its preview inside a parent window of this process.
//
// Under Wine a child window owned by another process does not show its drawing, so the picture of the
// preview is taken with the parent in the same process: preview_picture.exe [SECONDS] opens a
// 320 x 240 parent, runs RunSaverWindow with it and closes the parent after SECONDS (default 10).
#include "host/saver_host.h"
#include "host_window.h"

#include <cstdlib>

static const UINT_PTR CloseTimerId = 1;

static LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && wParam == CloseTimerId) {
        KillTimer(window, CloseTimerId);
        DestroyWindow(window);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 10;
    SaverState.instance = GetModuleHandleA(nullptr);

    HWND parent = CreateHostWindow(SaverState.instance, ParentProc, "VolantPreviewPicture",
                                   WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, 320, 240);
    if (parent == nullptr)
        return 3;
    SetTimer(parent, CloseTimerId, static_cast<UINT>(seconds) * 1000u, nullptr);
    // The preview ends with its parent: the child's WM_DESTROY posts the quit message.
    return RunSaverWindow(parent);
}
