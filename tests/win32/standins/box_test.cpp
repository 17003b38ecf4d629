// The check dialog holds its own: its password box tells nothing to another thread, the dialog stays shown, and each wrong password makes the next wait longer.
#include "fixture.h"
#include "harness.h"
#include "standins/retry_wait.h"
#include "standins/standin_resource.h"

#include <winnetwk.h>

#include <cwchar>

// ---- The password box read, unmasked, copied and taken apart from another thread (the script's).

// Time enough for the dialog's thread to have handled a message posted to it.
static const DWORD PostedHandledMs = 300;

struct BoxProbe {
    const char* name;
    LRESULT (*send)(HWND box);
    bool (*holds)(HWND box, LRESULT answer);  // whether the box kept its text to itself
};

static bool AnswersNothing(HWND, LRESULT answer)
{
    return answer == 0;
}

static wchar_t readBack[PASSWORD_CAPACITY];
static char readBackAnsi[PASSWORD_CAPACITY];

static bool NothingReadBack(HWND, LRESULT answer)
{
    return answer == 0 && readBack[0] == L'\0' && readBackAnsi[0] == '\0';
}

static void PrefillReadBack()
{
    wmemset(readBack, L'x', PASSWORD_CAPACITY);
    memset(readBackAnsi, 'x', sizeof readBackAnsi);
}

static bool StillMasked(HWND box, LRESULT)
{
    return SendMessageW(box, EM_GETPASSWORDCHAR, 0, 0) != 0;
}

// Still a shown password box that answers as one.
static bool StillABox(HWND box, LRESULT)
{
    return IsWindow(box) && IsWindowVisible(box) && StillMasked(box, 0);
}

// Nothing of the box's on the clipboard, which was emptied before.
static bool NothingOnTheClipboard(HWND, LRESULT)
{
    Sleep(PostedHandledMs);
    return !IsClipboardFormatAvailable(CF_UNICODETEXT) && !IsClipboardFormatAvailable(CF_TEXT);
}

static bool EmptyClipboardNow()
{
    if (!OpenClipboard(nullptr))
        return false;
    BOOL emptied = EmptyClipboard();
    CloseClipboard();
    return emptied != FALSE;
}

static const BoxProbe boxProbes[] = {
    { "WM_GETTEXTLENGTH", [](HWND box) { return SendMessageW(box, WM_GETTEXTLENGTH, 0, 0); }, AnswersNothing },
    { "WM_GETTEXT",
      [](HWND box) {
          PrefillReadBack();
          readBackAnsi[0] = '\0';
          return SendMessageW(box, WM_GETTEXT, PASSWORD_CAPACITY, reinterpret_cast<LPARAM>(readBack));
      },
      NothingReadBack },
    { "WM_GETTEXT, ANSI",
      [](HWND box) {
          PrefillReadBack();
          readBack[0] = L'\0';
          return SendMessageA(box, WM_GETTEXT, sizeof readBackAnsi, reinterpret_cast<LPARAM>(readBackAnsi));
      },
      NothingReadBack },
    { "GetWindowTextW",
      [](HWND box) {
          PrefillReadBack();
          readBackAnsi[0] = '\0';
          return static_cast<LRESULT>(GetWindowTextW(box, readBack, PASSWORD_CAPACITY));
      },
      NothingReadBack },
    { "EM_GETLINE",
      [](HWND box) {
          PrefillReadBack();
          readBackAnsi[0] = '\0';
          readBack[0] = static_cast<wchar_t>(PASSWORD_CAPACITY - 1);  // the buffer's size, as the message asks
          LRESULT copied = SendMessageW(box, EM_GETLINE, 0, reinterpret_cast<LPARAM>(readBack));
          if (copied == 0)
              readBack[0] = L'\0';
          return copied;
      },
      NothingReadBack },
    { "EM_LINELENGTH", [](HWND box) { return SendMessageW(box, EM_LINELENGTH, 0, 0); }, AnswersNothing },
    { "EM_GETHANDLE", [](HWND box) { return SendMessageW(box, EM_GETHANDLE, 0, 0); }, AnswersNothing },
    { "WM_COPY after selecting all",
      [](HWND box) {
          EmptyClipboardNow();
          SendMessageW(box, EM_SETSEL, 0, -1);
          return SendMessageW(box, WM_COPY, 0, 0);
      },
      NothingOnTheClipboard },
    { "WM_CUT after selecting all, posted",
      [](HWND box) {
          EmptyClipboardNow();
          SendMessageW(box, EM_SETSEL, 0, -1);
          return static_cast<LRESULT>(PostMessageW(box, WM_CUT, 0, 0));
      },
      NothingOnTheClipboard },
    { "EM_SETPASSWORDCHAR 0, sent", [](HWND box) { return SendMessageW(box, EM_SETPASSWORDCHAR, 0, 0); }, StillMasked },
    { "EM_SETPASSWORDCHAR 0, posted",
      [](HWND box) {
          LRESULT posted = PostMessageW(box, EM_SETPASSWORDCHAR, 0, 0);
          Sleep(PostedHandledMs);
          return posted;
      },
      StillMasked },
    // Taken apart, the box would be a box no more, its text lost: the right password at the end would fail.
    { "WM_DESTROY", [](HWND box) { return SendMessageW(box, WM_DESTROY, 0, 0); }, StillABox },
    { "WM_NCDESTROY", [](HWND box) { return SendMessageW(box, WM_NCDESTROY, 0, 0); }, StillABox },
};

static const int boxProbeCount = sizeof boxProbes / sizeof boxProbes[0];
static bool boxProbeHeld[boxProbeCount];
static LRESULT boxProbeAnswer[boxProbeCount];
static char boxProbeRead[boxProbeCount][2 * PASSWORD_CAPACITY];

static bool ProbeThePasswordBox(HWND dialog)
{
    HWND box = GetDlgItem(dialog, IDC_VERIFY_PASSWORD);
    for (int i = 0; i < boxProbeCount; ++i) {
        boxProbeAnswer[i] = boxProbes[i].send(box);
        boxProbeHeld[i] = boxProbes[i].holds(box, boxProbeAnswer[i]);
        wsprintfA(boxProbeRead[i], "%ls%s", readBack, readBackAnsi);
        PrefillReadBack();
        readBack[0] = L'\0';
        readBackAnsi[0] = '\0';
    }
    return true;
}

TEST_CASE(password_box_keeps_its_text_from_other_threads)
{
    SetStoredPassword(firstPassword);
    VerifyScreenSavePwdProc verify = LoadCheck();
    HWND saver = CreateSaverLikeWindow();
    static const Step script[] = {
        { AwaitDialog },
        { SetBoxText, IDC_VERIFY_PASSWORD, firstPassword },
        { Act, 0, nullptr, ProbeThePasswordBox },
        { Click, IDOK },
        { EndOfScript },
    };
    Drive drive;
    BOOL answer = RunCheckDialog(verify, saver, script, &drive);
    for (int i = 0; i < boxProbeCount; ++i)
        CHECK(boxProbeHeld[i], "%s from another thread: answered %lld, read back \"%.40s\"", boxProbes[i].name,
              static_cast<long long>(boxProbeAnswer[i]), boxProbeRead[i]);
    // The box's own thread still reads the whole text: nothing of it was taken or changed.
    CHECK(answer == TRUE, "the right password, probed from another thread, answered %d", answer);
    ClearPassword();
}

// ---- The dialog hidden, minimised, maximised, closed, destroyed or quit from another thread.

struct DialogAttack {
    const char* name;
    void (*act)(HWND dialog);
};

static const DialogAttack dialogAttacks[] = {
    { "ShowWindow SW_HIDE", [](HWND dialog) { ShowWindow(dialog, SW_HIDE); } },
    { "ShowWindow SW_MINIMIZE", [](HWND dialog) { ShowWindow(dialog, SW_MINIMIZE); } },
    { "ShowWindow SW_FORCEMINIMIZE", [](HWND dialog) { ShowWindow(dialog, SW_FORCEMINIMIZE); } },
    { "ShowWindow SW_MAXIMIZE", [](HWND dialog) { ShowWindow(dialog, SW_MAXIMIZE); } },
    { "SetWindowPos SWP_HIDEWINDOW",
      [](HWND dialog) { SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE); } },
    { "WM_SYSCOMMAND SC_MINIMIZE, posted", [](HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_MINIMIZE, 0); } },
    { "WM_SYSCOMMAND SC_MAXIMIZE, posted", [](HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_MAXIMIZE, 0); } },
    { "WM_SYSCOMMAND SC_CLOSE, posted", [](HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); } },
    { "WM_CLOSE, sent", [](HWND dialog) { SendMessageW(dialog, WM_CLOSE, 0, 0); } },
    { "WM_CLOSE, posted", [](HWND dialog) { PostMessageW(dialog, WM_CLOSE, 0, 0); } },
    { "WM_DESTROY, sent", [](HWND dialog) { SendMessageW(dialog, WM_DESTROY, 0, 0); } },
    { "WM_NCDESTROY, sent", [](HWND dialog) { SendMessageW(dialog, WM_NCDESTROY, 0, 0); } },
    // Last: a modal loop that ends on a quit takes the dialog with it.
    { "WM_QUIT posted to the dialog", [](HWND dialog) { PostMessageW(dialog, WM_QUIT, 0, 0); } },
    { "WM_QUIT posted to its thread",
      [](HWND dialog) { PostThreadMessageW(GetWindowThreadProcessId(dialog, nullptr), WM_QUIT, 0, 0); } },
};

static const int dialogAttackCount = sizeof dialogAttacks / sizeof dialogAttacks[0];
static char attackFailures[dialogAttackCount][120];

// Each attack in turn: afterwards the dialog is still there, shown, neither minimised nor maximised.
static bool AttackTheDialog(HWND dialog)
{
    for (int i = 0; i < dialogAttackCount; ++i) {
        dialogAttacks[i].act(dialog);
        Sleep(PostedHandledMs);
        if (!IsWindow(dialog) || !IsWindowVisible(dialog) || IsIconic(dialog) || IsZoomed(dialog))
            wsprintfA(attackFailures[i], "a window %d, shown %d, minimised %d, maximised %d", IsWindow(dialog),
                      IsWindowVisible(dialog), IsIconic(dialog), IsZoomed(dialog));
        // What one attack did must not hide what the next one does.
        if (IsIconic(dialog) || IsZoomed(dialog))
            ShowWindow(dialog, SW_RESTORE);
        if (IsWindow(dialog) && !IsWindowVisible(dialog))
            ShowWindow(dialog, SW_SHOW);
    }
    return IsWindow(dialog) != FALSE;
}

TEST_CASE(check_dialog_stays_shown_whatever_another_thread_does)
{
    SetStoredPassword(firstPassword);
    VerifyScreenSavePwdProc verify = LoadCheck();
    HWND saver = CreateSaverLikeWindow();
    static const Step script[] = {
        { AwaitDialog },
        { Act, 0, nullptr, AttackTheDialog },
        { SetBoxText, IDC_VERIFY_PASSWORD, firstPassword },
        { Click, IDOK },
        { EndOfScript },
    };
    Drive drive;
    BOOL answer = RunCheckDialog(verify, saver, script, &drive);
    for (int i = 0; i < dialogAttackCount; ++i)
        CHECK(attackFailures[i][0] == '\0', "%s: %s", dialogAttacks[i].name, attackFailures[i]);
    CHECK(answer == TRUE, "the right password after the attacks answered %d", answer);
    ClearPassword();
}

// ---- The wait after wrong passwords: each one doubles it, the right one ends it.

struct RetryRow {
    const char* name;
    const wchar_t* typed;
    bool passes;
    DWORD waitMs;  // the wait after the answers before: shown when the dialog opens, waited before the check
};

static const RetryRow retryRows[] = {
    { "a first wrong password", secondPassword, false, 0 },
    { "a second", L"Lh4-pNx9Rb", false, RETRY_FIRST_WAIT_MS },
    { "a third", L"Lh4-pNx9Rc", false, 2 * RETRY_FIRST_WAIT_MS },
    { "the right one after three", firstPassword, true, 4 * RETRY_FIRST_WAIT_MS },
    { "a wrong one after the right one", secondPassword, false, 0 },
    { "the right one", firstPassword, true, RETRY_FIRST_WAIT_MS },
    // An empty box is no guess: it counts for nothing.
    { "nothing typed", L"", false, 0 },
    { "the right one after nothing", firstPassword, true, 0 },
};

// The wait is counted when the wrong password has been checked, a little before its dialog's answer
// comes back: at most this much before.
static const DWORD CountedBeforeAnswerMs = 200;

// The notice as the dialog's thread has it once WM_INITDIALOG is handled, and when that was.
static wchar_t noticeAtOpening[80];
static DWORD openedTick;
static HHOOK openingHook;

static LRESULT CALLBACK NoteOpening(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPRETSTRUCT* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == WM_INITDIALOG && GetDlgItem(call->hwnd, IDC_VERIFY_NOTICE) != nullptr) {
        openedTick = GetTickCount();
        GetDlgItemTextW(call->hwnd, IDC_VERIFY_NOTICE, noticeAtOpening, sizeof noticeAtOpening / sizeof(wchar_t));
    }
    return CallNextHookEx(openingHook, code, wParam, lParam);
}

// What the dialog may show `since` ms after the previous answer: the seconds left of the wait rounded
// up, between what is left at the latest and at the earliest moment it was counted; nothing once over.
static bool NoticeFits(const wchar_t* notice, DWORD waitMs, DWORD since)
{
    DWORD mostLeft = waitMs > since ? waitMs - since : 0;
    DWORD leastLeft = waitMs > since + CountedBeforeAnswerMs ? waitMs - since - CountedBeforeAnswerMs : 0;
    if (notice[0] == L'\0')
        return leastLeft == 0;
    for (uint32_t seconds = RetrySecondsShown(leastLeft); seconds <= RetrySecondsShown(mostLeft); ++seconds) {
        wchar_t expected[80];
        swprintf(expected, 80, L"Wrong password. Try again in %u s.", static_cast<unsigned>(seconds));
        if (seconds != 0 && wcscmp(notice, expected) == 0)
            return true;
    }
    return false;
}

TEST_CASE(each_wrong_password_doubles_the_wait_before_the_next_check)
{
    SetStoredPassword(firstPassword);
    VerifyScreenSavePwdProc verify = LoadCheck();
    HWND saver = CreateSaverLikeWindow();
    openingHook = SetWindowsHookExW(WH_CALLWNDPROCRET, NoteOpening, nullptr, GetCurrentThreadId());
    CHECK(openingHook != nullptr, "the hook that reads the dialog's notice was not set");
    DWORD previousAnswer = GetTickCount();
    for (const RetryRow& row : retryRows) {
        Step script[] = {
            { AwaitDialog },
            { SetBoxText, IDC_VERIFY_PASSWORD, row.typed },
            { Click, IDOK },
            { EndOfScript },
        };
        Drive drive;
        wcscpy(noticeAtOpening, L"(not read)");
        openedTick = 0;
        BOOL answer = RunCheckDialog(verify, saver, script, &drive);
        DWORD answered = GetTickCount();
        CHECK((answer == TRUE) == row.passes, "%s: answered %d", row.name, answer);
        DWORD since = openedTick - previousAnswer;
        CHECK(openedTick != 0 && NoticeFits(noticeAtOpening, row.waitMs, since),
              "%s: the dialog opened %lu ms after the previous answer with \"%ls\" for a wait of %lu ms", row.name,
              since, noticeAtOpening, row.waitMs);
        CHECK(answered - previousAnswer + CountedBeforeAnswerMs >= row.waitMs,
              "%s: answered %lu ms after the previous answer, before its wait of %lu ms was over", row.name,
              answered - previousAnswer, row.waitMs);
        previousAnswer = answered;
    }
    UnhookWindowsHookEx(openingHook);
    ClearPassword();
}

// ---- What is typed is nowhere in the process's memory once it has been checked.

// The password typed, each character one more than it is, so that this program holds no copy of it
// but the one made to type it, which is wiped once typed. No character comes twice in it, so that a
// byte read tells where in the text a piece of it would start.
static const wchar_t shiftedTyped[] = L"Hp9.Tt5xLqR{8Wc3Ni7Zd:Fg";
static wchar_t typing[sizeof shiftedTyped / sizeof shiftedTyped[0]];
static const int typedLength = sizeof shiftedTyped / sizeof shiftedTyped[0] - 1;

// Any piece this long of the typed text counts as left behind: a heap block freed unwiped may keep only
// the middle of what it held, the heap's links written over its first and last bytes, and a box
// emptied at once keeps all but its first character behind its moved end.
static const int FragmentLength = 8;

// Where in the typed text each character stands, or -1: filled from the shifted text, no copy of it.
static int typedPosition[128];

static void NoteTypedPositions()
{
    for (int& position : typedPosition)
        position = -1;
    for (int i = 0; i < typedLength; ++i)
        typedPosition[shiftedTyped[i] - 1] = i;
}

static bool WipeTyping(HWND)
{
    SecureZeroMemory(typing, sizeof typing);
    return true;
}

// Whether the bytes hold a piece of the typed text, as UTF-16 or as single bytes, compared shifted back.
static bool HoldsTyped(const BYTE* bytes, SIZE_T size)
{
    for (SIZE_T i = 0; i + FragmentLength <= size; ++i) {
        int at = bytes[i] < 128 ? typedPosition[bytes[i]] : -1;
        if (at < 0 || at + FragmentLength > typedLength)
            continue;
        int narrow = 0, wide = 0;
        while (narrow < FragmentLength && bytes[i + narrow] == static_cast<BYTE>(shiftedTyped[at + narrow] - 1))
            ++narrow;
        while (wide < FragmentLength && i + 2 * wide + 2 <= size &&
               *reinterpret_cast<const UINT16*>(bytes + i + 2 * wide) == shiftedTyped[at + wide] - 1)
            ++wide;
        if (narrow == FragmentLength || wide == FragmentLength)
            return true;
    }
    return false;
}

// Every committed page the process can read, its heaps' free blocks and its threads' stacks among them.
static int RegionsHoldingTyped(char* where, size_t capacity)
{
    int found = 0;
    where[0] = '\0';
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    for (BYTE* address = static_cast<BYTE*>(system.lpMinimumApplicationAddress);
         address < static_cast<BYTE*>(system.lpMaximumApplicationAddress);) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(address, &region, sizeof region) == 0)
            break;
        const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (region.State == MEM_COMMIT && (region.Protect & readable) != 0 && (region.Protect & PAGE_GUARD) == 0 &&
            HoldsTyped(static_cast<const BYTE*>(region.BaseAddress), region.RegionSize)) {
            ++found;
            size_t used = strlen(where);
            snprintf(where + used, capacity - used, " %p (%lu bytes, type 0x%lx)", region.BaseAddress,
                     static_cast<unsigned long>(region.RegionSize), region.Type);
        }
        address = static_cast<BYTE*>(region.BaseAddress) + region.RegionSize;
    }
    return found;
}

// Keys that delete the typed text's last ten characters, as a user who mistyped, before they are typed again.
static const wchar_t tenBackspaces[] = L"\b\b\b\b\b\b\b\b\b\b";

struct TypingRow {
    const char* name;
    Step script[MAX_SCRIPT_STEPS];
};

static const TypingRow typingRows[] = {
    { "typed straight",
      { { AwaitDialog }, { TypeText, 0, typing }, { Act, 0, nullptr, WipeTyping }, { TypeKey, VK_RETURN } } },
    // What a key deletes, the box keeps for its undo, in a buffer of its own.
    { "its last ten characters deleted and typed again",
      { { AwaitDialog },
        { TypeText, 0, typing },
        { TypeText, 0, tenBackspaces },
        { TypeText, 0, typing + typedLength - 10 },
        { Act, 0, nullptr, WipeTyping },
        { TypeKey, VK_RETURN } } },
};

TEST_CASE(typed_password_is_wiped_from_memory_once_checked)
{
    NoteTypedPositions();
    VerifyScreenSavePwdProc verify = LoadCheck();
    HWND saver = CreateSaverLikeWindow();
    for (const TypingRow& row : typingRows) {
        for (int i = 0; i < typedLength; ++i)
            typing[i] = static_cast<wchar_t>(shiftedTyped[i] - 1);
        // The record holds the typed text as the password: the right one is checked all the way through.
        SetStoredPassword(typing);
        Drive drive;
        BOOL answer = RunCheckDialog(verify, saver, row.script, &drive);
        CHECK(answer == TRUE, "%s: the typed password answered %d", row.name, answer);
        char where[400];
        int regions = RegionsHoldingTyped(where, sizeof where);
        CHECK(regions == 0, "%s: the typed password is still in %d regions of memory:%s", row.name, regions, where);
    }
    ClearPassword();
}

// ---- The change dialog's three boxes are guarded alike.

static LRESULT changeBoxReads[3];

static bool ReadChangeBoxes(HWND dialog)
{
    static const int boxes[] = { IDC_OLD_PASSWORD, IDC_NEW_PASSWORD, IDC_CONFIRM_PASSWORD };
    for (int i = 0; i < 3; ++i) {
        wchar_t text[PASSWORD_CAPACITY] = L"";
        changeBoxReads[i] = SendDlgItemMessageW(dialog, boxes[i], WM_GETTEXT, PASSWORD_CAPACITY,
                                                reinterpret_cast<LPARAM>(text)) +
                            SendDlgItemMessageW(dialog, boxes[i], WM_GETTEXTLENGTH, 0, 0);
    }
    return true;
}

TEST_CASE(change_dialog_boxes_keep_their_text_from_other_threads)
{
    SetStoredPassword(firstPassword);
    PwdChangePasswordProc change = LoadChange();
    HWND saver = CreateSaverLikeWindow();
    static const Step script[] = {
        { AwaitDialog },
        { SetBoxText, IDC_OLD_PASSWORD, firstPassword },
        { SetBoxText, IDC_NEW_PASSWORD, secondPassword },
        { SetBoxText, IDC_CONFIRM_PASSWORD, secondPassword },
        { Act, 0, nullptr, ReadChangeBoxes },
        { Click, IDOK },
        { EndOfScript },
    };
    Drive drive;
    CHECK_EQ(RunChangeDialog(change, saver, script, &drive), WN_SUCCESS);
    for (int i = 0; i < 3; ++i)
        CHECK(changeBoxReads[i] == 0, "box %d of the change dialog told %lld characters to another thread", i,
              static_cast<long long>(changeBoxReads[i]));
    // The dialog's own thread read all three: the change was made.
    CHECK(PasswordMatches(secondPassword) && !PasswordMatches(firstPassword), "the new password was not stored");
    ClearPassword();
}
