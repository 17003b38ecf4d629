// The run of the saver: the nested X server in the stage, and the Wine desktop and module on it, in
// a copy of the prefix. The one owner of the run's child processes: it starts them, learns when one
// ends, and ends them all. Called by main.c (and window.c, when the display goes).
#pragma once

#include <X11/Xlib.h>

#include "installation.h"

// The cookie the nested server and the Wine programs share, in a memory file. Returns 0 (said)
// when it cannot be made.
int MakeCookie(void);

// Starts a run in the stage (a window of the display named outerDisplay) at the given size and
// speed, stage by stage; each stage only when no stop has come. Returns 1 when the module has been
// started; else 0 with everything started ended, and the failure recorded unless a stop came.
int StartNested(const struct Installation *installation, const char *outerDisplay, Window stage, int width, int height,
                int speed);
// Ends the nested server and every Wine program of the run, and gives up its copy.
void StopNested(void);

// Reaps the children that have ended; returns 1 with the failure recorded when the nested server,
// the module or its desktop, or the Wine program that started them ended unasked.
int RunEnded(void);
// Without Wine's 64-bit loader, whether the module's start is still awaited (then the caller looks
// twice a second), and whether it has failed to come within its bound (the failure recorded).
int ModuleStartAwaited(void);
int ModuleStartFailed(void);
