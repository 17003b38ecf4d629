// Linked only into the counted bench builds: counts every letter the program paints, with its time.
//
// Before WinMain runs, the program's own import of TextOutA is pointed at a wrapper that paints
// the letter and then appends a time stamp to the letter log that the bench launcher shares. The
// drawing code itself is the shipped one, unchanged; without a launcher's log nothing is recorded.
#include "letter_log.h"

#include "tests/win32/common/import_hook.h"

typedef BOOL(WINAPI* TextOutProc)(HDC dc, int x, int y, LPCSTR text, int length);

static TextOutProc paintText;
static LetterLog* letterLog;

static BOOL WINAPI CountedTextOutA(HDC dc, int x, int y, LPCSTR text, int length)
{
    BOOL painted = paintText(dc, x, y, text, length);
    if (letterLog != nullptr) {
        LONG index = letterLog->count;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        if (index < LetterLogCapacity)
            letterLog->stamps[index] = now.QuadPart;
        InterlockedExchange(&letterLog->count, index + 1);
    }
    return painted;
}

static struct LetterCounterSetup {
    LetterCounterSetup()
    {
        HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, LETTER_LOG_NAME);
        if (mapping == nullptr)
            return;
        letterLog = static_cast<LetterLog*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LetterLog)));
        if (letterLog == nullptr)
            return;
        paintText = reinterpret_cast<TextOutProc>(
            ReplaceImport("gdi32.dll", "TextOutA", reinterpret_cast<void*>(CountedTextOutA)));
        // A build without the import would count nothing: say so through the log rather than silently.
        if (paintText == nullptr)
            letterLog->count = -1;
    }
} letterCounterSetup;
