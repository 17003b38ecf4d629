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

#include <errno.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "children.h"
#include "installation.h"
#include "listing.h"
#include "messages.h"
#include "nested.h"
#include "prefix.h"
#include "signals.h"
#include "window.h"
#include "wrapper_options.h"

// The parts of the run that main hands to each step.
static struct Installation installation;
static int speed;

static int Usage(void)
{
    fputs("usage: " PROGRAM
          " [-window-id ID | -root] [-speed 1..10] [-display NAME]\n"
          "       " PROGRAM
          " --setup [--no-xscreensaver-list]\n"
          "Runs VOLANT.SCR in the window XScreensaver hands it ($XSCREENSAVER_WINDOW, -window-id or the\n"
          "root window); without one, in a window of its own. --setup makes or mends its Wine prefix first,\n"
          "and lists VOLANT.SCR among the display modes of ~/.xscreensaver unless told not to.\n",
          stderr);
    return 2;
}

// A start in the stage at the target's size; old copies are pruned after it, not before: removing
// them must not delay the first letter.
static void StartSaver(void)
{
    int width, height;
    TargetSize(&width, &height);
    FitStage();
    if (!StartNested(&installation, OuterDisplayName(), StageWindow(), width, height, speed)) return;
    RaiseShield();
    PruneCopies(installation.prefix, installation.copies);
}

// Runs until told to end. A saver that cannot run, or stops, leaves its reason in the window: the
// wrapper stays, so that the locker shows that instead of a crash.
static void RunSaver(void)
{
    if (HasFailed()) ShowFailure();
    for (;;) {
        struct pollfd waits[2] = {
            {DisplayFd(), POLLIN, 0},
            {SignalWakeFd(), POLLIN, 0},
        };
        for (enum WindowChange change; (change = TakeWindowEvent()) != WINDOW_IDLE;) {
            if (change == WINDOW_GONE) return;
            if (change != WINDOW_RESIZED) continue;
            if (HasFailed()) {
                ShowFailure();
            } else {
                StopNested();
                StartSaver();
                if (HasFailed()) ShowFailure();
            }
        }
        if (StopSignal()) return;
        // While the module's start is awaited, a look twice a second.
        if (poll(waits, 2, ModuleStartAwaited() ? 500 : -1) < 0 && errno != EINTR) {
            Fail("", "cannot wait for events: %s", strerror(errno));
            return;
        }
        if (waits[1].revents & POLLIN) DrainSignals();
        if (StopSignal()) return;
        // Also the children that ended while a start waited.
        if (!HasFailed() && (RunEnded() || ModuleStartFailed())) {
            StopNested();
            ShowFailure();
        }
    }
}

int main(int argc, char **argv)
{
    StartTrace();
    struct Options options;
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
    speed = options.speed;
    // The module and the hints are found from this program's own path.
    ssize_t n = readlink("/proc/self/exe", installation.self, sizeof installation.self - 1);
    if (n <= 0 || (size_t)n >= sizeof installation.self - 1) {
        if (n > 0) errno = ENAMETOOLONG;
        SayErrno("cannot read this program's own path from /proc/self/exe");
        return 1;
    }
    installation.self[n] = '\0';
    if (!MakeCookie()) {
        Say("cannot make the nested server's cookie");
        return 1;
    }

    // The failure text, paths among it, is drawn in the user's locale. The plain C locale knows
    // nothing beyond ASCII, and paths are UTF-8 today: there the text is taken for UTF-8.
    setlocale(LC_ALL, "");
    if (strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) setlocale(LC_CTYPE, "C.UTF-8");
    if (!XSupportsLocale()) setlocale(LC_ALL, "C");
    if (!OpenTarget(&options)) return 1;
    if (CheckInstallation(&installation) && !StopSignal()) StartSaver();
    RunSaver();
    StopNested();
    CloseTarget();
    return HasFailed() ? 1 : 0;
}
