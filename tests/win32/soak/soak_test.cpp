// The soak: 20,000 letters painted through the saver window leave no font and no memory behind.
//
// The window is a full-screen saver window of the host's class, and every letter is one WM_TIMER
// sent to it, so each takes the whole path SaverClassProc -> ScreenSaverProc -> SaverDefaultProc
// without waiting for the pace timer. Wine's GetGuiResources answers 0 for every process, so the
// fonts are counted here: CreateFontIndirectA, DeleteObject and TextOutA are hooked in this
// program's import table, and after every letter the window's own device context must hold its
// original font again and no font made for a letter may still exist.
#include "harness.h"
#include "host/saver_host.h"

#include <psapi.h>

static const int SoakLetters = 20000;
static const int WarmLetters = 100;
static const int HalfLetters = SoakLetters / 2;

// ---------------------------------------------------------------------------------------------------------
// The fonts the drawing code makes and deletes.

typedef HFONT(WINAPI* CreateFontRoutine)(const LOGFONTA*);
typedef BOOL(WINAPI* DeleteObjectRoutine)(HGDIOBJ);
typedef BOOL(WINAPI* TextOutRoutine)(HDC, int, int, LPCSTR, int);

static CreateFontRoutine realCreateFont;
static DeleteObjectRoutine realDeleteObject;
static TextOutRoutine realTextOut;

// The letter fonts that exist: made by the drawing code and not yet freed. A font that does not fit
// in the list stays counted as existing, which fails the letter as it should.
static const int MaxListedFonts = 16;
static HFONT listedFonts[MaxListedFonts];
static int listedFontCount;
static int liveFontCount;
static int fontsCreated;
static int fontsFreed;     // deleted, and gone from GDI afterwards
static int failedDeletes;  // DeleteObject on a letter's font that did not free it
static int lettersPainted;

static HFONT WINAPI CountCreateFont(const LOGFONTA* face)
{
    HFONT font = realCreateFont(face);
    if (font != nullptr) {
        ++fontsCreated;
        ++liveFontCount;
        if (listedFontCount < MaxListedFonts)
            listedFonts[listedFontCount++] = font;
    }
    return font;
}

static BOOL WINAPI CountDeleteObject(HGDIOBJ object)
{
    BOOL deleted = realDeleteObject(object);
    for (int i = 0; i < listedFontCount; ++i) {
        if (listedFonts[i] != object)
            continue;
        listedFonts[i] = listedFonts[--listedFontCount];
        if (deleted && GetObjectType(object) == 0) {
            ++fontsFreed;
            --liveFontCount;
        } else {
            ++failedDeletes;
        }
        break;
    }
    return deleted;
}

static BOOL WINAPI CountTextOut(HDC dc, int x, int y, LPCSTR text, int length)
{
    ++lettersPainted;
    return realTextOut(dc, x, y, text, length);
}

static void HookFontCalls()
{
    harness::HookRoutine(realCreateFont, "GDI32.dll", "CreateFontIndirectA", CountCreateFont);
    harness::HookRoutine(realDeleteObject, "GDI32.dll", "DeleteObject", CountDeleteObject);
    harness::HookRoutine(realTextOut, "GDI32.dll", "TextOutA", CountTextOut);
}

// ---------------------------------------------------------------------------------------------------------
// The process's memory, two ways.

struct MemoryFigures {
    SIZE_T committedPrivate;  // committed private regions of the address space (heaps, VirtualAlloc)
    SIZE_T privateResident;   // GetProcessMemoryInfo's PagefileUsage (below)
};

// Sums the committed MEM_PRIVATE regions; the memory that the Win32 side of the process allocated.
static SIZE_T CommittedPrivateBytes()
{
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION region;
    const BYTE* address = nullptr;
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        const BYTE* next = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize;
        if (next <= address)
            break;
        address = next;
    }
    return total;
}

// PagefileUsage is the commit charge on Windows; Wine fills it with the process's anonymous resident
// memory, which also holds what Wine's own Unix side (fonts, the X11 driver) allocates, invisible to
// VirtualQuery. Wine leaves PrivateUsage at 0, so that field is not used.
static MemoryFigures MeasureMemory()
{
    MemoryFigures figures;
    figures.committedPrivate = CommittedPrivateBytes();
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    figures.privateResident = GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
                                  ? counters.PagefileUsage
                                  : 0;
    return figures;
}

// A leak of the smallest heap block (16 bytes with its header) per letter would add 16 x 19,900 =
// 318,400 bytes between letter 100 and letter 20,000, and 160,000 bytes over the second 10,000.
// Without a leak, Wine's resident memory still creeps up in steps while its font and glyph caches
// and the heaps reach their high-water marks (the largest turned glyph so far keeps growing, ever
// more rarely): about 96 KiB from letter 100 to 20,000, of which under 16 KiB in the second half,
// and 25 KiB more up to letter 60,000. The tolerances sit between the two.
static const SIZE_T SoakTolerance = 192 * 1024;
static const SIZE_T SecondHalfTolerance = 64 * 1024;

static void CheckGrowth(const char* what, SIZE_T before, SIZE_T after, int fromLetter, SIZE_T tolerance)
{
    long long growth = static_cast<long long>(after) - static_cast<long long>(before);
    CHECK(growth <= static_cast<long long>(tolerance),
          "%s memory grew by %lld bytes from letter %d to letter %d (tolerance %lu)", what, growth, fromLetter,
          SoakLetters, static_cast<unsigned long>(tolerance));
}

// ---------------------------------------------------------------------------------------------------------
// The saver window: the full-screen one, made by the host's own steps.

static HWND CreateFullScreenSaver()
{
    SaverState.instance = GetModuleHandleA(nullptr);
    CHECK(RegisterSaverClass(), "the saver class did not register (error %lu)", GetLastError());
    HWND window = CreateSaverWindow(nullptr);
    CHECK(window != nullptr, "the full-screen saver window was not created (error %lu)", GetLastError());
    return window;
}

// One letter through the message path; returns false (and reports the first few) when it left
// something behind.
static bool PaintAndCheckLetter(HWND window, HDC ownDC, HGDIOBJ originalFont, int letter)
{
    static int reported;
    int paintedBefore = lettersPainted;
    SendMessageA(window, WM_TIMER, 1, 0);
    HGDIOBJ selected = GetCurrentObject(ownDC, OBJ_FONT);
    bool clean = selected == originalFont && liveFontCount == 0 && lettersPainted == paintedBefore + 1;
    if (!clean && reported < 5) {
        ++reported;
        CHECK(clean, "letter %d: font %p selected (originally %p), %d letter fonts still exist, %d painted", letter,
              selected, originalFont, liveFontCount, lettersPainted - paintedBefore);
    }
    return clean;
}

TEST_CASE(twenty_thousand_letters_leave_no_font_and_no_memory_behind)
{
    HookFontCalls();
    HWND window = CreateFullScreenSaver();
    if (window == nullptr)
        return;
    // CS_OWNDC: this is the device context that every WM_TIMER paints into.
    HDC ownDC = GetDC(window);
    HGDIOBJ originalFont = GetCurrentObject(ownDC, OBJ_FONT);
    CHECK(originalFont != nullptr, "the window's device context holds no font");

    DWORD started = GetTickCount();
    int unclean = 0;
    MemoryFigures warm = {}, half = {};
    for (int letter = 1; letter <= SoakLetters; ++letter) {
        if (!PaintAndCheckLetter(window, ownDC, originalFont, letter))
            ++unclean;
        if (letter == WarmLetters)
            warm = MeasureMemory();
        if (letter == HalfLetters)
            half = MeasureMemory();
    }
    MemoryFigures end = MeasureMemory();
    DWORD elapsed = GetTickCount() - started;

    CHECK_EQ(unclean, 0);
    CHECK_EQ(lettersPainted, SoakLetters);
    CHECK_EQ(fontsCreated, SoakLetters);
    CHECK_EQ(fontsFreed, SoakLetters);
    CHECK_EQ(failedDeletes, 0);

    printf("  %d letters in %lu ms; after %d, %d and %d letters: committed private %lu, %lu, %lu bytes; "
           "private resident %lu, %lu, %lu bytes\n",
           SoakLetters, elapsed, WarmLetters, HalfLetters, SoakLetters,
           static_cast<unsigned long>(warm.committedPrivate), static_cast<unsigned long>(half.committedPrivate),
           static_cast<unsigned long>(end.committedPrivate), static_cast<unsigned long>(warm.privateResident),
           static_cast<unsigned long>(half.privateResident), static_cast<unsigned long>(end.privateResident));
    CHECK(warm.committedPrivate > 0 && warm.privateResident > 0, "no memory figures after %d letters", WarmLetters);
    CheckGrowth("committed private", warm.committedPrivate, end.committedPrivate, WarmLetters, SoakTolerance);
    CheckGrowth("private resident", warm.privateResident, end.privateResident, WarmLetters, SoakTolerance);
    CheckGrowth("committed private", half.committedPrivate, end.committedPrivate, HalfLetters, SecondHalfTolerance);
    CheckGrowth("private resident", half.privateResident, end.privateResident, HalfLetters, SecondHalfTolerance);

    ReleaseDC(window, ownDC);
    DestroyWindow(window);
}
