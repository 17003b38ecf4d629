// The armed saver's hold on the front: while the password check is armed, the saver (or the password
// box it shows) stays the foreground window and the top of the topmost band against every other program,
// the input is its own, and it keeps covering the screen.
#include "front_rules.h"
#include "saver_host.h"

typedef BOOL(WINAPI* LockForegroundProc)(UINT lockCode);
typedef HWINEVENTHOOK(WINAPI* SetWinEventHookProc)(DWORD eventMin, DWORD eventMax, HMODULE module,
                                                   WINEVENTPROC callback, DWORD process, DWORD thread, DWORD flags);
typedef BOOL(WINAPI* UnhookWinEventProc)(HWINEVENTHOOK hook);

// The events that tell of another program's window shown, restacked or given the foreground.
static const DWORD WatchedEventRanges[][2] = {
    { EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND },
    { EVENT_OBJECT_CREATE, EVENT_OBJECT_REORDER },
};
static const int WatchedEventRangeCount = sizeof WatchedEventRanges / sizeof WatchedEventRanges[0];

static struct {
    BOOL armed;
    // The thread timer of the ticks after a take-back; none while all is well (it runs all the time
    // where no look thread could be made).
    UINT_PTR takeBackTicks;
    UINT refocusTicksLeft;
    // Looked up: systems before Windows 2000 lack them, and the module runs there without them.
    LockForegroundProc lockForeground;
    SetWinEventHookProc setWinEventHook;
    UnhookWinEventProc unhookWinEvent;
    // Counts the guard's starts and stops: a look's thread ends at its first wake after the stop of the
    // start it belongs to. Without that thread the timer runs all the time and looks itself.
    volatile LONG generation;
    BOOL lookRunning;
    // Until these ticks the look runs at its fast pace (read by the look's thread): after a take-back,
    // and after a window of another program was made while one made is still watched.
    volatile LONG fastLookUntil;
    volatile LONG madeFastUntil;
    // The keys the hold took that a character depends on, and the window in the box that had the focus
    // last: the keys go there while another program holds the front, which leaves the box no focus.
    HeldKeyState keyState;
    HWND keyFocus;
    // The keys taken and not handed over yet, in the order typed, and the thread timer that hands them
    // over once due; none while no key waits.
    KBDLLHOOKSTRUCT waitingKeys[64];
    int waitingKeyCount;
    UINT_PTR keyTimer;
    // Top-level windows of other programs made lately: Wine maps a window shown later above the saver's
    // in X, though the platform has it under the saver, and tells of the showing nothing but the
    // making. The look watches them for a while; one that is shown makes the saver restack.
    HWND madeLately[8];
    volatile LONG madeCount;
    // The input hold and the event watch, each null where the platform refused it.
    HHOOK keyboardHook;
    HHOOK mouseHook;
    HWINEVENTHOOK eventHooks[WatchedEventRangeCount];
} FrontGuard = {};

static DWORD ProcessOf(HWND window)
{
    DWORD process = 0;
    if (window != nullptr)
        GetWindowThreadProcessId(window, &process);
    return process;
}

static BOOL OtherProgramHasForeground(void)
{
    return ForegroundIsLost(ProcessOf(GetForegroundWindow()), GetCurrentProcessId());
}

static BOOL OtherProgramIsAbove(HWND saver)
{
    for (HWND above = GetWindow(saver, GW_HWNDPREV); above != nullptr; above = GetWindow(above, GW_HWNDPREV)) {
        if (CoversTheSaver(IsWindowVisible(above) != FALSE, ProcessOf(above), GetCurrentProcessId()))
            return TRUE;
    }
    return FALSE;
}

// The saver stands shown, neither minimised nor maximised, over the whole area it covers.
static BOOL SaverShowsWhole(HWND saver)
{
    RECT frame;
    const ScreenArea& covered = SaverState.coveredArea;
    if (!IsWindowVisible(saver) || IsIconic(saver) || IsZoomed(saver) || !GetWindowRect(saver, &frame))
        return FALSE;
    return FrameCoversArea({ frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top }, covered);
}

// Another program that hid, minimised, maximised, moved or sized the saver anyway: it is shown whole again.
static BOOL ShowSaverWhole(HWND saver)
{
    if (SaverShowsWhole(saver))
        return FALSE;
    if (!IsWindowVisible(saver) || IsIconic(saver) || IsZoomed(saver))
        ShowWindow(saver, SW_SHOWNOACTIVATE);
    const ScreenArea& covered = SaverState.coveredArea;
    if (covered.width > 0)
        SetWindowPos(saver, nullptr, covered.left, covered.top, covered.width, covered.height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

static void LockForeground(UINT lockCode)
{
    if (FrontGuard.lockForeground != nullptr)
        FrontGuard.lockForeground(lockCode);
}

// Activating the front window also asks for the X input focus under Wine: its X11 driver gives the focus
// itself to a window that no window manager looks after, as soon as that window gets the Win32 focus.
// Wine's X11 driver restacks a window's X window only when its Win32 place really changes and no shown
// window is above it then; a window already first in the topmost band that is made topmost again does
// not move. Out of the band and back in is a change it acts on.
static void RaiseToTop(HWND window)
{
    static const UINT Flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, Flags);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, Flags);
}

// The saver first, then its box over it. An owned box is always kept above its owner, so the saver would
// never be first and never raised: for that moment the box has no owner.
static void RaiseSaverAndBox(HWND saver, HWND box)
{
    if (box == saver) {
        RaiseToTop(saver);
        return;
    }
    SetWindowLongPtrA(box, GWLP_HWNDPARENT, 0);
    RaiseToTop(saver);
    RaiseToTop(box);
    SetWindowLongPtrA(box, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(saver));
}

static void TakeFrontBack(HWND saver, HWND front, BOOL foregroundLost)
{
    RaiseSaverAndBox(saver, front);
    InterlockedExchange(&FrontGuard.fastLookUntil, static_cast<LONG>(FastLookEnd(GetTickCount())));
    if (foregroundLost) {
        SetForegroundWindow(front);
        // The lock holds only while its caller has the foreground: it is asked again each time.
        LockForeground(LSFW_LOCK);
    }
    FrontGuard.refocusTicksLeft = RefocusTicks;
}

// Wine's X11 driver gives an unmanaged window the X input focus again when the window is mapped, which
// its program does a while after activating it: after a take-back the other program's window can take
// the X focus once more while the Win32 foreground stays here, and the keys then reach nobody. Giving
// the Win32 focus away and back makes the driver ask the X server for the focus again.
static void RenewFocus(HWND front)
{
    // A focus left in a window that is not the front one (a box being taken down) is not brought back.
    HWND focus = GetFocus();
    if (focus == nullptr || GetAncestor(focus, GA_ROOT) != front)
        focus = front;
    SetFocus(nullptr);
    SetFocus(focus);
}

static void StopTakeBackTicks(void)
{
    if (FrontGuard.takeBackTicks == 0)
        return;
    KillTimer(nullptr, FrontGuard.takeBackTicks);
    FrontGuard.takeBackTicks = 0;
}

// One look at the front; FALSE once there is nothing left to do (all well, the focus renewed enough).
static BOOL TakeFrontBackIfLost(BOOL restack)
{
    HWND saver = SaverState.saverWindow;
    if (SaverState.closeConfirmed || !IsWindow(saver))
        return FALSE;
    BOOL uncovered = ShowSaverWhole(saver);
    BOOL foregroundLost = OtherProgramHasForeground();
    switch (NextFrontStep(
        restack != FALSE, uncovered != FALSE, foregroundLost != FALSE,
        [saver] { return OtherProgramIsAbove(saver) != FALSE; }, FrontGuard.refocusTicksLeft)) {
    case FrontStep::TakeBack:
        TakeFrontBack(saver, FrontWindowOf(saver), foregroundLost);
        return TRUE;
    case FrontStep::RenewFocus:
        --FrontGuard.refocusTicksLeft;
        RenewFocus(FrontWindowOf(saver));
        return TRUE;
    case FrontStep::Done:
        break;
    }
    return FALSE;
}

// A thread timer: it also runs while the password box's own message loop does.
static VOID CALLBACK TickAfterTakeBack(HWND, UINT, UINT_PTR, DWORD)
{
    if (TicksEnd(TakeFrontBackIfLost(FALSE) != FALSE, FrontGuard.lookRunning != FALSE))
        StopTakeBackTicks();
}

// Between alerts the saver's thread does nothing for the front: a lost activation comes to it as a
// message (WM_ACTIVATEAPP), and only a window put above it without the activation, of which the
// platform says nothing, is looked for, here. A plain sleep costs Wine no server round trip, where
// the wake of a timer costs several.
static const LONG MadeLatelyCapacity = sizeof FrontGuard.madeLately / sizeof FrontGuard.madeLately[0];

// On the look's thread: a window made lately that is shown now is forgotten and reported. Only while the
// look runs fast (after a window was made): each look costs Wine a server call.
static BOOL LatelyMadeWindowShown(void)
{
    BOOL shown = FALSE;
    for (HWND& made : FrontGuard.madeLately) {
        HWND window = made;
        if (window != nullptr && (!IsWindow(window) || IsWindowVisible(window))) {
            shown = shown || IsWindow(window);
            made = nullptr;
        }
    }
    return shown;
}

// A window made lately is still watched: read here alone, no call to the platform.
static bool MadeLatelyWatched(void)
{
    LONG watched = 0;
    for (LONG i = 0; i < MadeLatelyCapacity; ++i)
        watched += FrontGuard.madeLately[i] != nullptr;
    return watched > 0;
}

static DWORD WINAPI LookForWindowsAbove(LPVOID start)
{
    for (;;) {
        BOOL fast = LookIsFastNow(static_cast<uint32_t>(FrontGuard.fastLookUntil),
                                  static_cast<uint32_t>(FrontGuard.madeFastUntil), MadeLatelyWatched(), GetTickCount());
        Sleep(LookSleepMs(fast != FALSE));
        if (FrontGuard.generation != reinterpret_cast<LONG_PTR>(start))
            return 0;
        HWND saver = SaverState.saverWindow;
        if (OtherProgramIsAbove(saver) || !SaverShowsWhole(saver))
            PostMessageA(saver, SAVER_FRONT_ALERT, 0, 0);
        if (fast && LatelyMadeWindowShown())
            PostMessageA(saver, SAVER_FRONT_ALERT, SAVER_ALERT_RESTACK, 0);
    }
}

static HeldInput HoldMouseEvent(POINT pointer, BOOL press)
{
    HeldInput verdict = HoldMouseInput(GetCurrentProcessId(), ProcessOf(GetForegroundWindow()),
                                       ProcessOf(WindowFromPoint(pointer)), press != FALSE);
    if (verdict != HeldInput::Passes)
        PostMessageA(SaverState.saverWindow, SAVER_FRONT_ALERT,
                     verdict == HeldInput::EatenPress ? SAVER_ALERT_PRESS_EATEN : 0, 0);
    return verdict;
}

static_assert(KeyShift == VK_SHIFT && KeyControl == VK_CONTROL && KeyAlt == VK_MENU && KeyCapsLock == VK_CAPITAL &&
                  KeyLeftShift == VK_LSHIFT && KeyRightAlt == VK_RMENU,
              "the hold's key codes are the platform's");

// Where a key of the saver's side goes: the focus in its front window (the box's password field when the
// box is up), the one it had last while another program holds the front, else its first field.
static HWND KeyTarget(void)
{
    HWND saver = SaverState.saverWindow;
    HWND front = FrontWindowOf(saver);
    if (front == saver)
        return saver;
    HWND focus = GetFocus();
    if (focus != nullptr && GetAncestor(focus, GA_ROOT) == front)
        FrontGuard.keyFocus = focus;
    else if (!IsWindow(FrontGuard.keyFocus) || GetAncestor(FrontGuard.keyFocus, GA_ROOT) != front)
        FrontGuard.keyFocus = GetNextDlgTabItem(front, nullptr, FALSE);
    return FrontGuard.keyFocus != nullptr ? FrontGuard.keyFocus : front;
}

// Posted on the saver's own thread, in the order typed, so that no fight for the front loses or reorders one.
static void DeliverKey(const KBDLLHOOKSTRUCT& key)
{
    BOOL up = (key.flags & LLKHF_UP) != 0;
    NoteHeldKey(FrontGuard.keyState, key.vkCode, up != FALSE);
    HWND target = KeyTarget();
    LPARAM detail = 1 | static_cast<LPARAM>((key.scanCode & 0xFF) << 16) |
                    ((key.flags & LLKHF_EXTENDED) ? static_cast<LPARAM>(1) << 24 : 0);
    if (up) {
        PostMessageW(target, WM_KEYUP, key.vkCode, detail | static_cast<LPARAM>(0xC0000000u));
        return;
    }
    WCHAR characters[4];
    // A character typed as itself (an on-screen keyboard, input sent as Unicode) comes as VK_PACKET with
    // the character in its scan code, which no key state translates.
    int count = 1;
    if (key.vkCode == VK_PACKET)
        characters[0] = static_cast<WCHAR>(key.scanCode);
    else
        count = ToUnicode(key.vkCode, key.scanCode, FrontGuard.keyState.keys, characters, 4, 0);
    switch (DeliveryOf(target == SaverState.saverWindow, count, count > 0 ? characters[0] : 0)) {
    case KeyDelivery::AsKey:
        PostMessageW(target, WM_KEYDOWN, key.vkCode, detail);
        break;
    case KeyDelivery::AsCharacter:
        for (int i = 0; i < count && i < 4; ++i)
            PostMessageW(target, WM_CHAR, characters[i], detail);
        break;
    case KeyDelivery::Nothing:
        break;
    }
}

// How often the keys waiting are looked at while some wait. The platform makes a timer's tick only once
// nothing else waits in the queue, which a fight for the front keeps full: each key and each alert
// hands over what is due as well.
static const UINT KeyLookPeriodMs = 20;
static const int WaitingKeysCapacity = sizeof FrontGuard.waitingKeys / sizeof FrontGuard.waitingKeys[0];

static void HandOverKeys(BOOL all)
{
    int handed = 0;
    DWORD now = GetTickCount();
    while (handed < FrontGuard.waitingKeyCount && (all || KeyIsDue(FrontGuard.waitingKeys[handed].time, now)))
        DeliverKey(FrontGuard.waitingKeys[handed++]);
    FrontGuard.waitingKeyCount -= handed;
    MoveMemory(FrontGuard.waitingKeys, FrontGuard.waitingKeys + handed,
               FrontGuard.waitingKeyCount * sizeof FrontGuard.waitingKeys[0]);
    if (FrontGuard.waitingKeyCount == 0 && FrontGuard.keyTimer != 0) {
        KillTimer(nullptr, FrontGuard.keyTimer);
        FrontGuard.keyTimer = 0;
    }
}

static VOID CALLBACK HandOverDueKeys(HWND, UINT, UINT_PTR, DWORD)
{
    HandOverKeys(FALSE);
}

static void KeepKey(const KBDLLHOOKSTRUCT& key)
{
    if (KeyGoesAtOnce((key.flags & LLKHF_UP) != 0, KeyTarget() == SaverState.saverWindow, FrontGuard.waitingKeyCount,
                      !OtherProgramHasForeground())) {
        DeliverKey(key);
        return;
    }
    // Full (nobody types that fast): the oldest goes now.
    if (FrontGuard.waitingKeyCount == WaitingKeysCapacity) {
        DeliverKey(FrontGuard.waitingKeys[0]);
        --FrontGuard.waitingKeyCount;
        MoveMemory(FrontGuard.waitingKeys, FrontGuard.waitingKeys + 1,
                   FrontGuard.waitingKeyCount * sizeof FrontGuard.waitingKeys[0]);
    }
    int place = PlaceByTime(FrontGuard.waitingKeys, FrontGuard.waitingKeyCount, key.time);
    MoveMemory(FrontGuard.waitingKeys + place + 1, FrontGuard.waitingKeys + place,
               (FrontGuard.waitingKeyCount - place) * sizeof FrontGuard.waitingKeys[0]);
    FrontGuard.waitingKeys[place] = key;
    ++FrontGuard.waitingKeyCount;
    if (FrontGuard.keyTimer == 0)
        FrontGuard.keyTimer = SetTimer(nullptr, 0, KeyLookPeriodMs, HandOverDueKeys);
    // Without the timer they wait for no one.
    if (FrontGuard.keyTimer == 0)
        HandOverKeys(TRUE);
}

// The hooks run on the saver's thread, between the messages of its loop or of the box's: they decide and
// post, and the take-back comes after them. Once the close is confirmed the saver is ending: all passes.
static LRESULT CALLBACK HoldKeyboard(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && !SaverState.closeConfirmed) {
        KBDLLHOOKSTRUCT key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        // The message says whether the key went up: Wine leaves LLKHF_UP out of a character typed as
        // itself (VK_PACKET) when it is let go, which would make each such key two characters.
        if (wParam == WM_KEYUP || wParam == WM_SYSKEYUP)
            key.flags |= LLKHF_UP;
        KeepKey(key);
        HandOverKeys(FALSE);
        if (OtherProgramHasForeground())
            PostMessageA(SaverState.saverWindow, SAVER_FRONT_ALERT, 0, 0);
        return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

static LRESULT CALLBACK HoldMouse(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && !SaverState.closeConfirmed) {
        const MSLLHOOKSTRUCT* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        BOOL press = wParam == WM_LBUTTONDOWN || wParam == WM_RBUTTONDOWN || wParam == WM_MBUTTONDOWN ||
                     wParam == WM_XBUTTONDOWN;
        if (HoldMouseEvent(event->pt, press) != HeldInput::Passes)
            return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Out of context: the platform calls it on the saver's thread, between messages. Where the platform sends
// these events a window shown or put above, or a foreground taken, is answered at once; the look stays for
// what sends none. The saver's own windows are no alarm, though Wine tells of them despite the skip of the
// own process (Wine 8 of the box's making, Wine 10 of its showing and foreground too): a restack for the
// box would repaint the saver, and its painting hides the cursor the box shows over it.
static VOID CALLBACK NoticeOtherWindow(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD)
{
    if (object != OBJID_WINDOW || child != CHILDID_SELF ||
        (window != nullptr && ProcessOf(window) == GetCurrentProcessId()))
        return;
    if (event != EVENT_OBJECT_CREATE) {
        PostMessageA(SaverState.saverWindow, SAVER_FRONT_ALERT, 0, 0);
    } else if (GetAncestor(window, GA_PARENT) == GetDesktopWindow()) {
        LONG slot = InterlockedIncrement(&FrontGuard.madeCount) % MadeLatelyCapacity;
        FrontGuard.madeLately[slot] = window;
        InterlockedExchange(&FrontGuard.madeFastUntil, static_cast<LONG>(FastLookEnd(GetTickCount())));
    }
}

static void StartHold(void)
{
    FrontGuard.keyState = HeldKeyState{};
    FrontGuard.keyState.keys[VK_CAPITAL] = static_cast<BYTE>(GetKeyState(VK_CAPITAL) & 0x01);
    FrontGuard.keyFocus = nullptr;
    FrontGuard.waitingKeyCount = 0;
    FrontGuard.keyboardHook = SetWindowsHookExA(WH_KEYBOARD_LL, HoldKeyboard, SaverState.instance, 0);
    FrontGuard.mouseHook = SetWindowsHookExA(WH_MOUSE_LL, HoldMouse, SaverState.instance, 0);
    for (int i = 0; i < WatchedEventRangeCount; ++i)
        FrontGuard.eventHooks[i] = FrontGuard.setWinEventHook == nullptr
                                       ? nullptr
                                       : FrontGuard.setWinEventHook(WatchedEventRanges[i][0], WatchedEventRanges[i][1],
                                                                    nullptr, NoticeOtherWindow, 0, 0,
                                                                    WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
}

static void StopHold(void)
{
    FrontGuard.waitingKeyCount = 0;
    if (FrontGuard.keyTimer != 0)
        KillTimer(nullptr, FrontGuard.keyTimer);
    FrontGuard.keyTimer = 0;
    HHOOK* hooks[] = { &FrontGuard.keyboardHook, &FrontGuard.mouseHook };
    for (HHOOK* hook : hooks) {
        if (*hook != nullptr)
            UnhookWindowsHookEx(*hook);
        *hook = nullptr;
    }
    for (HWINEVENTHOOK& hook : FrontGuard.eventHooks) {
        if (hook != nullptr && FrontGuard.unhookWinEvent != nullptr)
            FrontGuard.unhookWinEvent(hook);
        hook = nullptr;
    }
}

void AnswerFrontAlert(BOOL restack)
{
    if (!FrontGuard.armed)
        return;
    if (TicksStart(TakeFrontBackIfLost(restack) != FALSE, FrontGuard.takeBackTicks != 0))
        FrontGuard.takeBackTicks = SetTimer(nullptr, 0, LookPeriodMs, TickAfterTakeBack);
    HandOverKeys(FALSE);
}

// While the box's own loop runs, a quit that another program posted would end it, and the platform's
// dialog would then answer as if confirmed (Wine's end with IDOK, which is TRUE): the quit becomes a
// WM_NULL before the box's loop reads it. Set only while the box is asked: a message hook costs Wine a
// server call for each message.
static LRESULT CALLBACK DropForeignQuit(int code, WPARAM wParam, LPARAM lParam)
{
    MSG* message = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && message->message == WM_QUIT) {
        bool locked = SaverIsLocked();
        if (!QuitEndsTheLoop(locked, !locked || IsWindow(SaverState.saverWindow)))
            message->message = WM_NULL;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

BOOL AskHoldingQuits(VerifyPasswordProc check, HWND window)
{
    HHOOK quits = SaverIsLocked() ? SetWindowsHookExA(WH_GETMESSAGE, DropForeignQuit, nullptr, GetCurrentThreadId())
                                  : nullptr;
    BOOL answer = check(window);
    if (quits != nullptr)
        UnhookWindowsHookEx(quits);
    return answer;
}

void StartFrontGuard(void)
{
    if (SaverState.isPreview || !IsArmed())
        return;
    HMODULE user = GetModuleHandleA("USER32.DLL");
    if (user != nullptr) {
        FrontGuard.lockForeground = reinterpret_cast<LockForegroundProc>(
            GetProcAddress(user, "LockSetForegroundWindow"));
        FrontGuard.setWinEventHook = reinterpret_cast<SetWinEventHookProc>(GetProcAddress(user, "SetWinEventHook"));
        FrontGuard.unhookWinEvent = reinterpret_cast<UnhookWinEventProc>(GetProcAddress(user, "UnhookWinEvent"));
    }
    LockForeground(LSFW_LOCK);
    FrontGuard.refocusTicksLeft = 0;
    // The look starts at its quiet pace: an end of the fast look left at 0 would read as still to come
    // for the half of the tick count's span that lies past 2^31 (a system up 24.9 to 49.7 days).
    InterlockedExchange(&FrontGuard.fastLookUntil, static_cast<LONG>(GetTickCount()));
    InterlockedExchange(&FrontGuard.madeFastUntil, static_cast<LONG>(GetTickCount()));
    FrontGuard.armed = TRUE;
    StartHold();
    // Not waited for when the guard ends (that would hold the saver's end up to a period): it only
    // passes window handles, which are safe to pass after their window has gone.
    LONG_PTR start = InterlockedIncrement(&FrontGuard.generation);
    HANDLE look = CreateThread(nullptr, 0, LookForWindowsAbove, reinterpret_cast<LPVOID>(start), 0, nullptr);
    FrontGuard.lookRunning = look != nullptr;
    if (look != nullptr)
        CloseHandle(look);
    else
        FrontGuard.takeBackTicks = SetTimer(nullptr, 0, LookPeriodMs, TickAfterTakeBack);
}

void StopFrontGuard(void)
{
    if (!FrontGuard.armed)
        return;
    FrontGuard.armed = FALSE;
    StopHold();
    InterlockedIncrement(&FrontGuard.generation);
    StopTakeBackTicks();
    LockForeground(LSFW_UNLOCK);
}
