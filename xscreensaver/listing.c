// --setup's entry in the user's list of XScreensaver's display modes: ~/.xscreensaver read, edited and replaced whole.

#include "listing.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"

// Where Debian's XScreensaver keeps the settings a user without ~/.xscreensaver gets.
#define XSCREENSAVER_DEFAULTS "/etc/X11/app-defaults/XScreenSaver"
// A settings file is a few dozen kilobytes; anything far larger is no settings file.
#define LIST_FILE_MAX         (4 << 20)

// Reads a whole regular file from a descriptor; the caller frees it. NULL when it cannot.
static char *ReadAll(int fd, size_t *length)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > LIST_FILE_MAX) return NULL;
    char *text = malloc((size_t)info.st_size + 1);
    if (!text) return NULL;
    size_t got = 0;
    for (;;) {
        ssize_t n = read(fd, text + got, (size_t)info.st_size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            free(text);
            return NULL;
        }
        got += (size_t)n;
        if (n == 0 || got == (size_t)info.st_size) break;
    }
    text[got] = '\0';
    *length = got;
    return text;
}

static char *ReadDefaults(size_t *length)
{
    int fd = open(XSCREENSAVER_DEFAULTS, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return NULL;
    char *text = ReadAll(fd, length);
    close(fd);
    return text;
}

static int SameFile(const struct stat *a, const struct stat *b)
{
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_size == b->st_size &&
           a->st_mtim.tv_sec == b->st_mtim.tv_sec && a->st_mtim.tv_nsec == b->st_mtim.tv_nsec;
}

// Writes the new file beside the old one and renames it into place, so that XScreensaver, which
// rereads the file when it changes, never reads half of it. It keeps the old file's mode and owner;
// a new one gets the mode the user's umask gives. It replaces the file only if it is still the one
// that was read (`before`, NULL when there was none).
static int ReplaceSettings(const char *path, const char *text, size_t length, const struct stat *before)
{
    char temporary[PATH_MAX + 32];
    snprintf(temporary, sizeof temporary, "%s.volant-%d", path, (int)getpid());
    int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        SayErrno("cannot write %s", temporary);
        return 0;
    }
    int ok = 1;
    if (before) {
        ok = fchmod(fd, before->st_mode & 07777) == 0;
        // Only root can give a file to another owner; the file stays its owner's.
        if (ok && geteuid() == 0) ok = fchown(fd, before->st_uid, before->st_gid) == 0;
    }
    for (size_t written = 0; ok && written < length;) {
        ssize_t n = write(fd, text + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += (size_t)n;
    }
    ok = ok && fsync(fd) == 0;
    if (close(fd) != 0) ok = 0;
    if (!ok) {
        SayErrno("cannot write %s", temporary);
        unlink(temporary);
        return 0;
    }
    struct stat now;
    int unchanged = before ? lstat(path, &now) == 0 && SameFile(before, &now) : lstat(path, &now) != 0;
    if (!unchanged) {
        unlink(temporary);
        Say("%s changed while it was being edited; run --setup again to list VOLANT.SCR there", path);
        return 0;
    }
    if (rename(temporary, path) != 0) {
        SayErrno("cannot rename %s to %s", temporary, path);
        unlink(temporary);
        return 0;
    }
    return 1;
}

void KeepXScreensaverList(void)
{
    printf("%s: XScreensaver's list (~/.xscreensaver) left as it was (--no-xscreensaver-list)\n", PROGRAM);
}

int ListInXScreensaver(void)
{
    const char *home = getenv("HOME");
    if (!home || home[0] != '/') {
        Say("HOME names no folder: VOLANT.SCR was not put into XScreensaver's list");
        return 1;
    }
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/.xscreensaver", home) >= (int)sizeof path) {
        Say("the path of ~/.xscreensaver is too long");
        return 1;
    }
    const char *byHand = "add this line to its \"programs:\" list by hand:\n  " LISTING_ENTRY "\\";
    struct stat before;
    int exists = lstat(path, &before) == 0;
    if (!exists && errno != ENOENT) {
        SayErrno("cannot look at %s", path);
        return 1;
    }
    // A link is the user's own arrangement (a file kept elsewhere, perhaps not theirs to write):
    // writing through it, or replacing it with a file, is not the setup's to decide.
    if (exists && !S_ISREG(before.st_mode)) {
        Say("%s is %s, left as it is; %s", path, S_ISLNK(before.st_mode) ? "a link" : "no plain file", byHand);
        return 0;
    }
    char *file = NULL, *defaults;
    size_t fileLength = 0, defaultsLength = 0;
    if (exists) {
        int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened;
        if (fd >= 0 && fstat(fd, &opened) == 0 && SameFile(&before, &opened)) file = ReadAll(fd, &fileLength);
        if (fd >= 0) close(fd);
        if (!file) {
            Say("cannot read %s; %s", path, byHand);
            return 1;
        }
    }
    defaults = ReadDefaults(&defaultsLength);
    struct ListEdit edit = EditProgramsList(file, fileLength, defaults, defaultsLength);
    free(file);
    free(defaults);
    int status = 0;
    switch (edit.outcome) {
    case LIST_ADDED:
        if (!ReplaceSettings(path, edit.text, edit.length, exists ? &before : NULL)) {
            status = 1;
        } else if (exists) {
            printf("%s: VOLANT.SCR added at the end of the display modes in %s, its other lines as they were\n",
                   PROGRAM, path);
        } else {
            printf("%s: %s written: the display modes of XScreensaver's defaults (%s), and VOLANT.SCR\n", PROGRAM, path,
                   XSCREENSAVER_DEFAULTS);
        }
        break;
    case LIST_PRESENT:
        printf("%s: VOLANT.SCR is in the display modes of %s already%s; left as it is\n", PROGRAM,
               exists ? path : XSCREENSAVER_DEFAULTS, edit.disabled ? " (disabled there)" : "");
        break;
    case LIST_NO_DEFAULTS:
        printf("%s: %s not found (is XScreensaver installed?): %s left as it is\n", PROGRAM, XSCREENSAVER_DEFAULTS,
               path);
        break;
    case LIST_NO_MEMORY:
        Say("out of memory while editing %s", path);
        status = 1;
        break;
    }
    free(edit.text);
    return status;
}
