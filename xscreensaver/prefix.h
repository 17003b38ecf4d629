// The Wine prefix that --setup makes, and the copies of it that the savers run in. Called by main.c
// (--setup) and nested.c (a run's copy).
#pragma once

#include "installation.h"

// The Wine virtual desktop each copy's programs go to by default; a saver has a copy to itself.
#define DESKTOP_NAME "volant"

// Finds or makes a copy of the prefix for the window's size and the speed that no other saver holds,
// and holds it until ReleaseCopy. Returns its path, or NULL with the failure recorded.
const char *ClaimCopy(const struct Installation *installation, int width, int height, int speed);
void ReleaseCopy(void);
// Removes the copies of older generations and all but the latest used of this one; copies in use,
// and anything in the folder that is not a copy of the wrapper's, stay.
void PruneCopies(const char *prefix, const char *copies);
// --setup: makes or mends the prefix. Returns the exit status.
int RunSetup(void);
