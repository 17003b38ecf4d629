// The nested X server in the target window, and the Wine desktop and module on it.

#include "nested.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include "children.h"
#include "messages.h"
#include "prefix.h"
#include "signals.h"
#include "wrapper_options.h"

// Children get this long to end after SIGTERM before they are killed.
#define STOP_GRACE_MS   500
#define XEPHYR_START_MS 10000
// Without Wine's 64-bit loader, a start whose module does not run within this long has failed.
#define MODULE_START_MS 20000

// The run: what it was started with, and its processes.
static struct {
    const struct Installation *installation;
    const char *outerDisplay;
    Window stage;
    int width, height, speed;
    const char *copy;  // the copy the saver runs in, while it holds it
    pid_t xephyr;
    int xephyrReady;  // the pipe Xephyr writes its display number to, while it starts
    pid_t wine;       // the module (in the Wine desktop's process)
    pid_t wineGroup;  // the process group of the Wine programs the saver started
    int nestedDisplay;
    long long moduleDue;  // when the module must run by, without the 64-bit loader (0: not watched)
} run = {.xephyr = -1, .xephyrReady = -1, .wine = -1, .wineGroup = -1, .nestedDisplay = -1};

// The cookie's memory file, kept open for the run's life, and its path through /proc.
static struct {
    int fd;
    char path[64];
} cookie = {.fd = -1};

// Writes one Xauthority entry for any address and display with a fresh cookie into a memory file;
// the nested server and the Wine programs read it through /proc, so no cookie lies on disk.
int MakeCookie(void)
{
    unsigned char secret[16];
    if (getrandom(secret, sizeof secret, 0) != (ssize_t)sizeof secret) return 0;
    static const char name[] = "MIT-MAGIC-COOKIE-1";
    unsigned char entry[2 + 2 + 2 + 2 + sizeof name - 1 + 2 + sizeof secret];
    size_t at = 0;
    // Each field of the entry is a big-endian 16-bit length and its bytes: FamilyWild (any address),
    // no address, no display number (any display), then the name and the cookie.
    entry[at++] = 0xff;
    entry[at++] = 0xff;
    entry[at++] = 0;
    entry[at++] = 0;
    entry[at++] = 0;
    entry[at++] = 0;
    entry[at++] = 0;
    entry[at++] = sizeof name - 1;
    memcpy(entry + at, name, sizeof name - 1);
    at += sizeof name - 1;
    entry[at++] = 0;
    entry[at++] = sizeof secret;
    memcpy(entry + at, secret, sizeof secret);
    at += sizeof secret;
    int fd = memfd_create("volant-cookie", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, entry, at) != (ssize_t)at) {
        close(fd);
        return 0;
    }
    cookie.fd = fd;
    snprintf(cookie.path, sizeof cookie.path, "/proc/%d/fd/%d", (int)getpid(), fd);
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
// from the pipe left in run.xephyrReady.
static int StartXephyr(void)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return Fail("", "cannot start Xephyr: %s", strerror(errno));
    char parent[32], screen[32], readyFd[16];
    snprintf(parent, sizeof parent, "0x%lx", (unsigned long)run.stage);
    snprintf(screen, sizeof screen, "%dx%d", run.width, run.height);
    snprintf(readyFd, sizeof readyFd, "%d", ready[1]);
    const char *outer = run.outerDisplay;
    pid_t self = getpid();
    pid_t pid = ForkChild();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        return Fail("", "cannot start Xephyr: %s", strerror(errno));
    }
    if (pid == 0) {
        // SIGTERM lets it remove its lock and socket when the wrapper dies.
        TieToParent(self, SIGTERM);
        LeadOwnGroup();
        fcntl(ready[1], F_SETFD, 0);
        setenv("DISPLAY", outer, 1);
        QuietOutput();
        execlp("Xephyr", "Xephyr", "-parent", parent, "-displayfd", readyFd, "-screen", screen, "-auth", cookie.path,
               "-no-host-grab", "-nolisten", "tcp", "-br", "-noreset", "-s", "0", "-dpms", "-nocursor", (char *)NULL);
        _exit(127);
    }
    PutInOwnGroup(pid);
    close(ready[1]);
    run.xephyr = pid;
    run.xephyrReady = ready[0];
    return 1;
}

// Waits for the display number Xephyr writes once it is ready; a stop ends the wait at once.
static int AwaitXephyr(void)
{
    char number[16] = "";
    size_t got = 0;
    long long until = NowMs() + XEPHYR_START_MS;
    while (got < sizeof number - 1 && !memchr(number, '\n', got) && !StopSignal()) {
        int left = (int)(until - NowMs());
        struct pollfd waits[2] = {{run.xephyrReady, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
        if (left <= 0) break;
        int ready = poll(waits, 2, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        // A child that ends meanwhile (SIGCHLD) wakes the wait, not the start; the main loop reaps it.
        if (waits[1].revents & POLLIN) DrainSignals();
        if (!(waits[0].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = read(run.xephyrReady, number + got, sizeof number - 1 - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(run.xephyrReady);
    run.xephyrReady = -1;
    if (StopSignal()) return 0;
    number[got] = '\0';
    unsigned long value;
    char *newline = strchr(number, '\n');
    if (!newline) {
        return Fail("run it with VOLANT_XSCREENSAVER_VERBOSE=1 set to see why",
                    "the nested X server (Xephyr) did not start");
    }
    *newline = '\0';
    if (!ReadDecimal(number, &value)) return Fail("", "Xephyr named no display: \"%s\"", number);
    run.nestedDisplay = (int)value;
    Trace("nested-ready", ":%d %s", run.nestedDisplay, cookie.path);
    return 1;
}

// Starts a Wine program in the saver's copy on the nested display, leading a process group of its
// own: the Wine programs it starts itself stay in that group unless Wine detaches them (the copy's
// wineserver and its services do), and the group is ended as one when the saver stops.
static pid_t StartInCopy(const char *display, const char *position, char *const argv[])
{
    pid_t self = getpid();
    pid_t pid = ForkChild();
    if (pid > 0) PutInOwnGroup(pid);
    if (pid == 0) {
        TieToParent(self, SIGKILL);
        LeadOwnGroup();
        SetWineEnvironment(run.copy);
        if (position) setenv("VOLANT_SEQUENCE_START", position, 1);
        setenv("DISPLAY", display, 1);
        setenv("XAUTHORITY", cookie.path, 1);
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
    snprintf(display, sizeof display, ":%d", run.nestedDisplay);
    snprintf(desktop, sizeof desktop, "/desktop=" DESKTOP_NAME ",%dx%d", run.width, run.height);
    // Drive Z: is the Unix root.
    snprintf(module, sizeof module, "Z:%s", run.installation->module);
    for (char *c = module; *c; ++c)
        if (*c == '/') *c = '\\';
    uint32_t draws;
    if (getrandom(&draws, sizeof draws, 0) != sizeof draws) draws = (uint32_t)NowMs() * 2654435761u;
    snprintf(position, sizeof position, "%u", (unsigned int)draws);
    char *loader = (char *)run.installation->loader;
    // By its name: the loader's start.exe then starts it, and the module, in the group. (By its path
    // it would run in the loader's process itself, a start.exe sooner, but Wine would start the module
    // in a session of its own, out of the group.)
    char *moduleArgv[] = {loader, "explorer", desktop, module, "/s", NULL};
    run.wine = StartInCopy(display, position, moduleArgv);
    if (run.wine < 0) return Fail("", "cannot start Wine: %s", strerror(errno));
    run.wineGroup = run.wine;
    Trace("wine-started", "%d", (int)run.wine);
    return 1;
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
    if (!run.installation) return 0;
    const char *name = strrchr(run.installation->module, '/');
    int module64 = name && name - run.installation->module >= 4 && strncmp(name - 4, "/x64", 4) == 0;
    return module64 && run.installation->loader && strcmp(run.installation->loader, "wine") == 0;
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
    const char *module = strrchr(run.installation->module, '/');
    module = module ? module + 1 : run.installation->module;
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
    if (!ReadProgram(pid, name, sizeof name, &group) || group != run.wineGroup) return NULL;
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
// group within a bound.
static void WatchModuleStart(void)
{
    run.moduleDue = run.wine > 0 && Lacks64BitLoader() ? NowMs() + MODULE_START_MS : 0;
}

int ModuleStartAwaited(void)
{
    return run.moduleDue != 0;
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
                group == run.wineGroup && IsModuleName(name);
    closedir(processes);
    return found;
}

// Whether the watched start has failed: no module by its bound.
int ModuleStartFailed(void)
{
    if (!run.moduleDue || HasFailed()) return 0;
    if (ModuleRuns()) run.moduleDue = 0;
    if (!run.moduleDue || NowMs() < run.moduleDue) return 0;
    run.moduleDue = 0;
    char what[64];
    snprintf(what, sizeof what, "VOLANT.SCR did not start under Wine within %d s", MODULE_START_MS / 1000);
    FailForLoader(what);
    return 1;
}

// Reaps ended children, also the Wine programs that came to the wrapper; the saver has failed when
// the nested server, the module or its desktop, or the Wine program it started ended without being
// asked. Of several that ended together, the first in that order is said: it is the cause.
int RunEnded(void)
{
    const char *cause = NULL;
    int rank = 0, causeStatus = 0, status;
    for (;;) {
        siginfo_t ended = {0};
        if (waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid <= 0) break;
        pid_t pid = ended.si_pid;
        const char *what = pid == run.xephyr || pid == run.wine ? NULL : SaverProgram(pid);
        int ranked = what ? 2 : 0;
        if (waitpid(pid, &status, 0) != pid) break;
        if (pid == run.xephyr) {
            run.xephyr = -1;
            what = "the nested X server (Xephyr)", ranked = 1;
        } else if (pid == run.wine) {
            run.wine = -1;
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

// Ends the nested server and every Wine program of the run: the group the saver started, and what
// left it and came to the wrapper (the copy's wineserver and its services, a wineboot), so that none
// of them outlives the run, however short it was, nor runs on in a copy that is released and may go.
void StopNested(void)
{
    if (run.xephyrReady >= 0) close(run.xephyrReady);
    run.xephyrReady = -1;
    // The whole group, also what the module started and what outlived the module.
    if (run.wineGroup > 0) kill(-run.wineGroup, SIGKILL);
    run.wineGroup = -1;
    if (run.xephyr > 0) kill(run.xephyr, SIGTERM);
    if (!EndChildren(run.xephyr, STOP_GRACE_MS)) Say("some Wine programs of the saver did not end");
    run.wine = -1;
    if (!AwaitChild(&run.xephyr, STOP_GRACE_MS)) {
        kill(run.xephyr, SIGKILL);
        AwaitChild(&run.xephyr, STOP_GRACE_MS);
        if (run.nestedDisplay >= 0) RemoveServerFiles(run.nestedDisplay);
    }
    run.nestedDisplay = -1;
    run.moduleDue = 0;
    run.copy = NULL;
    ReleaseCopy();
}

// The copy stage: the run holds its copy until StopNested.
static int ClaimRunCopy(void)
{
    run.copy = ClaimCopy(run.installation, run.width, run.height, run.speed);
    return run.copy != NULL;
}

// The stages of a start, each only when no stop has come: nothing is started after a stop.
int StartNested(const struct Installation *installation, const char *outerDisplay, Window stage, int width, int height,
                int speed)
{
    run.installation = installation;
    run.outerDisplay = outerDisplay;
    run.stage = stage;
    run.width = width;
    run.height = height;
    run.speed = speed;
    // The copy is found or made while Xephyr starts.
    int (*const stages[])(void) = {StartXephyr, ClaimRunCopy, AwaitXephyr, StartWine};
    for (size_t i = 0; i < sizeof stages / sizeof stages[0]; ++i) {
        if (!StopSignal() && stages[i]()) continue;
        // A stop is no failure: nothing to say.
        if (!HasFailed() && !StopSignal()) Fail("", "the saver could not start: %s", strerror(errno));
        StopNested();
        return 0;
    }
    WatchModuleStart();
    return 1;
}
