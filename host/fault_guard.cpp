// The structured exception guard around the run modes, built on the platform's own SEH frame registration.
//
// GCC has no __try/__except, so the guard registers an exception frame itself. Its handler asks
// UnhandledExceptionFilter for the verdict: resume where the fault was raised, pass it on to the
// start-up's own handling, or run the guard's handler, which unwinds the frames above the guard and
// jumps back into RunUnderFaultGuard to switch the screen-saver-running state off.
#include "saver_host.h"

#if defined(__i386__)

namespace {

struct GuardFrame {
    EXCEPTION_REGISTRATION_RECORD registration;  // must come first: the platform sees only this part
    void* resume[5];                             // __builtin_setjmp buffer
};

EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* record, void* establisherFrame,
                                           CONTEXT* context, void*)
{
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;

    EXCEPTION_POINTERS pointers = { record, context };
    switch (UnhandledExceptionFilter(&pointers)) {
    case EXCEPTION_CONTINUE_EXECUTION: return ExceptionContinueExecution;
    case EXCEPTION_CONTINUE_SEARCH:    return ExceptionContinueSearch;
    default:                           break;
    }
    GuardFrame* frame = static_cast<GuardFrame*>(establisherFrame);
    RtlUnwind(establisherFrame, nullptr, record, nullptr);
    __builtin_longjmp(frame->resume, 1);
}

// The head of the thread's exception frame chain lives at fs:[0].
EXCEPTION_REGISTRATION_RECORD* FrameChain()
{
    EXCEPTION_REGISTRATION_RECORD* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetFrameChain(EXCEPTION_REGISTRATION_RECORD* head)
{
    __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

}  // namespace

int RunUnderFaultGuard(GuardedMode mode, LPSTR argument)
{
    GuardFrame frame;
    frame.registration.Next = FrameChain();
    frame.registration.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(GuardHandler);
    SetFrameChain(&frame.registration);

    volatile int result;
    if (__builtin_setjmp(frame.resume) == 0)
        result = mode(argument);
    else
        result = SetSaverRunningFlag(FALSE);

    SetFrameChain(frame.registration.Next);
    return result;
}

#else
#error "the fault guard is written for the i386 exception frame chain"
#endif
