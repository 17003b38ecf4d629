// The structured exception guard around the run modes, built on the platform's own SEH frame registration.
//
// GCC has no __try/__except, so the guard registers an exception handler itself. The handler asks
// UnhandledExceptionFilter for the verdict: resume where the fault was raised, pass it on to the
// start-up's own handling, or run the guard's handler, which unwinds the frames above the guard and
// jumps back into RunUnderFaultGuard to switch the screen-saver-running state off.
#include "saver_host.h"

namespace {

// True when the guard's handler is to run; otherwise *answer says how the fault goes on. Unwinding
// passes are not faults to decide.
BOOL VerdictIsHandle(EXCEPTION_RECORD* record, CONTEXT* context, EXCEPTION_DISPOSITION* answer)
{
    *answer = ExceptionContinueSearch;
    if (record->ExceptionFlags & EXCEPTION_UNWIND)
        return FALSE;
    EXCEPTION_POINTERS pointers = { record, context };
    switch (UnhandledExceptionFilter(&pointers)) {
    case EXCEPTION_CONTINUE_EXECUTION:
        *answer = ExceptionContinueExecution;
        return FALSE;
    case EXCEPTION_CONTINUE_SEARCH:
        return FALSE;
    default:
        return TRUE;
    }
}

}  // namespace

#if defined(__i386__)

namespace {

struct GuardFrame {
    EXCEPTION_REGISTRATION_RECORD registration;  // must come first: the platform sees only this part
    void* resume[5];                             // __builtin_setjmp buffer
};

EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context, void*)
{
    EXCEPTION_DISPOSITION answer;
    if (!VerdictIsHandle(record, context, &answer))
        return answer;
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
        // After a fault the exit code is SystemParametersInfoA's result on purpose: nonzero when the
        // running state could be switched off, 0 when even that failed.
        result = SetSaverRunningFlag(FALSE);

    SetFrameChain(frame.registration.Next);
    return result;
}

#elif defined(__x86_64__)

// On x86-64 the frames are described by tables: RunUnderFaultGuard names GuardHandler as its
// exception handler with an .seh_handler directive, and the handler unwinds to GuardLanding, which
// resumes at the __builtin_setjmp point of the active guard.
extern "C" EXCEPTION_DISPOSITION GuardHandler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
                                              void* dispatcherContext);
extern "C" void GuardLanding(void);

// RtlUnwindEx hands its return value to GuardLanding in rax: the resume buffer, whose first three
// words are the frame pointer, the resume address and the stack pointer.
__asm__(".text\n"
        ".globl GuardLanding\n"
        "GuardLanding:\n"
        "    movq (%rax), %rbp\n"
        "    movq 16(%rax), %rsp\n"
        "    jmpq *8(%rax)\n");

namespace {
void* activeResume[5];
}

extern "C" EXCEPTION_DISPOSITION GuardHandler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context, void*)
{
    EXCEPTION_DISPOSITION answer;
    if (!VerdictIsHandle(record, context, &answer))
        return answer;
    CONTEXT unwindContext;
    RtlUnwindEx(establisherFrame, reinterpret_cast<void*>(GuardLanding), record, activeResume, &unwindContext, nullptr);
    return ExceptionContinueSearch;  // not reached
}

int RunUnderFaultGuard(GuardedMode mode, LPSTR argument)
{
    __asm__ volatile(".seh_handler GuardHandler, @except");
    volatile int result;
    if (__builtin_setjmp(activeResume) == 0)
        result = mode(argument);
    else
        // The exit code after a fault is SystemParametersInfoA's result, as on i386.
        result = SetSaverRunningFlag(FALSE);
    return result;
}

#else
#error "the fault guard is written for the i386 and x86-64 exception frames"
#endif
