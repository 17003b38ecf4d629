// The harness's case registry, checks, process-per-case runner and small Win32 helpers.
#include "harness.h"

#include "import_hook.h"

namespace harness {

// Keeps the list of test cases and runs each in a process of its own. Static Registration objects
// append to the list before main starts; Main then walks it and, through RunSelf, starts the same
// program with "--case NAME", where RunOneCase calls the case and turns the failure count into the
// exit code. The head of the list and the count are static variables inside functions, so they are
// ready whichever source file registers first. The parent learns a result only from the exit code:
// 0 is a pass, anything else, a crash or timeout included, a failure.
Case*& FirstCase()
{
    static Case* first = nullptr;
    return first;
}

// Counts for this process only; as each case has its own process, no case sees another's failures.
int& FailureCount()
{
    static int failures = 0;
    return failures;
}

Registration::Registration(const char* name, CaseFunction run)
{
    // Kept in the order of the source: append at the end.
    static Case cases[256];
    // The entries live in static storage, so registering allocates nothing and the list's pointers
    // stay valid for the life of the process.
    static int used = 0;
    if (used == 256) {
        fprintf(stderr, "harness: too many cases in one program\n");
        ExitProcess(3);
    }
    Case* entry = &cases[used++];
    entry->name = name;
    entry->run = run;
    entry->next = nullptr;
    // Follows the address of each link rather than the entry, so an empty list needs no special
    // case: the head itself is then the link to fill.
    Case** link = &FirstCase();
    while (*link)
        link = &(*link)->next;
    *link = entry;
}

void Fail(const char* file, int line, const char* condition, const char* format, ...)
{
    // Only counts and prints; the case runs on after a failed check, so one run can report
    // several.
    ++FailureCount();
    const char* base = strrchr(file, '/');
    fprintf(stdout, "  %s:%d: check failed: %s: ", base ? base + 1 : file, line, condition);
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fputc('\n', stdout);
    fflush(stdout);
}

const char* ProgramFolder()
{
    static char folder[MAX_PATH];
    if (folder[0] == '\0') {
        DWORD length = GetModuleFileNameA(nullptr, folder, MAX_PATH);
        // Cuts the file name off but keeps the backslash: "C:\t\a.exe" has 10 characters and is
        // cut to 5, "C:\t\". The result is kept for later calls.
        while (length > 0 && folder[length - 1] != '\\')
            --length;
        folder[length] = '\0';
    }
    return folder;
}

void InProgramFolder(char* path, size_t capacity, const char* fileName)
{
    snprintf(path, capacity, "%s%s", ProgramFolder(), fileName);
}

bool PumpMessagesFor(DWORD milliseconds, bool (*until)())
{
    DWORD start = GetTickCount();
    for (;;) {
        if (until && until())
            return true;
        DWORD elapsed = GetTickCount() - start;
        // Time running out is success for a plain wait but failure when a predicate was given and
        // never held.
        if (elapsed >= milliseconds)
            return until == nullptr;
        // Waits in slices of at most 20 ms, so a predicate that changes without any message is
        // still asked regularly; with 5 ms left it waits only those 5.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed < 20 ? milliseconds - elapsed : 20,
                                  QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            // Returns at once after reposting, because another turn of this loop would fetch the
            // same quit message again.
            if (message.message == WM_QUIT) {
                // Left for the code under test to find.
                PostQuitMessage(static_cast<int>(message.wParam));
                return until ? until() : true;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

void* HookImport(const char* dllName, const char* routineName, void* replacement)
{
    void* original = ReplaceImport(dllName, routineName, replacement);
    // A missing import ends the process with code 4, so callers never receive null and no case
    // runs on with the real routine by mistake.
    if (original != nullptr)
        return original;
    fprintf(stdout, "harness: %s!%s is not imported by this program\n", dllName, routineName);
    ExitProcess(4);
}

DWORD RunSelf(const char* arguments, DWORD timeoutMs)
{
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    char commandLine[MAX_PATH + 512];
    snprintf(commandLine, sizeof commandLine, "\"%s\" %s", program, arguments);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0xFFFFFFFFu;
    // Preset to the failure value, which stands if the exit code is never read, as after a
    // timeout.
    DWORD code = 0xFFFFFFFFu;
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 0xFFFFFFFFu);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

static int RunOneCase(const char* name)
{
    for (Case* c = FirstCase(); c; c = c->next) {
        if (strcmp(c->name, name) == 0) {
            c->run();
            fflush(stdout);
            return FailureCount() == 0 ? 0 : 1;
        }
    }
    fprintf(stdout, "harness: no case named %s\n", name);
    return 2;
}

int Main(int argc, char** argv)
{
    // Unbuffered output survives a crash of the case and keeps a child's lines ahead of the
    // parent's verdict on it.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 3 && strcmp(argv[1], "--case") == 0)
        return RunOneCase(argv[2]);
    if (argc == 2 && strcmp(argv[1], "--list") == 0) {
        for (Case* c = FirstCase(); c; c = c->next)
            printf("%s\n", c->name);
        return 0;
    }
    const char* only = argc == 2 ? argv[1] : nullptr;
    int passed = 0, failed = 0;
    for (Case* c = FirstCase(); c; c = c->next) {
        if (only && strcmp(only, c->name) != 0)
            continue;
        char arguments[300];
        snprintf(arguments, sizeof arguments, "--case %s", c->name);
        DWORD code = RunSelf(arguments, 120000);
        if (code == 0) {
            ++passed;
            printf("ok     %s\n", c->name);
        } else {
            ++failed;
            printf("FAILED %s (exit code 0x%lx)\n", c->name, code);
        }
    }
    printf("%d passed, %d failed\n", passed, failed);
    // At least one pass is required, so a name that matches no case gives exit code 1 instead of
    // an empty success.
    return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace harness

int main(int argc, char** argv)
{
    return harness::Main(argc, argv);
}
