// The stored speed for tests: the profile entry the saver and the dialog read, set and removed by the test.
//
// Wine keeps "control.ini" as the file C:\windows\control.ini (its IniFileMapping covers only win.ini).
// ForgetStoredSpeed removes the section through the profile calls first, so that Wine's profile cache
// agrees with the file, and then deletes the file, so that no case leaves a speed for the next one.
#pragma once
#include <windows.h>

extern const char ProfileFile[];     // "control.ini"
extern const char ProfileSection[];  // "Screen Saver.Glyph"
extern const char SpeedKey[];        // "Redraw Speed"
extern const char NoEntry[];         // what StoredSpeedText answers when there is no entry

// The profile file's place in the Windows folder (MAX_PATH characters).
void ProfilePath(char* path);
void ForgetStoredSpeed();
// Stores the text as the speed entry and checks that the file in the Windows folder holds it; for
// nullptr no entry is left at all.
void StoreSpeed(const char* text);
// The entry as text, or NoEntry; the text stays until the next call.
const char* StoredSpeedText();
