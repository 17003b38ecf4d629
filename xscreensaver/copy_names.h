// The names of the prefix's copies, paths that fit their buffers, and the choice of the copies that
// pruning removes: plain rules, no file is touched. Called by prefix.c.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Formats a path into out. Returns 1, or 0 with errno ENAMETOOLONG when it does not fit: a path is
// never cut short, which would name another file.
__attribute__((format(printf, 3, 4))) int FitPath(char *out, size_t size, const char *format, ...);

// The folder of the copy for a window size and speed: copies/GENERATION-WxH-speedS, with "-SLOT"
// after it from the second slot on. Returns FitPath's result.
int CopyName(char *out, size_t size, const char *copies, const char *generation, int width, int height, int speed,
             int slot);

// What an entry of the copies folder is, by its name alone (whether it is the wrapper's at all is
// told by its mark, not here).
enum CopyKind {
    COPY_TRASH,    // a copy being removed, renamed away first
    COPY_MAKING,   // a copy being made, under its maker's process id
    COPY_OLD,      // a copy of another generation of the prefix
    COPY_CURRENT,  // a copy of this generation
};

// The kind of the entry name; *maker gets a making's process id (0 for the other kinds).
enum CopyKind KindOfCopy(const char *name, const char *generation, int *maker);

// A copy of this generation and when a saver last held it.
struct CopyUse {
    char name[NAME_MAX + 1];
    time_t used;
};

// Orders the copies of this generation latest use first and returns how many of them stay: those
// from that index on are pruned (none when there are no more than kept).
size_t ChooseKept(struct CopyUse *uses, size_t count, size_t kept);

#ifdef __cplusplus
}
#endif
