// volant-xscreensaver: runs VOLANT.SCR under Wine as a display mode of XScreensaver, inside the window it is handed.
//
// The saver cannot draw into another program's X window itself: under Wine a child window of a
// foreign window shows none of its drawing. So the wrapper makes a nested X server (Xephyr) as a
// child of the target window, and runs the module full screen (/s) there, inside a Wine virtual
// desktop of the window's size. An input-only window over the nested screen keeps input away from
// it, so the saver never ends by itself; the wrapper ends it, with everything it started, when it
// is told to (SIGTERM, SIGINT, SIGHUP) or when the target window goes.
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

#define PROGRAM "volant-xscreensaver"
#define SPEED_MIN 1
#define SPEED_MAX 10
#define SPEED_DEFAULT 5
// Children get this long to end after SIGTERM before they are killed.
#define STOP_GRACE_MS 500
#define XEPHYR_START_MS 10000
#define OWN_WINDOW_WIDTH 640
#define OWN_WINDOW_HEIGHT 480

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

struct Options {
    Window windowId;     // -window-id, 0 when not given
    int useRoot;         // -root
    int speed;           // -speed, the module's redraw speed (1 fastest, 10 slowest)
    int setup;           // --setup
    const char *display; // -display
};

// The wrapper's one record: the outer display and target, the nested server and the Wine desktop.
static struct Wrapper {
    Display *display;
    Window target;
    Window stage;        // the nested server's parent: a child of the target in the screen's own visual
    Window shield;       // input-only, over the nested screen
    int ownWindow;       // the target is a window of ours (no target given)
    Atom deleteWindow;
    int width, height;
    pid_t xephyr;
    pid_t wine;
    int nestedDisplay;
    int cookieFd;        // a memory file holding the nested server's cookie, never on disk
    char cookiePath[64];
    int speed;
    char prefix[PATH_MAX];
    char module[PATH_MAX];
    int signalPipe[2];
    volatile sig_atomic_t stopSignal;
} wrapper = {.xephyr = -1, .wine = -1, .nestedDisplay = -1, .cookieFd = -1, .signalPipe = {-1, -1}};

static void Say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs(PROGRAM ": ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

static long long NowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// With VOLANT_XSCREENSAVER_TRACE set, the stages of a start go to stderr with the milliseconds since
// the wrapper began, for the start-up bench.
static long long traceOrigin;

static void Trace(const char *stage, const char *format, ...)
{
    const char *wanted = getenv("VOLANT_XSCREENSAVER_TRACE");
    if (!wanted || !wanted[0]) return;
    fprintf(stderr, PROGRAM ": trace %lld %s", NowMs() - traceOrigin, stage);
    if (format) {
        va_list args;
        va_start(args, format);
        fputc(' ', stderr);
        vfprintf(stderr, format, args);
        va_end(args);
    }
    fputc('\n', stderr);
}

static int Usage(void)
{
    fputs("usage: " PROGRAM " [-window-id ID | -root] [-speed 1..10] [-display NAME]\n"
          "       " PROGRAM " --setup\n"
          "Runs VOLANT.SCR in the window XScreensaver hands it ($XSCREENSAVER_WINDOW, -window-id or the\n"
          "root window); without one, in a window of its own. --setup makes its Wine prefix first.\n",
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
            if (!ReadNumber(argv[++i], &value) || value < SPEED_MIN || value > SPEED_MAX) {
                Say("-speed needs a number from %d to %d, not \"%s\"", SPEED_MIN, SPEED_MAX, argv[i]);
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

// The module is installed at a fixed place relative to this program's folder.
static int FindModule(char *module, size_t size)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 0;
    self[n] = '\0';
    char *slash = strrchr(self, '/');
    if (!slash) return 0;
    *slash = '\0';
    char joined[PATH_MAX];
    if (snprintf(joined, sizeof joined, "%s/%s", self, VOLANT_MODULE_FROM_HACK) >= (int)sizeof joined)
        return 0;
    if (!realpath(joined, module)) {
        Say("the module is missing: %s", joined);
        return 0;
    }
    (void)size;
    return 1;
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

// Runs a program to its end and returns its exit status (-1 when it could not run).
static int RunToEnd(char *const argv[])
{
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        TieToParent(parent, SIGKILL);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            if (!getenv("VOLANT_XSCREENSAVER_VERBOSE")) dup2(null, STDERR_FILENO);
        }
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

// --- Setup ---

static int WriteWholeFile(const char *path, const char *text, size_t length)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    ssize_t written = write(fd, text, length);
    int closed = close(fd);
    return written == (ssize_t)length && closed == 0;
}

// mkdir -p for the prefix's parents.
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

// Writes the saver's settings into a prefix and waits until the wineserver has stored them.
static int ApplyPrefixSettings(const char *prefix)
{
    char regFile[PATH_MAX + 32];
    snprintf(regFile, sizeof regFile, "%s/volant-settings.reg", prefix);
    if (!WriteWholeFile(regFile, prefixSettings, sizeof prefixSettings - 1)) {
        Say("cannot write %s", regFile);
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

// The prefix is made under a temporary name and renamed when complete, so that a saver never
// starts in a half-made one.
static int RunSetup(void)
{
    char prefix[PATH_MAX];
    if (!FindPrefix(prefix, sizeof prefix)) return 1;
    // No window of the setup shows anywhere.
    unsetenv("DISPLAY");
    setenv("WINEARCH", "win64", 1);
    struct stat info;
    if (stat(prefix, &info) == 0) {
        SetWineEnvironment(prefix);
        if (!ApplyPrefixSettings(prefix)) return 1;
        printf("%s: the Wine prefix %s is ready (settings renewed)\n", PROGRAM, prefix);
        return 0;
    }
    char making[PATH_MAX + 32];
    snprintf(making, sizeof making, "%s.making-%d", prefix, (int)getpid());
    if (!MakeParents(making)) {
        Say("cannot make the folders of %s", making);
        return 1;
    }
    printf("%s: making the Wine prefix %s (this takes a while)\n", PROGRAM, prefix);
    fflush(stdout);
    SetWineEnvironment(making);
    char *wineboot[] = {"wine", "wineboot", "--init", NULL};
    char *waitServer[] = {"wineserver", "-w", NULL};
    int ok = RunToEnd(wineboot) == 0;
    RunToEnd(waitServer);
    ok = ok && ApplyPrefixSettings(making);
    if (ok && rename(making, prefix) != 0) {
        Say("cannot rename %s to %s: %s", making, prefix, strerror(errno));
        ok = 0;
    }
    if (!ok) {
        Say("setup failed; nothing was kept");
        char *removeAll[] = {"rm", "-rf", "--", making, NULL};
        RunToEnd(removeAll);
        return 1;
    }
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

// Starts Xephyr as a child of the target window and reads the display number it chose.
static int StartXephyr(void)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return 0;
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
        return 0;
    }
    if (pid == 0) {
        // SIGTERM lets it remove its lock and socket when the wrapper dies.
        TieToParent(self, SIGTERM);
        fcntl(ready[1], F_SETFD, 0);
        setenv("DISPLAY", outer, 1);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            if (!getenv("VOLANT_XSCREENSAVER_VERBOSE")) dup2(null, STDERR_FILENO);
        }
        execlp("Xephyr", "Xephyr", "-parent", parent, "-displayfd", readyFd, "-screen", screen,
               "-auth", wrapper.cookiePath, "-no-host-grab", "-nolisten", "tcp", "-br", "-noreset",
               "-s", "0", "-dpms", "-nocursor", (char *)NULL);
        _exit(127);
    }
    close(ready[1]);
    wrapper.xephyr = pid;
    char number[16] = "";
    size_t got = 0;
    long long until = NowMs() + XEPHYR_START_MS;
    while (got < sizeof number - 1 && !memchr(number, '\n', got)) {
        int left = (int)(until - NowMs());
        struct pollfd wait = {ready[0], POLLIN, 0};
        if (left <= 0 || poll(&wait, 1, left) <= 0) break;
        ssize_t n = read(ready[0], number + got, sizeof number - 1 - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(ready[0]);
    number[got] = '\0';
    unsigned long value;
    char *newline = strchr(number, '\n');
    if (!newline) {
        Say("Xephyr did not start");
        return 0;
    }
    *newline = '\0';
    if (!ReadNumber(number, &value)) return 0;
    wrapper.nestedDisplay = (int)value;
    Trace("nested-ready", ":%d %s", wrapper.nestedDisplay, wrapper.cookiePath);
    return 1;
}

// The speed goes to the module through its profile file, written whole and renamed into place so
// that a second saver starting at the same moment never reads half of it.
static int WriteSpeed(void)
{
    char profile[PATH_MAX + 64], temporary[PATH_MAX + 96], text[64];
    snprintf(profile, sizeof profile, "%s/drive_c/windows/control.ini", wrapper.prefix);
    snprintf(temporary, sizeof temporary, "%s.%d", profile, (int)getpid());
    int length = snprintf(text, sizeof text, "[Screen Saver.Glyph]\r\nRedraw Speed=%d\r\n", wrapper.speed);
    if (!WriteWholeFile(temporary, text, (size_t)length) || rename(temporary, profile) != 0) {
        unlink(temporary);
        Say("cannot write %s", profile);
        return 0;
    }
    return 1;
}

// Starts the module full screen inside a Wine virtual desktop of its own on the nested display:
// under one desktop a second full-screen saver would give way to the first.
static int StartWine(void)
{
    char display[32], desktop[96], module[PATH_MAX + 4];
    snprintf(display, sizeof display, ":%d", wrapper.nestedDisplay);
    snprintf(desktop, sizeof desktop, "/desktop=volant-%d-%d,%dx%d", (int)getpid(),
             wrapper.nestedDisplay, wrapper.width, wrapper.height);
    // Drive Z: is the Unix root.
    snprintf(module, sizeof module, "Z:%s", wrapper.module);
    for (char *c = module; *c; ++c)
        if (*c == '/') *c = '\\';
    pid_t self = getpid();
    pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        TieToParent(self, SIGKILL);
        SetWineEnvironment(wrapper.prefix);
        setenv("DISPLAY", display, 1);
        setenv("XAUTHORITY", wrapper.cookiePath, 1);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            if (!getenv("VOLANT_XSCREENSAVER_VERBOSE")) dup2(null, STDERR_FILENO);
        }
        execlp("wine", "wine", "explorer", desktop, module, "/s", (char *)NULL);
        _exit(127);
    }
    wrapper.wine = pid;
    Trace("wine-started", "%d", (int)pid);
    return 1;
}

// Ends the nested server and the Wine desktop. The module and the rest of Wine's programs on the
// nested display end with the server: their X connection breaks.
static void StopNested(void)
{
    if (wrapper.wine > 0) kill(wrapper.wine, SIGKILL);
    if (wrapper.xephyr > 0) kill(wrapper.xephyr, SIGTERM);
    AwaitChild(&wrapper.wine, STOP_GRACE_MS);
    if (!AwaitChild(&wrapper.xephyr, STOP_GRACE_MS)) {
        kill(wrapper.xephyr, SIGKILL);
        AwaitChild(&wrapper.xephyr, STOP_GRACE_MS);
        if (wrapper.nestedDisplay >= 0) RemoveServerFiles(wrapper.nestedDisplay);
    }
    wrapper.nestedDisplay = -1;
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
    if (!StartXephyr() || !WriteSpeed() || !StartWine()) {
        StopNested();
        return 0;
    }
    RaiseShield();
    return 1;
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
        if (event->xconfigure.window != wrapper.shield) RaiseShield();
        return KEEP_RUNNING;
    case MapNotify:
        if (event->xmap.window != wrapper.shield) RaiseShield();
        return KEEP_RUNNING;
    case ClientMessage:
        return wrapper.ownWindow && (Atom)event->xclient.data.l[0] == wrapper.deleteWindow ? STOP : KEEP_RUNNING;
    default:
        return KEEP_RUNNING;
    }
}

// Reaps ended children; the saver has failed when the nested server or the Wine desktop ended
// without being asked.
static int ReapChildren(void)
{
    int lost = 0;
    pid_t pid;
    while ((pid = waitpid(-1, NULL, WNOHANG)) > 0) {
        if (pid == wrapper.xephyr) {
            wrapper.xephyr = -1;
            Say("Xephyr ended");
            lost = 1;
        } else if (pid == wrapper.wine) {
            wrapper.wine = -1;
            Say("the saver under Wine ended");
            lost = 1;
        }
    }
    return lost;
}

static int RunSaver(void)
{
    for (;;) {
        struct pollfd waits[2] = {
            {ConnectionNumber(wrapper.display), POLLIN, 0},
            {wrapper.signalPipe[0], POLLIN, 0},
        };
        while (XPending(wrapper.display)) {
            XEvent event;
            XNextEvent(wrapper.display, &event);
            int result = HandleEvent(&event);
            if (result == STOP) return 0;
            if (result == RESTART) {
                // Several size changes in a row come as a burst: follow the last one.
                while (XCheckTypedWindowEvent(wrapper.display, wrapper.target, ConfigureNotify, &event)) {
                    wrapper.width = event.xconfigure.width;
                    wrapper.height = event.xconfigure.height;
                }
                StopNested();
                if (!StartNested()) return 1;
            }
        }
        if (poll(waits, 2, -1) < 0 && errno != EINTR) return 1;
        if (waits[1].revents & POLLIN) {
            char drain[64];
            while (read(wrapper.signalPipe[0], drain, sizeof drain) > 0) {
            }
            if (wrapper.stopSignal) return 0;
            if (ReapChildren()) return 1;
        }
    }
}

int main(int argc, char **argv)
{
    traceOrigin = NowMs();
    struct Options options = {0};
    if (!ParseOptions(argc, argv, &options)) return Usage();
    if (options.setup) return RunSetup();

    wrapper.speed = options.speed;
    if (!FindPrefix(wrapper.prefix, sizeof wrapper.prefix)) return 1;
    char drive[PATH_MAX + 16];
    snprintf(drive, sizeof drive, "%s/drive_c", wrapper.prefix);
    struct stat info;
    if (stat(drive, &info) != 0) {
        // Making a prefix takes many seconds and much disk: never while the screen blanks.
        Say("no Wine prefix at %s; run \"" PROGRAM " --setup\" once first", wrapper.prefix);
        return 1;
    }
    if (!FindModule(wrapper.module, sizeof wrapper.module)) return 1;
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
    int result = StartNested() ? RunSaver() : 1;
    StopNested();
    if (wrapper.stage) XDestroyWindow(wrapper.display, wrapper.stage);
    XCloseDisplay(wrapper.display);
    return result;
}
