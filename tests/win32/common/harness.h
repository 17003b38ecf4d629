// A small test harness for Win32 test programs run under Wine, after the manner of Wine's own ok() tests.
//
// Each TEST_CASE runs in a fresh process of the same program (the host's state is process-wide and a
// window class or saver window exists once per process): without arguments the program starts itself
// once per case with "--case NAME", bounded in time, and prints one line per case and a closing
// "N passed, N failed". "--case NAME" runs one case in this process; "--list" prints the case names.
#pragma once
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace harness {

typedef void (*CaseFunction)();

struct Case {
    const char* name;
    CaseFunction run;
    Case* next;
};

Case*& FirstCase();
int& FailureCount();

struct Registration {
    Registration(const char* name, CaseFunction run);
};

// Records a failed check with its place and a printf-style explanation.
void Fail(const char* file, int line, const char* condition, const char* format, ...);

// The program's own folder, with a trailing backslash.
const char* ProgramFolder();
// The program's folder joined with a file name.
void InProgramFolder(char* path, size_t capacity, const char* fileName);

// Dispatches the thread's messages until the time is up or the predicate holds (when one is given).
bool PumpMessagesFor(DWORD milliseconds, bool (*until)() = nullptr);

// Replaces the address of an imported routine in this program's import table; returns the old one.
// Calls that the program makes to it then reach the replacement.
void* HookImport(const char* dllName, const char* routineName, void* replacement);

template <typename T> struct Same {
    typedef T type;
};

// HookImport for a routine of known type: `original` receives the address the program called before.
template <typename Routine>
void HookRoutine(Routine& original, const char* dllName, const char* routineName,
                 typename Same<Routine>::type replacement)
{
    original = reinterpret_cast<Routine>(HookImport(dllName, routineName, reinterpret_cast<void*>(replacement)));
}

// Runs this program with the given arguments and returns its exit code (or 0xFFFFFFFF when it could
// not be started or had to be stopped at the time limit).
DWORD RunSelf(const char* arguments, DWORD timeoutMs);

int Main(int argc, char** argv);

}  // namespace harness

#define TEST_CASE(name)                                            \
    static void name();                                            \
    static harness::Registration name##_registration(#name, name); \
    static void name()

#define CHECK(condition, ...)                                           \
    do {                                                                \
        if (!(condition))                                               \
            harness::Fail(__FILE__, __LINE__, #condition, __VA_ARGS__); \
    } while (0)

// Compares two integer values and prints both on a mismatch.
#define CHECK_EQ(actual, expected)                                                                                   \
    do {                                                                                                             \
        long long actual_ = (long long)(actual);                                                                     \
        long long expected_ = (long long)(expected);                                                                 \
        if (actual_ != expected_)                                                                                    \
            harness::Fail(__FILE__, __LINE__, #actual " == " #expected, "got %lld (0x%llx), expected %lld (0x%llx)", \
                          actual_, actual_, expected_, expected_);                                                   \
    } while (0)

#define CHECK_STR(actual, expected)                                                                             \
    do {                                                                                                        \
        const char* actual_ = (actual);                                                                         \
        const char* expected_ = (expected);                                                                     \
        if (strcmp(actual_, expected_) != 0)                                                                    \
            harness::Fail(__FILE__, __LINE__, #actual " == " #expected, "got \"%s\", expected \"%s\"", actual_, \
                          expected_);                                                                           \
    } while (0)
