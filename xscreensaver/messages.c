// What the wrapper says on stderr, the failure it records for the window, and the trace of a start.

#include "volant_xscreensaver.h"

__attribute__((format(printf, 1, 2))) void Say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs(PROGRAM ": ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

// Says what failed with the system's reason, read from errno before anything can change it.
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

// Records why the saver cannot run and what the user can do about it, and says both on stderr;
// the window shows them once the wrapper stops trying. Returns 0 for the caller's failure.
__attribute__((format(printf, 2, 3))) int Fail(const char *fix, const char *format, ...)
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

long long NowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// With VOLANT_XSCREENSAVER_TRACE set, the stages of a start go to stderr for the bench.
__attribute__((format(printf, 2, 3))) void Trace(const char *stage, const char *format, ...)
{
    if (!wrapper.trace) return;
    char detail[256];
    va_list args;
    va_start(args, format);
    vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    fprintf(stderr, PROGRAM ": trace %lld %s %s\n", NowMs() - wrapper.startMs, stage, detail);
}
