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

#include "listing.h"
#include "volant_xscreensaver.h"

struct Wrapper wrapper = {.xephyr = -1,
                          .xephyrReady = -1,
                          .wine = -1,
                          .wineGroup = -1,
                          .nestedDisplay = -1,
                          .cookieFd = -1,
                          .copyLock = -1,
                          .signalPipe = {-1, -1}};

// --- Signals ---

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

// Empties the signal pipe; what the signals said is in wrapper.stopSignal, and ended children are
// reaped by the main loop.
void DrainSignals(void)
{
    char drain[64];
    while (read(wrapper.signalPipe[0], drain, sizeof drain) > 0) {
    }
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

// The end of a program of the run, and what to do: a saver that ended by itself or was ended from
// outside comes back at the next blanking.
static void DescribeEnd(const char *what, int status, int ofSaver)
{
    const char *hint = "run it with VOLANT_XSCREENSAVER_VERBOSE=1 set to see why";
    if (ofSaver)
        hint = WIFSIGNALED(status) ? "another program ended it; the next blanking starts it anew"
                                   : "the next blanking starts it anew; run it with VOLANT_XSCREENSAVER_VERBOSE=1 set "
                                     "to see why it ended";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        Fail(hint, "%s could not be run", what);
    else if (WIFEXITED(status))
        Fail(hint, "%s ended with status %d", what, WEXITSTATUS(status));
    else
        Fail(hint, "%s ended by signal %d (%s)", what, WTERMSIG(status), strsignal(WTERMSIG(status)));
}

// The 64-bit module runs only with Wine's 64-bit loader; a Wine with its 32-bit half alone fails
// to start it and ends with a bare status. Whether that is so here.
static int Lacks64BitLoader(void)
{
    // The 64-bit module lies in a folder "x64" of its own; without a 64-bit loader to start it by,
    // it is started through "wine".
    const char *name = strrchr(wrapper.module, '/');
    int module64 = name && name - wrapper.module >= 4 && strncmp(name - 4, "/x64", 4) == 0;
    return module64 && wrapper.loader && strcmp(wrapper.loader, "wine") == 0;
}

// The name and process group of a process, also of a zombie; 0 when it has gone.
static int ReadProgram(pid_t pid, char *name, size_t size, int *group)
{
    char path[64], stat[512];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    stat[n > 0 ? n : 0] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
    char *open = strchr(stat, '('), *close = strrchr(stat, ')');
    if (!open || !close || sscanf(close + 1, " %*c %*d %d", group) != 1) return 0;
    *close = '\0';
    snprintf(name, size, "%s", open + 1);
    return 1;
}

static int IsModuleName(const char *name)
{
    const char *module = strrchr(wrapper.module, '/');
    module = module ? module + 1 : wrapper.module;
    // The kernel keeps the first 15 bytes of a name.
    return strncmp(name, module, 15) == 0;
}

// Which of the saver's Wine programs an ended child of the wrapper is, read while it is a zombie:
// the module or the desktop it runs in, of the run's process group (after a restart, the ended
// programs of the run before are no longer the saver's). NULL for any other.
static const char *SaverProgram(pid_t pid)
{
    char name[64];
    int group;
    if (!ReadProgram(pid, name, sizeof name, &group) || group != wrapper.wineGroup) return NULL;
    if (IsModuleName(name)) return "VOLANT.SCR under Wine";
    if (strcmp(name, "explorer.exe") == 0) return "the Wine desktop of the saver";
    return NULL;
}

static void FailForLoader(const char *what)
{
    Fail("install it (Debian: apt install wine64)",
         "%s: Wine's 64-bit loader (wine64, or " WINE64_LOADER ") is missing, which the 64-bit module needs", what);
}

// Without Wine's 64-bit loader, Wine may start its desktop and then fail to start the module without
// ending, and the black desktop would stay without a word: then the module must show up in the run's
// group within a bound. When it must run by (0: not watched).
static long long moduleDue;

static void WatchModuleStart(void)
{
    moduleDue = wrapper.wine > 0 && Lacks64BitLoader() ? NowMs() + MODULE_START_MS : 0;
}

static int ModuleRuns(void)
{
    DIR *processes = opendir("/proc");
    if (!processes) return 1;
    struct dirent *entry;
    int found = 0, pid, group;
    char name[64];
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and one thread reads each stream
    while (!found && (entry = readdir(processes)))
        found = sscanf(entry->d_name, "%d", &pid) == 1 && ReadProgram(pid, name, sizeof name, &group) &&
                group == wrapper.wineGroup && IsModuleName(name);
    closedir(processes);
    return found;
}

// Whether the watched start has failed: no module by its bound.
static int ModuleStartFailed(void)
{
    if (!moduleDue || wrapper.failed) return 0;
    if (ModuleRuns()) moduleDue = 0;
    if (!moduleDue || NowMs() < moduleDue) return 0;
    moduleDue = 0;
    char what[64];
    snprintf(what, sizeof what, "VOLANT.SCR did not start under Wine within %d s", MODULE_START_MS / 1000);
    FailForLoader(what);
    return 1;
}

// Reaps ended children, also the Wine programs that came to the wrapper; the saver has failed when
// the nested server, the module or its desktop, or the Wine program it started ended without being
// asked. Of several that ended together, the first in that order is said: it is the cause.
static int ReapChildren(void)
{
    const char *cause = NULL;
    int rank = 0, causeStatus = 0, status;
    for (;;) {
        siginfo_t ended = {0};
        if (waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid <= 0) break;
        pid_t pid = ended.si_pid;
        const char *what = pid == wrapper.xephyr || pid == wrapper.wine ? NULL : SaverProgram(pid);
        int ranked = what ? 2 : 0;
        if (waitpid(pid, &status, 0) != pid) break;
        if (pid == wrapper.xephyr) {
            wrapper.xephyr = -1;
            what = "the nested X server (Xephyr)", ranked = 1;
        } else if (pid == wrapper.wine) {
            wrapper.wine = -1;
            what = "the saver under Wine", ranked = 3;
        }
        if (ranked && (!rank || ranked < rank)) cause = what, rank = ranked, causeStatus = status;
    }
    if (!cause) return 0;
    int failed = WIFEXITED(causeStatus) && WEXITSTATUS(causeStatus) != 0 && WEXITSTATUS(causeStatus) != 127;
    if (rank == 3 && failed && Lacks64BitLoader()) {
        char what[64];
        snprintf(what, sizeof what, "the saver under Wine ended with status %d", WEXITSTATUS(causeStatus));
        FailForLoader(what);
    } else {
        DescribeEnd(cause, causeStatus, rank == 2);
    }
    return 1;
}

// Runs until told to end. A saver that cannot run, or stops, leaves its reason in the window: the
// wrapper stays, so that the locker shows that instead of a crash.
static void RunSaver(void)
{
    if (wrapper.failed) ShowFailure();
    WatchModuleStart();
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
                    if (StartNested())
                        WatchModuleStart();
                    else if (wrapper.failed)
                        ShowFailure();
                }
            }
        }
        if (wrapper.stopSignal) return;
        // While the module's start is watched, a look twice a second.
        if (poll(waits, 2, moduleDue ? 500 : -1) < 0 && errno != EINTR) {
            Fail("", "cannot wait for events: %s", strerror(errno));
            return;
        }
        if (waits[1].revents & POLLIN) DrainSignals();
        if (wrapper.stopSignal) return;
        // Also the children that ended while a start waited.
        if (!wrapper.failed && (ReapChildren() || ModuleStartFailed())) {
            StopNested();
            ShowFailure();
        }
    }
}

int main(int argc, char **argv)
{
    wrapper.startMs = NowMs();
    const char *trace = getenv("VOLANT_XSCREENSAVER_TRACE");
    wrapper.trace = trace && trace[0];
    struct Options options = {0};
    char optionError[256];
    if (!ParseOptions(argc, argv, &options, optionError, sizeof optionError)) {
        Say("%s", optionError);
        return Usage();
    }
    if (options.setup) {
        // The list after the prefix: a listed saver without its prefix could only say why it cannot run.
        int status = RunSetup();
        if (status == 0 && options.keepList) KeepXScreensaverList();
        if (status == 0 && !options.keepList) status = ListInXScreensaver();
        return status;
    }

    // First: a stop is obeyed at every moment of the start.
    if (!WatchSignals()) return 1;
    AdoptOrphans();
    wrapper.speed = options.speed;
    // The module and the hints are found from this program's own path.
    ssize_t n = readlink("/proc/self/exe", wrapper.self, sizeof wrapper.self - 1);
    if (n <= 0 || (size_t)n >= sizeof wrapper.self - 1) {
        if (n > 0) errno = ENAMETOOLONG;
        SayErrno("cannot read this program's own path from /proc/self/exe");
        return 1;
    }
    wrapper.self[n] = '\0';
    if (!MakeCookie()) {
        Say("cannot make the nested server's cookie");
        return 1;
    }

    // The failure text, paths among it, is drawn in the user's locale. The plain C locale knows
    // nothing beyond ASCII, and paths are UTF-8 today: there the text is taken for UTF-8.
    setlocale(LC_ALL, "");
    if (strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) setlocale(LC_CTYPE, "C.UTF-8");
    if (!XSupportsLocale()) setlocale(LC_ALL, "C");
    wrapper.display = XOpenDisplay(options.display);
    if (!wrapper.display) {
        Say("cannot open the display %s", XDisplayName(options.display));
        return 1;
    }
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXConnectionLost);
    if (!FindTarget(&options)) return 1;
    if (CheckInstallation() && !wrapper.stopSignal) StartNested();
    RunSaver();
    StopNested();
    if (wrapper.stage) XDestroyWindow(wrapper.display, wrapper.stage);
    XCloseDisplay(wrapper.display);
    return wrapper.failed ? 1 : 0;
}
