// The prefix that --setup makes, and the copies of it that the savers run in.

#include "services.h"
#include "volant_xscreensaver.h"
#include "wine_settings.h"

// The Wine settings of the saver's prefix: those it shares with the test prefixes (wine-settings.reg,
// made into WINE_SETTINGS by the build), then its own: no password (XScreensaver locks the screen
// itself), a black desktop (it shows for a moment before the saver's window), no menu entries, and
// the services it does not need demand-started.
static const char prefixSettings[] = WINE_SETTINGS
    "\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"
    "\"ScreenSaveUsePassword\"=dword:00000000\r\n"
    "\"Wallpaper\"=\"\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Control Panel\\Colors]\r\n"
    "\"Background\"=\"0 0 0\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n"
    "\"winemenubuilder.exe\"=\"\"\r\n" SERVICE_SETTINGS;

// Files of a prefix that a copy has as copies of its own, not as links: the registry, and the name
// of the wineserver's folder, which Wine writes anew when that folder has gone.
static const char *const ownFiles[] = {"system.reg", "user.reg", "userdef.reg", "wineserver"};

// --- Files and trees ---

static int WriteWholeFile(const char *path, const char *text, size_t length)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    ssize_t written = write(fd, text, length);
    int closed = close(fd);
    return written == (ssize_t)length && closed == 0;
}

static int AppendToFile(const char *path, const char *text, size_t length)
{
    int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t written = write(fd, text, length);
    int closed = close(fd);
    return written == (ssize_t)length && closed == 0;
}

// Written whole under a temporary name and renamed into place, so no reader sees half of it.
static int ReplaceFile(const char *path, const char *text, size_t length)
{
    char temporary[PATH_MAX * 2];
    snprintf(temporary, sizeof temporary, "%s.%d", path, (int)getpid());
    if (WriteWholeFile(temporary, text, length) && rename(temporary, path) == 0) return 1;
    unlink(temporary);
    return 0;
}

static int CopyFile(const char *from, const char *to, mode_t mode)
{
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        close(in);
        return 0;
    }
    char buffer[65536];
    ssize_t n;
    int ok = 1;
    while (ok && (n = read(in, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        ok = write(out, buffer, (size_t)n) == n;
    }
    close(in);
    return close(out) == 0 && ok;
}

// mkdir -p for a path's parents.
static int MakeParents(char *path)
{
    for (char *slash = strchr(path + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        int made = mkdir(path, 0755) == 0 || errno == EEXIST;
        *slash = '/';
        if (!made) return 0;
    }
    return 1;
}

static int RemoveEntry(const char *path, const struct stat *info, int kind, struct FTW *walk)
{
    (void)info, (void)kind, (void)walk;
    remove(path);
    return 0;
}

// rm -rf; an entry that cannot go is left, and the tree with it.
static void RemoveTree(const char *path)
{
    nftw(path, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// --- Prefix copies ---

// The tree walk's source and destination (nftw passes no context).
static struct {
    size_t fromLength;
    const char *to;
} copyWalk;

// One entry of the prefix into its copy: folders made, files hard-linked, links copied. At the top,
// the files a copy must own are copied, and Wine's update stamp and the wrapper's own files are
// left for the copy to have its own.
static int CopyEntry(const char *path, const struct stat *info, int kind, struct FTW *walk)
{
    const char *relative = path + copyWalk.fromLength;
    if (walk->level == 0) return 0;
    char to[PATH_MAX * 2];
    snprintf(to, sizeof to, "%s%s", copyWalk.to, relative);
    const char *name = path + walk->base;
    if (walk->level == 1 && kind == FTW_F) {
        if (strcmp(name, LOCK_FILE) == 0 || strcmp(name, DESKTOP_FILE) == 0 || strcmp(name, ".update-timestamp") == 0 ||
            strncmp(name, "volant-settings", 15) == 0)
            return 0;
        for (size_t i = 0; i < sizeof ownFiles / sizeof ownFiles[0]; ++i)
            if (strcmp(name, ownFiles[i]) == 0) return CopyFile(path, to, info->st_mode) ? 0 : -1;
    }
    switch (kind) {
    case FTW_D:
        return mkdir(to, info->st_mode & 07777) == 0 ? 0 : -1;
    case FTW_F:
        return link(path, to) == 0 ? 0 : -1;
    case FTW_SL: {
        char target[PATH_MAX];
        ssize_t n = readlink(path, target, sizeof target - 1);
        if (n < 0) return -1;
        target[n] = '\0';
        return symlink(target, to) == 0 ? 0 : -1;
    }
    default:
        return -1;
    }
}

// The generation names one making or renewal of the prefix; copies of another are out of date.
static void ReadGeneration(const char *prefix, char *generation, size_t size)
{
    char path[PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/" GENERATION_FILE, prefix);
    snprintf(generation, size, "0");
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[32];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return;
    text[n] = '\0';
    text[strspn(text, "0123456789abcdef")] = '\0';
    if (text[0]) snprintf(generation, size, "%s", text);
}

static int WriteGeneration(const char *prefix)
{
    unsigned char bits[8];
    if (getrandom(bits, sizeof bits, 0) != (ssize_t)sizeof bits) return 0;
    char path[PATH_MAX + 32], text[20];
    for (size_t i = 0; i < sizeof bits; ++i) snprintf(text + 2 * i, 3, "%02x", bits[i]);
    text[16] = '\n';
    snprintf(path, sizeof path, "%s/" GENERATION_FILE, prefix);
    return ReplaceFile(path, text, 17);
}

// Makes the copy for this saver's size and speed under a temporary name and renames it into
// place whole; when another saver made the same copy first, its copy is the one used.
static int MakeCopy(void)
{
    char setupHint[PATH_MAX + 64];
    snprintf(setupHint, sizeof setupHint, "free some disk space, or run \"%s --setup\"", wrapper.self);
    if (mkdir(wrapper.copies, 0755) != 0 && errno != EEXIST)
        return Fail(setupHint, "cannot make %s: %s", wrapper.copies, strerror(errno));
    unsigned int tag;
    if (getrandom(&tag, sizeof tag, 0) != sizeof tag) tag = (unsigned int)NowMs();
    char making[PATH_MAX + 64];
    snprintf(making, sizeof making, "%s/.making-%d-%08x", wrapper.copies, (int)getpid(), tag);
    struct stat info;
    int ok = stat(wrapper.prefix, &info) == 0 && mkdir(making, info.st_mode & 07777) == 0;
    copyWalk.fromLength = strlen(wrapper.prefix);
    copyWalk.to = making;
    ok = ok && nftw(wrapper.prefix, CopyEntry, 16, FTW_PHYS) == 0;
    char path[PATH_MAX + 96], text[64];
    // Never updated in place: the update would rewrite the files the copy shares with the prefix.
    snprintf(path, sizeof path, "%s/.update-timestamp", making);
    ok = ok && WriteWholeFile(path, "disable\n", 8);
    // The copy's registry names its desktop and the window's size, so that every program of the
    // copy goes to that desktop, also one that Wine starts by itself (a crash or a boot window).
    snprintf(path, sizeof path, "%s/user.reg", making);
    char desktop[256];
    long long stamp = (long long)time(NULL);
    int desktopLength = snprintf(desktop, sizeof desktop,
                                 "\n[Software\\\\Wine\\\\Explorer] %lld\n\"Desktop\"=\"" DESKTOP_NAME
                                 "\"\n"
                                 "\n[Software\\\\Wine\\\\Explorer\\\\Desktops] %lld\n\"" DESKTOP_NAME "\"=\"%dx%d\"\n",
                                 stamp, stamp, wrapper.width, wrapper.height);
    ok = ok && AppendToFile(path, desktop, (size_t)desktopLength);
    snprintf(path, sizeof path, "%s/" DESKTOP_FILE, making);
    ok = ok && WriteWholeFile(path, "", 0);
    snprintf(path, sizeof path, "%s/drive_c/windows/control.ini", making);
    int length = snprintf(text, sizeof text, "[Screen Saver.Glyph]\r\nRedraw Speed=%d\r\n", wrapper.speed);
    ok = ok && (unlink(path) == 0 || errno == ENOENT) && WriteWholeFile(path, text, (size_t)length);
    snprintf(path, sizeof path, "%s/" LOCK_FILE, making);
    ok = ok && WriteWholeFile(path, "", 0);
    if (!ok) {
        int error = errno;
        RemoveTree(making);
        return Fail(setupHint, "cannot copy the Wine prefix into %s: %s", wrapper.copies, strerror(error));
    }
    if (rename(making, wrapper.copy) != 0) {
        int error = errno;
        RemoveTree(making);
        if (error != EEXIST && error != ENOTEMPTY)
            return Fail(setupHint, "cannot rename %s: %s", making, strerror(error));
    }
    return 1;
}

// Removes a copy that no saver holds: it is renamed away first, so that nobody starts in it while
// it goes. Returns 0 when it is in use.
static int RemoveCopy(const char *copies, const char *copy)
{
    char lock[PATH_MAX * 2];
    snprintf(lock, sizeof lock, "%s/" LOCK_FILE, copy);
    int fd = open(lock, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return 0;
    }
    static unsigned int removed;
    char trash[PATH_MAX + 64];
    snprintf(trash, sizeof trash, "%s/.trash-%d-%u", copies, (int)getpid(), removed++);
    int moved = rename(copy, trash) == 0;
    if (fd >= 0) close(fd);
    if (moved) RemoveTree(trash);
    return moved;
}

struct CopyUse {
    char name[NAME_MAX + 1];
    time_t used;
};

static int LaterUseFirst(const void *a, const void *b)
{
    time_t ta = ((const struct CopyUse *)a)->used, tb = ((const struct CopyUse *)b)->used;
    return ta < tb ? 1 : ta > tb ? -1 : 0;
}

// Removes the copies of older generations and what interrupted makings and removals left, and
// keeps the most recently used copies of this generation; copies in use stay whatever they are.
void PruneCopies(const char *prefix, const char *copies)
{
    char generation[32];
    ReadGeneration(prefix, generation, sizeof generation);
    size_t generationLength = strlen(generation);
    DIR *folder = opendir(copies);
    if (!folder) return;
    struct CopyUse *current = NULL;
    size_t count = 0, capacity = 0;
    struct dirent *entry;
    char path[PATH_MAX * 2];
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and one thread reads each stream
    while ((entry = readdir(folder))) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        snprintf(path, sizeof path, "%s/%s", copies, name);
        int maker;
        if (strncmp(name, ".trash-", 7) == 0) {
            RemoveTree(path);
        } else if (sscanf(name, ".making-%d-", &maker) == 1) {
            if (kill(maker, 0) != 0 && errno == ESRCH) RemoveTree(path);
        } else if (strncmp(name, generation, generationLength) != 0 || name[generationLength] != '-') {
            RemoveCopy(copies, path);
        } else {
            if (count == capacity) {
                capacity = capacity ? 2 * capacity : 16;
                struct CopyUse *grown = realloc(current, capacity * sizeof *current);
                if (!grown) break;
                current = grown;
            }
            struct stat info;
            snprintf(path, sizeof path, "%s/%s/" LOCK_FILE, copies, name);
            snprintf(current[count].name, sizeof current[count].name, "%s", name);
            current[count++].used = stat(path, &info) == 0 ? info.st_mtime : 0;
        }
    }
    closedir(folder);
    qsort(current, count, sizeof *current, LaterUseFirst);
    for (size_t i = COPIES_KEPT; i < count; ++i) {
        snprintf(path, sizeof path, "%s/%s", copies, current[i].name);
        RemoveCopy(copies, path);
    }
    free(current);
}

void ReleaseCopy(void)
{
    if (wrapper.copyLock >= 0) close(wrapper.copyLock);
    wrapper.copyLock = -1;
}

// Finds or makes a copy for the window's size and this run's speed that no other saver holds, and
// holds it while the saver runs there: a copy's programs share one wineserver and one desktop, and
// under one desktop a second full-screen saver would give way to the first. A copy found damaged is
// made anew.
int ClaimCopy(void)
{
    ReleaseCopy();
    char generation[32];
    ReadGeneration(wrapper.prefix, generation, sizeof generation);
    for (int slot = 1, attempt = 0; slot <= COPY_SLOTS && attempt < COPY_SLOTS + 3; ++attempt) {
        int length = snprintf(wrapper.copy, sizeof wrapper.copy, "%s/%s-%dx%d-speed%d", wrapper.copies, generation,
                              wrapper.width, wrapper.height, wrapper.speed);
        if (slot > 1) snprintf(wrapper.copy + length, sizeof wrapper.copy - (size_t)length, "-%d", slot);
        char lock[sizeof wrapper.copy + 16];
        snprintf(lock, sizeof lock, "%s/" LOCK_FILE, wrapper.copy);
        struct stat held, named;
        if (stat(wrapper.copy, &named) != 0 && !MakeCopy()) return 0;
        int fd = open(lock, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            RemoveCopy(wrapper.copies, wrapper.copy);
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Another saver runs there (or a pruning looks at it for a moment): the next slot.
            close(fd);
            ++slot;
            continue;
        }
        // The copy may have been removed before the lock was taken.
        if (fstat(fd, &held) == 0 && stat(lock, &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            char marker[sizeof wrapper.copy + 16];
            snprintf(marker, sizeof marker, "%s/" DESKTOP_FILE, wrapper.copy);
            if (IsSoundPrefix(wrapper.copy) && stat(marker, &named) == 0) {
                futimens(fd, NULL);
                // Also in a copy made before the prefix was updated, or by an older wrapper; a copy
                // that cannot take it still runs, only later.
                DemandStartServices(wrapper.copy);
                wrapper.copyLock = fd;
                return 1;
            }
            close(fd);
            RemoveCopy(wrapper.copies, wrapper.copy);
            continue;
        }
        close(fd);
    }
    char setupHint[PATH_MAX + 64];
    snprintf(setupHint, sizeof setupHint, "run \"%s --setup\"", wrapper.self);
    return Fail(setupHint, "no copy of the Wine prefix could be had at %s", wrapper.copy);
}

// --- Setup ---

// Writes the saver's settings into a prefix and waits until the wineserver has stored them. No
// saver runs in the prefix itself, so the wait is for the setup's own programs only.
static int ApplyPrefixSettings(const char *prefix)
{
    char regFile[PATH_MAX + 32];
    snprintf(regFile, sizeof regFile, "%s/volant-settings.reg", prefix);
    if (!WriteWholeFile(regFile, prefixSettings, sizeof prefixSettings - 1)) {
        SayErrno("cannot write %s", regFile);
        return 0;
    }
    char *regedit[] = {"wine", "regedit", "/S", regFile, NULL};
    char *waitServer[] = {"wineserver", "-w", NULL};
    int ok = RunToEnd(regedit) == 0;
    RunToEnd(waitServer);
    unlink(regFile);
    if (!ok) Say("regedit did not take the settings");
    return ok;
}

// A 64-bit prefix where the Wine can make one, else a 32-bit one.
static int MakePrefix(const char *making)
{
    static const char *const arches[] = {"win64", "win32"};
    char *wineboot[] = {"wine", "wineboot", "--init", NULL};
    char *waitServer[] = {"wineserver", "-w", NULL};
    SetWineEnvironment(making);
    for (size_t i = 0; i < sizeof arches / sizeof arches[0]; ++i) {
        setenv("WINEARCH", arches[i], 1);
        int ok = RunToEnd(wineboot) == 0;
        RunToEnd(waitServer);
        if (ok && IsSoundPrefix(making)) {
            unsetenv("WINEARCH");
            return 1;
        }
        RemoveTree(making);
    }
    unsetenv("WINEARCH");
    return 0;
}

// Removes what a setup that was ended before it finished left beside the prefix (as much as a prefix).
static void RemoveUnfinishedPrefixes(const char *prefix)
{
    char folder[PATH_MAX], path[PATH_MAX * 2];
    snprintf(folder, sizeof folder, "%s", prefix);
    char *slash = strrchr(folder, '/');
    if (!slash || slash == folder) return;
    *slash = '\0';
    const char *name = slash + 1;
    size_t length = strlen(name);
    DIR *parent = opendir(folder);
    if (!parent) return;
    struct dirent *entry;
    int maker;
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and one thread reads each stream
    while ((entry = readdir(parent))) {
        if (strncmp(entry->d_name, name, length) != 0 || sscanf(entry->d_name + length, ".making-%d", &maker) != 1)
            continue;
        if (maker != getpid() && kill(maker, 0) != 0 && errno == ESRCH) {
            snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
            RemoveTree(path);
        }
    }
    closedir(parent);
}

// A sound prefix has its settings renewed in place. A missing or damaged one is made anew under a
// temporary name and swapped in when complete, so that a saver never starts in a half-made one.
// Either way it gets a new generation, and the savers make fresh copies of it.
int RunSetup(void)
{
    char prefix[PATH_MAX], copies[PATH_MAX + 16];
    if (!FindPrefix(prefix, sizeof prefix)) return 1;
    CopiesFolder(prefix, copies, sizeof copies);
    // No window of the setup shows anywhere.
    unsetenv("DISPLAY");
    RemoveUnfinishedPrefixes(prefix);
    struct stat info;
    int exists = lstat(prefix, &info) == 0;
    if (exists && IsSoundPrefix(prefix)) {
        SetWineEnvironment(prefix);
        if (ApplyPrefixSettings(prefix) && WriteGeneration(prefix)) {
            PruneCopies(prefix, copies);
            printf("%s: the Wine prefix %s is ready (settings renewed)\n", PROGRAM, prefix);
            return 0;
        }
        Say("the Wine prefix %s did not take the settings; making it anew", prefix);
    } else if (exists) {
        Say("the Wine prefix %s is damaged; making it anew", prefix);
    }
    char making[PATH_MAX + 32];
    snprintf(making, sizeof making, "%s.making-%d", prefix, (int)getpid());
    if (!MakeParents(making)) {
        SayErrno("cannot make the folders of %s", making);
        return 1;
    }
    printf("%s: making the Wine prefix %s (this takes a while)\n", PROGRAM, prefix);
    fflush(stdout);
    int ok = MakePrefix(making) && ApplyPrefixSettings(making) && WriteGeneration(making);
    if (ok && exists) {
        // The damaged prefix goes in one step, and is removed under the temporary name.
        if (renameat2(AT_FDCWD, making, AT_FDCWD, prefix, RENAME_EXCHANGE) != 0) {
            SayErrno("cannot swap %s in for %s", making, prefix);
            ok = 0;
        }
    } else if (ok && rename(making, prefix) != 0) {
        SayErrno("cannot rename %s to %s", making, prefix);
        ok = 0;
    }
    RemoveTree(making);
    if (!ok) {
        Say("setup failed; nothing was kept");
        return 1;
    }
    PruneCopies(prefix, copies);
    printf("%s: the Wine prefix %s is ready\n", PROGRAM, prefix);
    return 0;
}
