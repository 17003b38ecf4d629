// Where the saver's parts are: this program, the Wine prefix and its copies, the module and the Wine
// loader that starts it. Found by main.c (CheckInstallation) and by --setup (prefix.c); read by the
// parts that start the saver (nested.c, prefix.c).
#pragma once

#include <limits.h>
#include <stddef.h>

struct Installation {
    char self[PATH_MAX];         // this program, for the hints that name it
    char prefix[PATH_MAX];       // the Wine prefix, where it really lies
    char copies[PATH_MAX + 16];  // the folder of the prefix's copies
    char module[PATH_MAX];
    const char *loader;  // the Wine loader that starts the module's architecture
};

// Where a Wine with both halves has its 64-bit loader when it is not on PATH (Debian's).
#define WINE64_LOADER "/usr/lib/wine/wine64"

// The prefix's registry files; a sound prefix has them all.
#define REGISTRY_FILES 3
extern const char *const registryFiles[REGISTRY_FILES];

// The prefix's path: $XDG_DATA_HOME/volant-xscreensaver, else ~/.local/share/volant-xscreensaver.
// Returns 0 (said) when there is no such folder or the path is too long.
int FindPrefix(char *prefix, size_t size);
// The folder of a prefix's copies, beside it.
void CopiesFolder(const char *prefix, char *copies, size_t size);
// Whether Wine can run in the prefix: its registry, system folder and first programs are there.
int IsSoundPrefix(const char *prefix);
// Whether an executable of that name is on PATH.
int FindOnPath(const char *name);
// A prefix that is a link becomes the folder it points to, when that path fits.
void ResolvePrefix(char *prefix, size_t size);
// Before anything starts: fills in the prefix, its copies, the module and its loader (self is
// given). Returns 0 with the failure recorded (messages.h) when the saver cannot run.
int CheckInstallation(struct Installation *installation);
