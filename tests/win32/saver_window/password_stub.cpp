// A stand-in PASSWORD.CPL for the arming tests; its .def decides whether the check routine is exported.
#include <windows.h>

// Never called by the arming tests: they end the saver without a close request.
extern "C" BOOL WINAPI VerifyScreenSavePwd(HWND)
{
    return TRUE;
}

// What every control-panel library exports; the copy without the check exports only this.
extern "C" LONG WINAPI CPlApplet(HWND, UINT, LPARAM, LPARAM)
{
    return 0;
}
