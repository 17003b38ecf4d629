// What the wrapper says on stderr, the failure it records for the window, and the trace of a start.

#include "messages.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// Only Fail writes this record and nothing clears it, so a failure lasts for the life of the
// process: a later resize redraws it instead of restarting the saver, and main exits with 1.
static struct {
    int failed;
    char reason[PATH_MAX + 128];
    char fix[PATH_MAX + 128];
} failure;

static struct {
    int on;
    long long startMs;
} trace;

__attribute__((format(printf, 1, 2))) void Say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs(PROGRAM ": ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

// The text is built first so that Say can append the reason to it on one line; the buffer has room
// for two full paths, and anything longer is cut.
__attribute__((format(printf, 1, 2))) void SayErrno(const char *format, ...)
{
    int error = errno;
    char what[PATH_MAX * 2 + 128];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    Say("%s: %s", what, strerror(error));
}

// fix must not be NULL, since its first byte is read.
__attribute__((format(printf, 2, 3))) int Fail(const char *fix, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(failure.reason, sizeof failure.reason, format, args);
    va_end(args);
    snprintf(failure.fix, sizeof failure.fix, "%s", fix);
    failure.failed = 1;
    // Passed as an argument, not as the format, because a path in the text may hold a percent
    // sign.
    Say("%s", failure.reason);
    if (fix[0]) Say("%s", fix);
    return 0;
}

int HasFailed(void)
{
    return failure.failed;
}

const char *FailureReason(void)
{
    // Points into the record itself, so the next Fail changes the text under a kept pointer.
    return failure.reason;
}

const char *FailureFix(void)
{
    return failure.fix;
}

long long NowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 2 s and 345678901 ns give 2345; the LL keeps the product from overflowing where time_t has
    // 32 bits.
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void StartTrace(void)
{
    trace.startMs = NowMs();
    const char *wanted = getenv("VOLANT_XSCREENSAVER_TRACE");
    // A variable that is set but empty leaves the trace off.
    trace.on = wanted && wanted[0];
}

// For the bench: the stages of a start on stderr.
__attribute__((format(printf, 2, 3))) void Trace(const char *stage, const char *format, ...)
{
    if (!trace.on) return;
    char detail[256];
    va_list args;
    va_start(args, format);
    vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    fprintf(stderr, PROGRAM ": trace %lld %s %s\n", NowMs() - trace.startMs, stage, detail);
}
