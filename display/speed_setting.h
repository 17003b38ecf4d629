// The "Redraw Speed" entry of the profile file, shared by the drawing code and the settings dialog.
#pragma once
#include <windows.h>

struct SpeedSettingRecord {
    LONG redrawSpeed;          // as read; the dialog keeps its own copy within 1..10
    char sectionName[40];      // string 1007, "Screen Saver.Glyph"
    char profileFileName[13];  // string 1001, "control.ini"
};

// A process runs either the saver or the dialog, so the two never pass values through it.
extern SpeedSettingRecord SpeedSetting;

#define SPEED_KEY_NAME "Redraw Speed"

// Loads the section and file names and reads the stored speed (5 where there is none), unchecked.
LONG ReadStoredSpeed(void);
