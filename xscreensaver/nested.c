// The nested X server in the target window, and the Wine desktop and module on it.

#include "volant_xscreensaver.h"

// Writes one Xauthority entry for any address and display with a fresh cookie into a memory file;
// the nested server and the Wine programs read it through /proc, so no cookie lies on disk.
int MakeCookie(void)
{
    unsigned char cookie[16];
    if (getrandom(cookie, sizeof cookie, 0) != (ssize_t)sizeof cookie) return 0;
    static const char name[] = "MIT-MAGIC-COOKIE-1";
    unsigned char entry[2 + 2 + 2 + 2 + sizeof name - 1 + 2 + sizeof cookie];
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
    entry[at++] = sizeof cookie;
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
        execlp("Xephyr", "Xephyr", "-parent", parent, "-displayfd", readyFd, "-screen", screen, "-auth",
               wrapper.cookiePath, "-no-host-grab", "-nolisten", "tcp", "-br", "-noreset", "-s", "0", "-dpms",
               "-nocursor", (char *)NULL);
        _exit(127);
    }
    PutInOwnGroup(pid);
    close(ready[1]);
    wrapper.xephyr = pid;
    wrapper.xephyrReady = ready[0];
    return 1;
}

// Waits for the display number Xephyr writes once it is ready; a stop ends the wait at once.
static int AwaitXephyr(void)
{
    char number[16] = "";
    size_t got = 0;
    long long until = NowMs() + XEPHYR_START_MS;
    while (got < sizeof number - 1 && !memchr(number, '\n', got) && !wrapper.stopSignal) {
        int left = (int)(until - NowMs());
        struct pollfd waits[2] = {{wrapper.xephyrReady, POLLIN, 0}, {wrapper.signalPipe[0], POLLIN, 0}};
        if (left <= 0) break;
        int ready = poll(waits, 2, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        // A child that ends meanwhile (SIGCHLD) wakes the wait, not the start; the main loop reaps it.
        if (waits[1].revents & POLLIN) DrainSignals();
        if (!(waits[0].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = read(wrapper.xephyrReady, number + got, sizeof number - 1 - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(wrapper.xephyrReady);
    wrapper.xephyrReady = -1;
    if (wrapper.stopSignal) return 0;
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
    // By its name: the loader's start.exe then starts it, and the module, in the group. (By its path
    // it would run in the loader's process itself, a start.exe sooner, but Wine would start the module
    // in a session of its own, out of the group.)
    char *moduleArgv[] = {loader, "explorer", desktop, module, "/s", NULL};
    wrapper.wine = StartInCopy(display, position, moduleArgv);
    if (wrapper.wine < 0) return Fail("", "cannot start Wine: %s", strerror(errno));
    wrapper.wineGroup = wrapper.wine;
    Trace("wine-started", "%d", (int)wrapper.wine);
    return 1;
}

// Ends the nested server and every Wine program of the run: the group the saver started, and what
// left it and came to the wrapper (the copy's wineserver and its services, a wineboot), so that none
// of them outlives the run, however short it was, nor runs on in a copy that is released and may go.
void StopNested(void)
{
    if (wrapper.xephyrReady >= 0) close(wrapper.xephyrReady);
    wrapper.xephyrReady = -1;
    // The whole group, also what the module started and what outlived the module.
    if (wrapper.wineGroup > 0) kill(-wrapper.wineGroup, SIGKILL);
    wrapper.wineGroup = -1;
    if (wrapper.xephyr > 0) kill(wrapper.xephyr, SIGTERM);
    if (!EndChildren(wrapper.xephyr, STOP_GRACE_MS)) Say("some Wine programs of the saver did not end");
    wrapper.wine = -1;
    if (!AwaitChild(&wrapper.xephyr, STOP_GRACE_MS)) {
        kill(wrapper.xephyr, SIGKILL);
        AwaitChild(&wrapper.xephyr, STOP_GRACE_MS);
        if (wrapper.nestedDisplay >= 0) RemoveServerFiles(wrapper.nestedDisplay);
    }
    wrapper.nestedDisplay = -1;
    ReleaseCopy();
}

// The stages of a start, each only when no stop has come: nothing is started after a stop.
int StartNested(void)
{
    XResizeWindow(wrapper.display, wrapper.stage, wrapper.width, wrapper.height);
    // The copy is found or made while Xephyr starts.
    int (*const stages[])(void) = {StartXephyr, ClaimCopy, AwaitXephyr, StartWine};
    for (size_t i = 0; i < sizeof stages / sizeof stages[0]; ++i) {
        if (!wrapper.stopSignal && stages[i]()) continue;
        // A stop is no failure: nothing to say.
        if (!wrapper.failed && !wrapper.stopSignal) Fail("", "the saver could not start: %s", strerror(errno));
        StopNested();
        return 0;
    }
    RaiseShield();
    // After the start, not before it: removing old copies must not delay the first letter.
    PruneCopies(wrapper.prefix, wrapper.copies);
    return 1;
}
