// The signals that stop the wrapper, and the pipe that wakes its waits.

#include "signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "messages.h"

static int signalPipe[2] = {-1, -1};
// Holds the latest stop signal: a second one overwrites the first, and nothing sets it back to 0.
static volatile sig_atomic_t stopSignal;

static void OnSignal(int number)
{
    if (number != SIGCHLD) stopSignal = number;
    // The write may change errno, which the interrupted code may be about to read.
    int saved = errno;
    char byte = (char)number;
    if (write(signalPipe[1], &byte, 1) < 0) {
        // The pipe is full: a wake-up is pending already.
    }
    errno = saved;
}

int WatchSignals(void)
{
    // Made before the handlers are installed, so OnSignal has a descriptor to write to.
    // Non-blocking, so a full pipe cannot hang the handler and an empty one ends the loop in
    // DrainSignals.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        SayErrno("cannot make the signal pipe");
        return 0;
    }
    struct sigaction action = {0};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Children that merely stop or continue raise no SIGCHLD. Without SA_RESTART, a blocking call
    // such as waitpid can fail with EINTR.
    action.sa_flags = SA_NOCLDSTOP;
    int stops[] = {SIGTERM, SIGINT, SIGHUP, SIGCHLD};
    for (size_t i = 0; i < sizeof stops / sizeof stops[0]; ++i)
        if (sigaction(stops[i], &action, NULL) != 0) {
            SayErrno("cannot catch signal %d (%s)", stops[i], strsignal(stops[i]));
            return 0;
        }
    // An ignored signal stays ignored across exec, unlike a caught one.
    signal(SIGPIPE, SIG_IGN);
    return 1;
}

int StopSignal(void)
{
    return stopSignal;
}

int SignalWakeFd(void)
{
    return signalPipe[0];
}

void DrainSignals(void)
{
    char drain[64];
    while (read(signalPipe[0], drain, sizeof drain) > 0) {
    }
}
