// The paths of the prefix, its copies and the module, and the programs the saver needs.

#include "installation.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "copy_names.h"
#include "messages.h"

#ifndef VOLANT_MODULE_FROM_HACK
#define VOLANT_MODULE_FROM_HACK "../../share/volant/VOLANT.SCR"
#endif
#ifndef VOLANT_MODULE64_FROM_HACK
#define VOLANT_MODULE64_FROM_HACK "../../share/volant/x64/VOLANT.SCR"
#endif

// The prefix's registry: Wine writes straight into a registry file that has other links, so each
// copy has registry files of its own.
const char *const registryFiles[REGISTRY_FILES] = {"system.reg", "user.reg", "userdef.reg"};

// --- Paths ---

// The prefix lives in $XDG_DATA_HOME (an absolute path, as the base-directory rules ask), else in
// ~/.local/share.
int FindPrefix(char *prefix, size_t size)
{
    const char *data = getenv("XDG_DATA_HOME");
    int n;
    if (data && data[0] == '/') {
        n = snprintf(prefix, size, "%s/" PROGRAM, data);
    } else {
        const char *home = getenv("HOME");
        if (!home || home[0] != '/') {
            Say("neither XDG_DATA_HOME nor HOME names a folder");
            return 0;
        }
        n = snprintf(prefix, size, "%s/.local/share/" PROGRAM, home);
    }
    if (n < 0 || (size_t)n >= size) {
        Say("the path of the Wine prefix is too long");
        return 0;
    }
    return 1;
}

// The copies of the prefix that the savers run in lie beside it, beside its real folder where it is
// a link: the copies' hard links then stay on the prefix's own file system (a prefix moved to another
// disk would otherwise be copied whole, 1.3 GB a copy).
void CopiesFolder(const char *prefix, char *copies, size_t size)
{
    snprintf(copies, size, "%s.copies", prefix);
}

// A prefix that Wine can run in: its registry, its system folder and the programs Wine starts first
// are there. A prefix that lost its files but kept its folders and registry is not: Wine would spin
// trying to mend it.
int IsSoundPrefix(const char *prefix)
{
    static const char *const programs[] = {"drive_c/windows/system32/ntdll.dll",
                                           "drive_c/windows/system32/kernel32.dll",
                                           "drive_c/windows/system32/wineboot.exe", "drive_c/windows/regedit.exe"};
    char path[PATH_MAX + 64];
    struct stat info;
    for (size_t i = 0; i < sizeof registryFiles / sizeof registryFiles[0]; ++i) {
        snprintf(path, sizeof path, "%s/%s", prefix, registryFiles[i]);
        if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    }
    for (size_t i = 0; i < sizeof programs / sizeof programs[0]; ++i) {
        snprintf(path, sizeof path, "%s/%s", prefix, programs[i]);
        if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    }
    snprintf(path, sizeof path, "%s/drive_c/windows/system32", prefix);
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// A prefix moved elsewhere and linked back is used where it lies: its copies are made of its real
// files, which a walk that never follows a link would not find behind the link.
void ResolvePrefix(char *prefix, size_t size)
{
    char real[PATH_MAX];
    struct stat info;
    if (lstat(prefix, &info) == 0 && S_ISLNK(info.st_mode) && realpath(prefix, real) && strlen(real) < size)
        memcpy(prefix, real, strlen(real) + 1);
}

// A 32-bit prefix says so in the head of its machine registry; every other one is 64-bit.
static int IsPrefix32(const char *prefix)
{
    char path[PATH_MAX + 32], head[512];
    snprintf(path, sizeof path, "%s/system.reg", prefix);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = read(fd, head, sizeof head - 1);
    close(fd);
    head[n > 0 ? n : 0] = '\0';
    return strstr(head, "#arch=win32") != NULL;
}

int FindOnPath(const char *name)
{
    const char *path = getenv("PATH");
    if (!path) return 0;
    char candidate[PATH_MAX];
    for (const char *at = path;; ++at) {
        const char *colon = strchrnul(at, ':');
        // A folder too long to hold the name holds no program.
        if (colon > at && FitPath(candidate, sizeof candidate, "%.*s/%s", (int)(colon - at), at, name) &&
            access(candidate, X_OK) == 0)
            return 1;
        if (*colon == '\0') return 0;
        at = colon;
    }
}

// The 64-bit loader, started by itself: "wine" (Debian's script that picks a loader) first runs the
// 32-bit loader with start.exe, which then starts the 64-bit program. On PATH where it is there,
// else in the folder of Debian's loaders (off PATH), else "wine" after all.
static const char *Find64BitLoader(void)
{
    if (FindOnPath("wine64")) return "wine64";
    return access(WINE64_LOADER, X_OK) == 0 ? WINE64_LOADER : "wine";
}

// The modules are installed at fixed places relative to this program's folder: the 64-bit one runs
// in a 64-bit prefix (a Wine without 32-bit support runs nothing else), the 32-bit one otherwise.
static int FindModule(struct Installation *installation)
{
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s", installation->self);
    char *slash = strrchr(folder, '/');
    if (!slash) return 0;
    *slash = '\0';
    char joined[PATH_MAX * 2];
    if (!IsPrefix32(installation->prefix)) {
        snprintf(joined, sizeof joined, "%s/%s", folder, VOLANT_MODULE64_FROM_HACK);
        if (realpath(joined, installation->module)) {
            installation->loader = Find64BitLoader();
            return 1;
        }
    }
    snprintf(joined, sizeof joined, "%s/%s", folder, VOLANT_MODULE_FROM_HACK);
    // The 32-bit loader runs a 32-bit program itself; Debian's script before it costs only a shell.
    installation->loader = "wine";
    if (realpath(joined, installation->module)) return 1;
    return Fail("reinstall volant-xscreensaver", "the module is missing: %s", joined);
}

// Before anything starts: the prefix that --setup makes, and the programs the saver needs.
int CheckInstallation(struct Installation *installation)
{
    if (!FindPrefix(installation->prefix, sizeof installation->prefix))
        return Fail("set HOME or XDG_DATA_HOME to a folder of yours", "no folder for the Wine prefix");
    char setupHint[PATH_MAX + 64];
    snprintf(setupHint, sizeof setupHint, "run \"%s --setup\"", installation->self);
    struct stat info;
    char mineHint[PATH_MAX + 96];
    snprintf(mineHint, sizeof mineHint,
             "run \"%s --setup\" as yourself: it makes a prefix of your own and keeps this one", installation->self);
    // Making a prefix takes many seconds and much disk: never while the screen blanks.
    if (stat(installation->prefix, &info) != 0) {
        if (errno == EACCES || errno == EPERM)
            return Fail(mineHint, "the Wine prefix at %s cannot be reached: %s", installation->prefix, strerror(errno));
        return Fail(setupHint, "no Wine prefix yet at %s", installation->prefix);
    }
    ResolvePrefix(installation->prefix, sizeof installation->prefix);
    CopiesFolder(installation->prefix, installation->copies, sizeof installation->copies);
    // Wine runs in no prefix of another user's, and a copy cannot link files that are not the user's.
    if (geteuid() != 0 && info.st_uid != geteuid())
        return Fail(mineHint, "the Wine prefix at %s is not yours (it belongs to uid %d)", installation->prefix,
                    (int)info.st_uid);
    if (access(installation->prefix, R_OK | W_OK | X_OK) != 0) {
        int error = errno;
        snprintf(mineHint, sizeof mineHint, "give yourself access to it (chmod u+rwx %s)", installation->prefix);
        return Fail(mineHint, "the Wine prefix at %s is not open to you: %s", installation->prefix, strerror(error));
    }
    if (!IsSoundPrefix(installation->prefix)) {
        snprintf(setupHint, sizeof setupHint, "run \"%s --setup\" to mend it", installation->self);
        return Fail(setupHint, "the Wine prefix at %s is damaged", installation->prefix);
    }
    if (!FindOnPath("wine")) return Fail("install Wine (Debian: apt install wine)", "wine is not installed");
    if (!FindOnPath("Xephyr"))
        return Fail("install Xephyr (Debian: apt install xserver-xephyr)", "Xephyr is not installed");
    return FindModule(installation);
}
