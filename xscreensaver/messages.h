// What the wrapper says on stderr, the failure that keeps the saver from running (recorded here,
// drawn by window.c), and the trace of a start. Called by every part.
#pragma once

#define PROGRAM "volant-xscreensaver"

// A line on stderr, after the program's name.
__attribute__((format(printf, 1, 2))) void Say(const char *format, ...);
// Says what failed with the system's reason, read from errno before anything can change it.
__attribute__((format(printf, 1, 2))) void SayErrno(const char *format, ...);

// Records why the saver cannot run and what the user can do about it (fix: "" for nothing), and
// says both on stderr. Returns 0, the caller's failure. A later failure replaces the record.
__attribute__((format(printf, 2, 3))) int Fail(const char *fix, const char *format, ...);
// Whether a failure is recorded, and its two texts (empty until then).
int HasFailed(void);
const char *FailureReason(void);
const char *FailureFix(void);

// Milliseconds of a clock that only goes forward.
long long NowMs(void);
// From now on, with VOLANT_XSCREENSAVER_TRACE set, Trace writes each stage of a start, timed from here.
void StartTrace(void);
__attribute__((format(printf, 2, 3))) void Trace(const char *stage, const char *format, ...);
