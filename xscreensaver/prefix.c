// The prefix that --setup makes, and the copies of it that the savers run in.

#include "prefix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "children.h"
#include "copy_names.h"
#include "messages.h"
#include "services.h"
#include "wine_settings.h"
#include "wrapper_options.h"

// Copies of the prefix that no saver uses are kept for later blankings, up to this many.
#define COPIES_KEPT     8
// Savers of one size and speed at the same time, each in a copy of its own, up to this many.
#define COPY_SLOTS      16
// Files of the prefix and its copies that only the wrapper reads and writes.
#define GENERATION_FILE "volant-generation"
#define LOCK_FILE       "volant-lock"
// The mark of a copy, written into it first when it is made: only a folder that holds it, with this
// text, is a copy that the wrapper may remove.
#define COPY_MARK_FILE  "volant-copy"
#define COPY_MARK_TEXT  "volant-xscreensaver made this copy of its Wine prefix and removes it\n"
// In a copy whose registry names its desktop; older copies lack it and are made anew.
#define DESKTOP_FILE    "volant-desktop"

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
    if (!FitPath(temporary, sizeof temporary, "%s.%d", path, (int)getpid())) return 0;
    if (WriteWholeFile(temporary, text, length) && rename(temporary, path) == 0) return 1;
    unlink(temporary);
    return 0;
}

// Copies a file whole; on failure errno says why (a full disk: ENOSPC).
static int CopyFile(const char *from, const char *to, mode_t mode)
{
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        int error = errno;
        close(in);
        errno = error;
        return 0;
    }
    char buffer[65536];
    ssize_t n;
    int error = 0;
    while (!error && (n = read(in, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        ssize_t written = write(out, buffer, (size_t)n);
        if (written != n) error = written < 0 ? errno : ENOSPC;
    }
    close(in);
    if (close(out) != 0 && !error) error = errno;
    errno = error;
    return error == 0;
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

// Removes the entry name of the folder at, depth first, and never through a link: a link goes as
// itself, and a folder of another file system (a mount) stays with all it holds. When keep is
// given, that entry of the folder itself goes last, so that a removal ended midway leaves it.
// Returns 1 when the entry has gone.
static int RemoveAt(int at, const char *name, dev_t device, const char *keep, int depth)
{
    struct stat info;
    if (fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return unlinkat(at, name, 0) == 0 || errno == ENOENT;
    if (info.st_dev != device || depth > 256) return 0;
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR *folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return 0;
    }
    int all = 1;
    struct dirent *entry;
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and one thread reads each stream
    while ((entry = readdir(folder))) {
        const char *child = entry->d_name;
        if (strcmp(child, ".") == 0 || strcmp(child, "..") == 0 || (keep && strcmp(child, keep) == 0)) continue;
        all &= RemoveAt(fd, child, device, NULL, depth + 1);
    }
    if (all && keep) all = RemoveAt(fd, keep, device, NULL, depth + 1);
    closedir(folder);
    return all && (unlinkat(at, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// rm -rf that never follows a link below the path (the path's own folders may be links); an entry
// that cannot go is left, and the folders that hold it. Returns 1 when nothing is left.
static int RemoveTreeKeeping(const char *path, const char *keep)
{
    char folder[PATH_MAX * 2];
    snprintf(folder, sizeof folder, "%s", path);
    char *slash = strrchr(folder, '/');
    if (!slash || !slash[1]) return 0;
    const char *name = slash + 1;
    if (slash == folder) {
        folder[0] = '/', folder[1] = '\0';
        name = path + 1;
    } else {
        *slash = '\0';
    }
    int at = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return 0;
    struct stat info;
    int gone = fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ? errno == ENOENT
                                                                  : RemoveAt(at, name, info.st_dev, keep, 0);
    close(at);
    return gone;
}

static int RemoveTree(const char *path)
{
    return RemoveTreeKeeping(path, NULL);
}

// A folder of the user's own, open to no one else (the prefix and its copies hold the user's Wine
// settings). Never through a link: a linked folder is the user's to set.
static void MakeOwnerOnly(const char *path)
{
    struct stat info;
    if (lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077))
        chmod(path, info.st_mode & 0700);
}

// --- Prefix copies ---

// The tree walk's source and destination (nftw passes no context), and why it stopped.
static struct {
    size_t fromLength;
    const char *to;
    int error;       // errno of the step that failed
    int linkDenied;  // a file of the prefix could not be linked: it is not the user's
} copyWalk;

// A file of the prefix into its copy: a hard link, or a copy of it where the copies lie on another
// file system than the prefix (a folder of theirs linked elsewhere).
static int LinkOrCopy(const char *path, const char *to, mode_t mode)
{
    if (link(path, to) == 0) return 1;
    if (errno == EXDEV) return CopyFile(path, to, mode);
    if (errno == EPERM) copyWalk.linkDenied = 1;
    return 0;
}

// One entry of the prefix into its copy: folders made, files hard-linked, links copied. At the top,
// the files a copy must own are copied, and Wine's update stamp and the wrapper's own files are
// left for the copy to have its own.
static int CopyEntry(const char *path, const struct stat *info, int kind, struct FTW *walk)
{
    const char *relative = path + copyWalk.fromLength;
    if (walk->level == 0) return 0;
    char to[PATH_MAX * 2];
    if (!FitPath(to, sizeof to, "%s%s", copyWalk.to, relative)) {
        copyWalk.error = errno;
        return -1;
    }
    const char *name = path + walk->base;
    int ok = 1;
    if (walk->level == 1 && kind == FTW_F) {
        if (strcmp(name, LOCK_FILE) == 0 || strcmp(name, DESKTOP_FILE) == 0 || strcmp(name, COPY_MARK_FILE) == 0 ||
            strcmp(name, ".update-timestamp") == 0 || strncmp(name, "volant-settings", 15) == 0)
            return 0;
        for (size_t i = 0; i < sizeof ownFiles / sizeof ownFiles[0]; ++i)
            if (strcmp(name, ownFiles[i]) == 0) {
                ok = CopyFile(path, to, info->st_mode);
                copyWalk.error = ok ? 0 : errno;
                return ok ? 0 : -1;
            }
    }
    switch (kind) {
    case FTW_D:
        ok = mkdir(to, info->st_mode & 07777) == 0;
        break;
    case FTW_F:
        ok = LinkOrCopy(path, to, info->st_mode);
        break;
    case FTW_SL: {
        char target[PATH_MAX];
        ssize_t n = readlink(path, target, sizeof target - 1);
        ok = n >= 0;
        if (ok) {
            target[n] = '\0';
            ok = symlink(target, to) == 0;
        }
        break;
    }
    default:
        // A folder the walk could not read.
        ok = 0;
        errno = EACCES;
    }
    copyWalk.error = ok ? 0 : errno;
    return ok ? 0 : -1;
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

// A folder that this program made as a copy: it holds the copy's mark, or (made by an earlier
// version, before the mark) the wrapper's own lock and desktop files beside a registry. A link is no copy.
static int IsOwnCopyAt(int at, const char *name)
{
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info;
    int own = fstat(fd, &info) == 0 && info.st_uid == geteuid();
    int mark = own ? openat(fd, COPY_MARK_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (mark >= 0) {
        char text[sizeof COPY_MARK_TEXT + 1];
        ssize_t n = read(mark, text, sizeof text);
        own = n == (ssize_t)sizeof COPY_MARK_TEXT - 1 && memcmp(text, COPY_MARK_TEXT, (size_t)n) == 0;
        close(mark);
    } else if (own) {
        static const char *const earlier[] = {LOCK_FILE, DESKTOP_FILE, "system.reg"};
        for (size_t i = 0; own && i < sizeof earlier / sizeof earlier[0]; ++i)
            own = fstatat(fd, earlier[i], &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
    }
    close(fd);
    return own;
}

static int IsOwnCopy(const char *path)
{
    return IsOwnCopyAt(AT_FDCWD, path);
}

// Says why a copy cannot be made, with the fix that helps with that cause: disk space only for a
// full disk, and for a folder that is not the user's or not writable, that.
static int FailCopy(const struct Installation *installation, int error, const char *where)
{
    char fix[PATH_MAX * 3 + 128];
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        snprintf(fix, sizeof fix, "free some disk space, or run \"%s --setup\"", installation->self);
        return Fail(fix, "no disk space for a copy of the Wine prefix in %s: %s", installation->copies,
                    strerror(error));
    case EXDEV:
        snprintf(fix, sizeof fix, "keep %s on the file system of %s", installation->copies, installation->prefix);
        return Fail(fix, "cannot copy the Wine prefix into %s, another file system: %s", installation->copies,
                    strerror(error));
    case EACCES:
    case EPERM:
        if (copyWalk.linkDenied) {
            snprintf(fix, sizeof fix,
                     "run \"%s --setup\" as yourself: it makes a prefix of your own and keeps this one",
                     installation->self);
            return Fail(fix, "cannot link the files of the Wine prefix %s into its copy, they are not yours: %s",
                        installation->prefix, strerror(error));
        }
        snprintf(fix, sizeof fix, "give yourself write permission on %s (chmod u+rwx %s)", where, where);
        return Fail(fix, "cannot copy the Wine prefix into %s: %s", where, strerror(error));
    case ENAMETOOLONG:
        return Fail("set XDG_DATA_HOME to a folder with a shorter path, then run \"" PROGRAM " --setup\"",
                    "the path of a copy of the Wine prefix in %s is too long", installation->copies);
    case EROFS:
        snprintf(fix, sizeof fix, "set XDG_DATA_HOME to a writable folder, then run \"%s --setup\"",
                 installation->self);
        return Fail(fix, "cannot copy the Wine prefix into %s: %s", where, strerror(error));
    default:
        snprintf(fix, sizeof fix, "run \"%s --setup\"", installation->self);
        return Fail(fix, "cannot copy the Wine prefix into %s: %s", where, strerror(error));
    }
}

// Makes the copy for this saver's size and speed under a temporary name and renames it into
// place whole; when another saver made the same copy first, its copy is the one used. The copy's
// mark goes in first, so that whatever an interrupted making leaves is known as the wrapper's.
static int MakeCopy(const struct Installation *installation, const char *copy, int width, int height, int speed)
{
    if (mkdir(installation->copies, 0700) != 0 && errno != EEXIST)
        return FailCopy(installation, errno, installation->copies);
    MakeOwnerOnly(installation->copies);
    unsigned int tag;
    if (getrandom(&tag, sizeof tag, 0) != sizeof tag) tag = (unsigned int)NowMs();
    char making[PATH_MAX + 64], path[PATH_MAX + 96], text[64];
    if (!FitPath(making, sizeof making, "%s/.making-%d-%08x", installation->copies, (int)getpid(), tag) ||
        mkdir(making, 0700) != 0)
        return FailCopy(installation, errno, installation->copies);
    memset(&copyWalk, 0, sizeof copyWalk);
    int ok = FitPath(path, sizeof path, "%s/" COPY_MARK_FILE, making) &&
             WriteWholeFile(path, COPY_MARK_TEXT, sizeof COPY_MARK_TEXT - 1);
    int error = ok ? 0 : errno;
    copyWalk.fromLength = strlen(installation->prefix);
    copyWalk.to = making;
    if (ok && nftw(installation->prefix, CopyEntry, 16, FTW_PHYS) != 0) {
        ok = 0;
        error = copyWalk.error ? copyWalk.error : errno;
    }
    // Never updated in place: the update would rewrite the files the copy shares with the prefix.
    ok = ok && FitPath(path, sizeof path, "%s/.update-timestamp", making) && WriteWholeFile(path, "disable\n", 8);
    // The copy's registry names its desktop and the window's size, so that every program of the
    // copy goes to that desktop, also one that Wine starts by itself (a crash or a boot window).
    ok = ok && FitPath(path, sizeof path, "%s/user.reg", making);
    char desktop[256];
    long long stamp = (long long)time(NULL);
    int desktopLength = snprintf(desktop, sizeof desktop,
                                 "\n[Software\\\\Wine\\\\Explorer] %lld\n\"Desktop\"=\"" DESKTOP_NAME
                                 "\"\n"
                                 "\n[Software\\\\Wine\\\\Explorer\\\\Desktops] %lld\n\"" DESKTOP_NAME "\"=\"%dx%d\"\n",
                                 stamp, stamp, width, height);
    ok = ok && AppendToFile(path, desktop, (size_t)desktopLength);
    ok = ok && FitPath(path, sizeof path, "%s/" DESKTOP_FILE, making) && WriteWholeFile(path, "", 0);
    int length = snprintf(text, sizeof text, "[Screen Saver.Glyph]\r\nRedraw Speed=%d\r\n", speed);
    // control.ini came into the copy as a hard link to the prefix's own: written in place, the
    // speed would reach the prefix and every copy that shares the file. Removed first, it is the
    // copy's own file.
    ok = ok && FitPath(path, sizeof path, "%s/drive_c/windows/control.ini", making) &&
         (unlink(path) == 0 || errno == ENOENT) && WriteWholeFile(path, text, (size_t)length);
    ok = ok && FitPath(path, sizeof path, "%s/" LOCK_FILE, making) && WriteWholeFile(path, "", 0);
    if (!ok) {
        if (!error) error = errno;
        RemoveTreeKeeping(making, COPY_MARK_FILE);
        return FailCopy(installation, error, installation->copies);
    }
    if (rename(making, copy) != 0) {
        error = errno;
        RemoveTreeKeeping(making, COPY_MARK_FILE);
        if (error != EEXIST && error != ENOTEMPTY) return FailCopy(installation, error, installation->copies);
    }
    return 1;
}

// Debian's Wine names a folder of its own under /tmp in the prefix's "wineserver" file; upstream
// Wine uses /tmp/.wine-UID. A name of any other shape is not looked at.
static int ServerBase(int copy, char *base, size_t size)
{
    int fd = openat(copy, "wineserver", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    char name[64];
    ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    if (n <= 0) return 0;
    name[n] = '\0';
    name[strcspn(name, "\n")] = '\0';
    if (strncmp(name, "wine-", 5) != 0 || !name[5] ||
        strspn(name + 5, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != strlen(name + 5))
        return 0;
    snprintf(base, size, "/tmp/%s", name);
    return 1;
}

// A copy's wineserver keeps its socket in a folder named after the copy folder's device and inode.
// It goes with the copy when it is recognisably that copy's (that name, a real folder of the
// user's, holding files only) and no wineserver holds its lock. The folder under /tmp that holds
// it goes too when empty and the copy's own, one that Wine made for the copy, not the prefix's.
static void RemoveServerFolder(const char *prefix, int copy)
{
    char prefixBase[96] = "";
    int prefixFolder = open(prefix, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (prefixFolder >= 0) {
        ServerBase(prefixFolder, prefixBase, sizeof prefixBase);
        close(prefixFolder);
    }
    struct stat info;
    if (fstat(copy, &info) != 0) return;
    char bases[2][96], server[64];
    int count = ServerBase(copy, bases[0], sizeof bases[0]);
    snprintf(bases[count++], sizeof bases[0], "/tmp/.wine-%d", (int)geteuid());
    snprintf(server, sizeof server, "server-%llx-%llx", (unsigned long long)info.st_dev,
             (unsigned long long)info.st_ino);
    for (int i = 0; i < count; ++i) {
        int base = open(bases[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (base < 0) continue;
        int folder = openat(base, server, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat own;
        if (folder >= 0 && fstat(folder, &own) == 0 && own.st_uid == geteuid()) {
            int lock = openat(folder, "lock", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            struct flock probe = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
            int serving = lock >= 0 && (fcntl(lock, F_GETLK, &probe) != 0 || probe.l_type != F_UNLCK);
            if (lock >= 0) close(lock);
            DIR *entries = serving ? NULL : fdopendir(dup(folder));
            int clean = entries != NULL;
            struct dirent *entry;
            // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and one thread reads each stream
            while (entries && (entry = readdir(entries))) {
                if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
                struct stat held;
                if (fstatat(folder, entry->d_name, &held, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(held.st_mode))
                    clean = 0;
                else
                    unlinkat(folder, entry->d_name, 0);
            }
            if (entries) closedir(entries);
            if (clean && unlinkat(base, server, AT_REMOVEDIR) == 0 && i == 0 && strcmp(bases[0], prefixBase) != 0) {
                struct stat baseInfo;
                if (fstat(base, &baseInfo) == 0 && baseInfo.st_uid == geteuid()) rmdir(bases[0]);
            }
        }
        if (folder >= 0) close(folder);
        close(base);
    }
}

// Removes a copy that no saver holds: it is renamed away first, so that nobody starts in it while
// it goes, and its mark goes last. Returns 0 when it is in use.
static int RemoveCopy(const char *prefix, const char *copies, const char *copy)
{
    char lock[PATH_MAX * 2];
    if (!FitPath(lock, sizeof lock, "%s/" LOCK_FILE, copy)) {
        SayErrno("cannot remove the copy %s", copy);
        return 0;
    }
    int fd = open(lock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return 0;
    }
    static unsigned int removed;
    char trash[PATH_MAX + 64];
    int named = FitPath(trash, sizeof trash, "%s/.trash-%d-%u", copies, (int)getpid(), removed++);
    if (!named) SayErrno("cannot remove the copy %s", copy);
    int moved = named && rename(copy, trash) == 0;
    if (fd >= 0) close(fd);
    if (moved) {
        int folder = open(trash, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0) {
            RemoveServerFolder(prefix, folder);
            close(folder);
        }
        RemoveTreeKeeping(trash, COPY_MARK_FILE);
    }
    return moved;
}

// Removes the copies of older generations and what interrupted makings and removals left, and
// keeps the most recently used copies of this generation; copies in use stay whatever they are.
// Only what holds a copy's mark is touched: anything else in the folder is the user's, and said
// once. A copies folder that is a link is the folder it points to.
void PruneCopies(const char *prefix, const char *copies)
{
    static int foreignSaid;
    char generation[32];
    ReadGeneration(prefix, generation, sizeof generation);
    DIR *folder = opendir(copies);
    if (!folder) return;
    MakeOwnerOnly(copies);
    int at = dirfd(folder);
    struct CopyUse *current = NULL;
    size_t count = 0, capacity = 0, foreign = 0;
    char foreignNames[256] = "";
    struct dirent *entry;
    char path[PATH_MAX * 2];
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and one thread reads each stream
    while ((entry = readdir(folder))) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        snprintf(path, sizeof path, "%s/%s", copies, name);
        int maker;
        enum CopyKind kind = KindOfCopy(name, generation, &maker);
        int making = kind == COPY_MAKING;
        int makerGone = making && kill(maker, 0) != 0 && errno == ESRCH;
        if (!IsOwnCopyAt(at, name)) {
            // A making that has not written its mark yet, or a removal ended after the mark went,
            // leaves an empty folder of the wrapper's name: removing an empty folder loses nothing.
            if (making && !makerGone) continue;
            if ((makerGone || kind == COPY_TRASH) && unlinkat(at, name, AT_REMOVEDIR) == 0) continue;
            if (foreign++ < 3)
                snprintf(foreignNames + strlen(foreignNames), sizeof foreignNames - strlen(foreignNames), "%s\"%.60s\"",
                         foreign > 1 ? ", " : "", name);
            continue;
        }
        if (kind == COPY_TRASH) {
            RemoveTreeKeeping(path, COPY_MARK_FILE);
        } else if (making) {
            if (makerGone) RemoveTreeKeeping(path, COPY_MARK_FILE);
        } else if (kind == COPY_OLD) {
            RemoveCopy(prefix, copies, path);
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
    if (foreign && !foreignSaid) {
        Say("left alone in %s: %s%s (not copies made by this program)", copies, foreignNames,
            foreign > 3 ? " and more" : "");
        foreignSaid = 1;
    }
    for (size_t i = ChooseKept(current, count, COPIES_KEPT); i < count; ++i) {
        snprintf(path, sizeof path, "%s/%s", copies, current[i].name);
        RemoveCopy(prefix, copies, path);
    }
    free(current);
}

// The copy this saver runs in, and its lock, held exclusively while the copy is in use.
static struct {
    char path[PATH_MAX + 96];
    int lock;
} claimed = {.lock = -1};

void ReleaseCopy(void)
{
    if (claimed.lock >= 0) close(claimed.lock);
    claimed.lock = -1;
}

// Finds or makes a copy for the window's size and this run's speed that no other saver holds, and
// holds it while the saver runs there: a copy's programs share one wineserver and one desktop, and
// under one desktop a second full-screen saver would give way to the first. A copy found damaged is
// made anew; anything of that name that is not a copy of the wrapper's is passed by.
const char *ClaimCopy(const struct Installation *installation, int width, int height, int speed)
{
    ReleaseCopy();
    char generation[32];
    ReadGeneration(installation->prefix, generation, sizeof generation);
    for (int slot = 1, attempt = 0; slot <= COPY_SLOTS && attempt < COPY_SLOTS + 3; ++attempt) {
        char lock[sizeof claimed.path + 16];
        if (!CopyName(claimed.path, sizeof claimed.path, installation->copies, generation, width, height, speed,
                      slot) ||
            !FitPath(lock, sizeof lock, "%s/" LOCK_FILE, claimed.path)) {
            FailCopy(installation, errno, installation->copies);
            return NULL;
        }
        struct stat held, named;
        if (lstat(claimed.path, &named) != 0) {
            if (!MakeCopy(installation, claimed.path, width, height, speed)) return NULL;
        } else if (!IsOwnCopy(claimed.path)) {
            ++slot;
            continue;
        }
        int fd = open(lock, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            RemoveCopy(installation->prefix, installation->copies, claimed.path);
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
            char marker[sizeof claimed.path + 16];
            if (FitPath(marker, sizeof marker, "%s/" DESKTOP_FILE, claimed.path) && IsSoundPrefix(claimed.path) &&
                stat(marker, &named) == 0) {
                futimens(fd, NULL);
                // Also in a copy made before the prefix was updated, or by an older wrapper; a copy
                // that cannot take it still runs, only later.
                DemandStartServices(claimed.path);
                claimed.lock = fd;
                return claimed.path;
            }
            close(fd);
            RemoveCopy(installation->prefix, installation->copies, claimed.path);
            continue;
        }
        close(fd);
    }
    char setupHint[PATH_MAX + 64];
    snprintf(setupHint, sizeof setupHint, "run \"%s --setup\"", installation->self);
    Fail(setupHint, "no copy of the Wine prefix could be had at %s", claimed.path);
    return NULL;
}

// --- Setup ---

// How long each Wine program of the setup may run, and the whole setup. Making a prefix takes some
// 15 s on an idle machine and under a minute on a busy one; a Wine program that runs past its
// bound is spinning (Wine does in a prefix whose files have gone) and is ended with all its Wine.
// Two makings (64-bit, then 32-bit) and the settings fit in the whole, which a user can wait for.
#define SETUP_STEP_MS   120000
#define SETUP_SERVER_MS 30000
#define SETUP_LIMIT_MS  180000
// Less free disk than this and no prefix can be made: one takes some 1.3 GB.
#define SETUP_SPACE_MB  256
// A second setup waits this long for the first, which its own bound ends before.
#define SETUP_WAIT_MS   (SETUP_LIMIT_MS + 60000)

static volatile sig_atomic_t setupStop;
static long long setupUntil;

static void OnSetupSignal(int number)
{
    setupStop = number;
}

// A signal ends the setup after its Wine programs and its unfinished prefix have gone.
static void WatchSetupSignals(void)
{
    struct sigaction action = {0};
    action.sa_handler = OnSetupSignal;
    sigemptyset(&action.sa_mask);
    int stops[] = {SIGTERM, SIGINT, SIGHUP};
    for (size_t i = 0; i < sizeof stops / sizeof stops[0]; ++i) sigaction(stops[i], &action, NULL);
}

static void Pause(int ms)
{
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

// Runs one Wine program of the setup to its end within its bound, in a process group of its own
// that is killed whole when the bound passes or the setup is told to stop (a cleanup's step runs
// on regardless of the stop and the setup's bound). Returns its exit status, -1 when it could not
// run or was ended.
static int RunWineStep(char *const argv[], int boundMs, int cleanup)
{
    pid_t parent = getpid();
    pid_t pid = ForkChild();
    if (pid < 0) return -1;
    if (pid == 0) {
        TieToParent(parent, SIGKILL);
        LeadOwnGroup();
        QuietOutput();
        execvp(argv[0], argv);
        _exit(127);
    }
    PutInOwnGroup(pid);
    long long start = NowMs(), until = start + boundMs;
    if (!cleanup && until > setupUntil) until = setupUntil;
    int status;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        if ((setupStop && !cleanup) || NowMs() >= until) break;
        Pause(20);
    }
    kill(-pid, SIGKILL);
    while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
    }
    if (!setupStop || cleanup)
        Say("%s %s ran past its bound of %lld s and was ended", argv[0], argv[1] ? argv[1] : "",
            (until - start + 500) / 1000);
    return -1;
}

// Sends a signal (0: none, only counts) by PID to the processes of the user's that run with exactly
// this WINEPREFIX; returns how many there are.
static int SignalWineOf(const char *prefix, int number)
{
    static char environment[1 << 18];
    char wanted[PATH_MAX + 16];
    int wantedLength = snprintf(wanted, sizeof wanted, "WINEPREFIX=%s", prefix);
    DIR *proc = opendir("/proc");
    if (!proc) return 0;
    int killed = 0;
    struct dirent *entry;
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and one thread reads each stream
    while ((entry = readdir(proc))) {
        unsigned long pid;
        if (!ReadDecimal(entry->d_name, &pid) || (pid_t)pid == getpid()) continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%lu/environ", pid);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info;
        size_t length = 0;
        if (fstat(fd, &info) == 0 && info.st_uid == geteuid())
            while (length < sizeof environment - 1) {
                ssize_t n = read(fd, environment + length, sizeof environment - 1 - length);
                if (n <= 0) break;
                length += (size_t)n;
            }
        close(fd);
        environment[length] = '\0';
        for (size_t at = 0; at < length; at += strlen(environment + at) + 1)
            if (strncmp(environment + at, wanted, (size_t)wantedLength) == 0 &&
                environment[at + (size_t)wantedLength] == '\0') {
                killed += kill((pid_t)pid, number) == 0;
                break;
            }
    }
    closedir(proc);
    return killed;
}

// Ends every Wine program of a prefix the setup worked in: its wineserver is told to end them all,
// and any left (a spinning one, one whose server has gone) is killed by its PID.
static void EndWineOf(const char *prefix)
{
    // A wineserver started with nothing to end would make a server folder of its own.
    if (!SignalWineOf(prefix, 0)) return;
    char *saved = getenv("WINEPREFIX") ? strdup(getenv("WINEPREFIX")) : NULL;
    setenv("WINEPREFIX", prefix, 1);
    struct stat info;
    if (lstat(prefix, &info) == 0 && S_ISDIR(info.st_mode)) {
        char *killServer[] = {"wineserver", "-k", NULL};
        RunWineStep(killServer, 10000, 1);
    }
    for (int round = 0; round < 3 && SignalWineOf(prefix, SIGKILL); ++round) Pause(100);
    if (saved) {
        setenv("WINEPREFIX", saved, 1);
        free(saved);
    }
}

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
    int ok = RunWineStep(regedit, SETUP_STEP_MS, 0) == 0;
    // The wait's own status says nothing of the settings; only its bound matters.
    if (ok) {
        char *waitServer[] = {"wineserver", "-w", NULL};
        ok = RunWineStep(waitServer, SETUP_SERVER_MS, 0) >= 0;
    }
    if (!ok) EndWineOf(prefix);
    unlink(regFile);
    if (!ok && !setupStop) Say("regedit did not take the settings");
    return ok;
}

// A 64-bit prefix where the Wine can make one, else a 32-bit one.
static int MakePrefix(const char *making)
{
    static const char *const arches[] = {"win64", "win32"};
    char *wineboot[] = {"wine", "wineboot", "--init", NULL};
    char *waitServer[] = {"wineserver", "-w", NULL};
    SetWineEnvironment(making);
    for (size_t i = 0; i < sizeof arches / sizeof arches[0] && !setupStop; ++i) {
        setenv("WINEARCH", arches[i], 1);
        // Open to its owner only; Wine makes its folders inside with the user's umask.
        int ok = mkdir(making, 0700) == 0 && RunWineStep(wineboot, SETUP_STEP_MS, 0) == 0;
        ok = ok && RunWineStep(waitServer, SETUP_SERVER_MS, 0) >= 0;
        if (ok && IsSoundPrefix(making)) {
            unsetenv("WINEARCH");
            return 1;
        }
        EndWineOf(making);
        RemoveTree(making);
    }
    unsetenv("WINEARCH");
    return 0;
}

// The free space, in MB, of the file system of a path's folder; -1 when it cannot be told.
static long long FreeMegabytes(const char *path)
{
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s", path);
    char *slash = strrchr(folder, '/');
    if (slash && slash != folder) *slash = '\0';
    struct statvfs space;
    if (statvfs(folder, &space) != 0) return -1;
    return (long long)space.f_bavail * (long long)space.f_frsize / (1024 * 1024);
}

static int SayNoSpace(const char *prefix, long long megabytes)
{
    Say("no disk space for the Wine prefix at %s: %lld MB free, and it takes some 1300 MB", prefix, megabytes);
    Say("free some disk space, then run \"" PROGRAM " --setup\" again");
    return 1;
}

// Removes what a setup that was ended before it finished left beside the prefix (as much as a
// prefix), and says which old prefixes are still kept there.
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
        if (strncmp(entry->d_name, name, length) != 0) continue;
        snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        if (strncmp(entry->d_name + length, ".old-", 5) == 0) {
            Say("an old Wine prefix is still kept at %s; remove it as its owner when it is not needed", path);
            continue;
        }
        if (sscanf(entry->d_name + length, ".making-%d", &maker) != 1) continue;
        if (maker != getpid() && kill(maker, 0) != 0 && errno == ESRCH) {
            EndWineOf(path);
            if (RemoveTree(path)) Say("removed what an ended --setup left at %s", path);
        }
    }
    closedir(parent);
}

// One setup at a time: a second waits for the first, then finds the prefix as the first left it.
// The lock's file goes when its setup ends; a waiter that locked a file already removed tries again.
static int TakeSetupLock(const char *lockPath)
{
    long long until = NowMs() + SETUP_WAIT_MS;
    for (int said = 0;;) {
        int fd = open(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            SayErrno("cannot open %s", lockPath);
            return -1;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat held, named;
            if (fstat(fd, &held) == 0 && stat(lockPath, &named) == 0 && held.st_ino == named.st_ino &&
                held.st_dev == named.st_dev)
                return fd;
        }
        close(fd);
        if (setupStop) return -1;
        if (NowMs() >= until) {
            Say("another --setup has held %s for %d s; try again when it has ended", lockPath, SETUP_WAIT_MS / 1000);
            return -1;
        }
        if (!said++) Say("another --setup is running; waiting for it to end");
        Pause(100);
    }
}

// Makes or mends the prefix; the caller ends its Wine programs and removes the unfinished one.
static int SetUp(const char *prefix, const char *copies, const char *making)
{
    RemoveUnfinishedPrefixes(prefix);
    struct stat info;
    int exists = lstat(prefix, &info) == 0;
    // Wine runs in no prefix of another user's, whatever it holds.
    int mine = exists && (geteuid() == 0 || info.st_uid == geteuid());
    if (exists && !mine) {
        Say("the Wine prefix %s belongs to uid %d, not to you; making one of your own", prefix, (int)info.st_uid);
    } else if (exists && IsSoundPrefix(prefix)) {
        MakeOwnerOnly(prefix);
        SetWineEnvironment(prefix);
        if (ApplyPrefixSettings(prefix) && WriteGeneration(prefix)) {
            MakeOwnerOnly(copies);
            PruneCopies(prefix, copies);
            printf("%s: the Wine prefix %s is ready (settings renewed)\n", PROGRAM, prefix);
            return 0;
        }
        if (setupStop) return 1;
        Say("the Wine prefix %s did not take the settings; making it anew", prefix);
    } else if (exists) {
        Say("the Wine prefix %s is damaged; making it anew", prefix);
    }
    long long space = FreeMegabytes(prefix);
    if (space >= 0 && space < SETUP_SPACE_MB) return SayNoSpace(prefix, space);
    printf("%s: making the Wine prefix %s (this takes a while)\n", PROGRAM, prefix);
    fflush(stdout);
    int ok = MakePrefix(making) && ApplyPrefixSettings(making) && WriteGeneration(making);
    if (setupStop) return 1;
    if (!ok) {
        space = FreeMegabytes(prefix);
        if (space >= 0 && space < SETUP_SPACE_MB) return SayNoSpace(prefix, space);
        Say("setup failed; nothing was kept");
        Say("run it with VOLANT_XSCREENSAVER_VERBOSE=1 set to see Wine's messages");
        return 1;
    }
    if (exists) {
        // The damaged prefix goes in one step, and is removed under the temporary name.
        if (renameat2(AT_FDCWD, making, AT_FDCWD, prefix, RENAME_EXCHANGE) != 0) {
            SayErrno("cannot swap %s in for %s", making, prefix);
            return 1;
        }
        if (!RemoveTree(making)) {
            // Another user's, or one the user cannot read: the user decides about it.
            char kept[PATH_MAX + 32];
            const char *left = making;
            if (FitPath(kept, sizeof kept, "%s.old-%d", prefix, (int)getpid()) && rename(making, kept) == 0)
                left = kept;
            Say("the old Wine prefix could not be removed, so it is kept at %s; remove it as its owner when it is "
                "not needed (for example sudo rm -rf \"%s\")",
                left, left);
        }
    } else if (rename(making, prefix) != 0) {
        SayErrno("cannot rename %s to %s", making, prefix);
        return 1;
    }
    if (!IsSoundPrefix(prefix)) {
        Say("the Wine prefix %s was made but is not whole; run --setup again", prefix);
        return 1;
    }
    MakeOwnerOnly(copies);
    PruneCopies(prefix, copies);
    printf("%s: the Wine prefix %s is ready\n", PROGRAM, prefix);
    return 0;
}

// A sound prefix has its settings renewed in place. A missing or damaged one is made anew under a
// temporary name and swapped in when complete, so that a saver never starts in a half-made one.
// Either way it gets a new generation, and the savers make fresh copies of it. Every Wine program
// it starts is ended by the time it ends, by a signal too.
int RunSetup(void)
{
    char prefix[PATH_MAX], copies[PATH_MAX + 16];
    if (!FindPrefix(prefix, sizeof prefix)) return 1;
    if (!FindOnPath("wine") || !FindOnPath("wineserver")) {
        Say("wine is not installed, and the Wine prefix is made with it");
        Say("install Wine (Debian: apt install wine), then run \"" PROGRAM " --setup\" again");
        return 1;
    }
    // A prefix moved elsewhere and linked back is set up where it lies, and the link stays.
    ResolvePrefix(prefix, sizeof prefix);
    CopiesFolder(prefix, copies, sizeof copies);
    // No window of the setup shows anywhere.
    unsetenv("DISPLAY");
    WatchSetupSignals();
    char making[PATH_MAX + 32], lockPath[PATH_MAX + 16];
    snprintf(making, sizeof making, "%s.making-%d", prefix, (int)getpid());
    snprintf(lockPath, sizeof lockPath, "%s.lock", prefix);
    if (!MakeParents(making)) {
        SayErrno("cannot make the folders of %s", making);
        return 1;
    }
    int lock = TakeSetupLock(lockPath);
    int result = 1;
    if (lock >= 0) {
        // VOLANT_XSCREENSAVER_SETUP_LIMIT (seconds) sets the whole bound otherwise: for a slow machine.
        const char *limit = getenv("VOLANT_XSCREENSAVER_SETUP_LIMIT");
        unsigned long seconds;
        int limitMs = SETUP_LIMIT_MS;
        if (limit && ReadDecimal(limit, &seconds) && seconds > 0 && seconds <= 3600) limitMs = (int)seconds * 1000;
        setupUntil = NowMs() + limitMs;
        result = SetUp(prefix, copies, making);
        EndWineOf(making);
        EndWineOf(prefix);
        RemoveTree(making);
        unlink(lockPath);
        close(lock);
    }
    if (setupStop) {
        int number = setupStop;
        Say("--setup was ended by signal %d; it left no Wine program and no unfinished prefix", number);
        signal(number, SIG_DFL);
        raise(number);
    }
    return result;
}
