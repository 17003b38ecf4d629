// The outer display and the target window: the stage in it that the nested server is a child of,
// the input shield over the nested screen, and the failure text drawn on the stage. Called by
// main.c; nested.c is given the stage and the display's name.
#pragma once

#include <X11/Xlib.h>

#include "wrapper_options.h"

// Opens the display (-display, else $DISPLAY) and finds the target: -window-id, else
// $XSCREENSAVER_WINDOW, else -root's root window, else a window of the wrapper's own; makes the
// stage in it. Returns 0 (said) when there is none.
int OpenTarget(const struct Options *options);
// The stage, ended with the connection to the display.
void CloseTarget(void);

// The target's size as last seen.
void TargetSize(int *width, int *height);
// The display's name, for the nested server to open its window on.
const char *OuterDisplayName(void);
// A descriptor readable when events come from the display.
int DisplayFd(void);
Window StageWindow(void);

// What the events of the display ask for.
enum WindowChange {
    WINDOW_IDLE,     // no event waits
    WINDOW_SAME,     // an event that changed nothing the run depends on
    WINDOW_RESIZED,  // the target has a new size (the last of a burst): the run starts anew
    WINDOW_GONE,     // the target went or its close was asked: the wrapper ends
};
// Handles the next event that waits: keeps the shield on top while the saver runs, and draws the
// failure again when the stage is exposed after one.
enum WindowChange TakeWindowEvent(void);

// The stage in the target's size, before a start.
void FitStage(void);
// From now on the stage shows the recorded failure (messages.h), drawn again whenever it is
// exposed or resized.
void ShowFailure(void);
// The input shield over the nested screen, made or fitted to the target and put on top.
void RaiseShield(void);
