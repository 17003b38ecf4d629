// The speed dialog with real messages: its resources, opening, scroll rules, the ways out and a failed store.
#include "harness.h"
#include "host/saver_host.h"
#include "dialog_driver.h"
#include "stored_speed.h"
#include "tests/unit/scroll_cases.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

static const WORD ArabicSaudiArabia = MAKELANGID(LANG_ARABIC, SUBLANG_ARABIC_SAUDI_ARABIA);  // 1025
static const int SpeedDialog = 2003;
static const int OkButton = 1003;
static const int CancelButton = 1004;
static const int SpeedBar = 1005;

static void UseThisProgramAsTheModule()
{
    SaverState.instance = GetModuleHandleA(nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// The resources.

static const WORD ButtonAtom = 0x0080, StaticAtom = 0x0082, ScrollBarAtom = 0x0084;
static const WORD NoId = 0xFFFF;

struct ItemTemplate {
    WORD classAtom;
    const wchar_t* text;
    WORD id;
    short x, y, cx, cy;
    DWORD style;
};

static const ItemTemplate SpeedDialogItems[] = {
    { ButtonAtom, L"&OK", OkButton, 35, 74, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON },
    { ButtonAtom, L"&Cancel", CancelButton, 99, 74, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON },
    { ButtonAtom, L"Redraw Speed", NoId, 7, 7, 172, 61, WS_CHILD | WS_VISIBLE | BS_GROUPBOX },
    { ScrollBarAtom, L"", SpeedBar, 17, 46, 151, 10, WS_CHILD | WS_VISIBLE | SBS_HORZ },
    { StaticAtom, L"Fast", NoId, 18, 31, 14, 8, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT },
    { StaticAtom, L"Slow", NoId, 150, 31, 16, 8, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT },
};
static const int SpeedDialogItemCount = sizeof SpeedDialogItems / sizeof SpeedDialogItems[0];

// A name-or-ordinal field of a dialog template: an empty string, 0xFFFF and a number, or a string.
struct TemplateName {
    bool isOrdinal;
    WORD ordinal;
    wchar_t text[80];
};

static const WORD* ReadTemplateName(const WORD* at, TemplateName* name)
{
    memset(name, 0, sizeof *name);
    if (*at == 0xFFFF) {
        name->isOrdinal = true;
        name->ordinal = at[1];
        return at + 2;
    }
    size_t length = 0;
    while (at[length] != 0)
        ++length;
    for (size_t i = 0; i < length && i + 1 < sizeof name->text / sizeof name->text[0]; ++i)
        name->text[i] = static_cast<wchar_t>(at[i]);
    return at + length + 1;
}

static const WORD* AlignToDword(const WORD* at, const BYTE* start)
{
    size_t offset = reinterpret_cast<const BYTE*>(at) - start;
    return reinterpret_cast<const WORD*>(start + ((offset + 3) & ~static_cast<size_t>(3)));
}

static void PrintWide(const char* label, const wchar_t* text)
{
    printf("    %s:", label);
    for (const wchar_t* c = text; *c; ++c)
        printf(" %04x", static_cast<unsigned>(*c));
    printf("\n");
}

static void CheckWide(const wchar_t* actual, const wchar_t* expected, const char* what)
{
    bool same = wcscmp(actual, expected) == 0;
    CHECK(same, "%s differs", what);
    if (!same) {
        PrintWide("got", actual);
        PrintWide("expected", expected);
    }
}

static void CheckPlainName(const TemplateName& name, const wchar_t* expected, const char* what)
{
    CHECK(!name.isOrdinal, "%s is the ordinal 0x%04x, expected a string", what, name.ordinal);
    CheckWide(name.text, expected, what);
}

static void CheckOnlyInArabic(LPCSTR type, LPCSTR name, const char* what)
{
    struct Languages {
        int count;
        WORD first;
        static BOOL CALLBACK Add(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR context)
        {
            Languages* seen = reinterpret_cast<Languages*>(context);
            if (seen->count++ == 0)
                seen->first = language;
            return TRUE;
        }
    } seen = { 0, 0 };
    EnumResourceLanguagesA(SaverState.instance, type, name, Languages::Add, reinterpret_cast<LONG_PTR>(&seen));
    CHECK(seen.count == 1 && seen.first == ArabicSaudiArabia, "%s: %d language(s), the first 0x%04x", what, seen.count,
          seen.first);
}

static const BYTE* LockArabicResource(LPCSTR type, LPCSTR name, DWORD* size)
{
    HRSRC found = FindResourceExA(SaverState.instance, type, name, ArabicSaudiArabia);
    if (found == nullptr)
        return nullptr;
    *size = SizeofResource(SaverState.instance, found);
    return static_cast<const BYTE*>(LockResource(LoadResource(SaverState.instance, found)));
}

TEST_CASE(dialog_template_2003_is_exactly_the_speed_dialog)
{
    UseThisProgramAsTheModule();
    CheckOnlyInArabic(RT_DIALOG, MAKEINTRESOURCEA(SpeedDialog), "dialog 2003");
    DWORD size = 0;
    const BYTE* start = LockArabicResource(RT_DIALOG, MAKEINTRESOURCEA(SpeedDialog), &size);
    CHECK(start != nullptr, "no dialog 2003 in language 1025");
    if (start == nullptr)
        return;

    // The standard template: an extended one would start with the words 1, 0xFFFF.
    const DLGTEMPLATE* dialog = reinterpret_cast<const DLGTEMPLATE*>(start);
    CHECK(!(reinterpret_cast<const WORD*>(start)[0] == 1 && reinterpret_cast<const WORD*>(start)[1] == 0xFFFF),
          "dialog 2003 is an extended template");
    CHECK_EQ(dialog->style, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
    CHECK_EQ(dialog->dwExtendedStyle, 0);
    CHECK_EQ(dialog->cdit, SpeedDialogItemCount);
    CHECK_EQ(dialog->x, 0);
    CHECK_EQ(dialog->y, 0);
    CHECK_EQ(dialog->cx, 186);
    CHECK_EQ(dialog->cy, 95);

    TemplateName menu, windowClass, caption, face;
    const WORD* at = reinterpret_cast<const WORD*>(dialog + 1);
    at = ReadTemplateName(at, &menu);
    at = ReadTemplateName(at, &windowClass);
    at = ReadTemplateName(at, &caption);
    CheckPlainName(menu, L"", "the menu");
    CheckPlainName(windowClass, L"", "the dialog class");
    CheckPlainName(caption, L"Screen Saver", "the caption");
    CHECK_EQ(*at++, 8);
    at = ReadTemplateName(at, &face);
    CheckPlainName(face, L"MS Sans Serif", "the font");

    for (int i = 0; i < SpeedDialogItemCount && i < dialog->cdit; ++i) {
        const ItemTemplate& expected = SpeedDialogItems[i];
        printf("  item %d\n", i + 1);
        at = AlignToDword(at, start);
        CHECK(reinterpret_cast<const BYTE*>(at) + sizeof(DLGITEMTEMPLATE) <= start + size, "item %d is cut off", i + 1);
        const DLGITEMTEMPLATE* item = reinterpret_cast<const DLGITEMTEMPLATE*>(at);
        CHECK_EQ(item->style, expected.style);
        CHECK_EQ(item->dwExtendedStyle, 0);
        CHECK_EQ(item->x, expected.x);
        CHECK_EQ(item->y, expected.y);
        CHECK_EQ(item->cx, expected.cx);
        CHECK_EQ(item->cy, expected.cy);
        CHECK_EQ(item->id, expected.id);
        TemplateName itemClass, text;
        at = reinterpret_cast<const WORD*>(item + 1);
        at = ReadTemplateName(at, &itemClass);
        at = ReadTemplateName(at, &text);
        CHECK(itemClass.isOrdinal, "item %d names its class by a string", i + 1);
        CHECK_EQ(itemClass.ordinal, expected.classAtom);
        CheckPlainName(text, expected.text, "the item's text");
        CHECK_EQ(*at++, 0);  // no creation data
    }
    CHECK(reinterpret_cast<const BYTE*>(at) <= start + size, "the template runs past its %lu bytes", size);
}

struct StringCase {
    UINT id;
    const wchar_t* text;  // nullptr: a short Arabic name, whatever its words
};

static const StringCase ModuleStrings[] = {
    { 100, nullptr },
    { 1001, L"control.ini" },
    { 1002, L"ScreenSaver" },
    { 1007, L"Screen Saver.Glyph" },
    { 1008, L"ليس لدى جهازك ذاكرة كافية لعرض التعليمات. للزيادة في الذاكرة المتاحة، قم بإنهاء برنامج واحد أو أكثر." },
    { 1009, L"control.hlp" },
    { 1010, L"شاشة توقف" },
};

// Entry id of a string-table block: 16 counted UTF-16 strings, block (id / 16) + 1.
static bool ArabicString(UINT id, wchar_t* text, size_t capacity)
{
    DWORD size = 0;
    LPCSTR block = MAKEINTRESOURCEA(id / 16 + 1);
    CheckOnlyInArabic(RT_STRING, block, "a string-table block");
    const WORD* at = reinterpret_cast<const WORD*>(LockArabicResource(RT_STRING, block, &size));
    if (at == nullptr)
        return false;
    for (UINT index = 0; index < id % 16; ++index)
        at += 1 + *at;
    size_t length = *at++;
    if (length == 0 || length >= capacity)
        return false;
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<wchar_t>(at[i]);
    text[length] = 0;
    return true;
}

static bool IsShortArabicName(const wchar_t* text)
{
    size_t length = wcslen(text);
    if (length == 0 || length > 32 || text[0] == L' ' || text[length - 1] == L' ')
        return false;
    for (const wchar_t* c = text; *c; ++c)
        if (*c != L' ' && (*c < 0x0621 || *c > 0x064A))
            return false;
    return true;
}

struct IconEntry {
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
} __attribute__((packed));

TEST_CASE(strings_and_icons_are_the_modules_own)
{
    UseThisProgramAsTheModule();
    for (const StringCase& c : ModuleStrings) {
        printf("  string %u\n", c.id);
        wchar_t text[200] = {};
        CHECK(ArabicString(c.id, text, 200), "string %u is missing in language 1025", c.id);
        if (c.text != nullptr)
            CheckWide(text, c.text, "the string");
        else
            CHECK(IsShortArabicName(text), "string %u is not a short Arabic name", c.id);
    }

    // Icon group 102 is the only icon: one 32 x 32 image of 16 colours. The class's icon 100 does not exist.
    DWORD size = 0;
    const WORD* group = reinterpret_cast<const WORD*>(LockArabicResource(RT_GROUP_ICON, MAKEINTRESOURCEA(102), &size));
    CHECK(group != nullptr, "no icon group 102 in language 1025");
    if (group != nullptr) {
        CHECK_EQ(group[0], 0);
        CHECK_EQ(group[1], 1);
        CHECK_EQ(group[2], 1);
        const IconEntry* entry = reinterpret_cast<const IconEntry*>(group + 3);
        CHECK_EQ(entry->width, 32);
        CHECK_EQ(entry->height, 32);
        CHECK_EQ(entry->colorCount, 16);
        CHECK_EQ(entry->bitCount, 4);
        const BITMAPINFOHEADER* image = reinterpret_cast<const BITMAPINFOHEADER*>(
            LockArabicResource(RT_ICON, MAKEINTRESOURCEA(entry->id), &size));
        CHECK(image != nullptr, "icon image %u is missing", entry->id);
        if (image != nullptr) {
            CHECK_EQ(image->biWidth, 32);
            CHECK_EQ(image->biHeight, 64);  // the colour image over the mask
            CHECK_EQ(image->biBitCount, 4);
        }
    }
    struct Groups {
        int count;
        static BOOL CALLBACK Add(HMODULE, LPCSTR, LPSTR name, LONG_PTR context)
        {
            Groups* seen = reinterpret_cast<Groups*>(context);
            ++seen->count;
            CHECK(IS_INTRESOURCE(name) && reinterpret_cast<UINT_PTR>(name) == 102, "an icon group other than 102");
            return TRUE;
        }
    } groups = { 0 };
    EnumResourceNamesA(SaverState.instance, RT_GROUP_ICON, Groups::Add, reinterpret_cast<LONG_PTR>(&groups));
    CHECK_EQ(groups.count, 1);
    CHECK(FindResourceA(SaverState.instance, MAKEINTRESOURCEA(100), RT_GROUP_ICON) == nullptr, "icon group 100 exists");
    CHECK(LoadIconA(SaverState.instance, MAKEINTRESOURCEA(100)) == nullptr, "icon 100 loads");
}

// ---------------------------------------------------------------------------------------------------------
// Driving the modal dialog: the dialog driver's script runs on its second thread while the dialog runs its
// own loop here; the dialog procedure is wrapped by a recorder, so that its answers (which the dialog
// manager does not pass on) show.

struct DialogEntry {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    INT_PTR result;
};

static DialogEntry dialogLog[1024];
static int dialogLogCount;

static INT_PTR CALLBACK RecordingDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR result = ScreenSaverConfigureDialog(dialog, message, wParam, lParam);
    if (dialogLogCount < 1024)
        dialogLog[dialogLogCount] = { message, wParam, lParam, result };
    ++dialogLogCount;
    return result;
}

// What the procedure answered to the last message it got, or -1.
static INT_PTR LastAnswer(UINT message)
{
    for (int i = (dialogLogCount < 1024 ? dialogLogCount : 1024) - 1; i >= 0; --i)
        if (dialogLog[i].message == message)
            return dialogLog[i].result;
    return -1;
}

// Whether the procedure has had a WM_COMMAND for the id since entry `since`, answered with `result`.
static bool CommandSince(int since, WORD id, INT_PTR result)
{
    for (int i = since; i < dialogLogCount && i < 1024; ++i)
        if (dialogLog[i].message == WM_COMMAND && LOWORD(dialogLog[i].wParam) == id)
            return dialogLog[i].result == result;
    return false;
}

static HWND speedDialog;

// The first step of every script: the recorder goes in front of the dialog procedure.
static bool RecordTheDialog(HWND dialog)
{
    speedDialog = dialog;
    SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(RecordingDialogProc));
    return true;
}

// Kept by hand: clang-format 14 takes a macro's braced body for a function body and spreads it over four lines.
// clang-format off
#define OPEN_AND_RECORD { AwaitDialog }, { Act, 0, nullptr, RecordTheDialog }
#define ACT(run) { Act, 0, nullptr, run }
#define WAIT_UNTIL(done) { WaitUntil, 0, nullptr, done }
// clang-format on

static Drive drive;

// Runs the dialog as the configuration mode does, driven by the script, and returns its result.
static INT_PTR RunScriptedDialog(const Step* steps)
{
    speedDialog = nullptr;
    dialogLogCount = 0;
    StartDrive(&drive, GetCurrentProcessId(), steps);
    INT_PTR result = RunConfigDialog(nullptr);
    FinishDrive(&drive);
    CHECK(speedDialog != nullptr && !IsWindow(speedDialog), "the dialog window is still there");
    return result;
}

static HWND Bar(HWND dialog)
{
    return GetDlgItem(dialog, SpeedBar);
}

static bool ClickOk(HWND dialog)
{
    SendMessageA(GetDlgItem(dialog, OkButton), BM_CLICK, 0, 0);
    return true;
}

static bool ClickCancel(HWND dialog)
{
    SendMessageA(GetDlgItem(dialog, CancelButton), BM_CLICK, 0, 0);
    return true;
}

static bool StillOpen(HWND dialog, const char* after)
{
    bool open = IsWindow(dialog) && IsWindowVisible(dialog);
    CHECK(open, "the dialog closed after %s", after);
    return open;
}

// ---------------------------------------------------------------------------------------------------------
// Opening.

struct OpeningCase {
    const char* stored;
    int thumb;
};

static const OpeningCase OpeningCases[] = {
    { nullptr, 5 }, { "1", 1 }, { "10", 10 }, { "0", 5 }, { "11", 5 }, { "-3", 5 }, { "15", 5 },
};

static const OpeningCase* openingCase;

static bool CheckOpening(HWND dialog)
{
    HWND bar = Bar(dialog);
    CHECK(bar != nullptr, "no scroll bar 1005");
    CHECK_EQ(GetScrollPos(bar, SB_CTL), openingCase->thumb);
    int low = -1, high = -1;
    GetScrollRange(bar, SB_CTL, &low, &high);
    CHECK_EQ(low, 1);
    CHECK_EQ(high, 10);
    // WM_INITDIALOG answered TRUE: the dialog manager put the focus on the first tab stop.
    HWND focus = FocusOf(dialog);
    CHECK(focus == GetDlgItem(dialog, OkButton), "the focus is on %p, not on OK", static_cast<void*>(focus));
    return true;
}

static const Step OpenAndCancel[] = { OPEN_AND_RECORD, ACT(CheckOpening), ACT(ClickCancel), { EndOfScript } };

TEST_CASE(opening_shows_the_stored_speed_or_five)
{
    UseThisProgramAsTheModule();
    for (const OpeningCase& c : OpeningCases) {
        printf("  stored %s\n", c.stored ? c.stored : NoEntry);
        openingCase = &c;
        StoreSpeed(c.stored);
        CHECK_EQ(RunScriptedDialog(OpenAndCancel), 0);
        // The file keeps what it held until OK.
        CHECK_STR(StoredSpeedText(), c.stored ? c.stored : NoEntry);
    }
    ForgetStoredSpeed();
}

// ---------------------------------------------------------------------------------------------------------
// Scroll notifications, sent as the bar sends them, one row after the other in one opening; OK at the end
// stores the last row's value.

static void SendScroll(HWND dialog, WORD code, WORD thumb)
{
    SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(code, thumb), reinterpret_cast<LPARAM>(Bar(dialog)));
}

static bool SendEveryScroll(HWND dialog)
{
    HWND bar = Bar(dialog);
    for (const ScrollCase& c : ScrollCases) {
        printf("  from %d, code %u, thumb %u\n", c.start, c.code, c.thumb);
        SendScroll(dialog, SB_THUMBPOSITION, static_cast<WORD>(c.start));
        CHECK_EQ(GetScrollPos(bar, SB_CTL), c.start);
        // The thumb is moved away, so that it shows whether the procedure sets it.
        int elsewhere = c.speed == 10 ? 1 : 10;
        SetScrollPos(bar, SB_CTL, elsewhere, FALSE);
        SendScroll(dialog, static_cast<WORD>(c.code), c.thumb);
        CHECK_EQ(LastAnswer(WM_HSCROLL), static_cast<INT_PTR>(c.answer));
        CHECK_EQ(GetScrollPos(bar, SB_CTL), c.moveThumb ? c.speed : elsewhere);
        // An unknown code shows the value on the thumb without changing it.
        SendScroll(dialog, 9, 0);
        CHECK_EQ(GetScrollPos(bar, SB_CTL), c.speed);
        StillOpen(dialog, "a scroll notification");
    }
    return true;
}

static const Step ScrollThenOk[] = { OPEN_AND_RECORD, ACT(SendEveryScroll), ACT(ClickOk), { EndOfScript } };

TEST_CASE(scroll_notifications_follow_the_scroll_rules)
{
    UseThisProgramAsTheModule();
    StoreSpeed("8");
    CHECK_EQ(RunScriptedDialog(ScrollThenOk), 1);
    char last[12];
    wsprintfA(last, "%d", ScrollCases[ScrollCaseCount - 1].speed);
    CHECK_STR(StoredSpeedText(), last);
    ForgetStoredSpeed();
}

// ---------------------------------------------------------------------------------------------------------
// The two ways out: OK (however its command comes) stores the speed and ends with 1; Cancel ends with 0.

struct EndingCase {
    const char* stored;
    int moveTo;  // 0: no scrolling first
    bool (*action)(HWND dialog);
    INT_PTR result;
    const char* storedAfter;
};

// The notification code in the high word is not looked at.
static bool CommandFromOkAnyCode(HWND dialog)
{
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(OkButton, 0xFFFF), 0);
    return true;
}

// Enter goes to the default button, OK, which holds the focus after opening.
static bool PressEnter(HWND dialog)
{
    HWND focus = FocusOf(dialog);
    PostMessageA(focus ? focus : dialog, WM_KEYDOWN, VK_RETURN, 0);
    return true;
}

static const EndingCase EndingCases[] = {
    { "15", 0, ClickOk, 1, "5" },  // outside 1..10: opens as 5, and OK at once stores 5
    { "7", 3, ClickOk, 1, "3" },    { nullptr, 3, CommandFromOkAnyCode, 1, "3" },
    { "7", 9, PressEnter, 1, "9" }, { "7", 3, ClickCancel, 0, "7" },  // nothing written
};

static const EndingCase* endingCase;

static bool MoveAndEnd(HWND dialog)
{
    if (endingCase->moveTo != 0) {
        SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, endingCase->moveTo),
                     reinterpret_cast<LPARAM>(Bar(dialog)));
        CHECK_EQ(GetScrollPos(Bar(dialog), SB_CTL), endingCase->moveTo);
    }
    endingCase->action(dialog);
    return true;
}

static const Step MoveThenEnd[] = { OPEN_AND_RECORD, ACT(MoveAndEnd), { EndOfScript } };

TEST_CASE(ok_stores_and_ends_with_one_cancel_ends_with_zero)
{
    UseThisProgramAsTheModule();
    for (const EndingCase& c : EndingCases) {
        printf("  stored %s, moved to %d, result %d\n", c.stored ? c.stored : NoEntry, c.moveTo,
               static_cast<int>(c.result));
        endingCase = &c;
        StoreSpeed(c.stored);
        CHECK_EQ(RunScriptedDialog(MoveThenEnd), c.result);
        CHECK_STR(StoredSpeedText(), c.storedAfter);
    }
    ForgetStoredSpeed();
}

// ---------------------------------------------------------------------------------------------------------
// Everything else leaves the dialog open and is answered FALSE: IDOK, IDCANCEL, Esc, the caption's close.

static int logMark;

static bool SendIdOkAndIdCancel(HWND dialog)
{
    const WORD commands[] = { IDOK, IDCANCEL };
    for (WORD command : commands) {
        int mark = dialogLogCount;
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
        CHECK(CommandSince(mark, command, FALSE), "command %u was not answered FALSE", command);
        StillOpen(dialog, "IDOK or IDCANCEL");
    }
    return true;
}

static bool PressEscape(HWND dialog)
{
    logMark = dialogLogCount;
    HWND focus = FocusOf(dialog);
    PostMessageA(focus ? focus : dialog, WM_KEYDOWN, VK_ESCAPE, 0);
    return true;
}

// The dialog manager turns Esc and the caption's close into IDCANCEL.
static bool IdCancelArrived(HWND dialog)
{
    if (!CommandSince(logMark, IDCANCEL, FALSE) && !CommandSince(logMark, IDCANCEL, TRUE))
        return false;
    CHECK(CommandSince(logMark, IDCANCEL, FALSE), "IDCANCEL was not answered FALSE");
    StillOpen(dialog, "IDCANCEL from the dialog manager");
    return true;
}

static bool CloseFromCaption(HWND dialog)
{
    logMark = dialogLogCount;
    SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
}

static bool SendOtherMessages(HWND dialog)
{
    struct {
        UINT message;
        WPARAM wParam;
    } const others[] = {
        { WM_COMMAND, SpeedBar }, { WM_COMMAND, 1006 }, { WM_COMMAND, 0 }, { WM_COMMAND, MAKEWPARAM(IDOK, 5) },
        { WM_NULL, 0 },           { WM_TIMER, 1 },      { WM_USER, 0 },    { WM_VSCROLL, SB_LINEDOWN },
        { WM_CLOSE, 0 },
    };
    for (const auto& other : others) {
        int mark = dialogLogCount;
        SendMessageA(dialog, other.message, other.wParam, 0);
        // The driver sends from its own thread: the dialog's thread may take the platform's own traffic
        // (activation, painting) first, so the message is looked for among what came since.
        const DialogEntry* seen = nullptr;
        for (int i = mark; i < dialogLogCount && i < 1024 && seen == nullptr; ++i)
            if (dialogLog[i].message == other.message && dialogLog[i].wParam == other.wParam)
                seen = &dialogLog[i];
        CHECK(seen != nullptr && seen->result == FALSE, "message 0x%04x (wParam 0x%lx) was not answered FALSE",
              other.message, static_cast<unsigned long>(other.wParam));
        StillOpen(dialog, "another message");
    }
    return true;
}

static const Step LeaveOpenThenCancel[] = {
    OPEN_AND_RECORD,       ACT(SendIdOkAndIdCancel),    ACT(PressEscape),       WAIT_UNTIL(IdCancelArrived),
    ACT(CloseFromCaption), WAIT_UNTIL(IdCancelArrived), ACT(SendOtherMessages), ACT(ClickCancel),
    { EndOfScript },
};

static bool HandledByTheDialog(const DialogEntry& entry)
{
    switch (entry.message) {
    case WM_INITDIALOG:
        return true;
    case WM_HSCROLL:
        return true;
    case WM_COMMAND:
        return LOWORD(entry.wParam) == OkButton || LOWORD(entry.wParam) == CancelButton;
    }
    return false;
}

TEST_CASE(other_commands_esc_and_the_close_box_leave_it_open)
{
    UseThisProgramAsTheModule();
    StoreSpeed(nullptr);
    CHECK_EQ(RunScriptedDialog(LeaveOpenThenCancel), 0);
    CHECK_STR(StoredSpeedText(), NoEntry);
    // Whatever else reached the procedure on the way (activation, painting, colours) was answered FALSE.
    int answeredTrue = 0;
    for (int i = 0; i < dialogLogCount && i < 1024; ++i) {
        if (HandledByTheDialog(dialogLog[i]) || dialogLog[i].result == FALSE)
            continue;
        ++answeredTrue;
        printf("    message 0x%04x, wParam 0x%lx answered %ld\n", dialogLog[i].message,
               static_cast<unsigned long>(dialogLog[i].wParam), static_cast<long>(dialogLog[i].result));
    }
    CHECK_EQ(answeredTrue, 0);
    CHECK(dialogLogCount > 10, "only %d messages reached the procedure", dialogLogCount);
    ForgetStoredSpeed();
}

// ---------------------------------------------------------------------------------------------------------
// A speed that could not be stored is reported in a message box owned by the dialog, and the dialog does not
// end as if it had been stored.

typedef BOOL(WINAPI* WriteProfileRoutine)(LPCSTR, LPCSTR, LPCSTR, LPCSTR);

struct ProfileWrite {
    char section[64], key[64], value[64], file[64];
};

static WriteProfileRoutine realWriteProfile;
static ProfileWrite profileWrites[4];
static int profileWriteCount;

static void CopyOrNull(char* to, size_t capacity, LPCSTR from)
{
    lstrcpynA(to, from ? from : "(null)", static_cast<int>(capacity));
}

static BOOL WINAPI FailProfileWrite(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file)
{
    if (profileWriteCount < 4) {
        ProfileWrite& write = profileWrites[profileWriteCount];
        CopyOrNull(write.section, sizeof write.section, section);
        CopyOrNull(write.key, sizeof write.key, key);
        CopyOrNull(write.value, sizeof write.value, value);
        CopyOrNull(write.file, sizeof write.file, file);
    }
    ++profileWriteCount;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// The click is posted, so that the driver is free to close the message box that OK's store opens inside it.
static const Step OkThenMessageBox[] = { OPEN_AND_RECORD, { Click, OkButton }, { AwaitMessageBox }, { EndOfScript } };

TEST_CASE(a_failed_store_is_reported_and_does_not_end_as_stored)
{
    UseThisProgramAsTheModule();
    StoreSpeed(nullptr);
    harness::HookRoutine(realWriteProfile, "KERNEL32.dll", "WritePrivateProfileStringA", FailProfileWrite);
    INT_PTR result = RunScriptedDialog(OkThenMessageBox);
    harness::HookImport("KERNEL32.dll", "WritePrivateProfileStringA", reinterpret_cast<void*>(realWriteProfile));

    CHECK_EQ(result, 0);
    CHECK_EQ(drive.messageBoxes, 1);
    CHECK(drive.messageBoxOwner == speedDialog, "the message box is owned by %p, not by the dialog %p",
          static_cast<void*>(drive.messageBoxOwner), static_cast<void*>(speedDialog));
    // The one write that was tried: the default speed, under the bare file name.
    CHECK_EQ(profileWriteCount, 1);
    CHECK_STR(profileWrites[0].section, ProfileSection);
    CHECK_STR(profileWrites[0].key, SpeedKey);
    CHECK_STR(profileWrites[0].value, "5");
    CHECK_STR(profileWrites[0].file, ProfileFile);
    CHECK_STR(StoredSpeedText(), NoEntry);
    ForgetStoredSpeed();
}
