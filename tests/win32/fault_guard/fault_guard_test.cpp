// The fault guard: a fault inside a mode reaches UnhandledExceptionFilter, and its verdict decides.
#include "harness.h"
#include "host/saver_host.h"

static LONG verdict;
static int filterCalls;
static DWORD seenCode;

static LONG WINAPI TopLevelFilter(EXCEPTION_POINTERS* pointers)
{
    ++filterCalls;
    seenCode = pointers->ExceptionRecord->ExceptionCode;
    return verdict;
}

static BOOL ScreenSaverRunning()
{
    BOOL running = FALSE;
    SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    return running;
}

static int FaultAfterSwitchingOn(LPSTR)
{
    SetSaverRunningFlag(TRUE);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 42;
}

static int RaiseContinuable(LPSTR)
{
    RaiseException(0xE0001234u, 0, 0, nullptr);
    return 42;
}

static int Succeed(LPSTR argument)
{
    return argument[0] == 'x' ? 7 : 8;
}

TEST_CASE(no_fault_returns_the_mode_result)
{
    char x[] = "x";
    CHECK_EQ(RunUnderFaultGuard(Succeed, x), 7);
    // The guard's frame is gone again: a later fault is not caught by a stale record.
    char y[] = "y";
    CHECK_EQ(RunUnderFaultGuard(Succeed, y), 8);
}

TEST_CASE(handled_fault_switches_the_running_state_off_and_returns_its_result)
{
    verdict = EXCEPTION_EXECUTE_HANDLER;
    SetUnhandledExceptionFilter(TopLevelFilter);
    int result = RunUnderFaultGuard(FaultAfterSwitchingOn, nullptr);
    CHECK_EQ(filterCalls, 1);
    CHECK_EQ(seenCode, EXCEPTION_ACCESS_VIOLATION);
    CHECK_EQ(result, TRUE);  // SystemParametersInfoA succeeded
    CHECK(!ScreenSaverRunning(), "the screen-saver-running state is still on");
    // The thread goes on normally after the guard.
    char x[] = "x";
    CHECK_EQ(RunUnderFaultGuard(Succeed, x), 7);
}

TEST_CASE(resume_verdict_continues_where_the_fault_was_raised)
{
    verdict = EXCEPTION_CONTINUE_EXECUTION;
    SetUnhandledExceptionFilter(TopLevelFilter);
    CHECK_EQ(RunUnderFaultGuard(RaiseContinuable, nullptr), 42);
    CHECK_EQ(filterCalls, 1);
    CHECK_EQ(seenCode, 0xE0001234u);
}
