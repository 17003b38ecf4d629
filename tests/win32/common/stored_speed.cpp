// The stored speed for tests: setting, reading and removing the saver's profile entry.
#include "stored_speed.h"

#include "harness.h"

// Writes, reads and removes one profile entry under a fixed file, section and key. StoreSpeed
// starts with ForgetStoredSpeed, so nothing from an earlier case remains.
const char ProfileFile[] = "control.ini";
const char ProfileSection[] = "Screen Saver.Glyph";
const char SpeedKey[] = "Redraw Speed";
const char NoEntry[] = "(no entry)";

void ProfilePath(char* path)
{
    GetWindowsDirectoryA(path, MAX_PATH);
    lstrcatA(path, "\\control.ini");
}

void ForgetStoredSpeed()
{
    // A null key removes the whole section, not just the speed.
    WritePrivateProfileStringA(ProfileSection, nullptr, nullptr, ProfileFile);
    char path[MAX_PATH];
    ProfilePath(path);
    DeleteFileA(path);
}

void StoreSpeed(const char* text)
{
    ForgetStoredSpeed();
    if (text == nullptr)
        return;
    CHECK(WritePrivateProfileStringA(ProfileSection, SpeedKey, text, ProfileFile), "the speed was not stored");
    char path[MAX_PATH];
    ProfilePath(path);
    char stored[64] = "";
    // Read by full path, unlike the write. A missing entry yields NoEntry, which makes the
    // comparison below fail with a readable text.
    GetPrivateProfileStringA(ProfileSection, SpeedKey, NoEntry, stored, sizeof stored, path);
    CHECK(strcmp(stored, text) == 0, "%s holds \"%s\", not the stored \"%s\"", path, stored, text);
}

const char* StoredSpeedText()
{
    static char text[64];
    GetPrivateProfileStringA(ProfileSection, SpeedKey, NoEntry, text, sizeof text, ProfileFile);
    return text;
}
