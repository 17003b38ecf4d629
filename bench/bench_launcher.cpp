// Starts one run of a saver program for scripts/bench and measures it; prints one "result" line.
//
// bench_launcher.exe [options] PROGRAM [ARGUMENT...]
//   --speed TEXT        stores TEXT as "Redraw Speed" in control.ini before the start
//   --settle-ms N       after the window is shown, waits N ms before the measured span (1000)
//   --settle-letters N  and until N letters are painted (counted builds only)
//   --span-ms N         the measured span, in ms (20000)
//   --span-letters N    instead: the span lasts until N more letters are painted (counted builds)
//   --also PID          a Unix process whose CPU time over the span is added to "also_cpu_ms"
//                       (the wineserver, the X server); may be given more than once
//
// The run: the program is started with CreateProcessA, and the start latency runs from that call
// until a visible top-level window of the new process exists (polled every millisecond). CPU time
// is the process's on-CPU time from /proc (the sum of its threads' schedstat run times, in ns),
// read through the Z: drive at both ends of the span; without /proc, GetProcessTimes is used.
// After the span, the peak working set comes from GetProcessMemoryInfo. Then a low-level keyboard
// hook is set, "ready" is printed, and the run waits for the key that the script sends: the
// hook stamps the key's arrival, and the run ends when the process has ended. Counted builds log
// one time stamp per letter (letter_log.h); for them "letters" is the number painted in the span
// and "letter_span_ms" the time between the last letter before the span and the last in it.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "letter_log.h"
#include "tests/win32/common/window_search.h"

static const DWORD WindowWaitMs = 30000;
static const DWORD LetterWaitMs = 60000;
static const DWORD ExitWaitMs = 15000;
static const int MaxAlso = 4;

struct Options {
    const char* speed;
    DWORD settleMs;
    LONG settleLetters;
    DWORD spanMs;
    LONG spanLetters;
    unsigned alsoPids[MaxAlso];
    int alsoCount;
    const char* program;
    char arguments[1024];
};

static LARGE_INTEGER counterFrequency;
static LONGLONG keyStamp;

static LONGLONG Now(void)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

static double Milliseconds(LONGLONG from, LONGLONG to)
{
    return static_cast<double>(to - from) * 1000.0 / static_cast<double>(counterFrequency.QuadPart);
}

// Wall-clock time in ns since 1970, the clock that the script's "date +%s%N" reads.
static long long RealTimeNs(void)
{
    typedef void(WINAPI * PreciseTimeProc)(FILETIME*);
    static PreciseTimeProc preciseTime = reinterpret_cast<PreciseTimeProc>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime"));
    FILETIME now;
    if (preciseTime != nullptr)
        preciseTime(&now);
    else
        GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    return static_cast<long long>(ticks.QuadPart - 116444736000000000ull) * 100;
}

static bool ParseOptions(int argc, char** argv, Options* options)
{
    memset(options, 0, sizeof *options);
    options->settleMs = 1000;
    options->spanMs = 20000;
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (strcmp(argv[i - 1], "--speed") == 0)
            options->speed = value;
        else if (strcmp(argv[i - 1], "--settle-ms") == 0)
            options->settleMs = strtoul(value, nullptr, 10);
        else if (strcmp(argv[i - 1], "--settle-letters") == 0)
            options->settleLetters = strtol(value, nullptr, 10);
        else if (strcmp(argv[i - 1], "--span-ms") == 0)
            options->spanMs = strtoul(value, nullptr, 10);
        else if (strcmp(argv[i - 1], "--span-letters") == 0)
            options->spanLetters = strtol(value, nullptr, 10);
        else if (strcmp(argv[i - 1], "--also") == 0 && options->alsoCount < MaxAlso)
            options->alsoPids[options->alsoCount++] = strtoul(value, nullptr, 10);
        else
            return false;
    }
    if (i >= argc)
        return false;
    options->program = argv[i++];
    for (; i < argc; ++i) {
        strncat(options->arguments, " ", sizeof options->arguments - strlen(options->arguments) - 1);
        strncat(options->arguments, argv[i], sizeof options->arguments - strlen(options->arguments) - 1);
    }
    return true;
}

// --- The process's CPU time and identity on the Unix side, through the Z: drive. ---

// Reads a small file whole; returns the bytes read (0 when it cannot be read).
static DWORD ReadSmallFile(const char* path, char* buffer, DWORD capacity)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD total = 0, got = 0;
    while (total + 1 < capacity && ReadFile(file, buffer + total, capacity - 1 - total, &got, nullptr) && got > 0)
        total += got;
    CloseHandle(file);
    buffer[total] = '\0';
    return total;
}

// True when the Unix process runs in this launcher's Wine prefix (other sessions may run a program
// of the same name at the same time).
static bool InOurPrefix(const char* pid)
{
    const char* prefix = getenv("WINEPREFIX");
    if (prefix == nullptr)
        return true;
    char path[MAX_PATH];
    snprintf(path, sizeof path, "Z:\\proc\\%s\\environ", pid);
    static char environment[65536];
    DWORD length = ReadSmallFile(path, environment, sizeof environment);
    char wanted[MAX_PATH + 16];
    int wantedLength = snprintf(wanted, sizeof wanted, "WINEPREFIX=%s", prefix);
    // The entries are separated by NUL characters.
    for (DWORD at = 0; at < length; at += strlen(environment + at) + 1) {
        if (strncmp(environment + at, wanted, wantedLength + 1) == 0)
            return true;
    }
    return false;
}

// The Unix process whose command line begins with the program's path (Wine shows a process's own
// command line there); 0 when there is no /proc or no such process.
static unsigned FindUnixProcess(const char* program)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA("Z:\\proc\\*", &entry);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    unsigned found = 0;
    size_t length = strlen(program);
    do {
        if (entry.cFileName[0] < '1' || entry.cFileName[0] > '9')
            continue;
        char path[MAX_PATH];
        snprintf(path, sizeof path, "Z:\\proc\\%s\\cmdline", entry.cFileName);
        char line[MAX_PATH + 64];
        if (ReadSmallFile(path, line, sizeof line) == 0)
            continue;
        const char* start = line[0] == '"' ? line + 1 : line;
        if (strncmp(start, program, length) == 0 && InOurPrefix(entry.cFileName)) {
            found = strtoul(entry.cFileName, nullptr, 10);
            break;
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return found;
}

// Nanoseconds on a CPU: the sum of the run times of the process's live threads; -1 when unreadable.
static long long UnixCpuNs(unsigned pid)
{
    char pattern[64];
    snprintf(pattern, sizeof pattern, "Z:\\proc\\%u\\task\\*", pid);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE)
        return -1;
    long long total = 0;
    int threads = 0;
    do {
        if (entry.cFileName[0] < '1' || entry.cFileName[0] > '9')
            continue;
        char path[MAX_PATH];
        snprintf(path, sizeof path, "Z:\\proc\\%u\\task\\%s\\schedstat", pid, entry.cFileName);
        char text[128];
        if (ReadSmallFile(path, text, sizeof text) == 0)
            continue;
        total += strtoll(text, nullptr, 10);
        ++threads;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return threads > 0 ? total : -1;
}

static long long ProcessTimesNs(HANDLE process)
{
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user))
        return -1;
    ULARGE_INTEGER k, u;
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return static_cast<long long>(k.QuadPart + u.QuadPart) * 100;
}

struct Sample {
    LONGLONG stamp;
    long long cpuNs;
    long long alsoNs;
    LONG letters;
};

static Sample TakeSample(HANDLE process, unsigned unixPid, const Options& options, const LetterLog* log)
{
    Sample sample;
    sample.letters = log->count;
    sample.stamp = Now();
    sample.cpuNs = unixPid != 0 ? UnixCpuNs(unixPid) : ProcessTimesNs(process);
    sample.alsoNs = 0;
    for (int i = 0; i < options.alsoCount; ++i) {
        long long ns = UnixCpuNs(options.alsoPids[i]);
        if (ns > 0)
            sample.alsoNs += ns;
    }
    return sample;
}

// --- Waiting for the window, the letters and the end. ---

// The process's first visible top-level window, polled every millisecond; null when the process
// ended or no window came within the limit.
static HWND WaitForShownWindow(const PROCESS_INFORMATION& process)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND found = FindShownWindow(process.dwProcessId, nullptr, nullptr);
        if (found != nullptr)
            return found;
        if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0 || GetTickCount() - start > WindowWaitMs)
            return nullptr;
    }
}

static bool WaitForLetters(const LetterLog* log, LONG letters, HANDLE process)
{
    DWORD start = GetTickCount();
    while (log->count < letters) {
        if (WaitForSingleObject(process, 2) == WAIT_OBJECT_0 || GetTickCount() - start > LetterWaitMs)
            return false;
    }
    return true;
}

static void WaitUntil(LONGLONG stamp)
{
    for (;;) {
        double left = Milliseconds(Now(), stamp);
        if (left <= 0)
            return;
        Sleep(left > 2 ? static_cast<DWORD>(left - 1) : 0);
    }
}

static LRESULT CALLBACK StampKey(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && keyStamp == 0 && (wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN))
        keyStamp = Now();
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

struct ExitTimes {
    LONGLONG windowGone;
    LONGLONG ended;
    long long endedRealTimeNs;
    bool timedOut;
};

// Pumps the hook's messages while waiting for the window to go and the process to end.
static ExitTimes WaitForExit(HANDLE process, HWND window)
{
    ExitTimes times = { 0, 0, 0, false };
    DWORD start = GetTickCount();
    for (;;) {
        DWORD wait = MsgWaitForMultipleObjects(1, &process, FALSE, 1, QS_ALLINPUT);
        LONGLONG now = Now();
        if (times.windowGone == 0 && !IsWindow(window))
            times.windowGone = now;
        if (wait == WAIT_OBJECT_0) {
            times.ended = now;
            times.endedRealTimeNs = RealTimeNs();
            return times;
        }
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        if (GetTickCount() - start > ExitWaitMs) {
            times.timedOut = true;
            TerminateProcess(process, 0xFFFFFFFFu);
            WaitForSingleObject(process, 5000);
            return times;
        }
    }
}

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        fprintf(stderr, "usage: bench_launcher [--speed TEXT] [--settle-ms N] [--settle-letters N] "
                        "[--span-ms N | --span-letters N] [--also PID]... PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    QueryPerformanceFrequency(&counterFrequency);

    if (options.speed != nullptr)
        WritePrivateProfileStringA("Screen Saver.Glyph", "Redraw Speed", options.speed, "control.ini");

    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LetterLog),
                                        LETTER_LOG_NAME);
    LetterLog* log = mapping != nullptr
                         ? static_cast<LetterLog*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LetterLog)))
                         : nullptr;
    if (log == nullptr) {
        fprintf(stderr, "bench_launcher: no letter log (error %lu)\n", GetLastError());
        return 3;
    }
    log->count = 0;

    char commandLine[MAX_PATH + 1100];
    snprintf(commandLine, sizeof commandLine, "\"%s\"%s", options.program, options.arguments);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    LONGLONG started = Now();
    if (!CreateProcessA(options.program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        fprintf(stderr, "bench_launcher: cannot start %s (error %lu)\n", options.program, GetLastError());
        return 4;
    }
    HWND window = WaitForShownWindow(process);
    LONGLONG shown = Now();
    if (window == nullptr) {
        fprintf(stderr, "bench_launcher: %s showed no window\n", options.program);
        TerminateProcess(process.hProcess, 0xFFFFFFFFu);
        return 5;
    }

    unsigned unixPid = FindUnixProcess(options.program);
    long long startupCpuNs = unixPid != 0 ? UnixCpuNs(unixPid) : ProcessTimesNs(process.hProcess);
    WaitUntil(shown + options.settleMs * counterFrequency.QuadPart / 1000);
    bool lettersCame = options.settleLetters <= 0 || WaitForLetters(log, options.settleLetters, process.hProcess);

    Sample first = TakeSample(process.hProcess, unixPid, options, log);
    if (options.spanLetters > 0)
        lettersCame = lettersCame && WaitForLetters(log, first.letters + options.spanLetters, process.hProcess);
    else
        WaitUntil(first.stamp + options.spanMs * counterFrequency.QuadPart / 1000);
    Sample last = TakeSample(process.hProcess, unixPid, options, log);

    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory);

    double letterSpanMs = 0;
    if (first.letters >= 1 && last.letters > first.letters && last.letters <= LetterLogCapacity)
        letterSpanMs = Milliseconds(log->stamps[first.letters - 1], log->stamps[last.letters - 1]);

    HHOOK hook = SetWindowsHookExA(WH_KEYBOARD_LL, StampKey, GetModuleHandleA(nullptr), 0);
    printf("ready\n");
    ExitTimes exit = WaitForExit(process.hProcess, window);
    if (hook != nullptr)
        UnhookWindowsHookEx(hook);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);

    printf("result start_ms=%.3f startup_cpu_ms=%.3f span_ms=%.3f cpu_ms=%.3f also_cpu_ms=%.3f letters=%ld "
           "letter_span_ms=%.3f peak_rss_kb=%lu key_to_gone_ms=%.3f key_to_end_ms=%.3f end_realtime_ns=%lld "
           "cpu_source=%s letters_came=%d exit=%s exit_code=%ld\n",
           Milliseconds(started, shown), startupCpuNs / 1e6, Milliseconds(first.stamp, last.stamp),
           (last.cpuNs - first.cpuNs) / 1e6, (last.alsoNs - first.alsoNs) / 1e6,
           static_cast<long>(last.letters - first.letters), letterSpanMs,
           static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024),
           keyStamp != 0 && exit.windowGone != 0 ? Milliseconds(keyStamp, exit.windowGone) : -1.0,
           keyStamp != 0 && exit.ended != 0 ? Milliseconds(keyStamp, exit.ended) : -1.0, exit.endedRealTimeNs,
           first.cpuNs < 0 || last.cpuNs < 0 ? "lost"
           : unixPid != 0                    ? "proc"
                                             : "times",
           lettersCame ? 1 : 0,
           exit.timedOut   ? "timeout"
           : keyStamp == 0 ? "no-key"
                           : "ok",
           static_cast<long>(exitCode));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exit.timedOut ? 6 : 0;
}
