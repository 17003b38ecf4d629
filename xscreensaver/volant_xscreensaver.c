// volant-xscreensaver: runs VOLANT.SCR under Wine as a display mode of XScreensaver, inside the window it is handed.
//
// The saver cannot draw into another program's X window itself: under Wine a child window of a
// foreign window shows none of its drawing. So the wrapper makes a nested X server (Xephyr) as a
// child of the target window, and runs the module full screen (/s) there, inside a Wine virtual
// desktop of the window's size. An input-only window over the nested screen keeps input away from
// it, so the saver never ends by itself; the wrapper ends it, with everything it started, when it
// is told to (SIGTERM, SIGINT, SIGHUP) or when the target window goes.
//
// One wineserver keeps one screen size for all its programs, and the module reads the speed from
// the one control.ini of its prefix. So each saver runs in a copy of the prefix that --setup makes,
// a copy per window size and speed, and one of its own while it runs: hard links to the prefix's
// files, except those that Wine or the wrapper writes. Whatever keeps the saver from running is said in the window and on stderr.
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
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
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef VOLANT_MODULE_FROM_HACK
#define VOLANT_MODULE_FROM_HACK "../../share/volant/VOLANT.SCR"
#endif
#ifndef VOLANT_MODULE64_FROM_HACK
#define VOLANT_MODULE64_FROM_HACK "../../share/volant/x64/VOLANT.SCR"
#endif

#define PROGRAM "volant-xscreensaver"
#define SPEED_MIN 1
#define SPEED_MAX 10
#define SPEED_DEFAULT 5
// Children get this long to end after SIGTERM before they are killed.
#define STOP_GRACE_MS 500
#define XEPHYR_START_MS 10000
#define OWN_WINDOW_WIDTH 640
#define OWN_WINDOW_HEIGHT 480
// Copies of the prefix that no saver uses are kept for later blankings, up to this many.
#define COPIES_KEPT 8
// Savers of one size and speed at the same time, each in a copy of its own, up to this many.
#define COPY_SLOTS 16
// Files of the prefix and its copies that only the wrapper reads and writes.
#define GENERATION_FILE "volant-generation"
#define LOCK_FILE "volant-lock"
// In a copy whose registry names its desktop; older copies lack it and are made anew.
#define DESKTOP_FILE "volant-desktop"
// The Wine virtual desktop each copy's programs go to by default; a saver has a copy to itself.
#define DESKTOP_NAME "volant"
#define FAILURE_MARGIN 16
#define FAILURE_LINES_MAX 8

// The Wine settings of the saver's prefix: no password (XScreensaver locks the screen itself), a
// black desktop (it shows for a moment before the saver's window), no crash dialog, no window
// manager wait, and the two faces the letters ask for as the metric-compatible faces of
// fonts-liberation. The crash settings are written for both registry views, as regedit may run
// as a 32-bit or a 64-bit program.
static const char prefixSettings[] =
    "REGEDIT4\r\n\r\n"
    "[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"
    "\"ScreenSaveUsePassword\"=dword:00000000\r\n"
    "\"Wallpaper\"=\"\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Control Panel\\Colors]\r\n"
    "\"Background\"=\"0 0 0\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"
    "\"ShowCrashDialog\"=dword:00000000\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"
    "\"Decorated\"=\"N\"\r\n"
    "\"Managed\"=\"N\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n"
    "\"winemenubuilder.exe\"=\"\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"
    "\"Arial\"=\"Liberation Sans\"\r\n"
    "\"Times New Roman\"=\"Liberation Serif\"\r\n"
    "\"MS Sans Serif\"=\"Liberation Sans\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\r\n"
    "\"Debugger\"=\"\"\r\n"
    "\"Auto\"=\"1\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\r\n"
    "\"Debugger\"=\"\"\r\n"
    "\"Auto\"=\"1\"\r\n";

// The prefix's registry: Wine writes straight into a registry file that has other links, so each
// copy has registry files of its own.
static const char *const registryFiles[] = {"system.reg", "user.reg", "userdef.reg"};
// Files of a prefix that a copy has as copies of its own, not as links: the registry, and the name
// of the wineserver's folder, which Wine writes anew when that folder has gone.
static const char *const ownFiles[] = {"system.reg", "user.reg", "userdef.reg", "wineserver"};

struct Options {
    Window windowId;     // -window-id, 0 when not given
    int useRoot;         // -root
    int speed;           // -speed, the module's redraw speed (1 fastest, 10 slowest)
    int setup;           // --setup
    const char *display; // -display
};

// The wrapper's one record: the outer display and target, the nested server and the Wine desktop,
// the prefix copy the saver runs in, and what went wrong when it cannot run.
static struct Wrapper {
    Display *display;
    Window target;
    Window stage;        // the nested server's parent: a child of the target in the screen's own visual
    Window shield;       // input-only, over the nested screen
    int ownWindow;       // the target is a window of ours (no target given)
    Atom deleteWindow;
    int width, height;
    pid_t xephyr;
    int xephyrReady;     // the pipe Xephyr writes its display number to, while it starts
    pid_t wine;          // the module
    int nestedDisplay;
    int cookieFd;        // a memory file holding the nested server's cookie, never on disk
    char cookiePath[64];
    int speed;
    char self[PATH_MAX];
    char prefix[PATH_MAX];
    char copies[PATH_MAX + 16];  // the folder of the prefix's copies
    char copy[PATH_MAX + 96];    // the copy this saver runs in
    int copyLock;                // held exclusively while the copy is in use
    char module[PATH_MAX];
    const char *loader;          // the Wine loader that starts the module's architecture
    int signalPipe[2];
    volatile sig_atomic_t stopSignal;
    long long startMs;
    int trace;
    int failed;
    char reason[PATH_MAX + 128];
    char fix[PATH_MAX + 128];
    XFontStruct *font;
} wrapper = {.xephyr = -1, .xephyrReady = -1, .wine = -1, .nestedDisplay = -1, .cookieFd = -1,
             .copyLock = -1, .signalPipe = {-1, -1}};

__attribute__((format(printf, 1, 2))) static void Say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs(PROGRAM ": ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

// Says what failed with the system's reason, read from errno before anything can change it.
__attribute__((format(printf, 1, 2))) static void SayErrno(const char *format, ...)
{
    int error = errno;
    char what[PATH_MAX * 2 + 128];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    Say("%s: %s", what, strerror(error));
}

// Records why the saver cannot run and what the user can do about it, and says both on stderr;
// the window shows them once the wrapper stops trying. Returns 0 for the caller's failure.
__attribute__((format(printf, 2, 3))) static int Fail(const char *fix, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(wrapper.reason, sizeof wrapper.reason, format, args);
    va_end(args);
    snprintf(wrapper.fix, sizeof wrapper.fix, "%s", fix);
    wrapper.failed = 1;
    Say("%s", wrapper.reason);
    if (fix[0]) Say("%s", fix);
    return 0;
}

static long long NowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// With VOLANT_XSCREENSAVER_TRACE set, the stages of a start go to stderr for the bench.
__attribute__((format(printf, 2, 3))) static void Trace(const char *stage, const char *format, ...)
{
    if (!wrapper.trace) return;
    char detail[256];
    va_list args;
    va_start(args, format);
    vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    fprintf(stderr, PROGRAM ": trace %lld %s %s\n", NowMs() - wrapper.startMs, stage, detail);
}

static int Usage(void)
{
    fputs("usage: " PROGRAM " [-window-id ID | -root] [-speed 1..10] [-display NAME]\n"
          "       " PROGRAM " --setup\n"
          "Runs VOLANT.SCR in the window XScreensaver hands it ($XSCREENSAVER_WINDOW, -window-id or the\n"
          "root window); without one, in a window of its own. --setup makes or mends its Wine prefix first.\n",
          stderr);
    return 2;
}

// Reads a whole decimal or 0x-hexadecimal number, as XScreensaver writes window ids.
static int ReadNumber(const char *text, unsigned long *value)
{
    char *end;
    errno = 0;
    *value = strtoul(text, &end, 0);
    return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

// Reads decimal digits only: "010" is ten and "0x5" no number.
static int ReadDecimal(const char *text, unsigned long *value)
{
    if (text[0] == '\0' || strspn(text, "0123456789") != strlen(text)) return 0;
    char *end;
    errno = 0;
    *value = strtoul(text, &end, 10);
    return errno == 0;
}

static int ParseOptions(int argc, char **argv, struct Options *options)
{
    options->speed = SPEED_DEFAULT;
    for (int i = 1; i < argc; ++i) {
        const char *name = argv[i];
        // XScreensaver's own modes take both -option and --option.
        if (name[0] == '-' && name[1] == '-' && name[2] != '\0') ++name;
        unsigned long value;
        if (strcmp(name, "-setup") == 0) {
            options->setup = 1;
        } else if (strcmp(name, "-root") == 0) {
            options->useRoot = 1;
        } else if (strcmp(name, "-window-id") == 0 && i + 1 < argc) {
            if (!ReadNumber(argv[++i], &value) || value == 0 || value > 0xffffffffUL) {
                Say("-window-id needs a window id, not \"%s\"", argv[i]);
                return 0;
            }
            options->windowId = (Window)value;
        } else if (strcmp(name, "-speed") == 0 && i + 1 < argc) {
            if (!ReadDecimal(argv[++i], &value) || value < SPEED_MIN || value > SPEED_MAX) {
                Say("-speed needs a decimal number from %d to %d, not \"%s\"", SPEED_MIN, SPEED_MAX, argv[i]);
                return 0;
            }
            options->speed = (int)value;
        } else if (strcmp(name, "-display") == 0 && i + 1 < argc) {
            options->display = argv[++i];
        } else {
            return 0;
        }
    }
    return 1;
}

// --- Paths ---

// The prefix lives in $XDG_DATA_HOME (an absolute path, as the base-directory rules ask), else in
// ~/.local/share.
static int FindPrefix(char *prefix, size_t size)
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

// The copies of the prefix that the savers run in lie beside it.
static void CopiesFolder(const char *prefix, char *copies, size_t size)
{
    snprintf(copies, size, "%s.copies", prefix);
}

// A prefix that Wine can run in: its registry and its system folder are there.
static int IsSoundPrefix(const char *prefix)
{
    char path[PATH_MAX + 64];
    struct stat info;
    for (size_t i = 0; i < sizeof registryFiles / sizeof registryFiles[0]; ++i) {
        snprintf(path, sizeof path, "%s/%s", prefix, registryFiles[i]);
        if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    }
    snprintf(path, sizeof path, "%s/drive_c/windows/system32", prefix);
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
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

static int FindOnPath(const char *name)
{
    const char *path = getenv("PATH");
    if (!path) return 0;
    char candidate[PATH_MAX];
    for (const char *at = path;; ++at) {
        const char *colon = strchrnul(at, ':');
        int n = snprintf(candidate, sizeof candidate, "%.*s/%s", (int)(colon - at), at, name);
        if (colon > at && n > 0 && (size_t)n < sizeof candidate && access(candidate, X_OK) == 0) return 1;
        if (*colon == '\0') return 0;
        at = colon;
    }
}

// The modules are installed at fixed places relative to this program's folder: the 64-bit one runs
// in a 64-bit prefix (a Wine without 32-bit support runs nothing else), the 32-bit one otherwise.
static int FindModule(void)
{
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s", wrapper.self);
    char *slash = strrchr(folder, '/');
    if (!slash) return 0;
    *slash = '\0';
    char joined[PATH_MAX * 2];
    // The 64-bit loader itself, where there is one, starts 64-bit programs; "wine" may first start
    // a 32-bit loader process that then starts the 64-bit one.
    wrapper.loader = "wine";
    if (!IsPrefix32(wrapper.prefix)) {
        snprintf(joined, sizeof joined, "%s/%s", folder, VOLANT_MODULE64_FROM_HACK);
        if (realpath(joined, wrapper.module)) {
            if (FindOnPath("wine64")) wrapper.loader = "wine64";
            return 1;
        }
    }
    snprintf(joined, sizeof joined, "%s/%s", folder, VOLANT_MODULE_FROM_HACK);
    if (realpath(joined, wrapper.module)) return 1;
    return Fail("reinstall volant-xscreensaver", "the module is missing: %s", joined);
}

// Before anything starts: the prefix that --setup makes, and the programs the saver needs.
static int CheckInstallation(void)
{
    if (!FindPrefix(wrapper.prefix, sizeof wrapper.prefix))
        return Fail("set HOME or XDG_DATA_HOME to a folder of yours", "no folder for the Wine prefix");
    CopiesFolder(wrapper.prefix, wrapper.copies, sizeof wrapper.copies);
    char setupHint[PATH_MAX + 64];
    snprintf(setupHint, sizeof setupHint, "run \"%s --setup\"", wrapper.self);
    struct stat info;
    // Making a prefix takes many seconds and much disk: never while the screen blanks.
    if (stat(wrapper.prefix, &info) != 0)
        return Fail(setupHint, "no Wine prefix yet at %s", wrapper.prefix);
    if (!IsSoundPrefix(wrapper.prefix)) {
        snprintf(setupHint, sizeof setupHint, "run \"%s --setup\" to mend it", wrapper.self);
        return Fail(setupHint, "the Wine prefix at %s is damaged", wrapper.prefix);
    }
    if (!FindOnPath("wine")) return Fail("install Wine (Debian: apt install wine)", "wine is not installed");
    if (!FindOnPath("Xephyr"))
        return Fail("install Xephyr (Debian: apt install xserver-xephyr)", "Xephyr is not installed");
    return FindModule();
}

// --- Child processes ---

// In a child between fork and exec: end with the wrapper, even when it is killed outright.
static void TieToParent(pid_t parent, int deathSignal)
{
    prctl(PR_SET_PDEATHSIG, deathSignal);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    signal(SIGPIPE, SIG_DFL);
}

// The environment of the Wine programs, on top of the wrapper's own.
static void SetWineEnvironment(const char *prefix)
{
    setenv("WINEPREFIX", prefix, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
}

// In a child: standard input and output go nowhere, and stderr too unless asked for.
static void QuietOutput(void)
{
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        if (!getenv("VOLANT_XSCREENSAVER_VERBOSE")) dup2(null, STDERR_FILENO);
    }
}

// Runs a program to its end and returns its exit status (-1 when it could not run).
static int RunToEnd(char *const argv[])
{
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        TieToParent(parent, SIGKILL);
        QuietOutput();
        execvp(argv[0], argv);
        _exit(127);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to a bound for a child to end; returns 1 when it has (and clears *pid).
static int AwaitChild(pid_t *pid, int timeoutMs)
{
    long long until = NowMs() + timeoutMs;
    while (*pid > 0) {
        pid_t done = waitpid(*pid, NULL, WNOHANG);
        if (done == *pid || (done < 0 && errno == ECHILD)) {
            *pid = -1;
            return 1;
        }
        if (NowMs() >= until) return 0;
        struct timespec pause = {0, 5 * 1000000};
        nanosleep(&pause, NULL);
    }
    return 1;
}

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
        if (strcmp(name, LOCK_FILE) == 0 || strcmp(name, DESKTOP_FILE) == 0 ||
            strcmp(name, ".update-timestamp") == 0 || strncmp(name, "volant-settings", 15) == 0)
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
    // The module is started on its own, without a desktop named on its command line, so that it
    // starts while the desktop does: the copy's registry names its desktop and the window's size.
    snprintf(path, sizeof path, "%s/user.reg", making);
    char desktop[256];
    long long stamp = (long long)time(NULL);
    int desktopLength = snprintf(desktop, sizeof desktop,
                                 "\n[Software\\\\Wine\\\\Explorer] %lld\n\"Desktop\"=\"" DESKTOP_NAME "\"\n"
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
static void PruneCopies(const char *prefix, const char *copies)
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

static void ReleaseCopy(void)
{
    if (wrapper.copyLock >= 0) close(wrapper.copyLock);
    wrapper.copyLock = -1;
}

// Finds or makes a copy for the window's size and this run's speed that no other saver holds, and
// holds it while the saver runs there: a copy's programs share one wineserver and one desktop, and
// under one desktop a second full-screen saver would give way to the first. A copy found damaged is
// made anew.
static int ClaimCopy(void)
{
    ReleaseCopy();
    char generation[32];
    ReadGeneration(wrapper.prefix, generation, sizeof generation);
    for (int slot = 1, attempt = 0; slot <= COPY_SLOTS && attempt < COPY_SLOTS + 3; ++attempt) {
        int length = snprintf(wrapper.copy, sizeof wrapper.copy, "%s/%s-%dx%d-speed%d", wrapper.copies,
                              generation, wrapper.width, wrapper.height, wrapper.speed);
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
static int RunSetup(void)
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

// --- The nested server ---

// Writes one Xauthority entry for any address and display with a fresh cookie into a memory file;
// the nested server and the Wine programs read it through /proc, so no cookie lies on disk.
static int MakeCookie(void)
{
    unsigned char cookie[16];
    if (getrandom(cookie, sizeof cookie, 0) != (ssize_t)sizeof cookie) return 0;
    static const char name[] = "MIT-MAGIC-COOKIE-1";
    unsigned char entry[2 + 2 + 2 + 2 + sizeof name - 1 + 2 + sizeof cookie];
    size_t at = 0;
    entry[at++] = 0xff; // FamilyWild: any address
    entry[at++] = 0xff;
    entry[at++] = 0; entry[at++] = 0; // no address
    entry[at++] = 0; entry[at++] = 0; // no display number: any
    entry[at++] = 0; entry[at++] = sizeof name - 1;
    memcpy(entry + at, name, sizeof name - 1);
    at += sizeof name - 1;
    entry[at++] = 0; entry[at++] = sizeof cookie;
    memcpy(entry + at, cookie, sizeof cookie);
    at += sizeof cookie;
    int fd = memfd_create("volant-cookie", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, entry, at) != (ssize_t)at) {
        close(fd);
        return 0;
    }
    wrapper.cookieFd = fd;
    snprintf(wrapper.cookiePath, sizeof wrapper.cookiePath, "/proc/%d/fd/%d", (int)getpid(), fd);
    return 1;
}

// Removes the lock and socket of a nested server that had to be killed.
static void RemoveServerFiles(int number)
{
    char path[64];
    snprintf(path, sizeof path, "/tmp/.X%d-lock", number);
    unlink(path);
    snprintf(path, sizeof path, "/tmp/.X11-unix/X%d", number);
    unlink(path);
}

// Starts Xephyr as a child of the target window; AwaitXephyr reads the display number it chose
// from the pipe left in wrapper.xephyrReady.
static int StartXephyr(void)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return Fail("", "cannot start Xephyr: %s", strerror(errno));
    char parent[32], screen[32], readyFd[16];
    snprintf(parent, sizeof parent, "0x%lx", (unsigned long)wrapper.stage);
    snprintf(screen, sizeof screen, "%dx%d", wrapper.width, wrapper.height);
    snprintf(readyFd, sizeof readyFd, "%d", ready[1]);
    const char *outer = DisplayString(wrapper.display);
    pid_t self = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        return Fail("", "cannot start Xephyr: %s", strerror(errno));
    }
    if (pid == 0) {
        // SIGTERM lets it remove its lock and socket when the wrapper dies.
        TieToParent(self, SIGTERM);
        fcntl(ready[1], F_SETFD, 0);
        setenv("DISPLAY", outer, 1);
        QuietOutput();
        execlp("Xephyr", "Xephyr", "-parent", parent, "-displayfd", readyFd, "-screen", screen,
               "-auth", wrapper.cookiePath, "-no-host-grab", "-nolisten", "tcp", "-br", "-noreset",
               "-s", "0", "-dpms", "-nocursor", (char *)NULL);
        _exit(127);
    }
    close(ready[1]);
    wrapper.xephyr = pid;
    wrapper.xephyrReady = ready[0];
    return 1;
}

static int AwaitXephyr(void)
{
    char number[16] = "";
    size_t got = 0;
    long long until = NowMs() + XEPHYR_START_MS;
    while (got < sizeof number - 1 && !memchr(number, '\n', got)) {
        int left = (int)(until - NowMs());
        struct pollfd wait = {wrapper.xephyrReady, POLLIN, 0};
        if (left <= 0) break;
        // A child that ends meanwhile (SIGCHLD) interrupts the wait, not the start.
        int ready = poll(&wait, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t n = read(wrapper.xephyrReady, number + got, sizeof number - 1 - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(wrapper.xephyrReady);
    wrapper.xephyrReady = -1;
    number[got] = '\0';
    unsigned long value;
    char *newline = strchr(number, '\n');
    if (!newline) {
        return Fail("run it with VOLANT_XSCREENSAVER_VERBOSE=1 set to see why",
                    "the nested X server (Xephyr) did not start");
    }
    *newline = '\0';
    if (!ReadDecimal(number, &value)) return Fail("", "Xephyr named no display: \"%s\"", number);
    wrapper.nestedDisplay = (int)value;
    Trace("nested-ready", ":%d %s", wrapper.nestedDisplay, wrapper.cookiePath);
    return 1;
}

// Starts a Wine program in the saver's copy on the nested display.
static pid_t StartInCopy(const char *display, const char *position, char *const argv[])
{
    pid_t self = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        TieToParent(self, SIGKILL);
        SetWineEnvironment(wrapper.copy);
        if (position) setenv("VOLANT_SEQUENCE_START", position, 1);
        setenv("DISPLAY", display, 1);
        setenv("XAUTHORITY", wrapper.cookiePath, 1);
        QuietOutput();
        execvp(argv[0], argv);
        _exit(127);
    }
    return pid;
}

// Starts the module full screen inside the Wine virtual desktop of its copy on the nested display, in
// one Wine process that makes the desktop and then runs the module in it. (Starting the desktop and
// the module side by side, and Wine's boot before the display is there, each came earlier by about a
// tenth of a second, but under load the module then sometimes ended at once.) Each start begins at a
// position of its own in the module's fixed sequence, so that windows and blankings differ.
static int StartWine(void)
{
    char display[32], desktop[96], module[PATH_MAX + 4], position[16];
    snprintf(display, sizeof display, ":%d", wrapper.nestedDisplay);
    snprintf(desktop, sizeof desktop, "/desktop=" DESKTOP_NAME ",%dx%d", wrapper.width, wrapper.height);
    // Drive Z: is the Unix root.
    snprintf(module, sizeof module, "Z:%s", wrapper.module);
    for (char *c = module; *c; ++c)
        if (*c == '/') *c = '\\';
    uint32_t draws;
    if (getrandom(&draws, sizeof draws, 0) != sizeof draws) draws = (uint32_t)NowMs() * 2654435761u;
    snprintf(position, sizeof position, "%u", (unsigned int)draws);
    char *loader = (char *)wrapper.loader;
    char *moduleArgv[] = {loader, "explorer", desktop, module, "/s", NULL};
    wrapper.wine = StartInCopy(display, position, moduleArgv);
    if (wrapper.wine < 0) return Fail("", "cannot start Wine: %s", strerror(errno));
    Trace("wine-started", "%d", (int)wrapper.wine);
    return 1;
}

// Ends the nested server and Wine's programs. The module and the rest of Wine's programs on the
// nested display end with the server: their X connection breaks.
static void StopNested(void)
{
    if (wrapper.xephyrReady >= 0) close(wrapper.xephyrReady);
    wrapper.xephyrReady = -1;
    if (wrapper.wine > 0) kill(wrapper.wine, SIGKILL);
    if (wrapper.xephyr > 0) kill(wrapper.xephyr, SIGTERM);
    AwaitChild(&wrapper.wine, STOP_GRACE_MS);
    if (!AwaitChild(&wrapper.xephyr, STOP_GRACE_MS)) {
        kill(wrapper.xephyr, SIGKILL);
        AwaitChild(&wrapper.xephyr, STOP_GRACE_MS);
        if (wrapper.nestedDisplay >= 0) RemoveServerFiles(wrapper.nestedDisplay);
    }
    wrapper.nestedDisplay = -1;
    ReleaseCopy();
}

// The input-only window over the nested screen takes every pointer and key event there, so the
// module never sees input; events pass on to the target, as if the nested screen were not there.
static void RaiseShield(void)
{
    if (!wrapper.shield) {
        XSetWindowAttributes attributes = {0};
        wrapper.shield = XCreateWindow(wrapper.display, wrapper.stage, 0, 0, wrapper.width,
                                       wrapper.height, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
        XMapWindow(wrapper.display, wrapper.shield);
    } else {
        XResizeWindow(wrapper.display, wrapper.shield, wrapper.width, wrapper.height);
    }
    XRaiseWindow(wrapper.display, wrapper.shield);
    XFlush(wrapper.display);
}

static int StartNested(void)
{
    XResizeWindow(wrapper.display, wrapper.stage, wrapper.width, wrapper.height);
    // The copy is found or made while Xephyr starts.
    if (!StartXephyr() || !ClaimCopy() || !AwaitXephyr() || !StartWine()) {
        if (!wrapper.failed) Fail("", "the saver could not start: %s", strerror(errno));
        StopNested();
        return 0;
    }
    RaiseShield();
    // After the start, not before it: removing old copies must not delay the first letter.
    PruneCopies(wrapper.prefix, wrapper.copies);
    return 1;
}

// --- Failures shown in the window ---

// The largest of these fonts whose lines fit the window; the server's "fixed" is always there.
static const char *const failureFonts[] = {"10x20", "9x15", "fixed"};

struct TextLine {
    const char *start;
    int length;
};

// Breaks text into lines no wider than width, at blanks where it can; returns the count.
static int WrapText(XFontStruct *font, const char *text, int width, struct TextLine *lines, int room)
{
    int count = 0;
    while (*text && count < room) {
        int length = (int)strlen(text), fits = 0, lastBlank = -1, lastSlash = -1;
        while (fits < length && XTextWidth(font, text, fits + 1) <= width) {
            ++fits;
            if (text[fits - 1] == ' ') lastBlank = fits - 1;
            if (text[fits - 1] == '/') lastSlash = fits;
        }
        // A word too long for any line (a path) is broken after a slash where the line ends, not
        // moved to a line of its own.
        if (fits < length) {
            const char *word = text + lastBlank + 1;
            if (lastBlank > 0 && XTextWidth(font, word, (int)strcspn(word, " ")) <= width)
                fits = lastBlank;
            else if (lastSlash > lastBlank + 1)
                fits = lastSlash;
        }
        if (fits == 0) fits = 1;
        lines[count].start = text;
        lines[count++].length = fits;
        text += fits;
        while (*text == ' ') ++text;
    }
    return count;
}

// The reason and the fix, each on its own lines, white on black in the middle of the window.
static void DrawFailure(void)
{
    struct TextLine lines[FAILURE_LINES_MAX];
    int width = wrapper.width - 2 * FAILURE_MARGIN, count = 0;
    if (width < 1) width = wrapper.width > 0 ? wrapper.width : 1;
    for (size_t i = 0; i < sizeof failureFonts / sizeof failureFonts[0]; ++i) {
        XFontStruct *font = XLoadQueryFont(wrapper.display, failureFonts[i]);
        if (!font) continue;
        int room = FAILURE_LINES_MAX;
        count = WrapText(font, wrapper.reason, width, lines, room);
        count += WrapText(font, wrapper.fix, width, lines + count, room - count);
        int lineHeight = font->ascent + font->descent;
        if (wrapper.font) XFreeFont(wrapper.display, wrapper.font);
        wrapper.font = font;
        if (count * lineHeight <= wrapper.height && count < FAILURE_LINES_MAX) break;
    }
    if (!wrapper.font) return;
    int screen = DefaultScreen(wrapper.display);
    XGCValues values = {0};
    values.foreground = WhitePixel(wrapper.display, screen);
    values.font = wrapper.font->fid;
    GC gc = XCreateGC(wrapper.display, wrapper.stage, GCForeground | GCFont, &values);
    XClearWindow(wrapper.display, wrapper.stage);
    int lineHeight = wrapper.font->ascent + wrapper.font->descent;
    int y = (wrapper.height - count * lineHeight) / 2 + wrapper.font->ascent;
    for (int i = 0; i < count; ++i, y += lineHeight) {
        int x = (wrapper.width - XTextWidth(wrapper.font, lines[i].start, lines[i].length)) / 2;
        XDrawString(wrapper.display, wrapper.stage, gc, x > 0 ? x : 0, y, lines[i].start, lines[i].length);
    }
    XFreeGC(wrapper.display, gc);
    XFlush(wrapper.display);
}

// From now on the stage shows the failure, drawn again whenever it is exposed or resized.
static void ShowFailure(void)
{
    XSelectInput(wrapper.display, wrapper.stage, SubstructureNotifyMask | ExposureMask);
    XResizeWindow(wrapper.display, wrapper.stage, wrapper.width, wrapper.height);
    DrawFailure();
}

// --- Signals and X ---

static void OnSignal(int number)
{
    if (number != SIGCHLD) wrapper.stopSignal = number;
    int saved = errno;
    char byte = (char)number;
    if (write(wrapper.signalPipe[1], &byte, 1) < 0) {
        // The pipe is full: a wake-up is pending already.
    }
    errno = saved;
}

static int WatchSignals(void)
{
    if (pipe2(wrapper.signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 0;
    struct sigaction action = {0};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NOCLDSTOP;
    int stops[] = {SIGTERM, SIGINT, SIGHUP, SIGCHLD};
    for (size_t i = 0; i < sizeof stops / sizeof stops[0]; ++i)
        if (sigaction(stops[i], &action, NULL) != 0) return 0;
    signal(SIGPIPE, SIG_IGN);
    return 1;
}

// A window that goes between our request and the server's answer is no fault of ours.
static int OnXError(Display *display, XErrorEvent *error)
{
    (void)display;
    if (error->error_code != BadWindow && error->error_code != BadDrawable)
        Say("X error %d on request %d", error->error_code, error->request_code);
    return 0;
}

// The outer display went: nothing can be shown any more.
static int OnXConnectionLost(Display *display)
{
    (void)display;
    StopNested();
    _exit(0);
}

// Xephyr makes its window in the screen's default visual, which a child of a window in another
// visual cannot have (XScreensaver's preview and a GL visual are such windows): the stage between
// them is in the default visual. Its children's mapping and stacking come to us (SubstructureNotify).
static void MakeStage(void)
{
    int screen = DefaultScreen(wrapper.display);
    XSetWindowAttributes attributes = {0};
    attributes.background_pixel = BlackPixel(wrapper.display, screen);
    attributes.colormap = DefaultColormap(wrapper.display, screen);
    attributes.event_mask = SubstructureNotifyMask;
    wrapper.stage = XCreateWindow(wrapper.display, wrapper.target, 0, 0, wrapper.width, wrapper.height, 0,
                                  DefaultDepth(wrapper.display, screen), InputOutput,
                                  DefaultVisual(wrapper.display, screen),
                                  CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attributes);
    XMapWindow(wrapper.display, wrapper.stage);
}

static int FindTarget(const struct Options *options)
{
    const char *fromSaver = getenv("XSCREENSAVER_WINDOW");
    unsigned long value;
    if (options->windowId) {
        wrapper.target = options->windowId;
    } else if (fromSaver && fromSaver[0]) {
        if (!ReadNumber(fromSaver, &value) || value == 0) {
            Say("XSCREENSAVER_WINDOW does not name a window: \"%s\"", fromSaver);
            return 0;
        }
        wrapper.target = (Window)value;
    } else if (options->useRoot) {
        wrapper.target = DefaultRootWindow(wrapper.display);
    } else {
        // Run by hand: a window of our own.
        wrapper.target = XCreateSimpleWindow(wrapper.display, DefaultRootWindow(wrapper.display), 0, 0,
                                             OWN_WINDOW_WIDTH, OWN_WINDOW_HEIGHT, 0, 0,
                                             BlackPixel(wrapper.display, DefaultScreen(wrapper.display)));
        XStoreName(wrapper.display, wrapper.target, "VOLANT.SCR");
        wrapper.deleteWindow = XInternAtom(wrapper.display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(wrapper.display, wrapper.target, &wrapper.deleteWindow, 1);
        XMapWindow(wrapper.display, wrapper.target);
        wrapper.ownWindow = 1;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(wrapper.display, wrapper.target, &attributes)) {
        Say("no window 0x%lx", (unsigned long)wrapper.target);
        return 0;
    }
    wrapper.width = attributes.width;
    wrapper.height = attributes.height;
    // The target's size and its end.
    XSelectInput(wrapper.display, wrapper.target, attributes.your_event_mask | StructureNotifyMask);
    MakeStage();
    XSync(wrapper.display, False);
    // The window may have gone before our selection took.
    return XGetWindowAttributes(wrapper.display, wrapper.target, &attributes);
}

enum { KEEP_RUNNING, RESTART, STOP };

static int HandleEvent(const XEvent *event)
{
    switch (event->type) {
    case DestroyNotify:
        return event->xdestroywindow.window == wrapper.target ? STOP : KEEP_RUNNING;
    case ConfigureNotify:
        if (event->xconfigure.window == wrapper.target) {
            if (event->xconfigure.width == wrapper.width && event->xconfigure.height == wrapper.height)
                return KEEP_RUNNING;
            wrapper.width = event->xconfigure.width;
            wrapper.height = event->xconfigure.height;
            return RESTART;
        }
        if (event->xconfigure.window != wrapper.shield && !wrapper.failed) RaiseShield();
        return KEEP_RUNNING;
    case MapNotify:
        if (event->xmap.window != wrapper.shield && !wrapper.failed) RaiseShield();
        return KEEP_RUNNING;
    case Expose:
        if (wrapper.failed && event->xexpose.window == wrapper.stage && event->xexpose.count == 0) DrawFailure();
        return KEEP_RUNNING;
    case ClientMessage:
        return wrapper.ownWindow && (Atom)event->xclient.data.l[0] == wrapper.deleteWindow ? STOP : KEEP_RUNNING;
    default:
        return KEEP_RUNNING;
    }
}

static void DescribeEnd(const char *what, int status)
{
    char hint[] = "run it with VOLANT_XSCREENSAVER_VERBOSE=1 set to see why";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        Fail(hint, "%s could not be run", what);
    else if (WIFEXITED(status))
        Fail(hint, "%s ended with status %d", what, WEXITSTATUS(status));
    else
        Fail(hint, "%s ended by signal %d", what, WTERMSIG(status));
}

// Reaps ended children; the saver has failed when the nested server or the module ended without
// being asked.
static int ReapChildren(void)
{
    int lost = 0, status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid == wrapper.xephyr) {
            wrapper.xephyr = -1;
            DescribeEnd("the nested X server (Xephyr)", status);
            lost = 1;
        } else if (pid == wrapper.wine) {
            wrapper.wine = -1;
            DescribeEnd("the saver under Wine", status);
            lost = 1;
        }
    }
    return lost;
}

// Runs until told to end. A saver that cannot run, or stops, leaves its reason in the window: the
// wrapper stays, so that the locker shows that instead of a crash.
static void RunSaver(void)
{
    if (wrapper.failed) ShowFailure();
    for (;;) {
        struct pollfd waits[2] = {
            {ConnectionNumber(wrapper.display), POLLIN, 0},
            {wrapper.signalPipe[0], POLLIN, 0},
        };
        while (XPending(wrapper.display)) {
            XEvent event;
            XNextEvent(wrapper.display, &event);
            int result = HandleEvent(&event);
            if (result == STOP) return;
            if (result == RESTART) {
                // Several size changes in a row come as a burst: follow the last one.
                while (XCheckTypedWindowEvent(wrapper.display, wrapper.target, ConfigureNotify, &event)) {
                    wrapper.width = event.xconfigure.width;
                    wrapper.height = event.xconfigure.height;
                }
                if (wrapper.failed) {
                    ShowFailure();
                } else {
                    StopNested();
                    if (!StartNested()) ShowFailure();
                }
            }
        }
        if (poll(waits, 2, -1) < 0 && errno != EINTR) {
            Fail("", "cannot wait for events: %s", strerror(errno));
            return;
        }
        if (waits[1].revents & POLLIN) {
            char drain[64];
            while (read(wrapper.signalPipe[0], drain, sizeof drain) > 0) {
            }
            if (wrapper.stopSignal) return;
            if (ReapChildren()) {
                StopNested();
                ShowFailure();
            }
        }
    }
}

int main(int argc, char **argv)
{
    wrapper.startMs = NowMs();
    const char *trace = getenv("VOLANT_XSCREENSAVER_TRACE");
    wrapper.trace = trace && trace[0];
    struct Options options = {0};
    if (!ParseOptions(argc, argv, &options)) return Usage();
    if (options.setup) return RunSetup();

    wrapper.speed = options.speed;
    ssize_t n = readlink("/proc/self/exe", wrapper.self, sizeof wrapper.self - 1);
    if (n <= 0) return 1;
    wrapper.self[n] = '\0';
    if (!WatchSignals()) return 1;
    if (!MakeCookie()) {
        Say("cannot make the nested server's cookie");
        return 1;
    }

    wrapper.display = XOpenDisplay(options.display);
    if (!wrapper.display) {
        Say("cannot open the display %s", XDisplayName(options.display));
        return 1;
    }
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXConnectionLost);
    if (!FindTarget(&options)) return 1;
    if (CheckInstallation()) StartNested();
    RunSaver();
    StopNested();
    if (wrapper.stage) XDestroyWindow(wrapper.display, wrapper.stage);
    XCloseDisplay(wrapper.display);
    return wrapper.failed ? 1 : 0;
}
