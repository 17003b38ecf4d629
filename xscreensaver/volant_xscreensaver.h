// The record and routines that the parts of volant-xscreensaver share.
#pragma once

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "wrapper_options.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef VOLANT_MODULE_FROM_HACK
#define VOLANT_MODULE_FROM_HACK "../../share/volant/VOLANT.SCR"
#endif
#ifndef VOLANT_MODULE64_FROM_HACK
#define VOLANT_MODULE64_FROM_HACK "../../share/volant/x64/VOLANT.SCR"
#endif
// Where a Wine with both halves has its 64-bit loader when it is not on PATH (Debian's).
#define WINE64_LOADER "/usr/lib/wine/wine64"

#define PROGRAM           "volant-xscreensaver"
// Children get this long to end after SIGTERM before they are killed.
#define STOP_GRACE_MS     500
#define XEPHYR_START_MS   10000
// Without Wine's 64-bit loader, a start whose module does not run within this long has failed.
#define MODULE_START_MS   20000
#define OWN_WINDOW_WIDTH  640
#define OWN_WINDOW_HEIGHT 480
// Copies of the prefix that no saver uses are kept for later blankings, up to this many.
#define COPIES_KEPT       8
// Savers of one size and speed at the same time, each in a copy of its own, up to this many.
#define COPY_SLOTS        16
// Files of the prefix and its copies that only the wrapper reads and writes.
#define GENERATION_FILE   "volant-generation"
#define LOCK_FILE         "volant-lock"
// The mark of a copy, written into it first when it is made: only a folder that holds it, with this
// text, is a copy that the wrapper may remove.
#define COPY_MARK_FILE    "volant-copy"
#define COPY_MARK_TEXT    "volant-xscreensaver made this copy of its Wine prefix and removes it\n"
// In a copy whose registry names its desktop; older copies lack it and are made anew.
#define DESKTOP_FILE      "volant-desktop"
// The Wine virtual desktop each copy's programs go to by default; a saver has a copy to itself.
#define DESKTOP_NAME      "volant"
#define FAILURE_MARGIN    16
#define FAILURE_LINES_MAX 8
// The prefix's registry files; a sound prefix has them all.
#define REGISTRY_FILES    3
extern const char *const registryFiles[REGISTRY_FILES];

// The wrapper's one record: the outer display and target, the nested server and the Wine desktop,
// the prefix copy the saver runs in, and what went wrong when it cannot run.
struct Wrapper {
    Display *display;
    Window target;
    Window stage;   // the nested server's parent: a child of the target in the screen's own visual
    Window shield;  // input-only, over the nested screen
    int ownWindow;  // the target is a window of ours (no target given)
    Atom deleteWindow;
    int width, height;
    pid_t xephyr;
    int xephyrReady;  // the pipe Xephyr writes its display number to, while it starts
    pid_t wine;       // the module (in the Wine desktop's process)
    pid_t wineGroup;  // the process group of the Wine programs the saver started
    int nestedDisplay;
    int cookieFd;  // a memory file holding the nested server's cookie, never on disk
    char cookiePath[64];
    int speed;
    char self[PATH_MAX];
    char prefix[PATH_MAX];
    char copies[PATH_MAX + 16];  // the folder of the prefix's copies
    char copy[PATH_MAX + 96];    // the copy this saver runs in
    int copyLock;                // held exclusively while the copy is in use
    char module[PATH_MAX];
    const char *loader;  // the Wine loader that starts the module's architecture
    int signalPipe[2];
    volatile sig_atomic_t stopSignal;
    long long startMs;
    int trace;
    int failed;
    char reason[PATH_MAX + 128];
    char fix[PATH_MAX + 128];
    XFontSet fontSet;  // the failure text's, in the user's locale
};

extern struct Wrapper wrapper;

// --- Signals (main.c) ---
void DrainSignals(void);

// --- Messages (messages.c) ---
__attribute__((format(printf, 1, 2))) void Say(const char *format, ...);
__attribute__((format(printf, 1, 2))) void SayErrno(const char *format, ...);
__attribute__((format(printf, 2, 3))) int Fail(const char *fix, const char *format, ...);
long long NowMs(void);
__attribute__((format(printf, 2, 3))) void Trace(const char *stage, const char *format, ...);

// --- Options and paths (options.c) ---
int Usage(void);
int FindPrefix(char *prefix, size_t size);
void CopiesFolder(const char *prefix, char *copies, size_t size);
int IsSoundPrefix(const char *prefix);
int FindOnPath(const char *name);
void ResolvePrefix(char *prefix, size_t size);
int CheckInstallation(void);

// --- Child processes (children.c) ---
pid_t ForkChild(void);
void TieToParent(pid_t parent, int deathSignal);
void LeadOwnGroup(void);
void PutInOwnGroup(pid_t pid);
void SetWineEnvironment(const char *prefix);
void QuietOutput(void);
int RunToEnd(char *const argv[]);
int AwaitChild(pid_t *pid, int timeoutMs);
void AdoptOrphans(void);
int EndChildren(pid_t spared, int timeoutMs);

// --- The prefix and its copies (prefix.c) ---
void PruneCopies(const char *prefix, const char *copies);
void ReleaseCopy(void);
int ClaimCopy(void);
int RunSetup(void);

// --- The nested server and its Wine desktop (nested.c) ---
int MakeCookie(void);
void StopNested(void);
int StartNested(void);

// --- The target window, its shield and the failure text (window.c) ---
void DrawFailure(void);
void ShowFailure(void);
void RaiseShield(void);
int OnXError(Display *display, XErrorEvent *error);
int OnXConnectionLost(Display *display);
int FindTarget(const struct Options *options);
