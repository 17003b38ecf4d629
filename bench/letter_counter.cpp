// Linked only into the counted bench builds: counts every letter the program paints, with its time.
//
// Before WinMain runs, the program's own import of TextOutA is pointed at a wrapper that paints
// the letter and then appends a time stamp to the letter log that the bench launcher shares. The
// drawing code itself is the shipped one, unchanged; without a launcher's log nothing is recorded.
#include "letter_log.h"

#include <cstring>

typedef BOOL (WINAPI *TextOutProc)(HDC dc, int x, int y, LPCSTR text, int length);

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

// Points this program's import of gdi32!TextOutA at the wrapper; false when there is none.
static bool RedirectTextOut(void)
{
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    IMAGE_NT_HEADERS* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    IMAGE_DATA_DIRECTORY imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (IMAGE_IMPORT_DESCRIPTOR* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        if (lstrcmpiA(reinterpret_cast<char*>(base + library->Name), "gdi32.dll") != 0)
            continue;
        IMAGE_THUNK_DATA* name = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        IMAGE_THUNK_DATA* address = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++address) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal))
                continue;
            IMAGE_IMPORT_BY_NAME* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
            if (strcmp(reinterpret_cast<char*>(byName->Name), "TextOutA") != 0)
                continue;
            DWORD protection;
            VirtualProtect(&address->u1.Function, sizeof address->u1.Function, PAGE_READWRITE, &protection);
            paintText = reinterpret_cast<TextOutProc>(address->u1.Function);
            address->u1.Function = reinterpret_cast<ULONG_PTR>(CountedTextOutA);
            VirtualProtect(&address->u1.Function, sizeof address->u1.Function, protection, &protection);
            return true;
        }
    }
    return false;
}

static struct LetterCounterSetup {
    LetterCounterSetup()
    {
        HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, LETTER_LOG_NAME);
        if (mapping == nullptr)
            return;
        letterLog = static_cast<LetterLog*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LetterLog)));
        // A build without the import would count nothing: say so through the log rather than silently.
        if (letterLog != nullptr && !RedirectTextOut())
            letterLog->count = -1;
    }
} letterCounterSetup;
