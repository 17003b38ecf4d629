// The password stand-ins run for real: check and change dialogs driven over a topmost window, the store's contents.
#include "fixture.h"
#include "harness.h"
#include "standins/standin_resource.h"

#include <winnetwk.h>

#include <cwchar>

// The check dialog stands over the saver, owned by it, in the foreground, with the focus in its box.
static void CheckPresentedOver(const DialogView& view, HWND saver, int focusId, const char* name)
{
    // The view was recorded while the dialog was up: by the time this runs, the password call has
    // returned and the dialog is gone.
    CHECK(view.owner == saver, "%s: the dialog's owner is %p, not the window passed in %p", name, view.owner, saver);
    CHECK(view.foreground, "%s: the dialog is not the foreground window", name);
    CHECK(view.focusId == focusId, "%s: the focus is on control %d, not %d", name, view.focusId, focusId);
    // Foreground alone does not prove this: a window can have the keyboard and still lie beneath a
    // topmost one, so the box's visibility is tested apart from the activation.
    CHECK(view.onTop, "%s: the box with the focus is covered", name);
}

// ---- The check after a setting made in the change dialog.

struct CheckAttempt {
    const char* name;
    // At most three steps are written per row, so the last entry stays zero-filled. Scripts
    // written as bare arrays close with EndOfScript instead; a row that used all four entries here
    // would carry no end at all.
    Step script[4];
    bool passes;
};

// The literals are near misses of firstPassword, written out by hand. If that constant changes
// they must change with it: the rows would still be refused as expected, but they would no longer
// show that a single letter, the case or the length matters. The last row gives the right text and
// then cancels, so a correct box by itself must not let anyone through.
static const CheckAttempt checkAttempts[] = {
    { "the right password",
      { { AwaitDialog }, { SetBoxText, IDC_VERIFY_PASSWORD, firstPassword }, { Click, IDOK } },
      true },
    { "one character wrong",
      { { AwaitDialog }, { SetBoxText, IDC_VERIFY_PASSWORD, L"Tq8vKe3mWy" }, { Click, IDOK } },
      false },
    { "another case", { { AwaitDialog }, { SetBoxText, IDC_VERIFY_PASSWORD, L"tq8vke3mwz" }, { Click, IDOK } }, false },
    { "a prefix", { { AwaitDialog }, { SetBoxText, IDC_VERIFY_PASSWORD, L"Tq8vKe3mW" }, { Click, IDOK } }, false },
    { "one character more",
      { { AwaitDialog }, { SetBoxText, IDC_VERIFY_PASSWORD, L"Tq8vKe3mWzz" }, { Click, IDOK } },
      false },
    { "nothing typed", { { AwaitDialog }, { Click, IDOK } }, false },
    { "Cancel after the right password",
      { { AwaitDialog }, { SetBoxText, IDC_VERIFY_PASSWORD, firstPassword }, { Click, IDCANCEL } },
      false },
};

TEST_CASE(password_set_in_the_change_dialog_is_checked_over_the_saver)
{
    // Starts from an empty store, because the dialog asks for the old password when one is set and
    // setFirstPassword is the script for a first setting.
    ClearPassword();
    VerifyScreenSavePwdProc verify = LoadCheck();
    PwdChangePasswordProc change = LoadChange();
    HWND saver = CreateSaverLikeWindow();

    Drive drive;
    // The password gets into the store through the real change dialog here, so the attempts below
    // also prove that the two dialogs agree on the format of the record.
    CHECK_EQ(RunChangeDialog(change, saver, setFirstPassword, &drive), WN_SUCCESS);
    CHECK(drive.dialog.owner == saver, "the change dialog's owner is %p, not %p", drive.dialog.owner, saver);
    CHECK(!ShowsControl(drive.dialog, IDC_OLD_PASSWORD), "the old password is asked for while none is set");
    CHECK_EQ(drive.dialog.focusId, IDC_NEW_PASSWORD);
    // Read before the attempts, so that a setting that failed to store shows up here and not only
    // as a refused right password.
    CHECK_EQ(ReadStoreState(), StoreSet);

    for (const CheckAttempt& attempt : checkAttempts) {
        BOOL answer = RunCheckDialog(verify, saver, attempt.script, &drive);
        // A BOOL may be any nonzero value, so it is reduced to true or false before the
        // comparison; an answer of 5 counts as passed.
        CHECK((answer != 0) == attempt.passes, "%s: answered %d", attempt.name, answer);
        CheckPresentedOver(drive.dialog, saver, IDC_VERIFY_PASSWORD, attempt.name);
        CHECK(drive.dialog.topmost, "%s: the dialog is not topmost", attempt.name);
    }
    // The record lies under HKEY_CURRENT_USER and outlives the case, so it is removed for the
    // cases that follow.
    ClearPassword();
}

// ---- Real keystrokes: the dialog has the keyboard over the topmost window.

struct KeyboardAttempt {
    const char* name;
    // TypeText and TypeKey name no control: the keys go wherever the focus is. A dialog without
    // the keyboard would therefore fail these rows, while SetBoxText and Click address a control
    // by its id.
    Step script[4];
    bool passes;
};

// Enter has to act as OK and Escape as Cancel. The Escape row types the right password, so only
// the key can be the reason for its refusal.
static const KeyboardAttempt keyboardAttempts[] = {
    { "the right password and Enter",
      { { AwaitDialog }, { TypeText, 0, firstPassword }, { TypeKey, VK_RETURN } },
      true },
    { "a wrong password and Enter",
      { { AwaitDialog }, { TypeText, 0, secondPassword }, { TypeKey, VK_RETURN } },
      false },
    { "the right password and Escape",
      { { AwaitDialog }, { TypeText, 0, firstPassword }, { TypeKey, VK_ESCAPE } },
      false },
};

TEST_CASE(typed_keys_reach_the_check_dialog)
{
    SetStoredPassword(firstPassword);
    VerifyScreenSavePwdProc verify = LoadCheck();
    HWND saver = CreateSaverLikeWindow();
    for (const KeyboardAttempt& attempt : keyboardAttempts) {
        Drive drive;
        // The answer alone would not reveal lost keys in the two refused rows, since those expect
        // 0 anyway; the first row is the one that needs the text to arrive complete.
        BOOL answer = RunCheckDialog(verify, saver, attempt.script, &drive);
        CHECK((answer != 0) == attempt.passes, "%s: answered %d", attempt.name, answer);
        CheckPresentedOver(drive.dialog, saver, IDC_VERIFY_PASSWORD, attempt.name);
    }
    ClearPassword();
}

// With no password set there is nothing to prove: the answer is nonzero and no dialog is shown.
TEST_CASE(no_password_set_answers_at_once_without_a_dialog)
{
    ClearPassword();
    VerifyScreenSavePwdProc verify = LoadCheck();
    HWND saver = CreateSaverLikeWindow();
    // The hook has to be in place before the call, or a dialog created by it would go uncounted.
    HHOOK hook = WatchForDialogs();
    // Called directly and not through RunCheckDialog, whose scripts begin by waiting for a dialog
    // that must not come here.
    BOOL answer = verify(saver);
    UnhookWindowsHookEx(hook);
    CHECK(answer != 0, "answered 0 with no password set");
    CHECK_EQ(dialogsCreated, 0);
}

// A record that is there but unusable lets nobody through, not even with the password it was made from.
struct Damage {
    const char* name;
    const wchar_t* value;
    DWORD type;
    BYTE data[4];
    DWORD size;
};

// Each row spoils one value and leaves the rest as stored. The last one writes four bytes, 'x' 0 0
// 0, which is the UTF-16 string "x" with its terminator, so the data is well formed for REG_SZ and
// the type is what is wrong.
static const Damage damages[] = {
    { "no iterations", STORE_ITERATIONS_VALUE, REG_DWORD, { 0, 0, 0, 0 }, 4 },
    { "a salt cut short", STORE_SALT_VALUE, REG_BINARY, { 1, 2, 3, 4 }, 4 },
    { "a hash of the wrong type", STORE_HASH_VALUE, REG_SZ, { 'x', 0, 0, 0 }, 4 },
};

TEST_CASE(damaged_record_lets_nobody_through)
{
    VerifyScreenSavePwdProc verify = LoadCheck();
    HWND saver = CreateSaverLikeWindow();
    static const Step typeFirstPassword[] = {
        { AwaitDialog }, { SetBoxText, IDC_VERIFY_PASSWORD, firstPassword }, { Click, IDOK }, { EndOfScript }
    };
    for (const Damage& damage : damages) {
        // Stored anew for each row so that the damages do not add up: the row with the short salt
        // must fail for its salt, not for the zero iterations written by the row before.
        SetStoredPassword(firstPassword);
        HKEY key;
        CHECK_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, STORE_KEY_PATH, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
        CHECK_EQ(RegSetValueExW(key, damage.value, 0, damage.type, damage.data, damage.size), ERROR_SUCCESS);
        RegCloseKey(key);
        // Damaged must stay distinct from empty. With an empty store the check answers nonzero
        // without asking, so a spoiled record taken for an empty one would open the saver to
        // everybody.
        CHECK(ReadStoreState() == StoreDamaged, "%s: the record does not read as damaged", damage.name);
        Drive drive;
        BOOL answer = RunCheckDialog(verify, saver, typeFirstPassword, &drive);
        CHECK(answer == 0, "%s: the right password passed a damaged record", damage.name);
    }
    ClearPassword();
}

// ---- The change dialog: changes, refusals (a message box owned by the dialog) and what the store holds after.

// One character more than a box takes, set by a program (typing stops at the limit); filled by the cases.
static wchar_t overLongPassword[PASSWORD_LENGTH_LIMIT + 2];

// Writes length characters and a terminator, so text needs room for length + 1. The letter depends
// only on its position: a, h, o, v, then 28 % 26 = 2 gives c. A shorter fill is thus a prefix of a
// longer one, which the tests of the limit rely on. As 7 and 26 share no factor, all 26 letters
// pass before the pattern repeats.
static void FillText(wchar_t* text, int length)
{
    for (int i = 0; i < length; ++i)
        text[i] = static_cast<wchar_t>(L'a' + (i * 7) % 26);
    text[length] = L'\0';
}

// What the store must hold after a row, each of which begins with firstPassword set.
enum StoreAfter { KeepsFirst, HoldsSecond, HoldsNone };

struct ChangeRow {
    const char* name;
    // The longest row takes ten steps, so MAX_SCRIPT_STEPS cannot go below that.
    Step script[MAX_SCRIPT_STEPS];
    DWORD result;
    const wchar_t* refusal;  // part of the message box's text, or null when none may appear
    StoreAfter after;
};

// A refusal does not end the dialog. The rows that expect WN_CANCEL after one get it from their
// closing click on Cancel, which is aimed at the dialog once the message box is gone. The row with
// another try fills all three boxes again, so it does not depend on what the dialog leaves in
// them. IDYES and IDNO after AwaitMessageBox choose the answer to the removal question. The 256 in
// the refusal text is written by hand, apart from PASSWORD_LENGTH_LIMIT, and has to follow it.
static const ChangeRow changeRows[] = {
    { "the right old password changes it",
      { { AwaitDialog },
        { SetBoxText, IDC_OLD_PASSWORD, firstPassword },
        { SetBoxText, IDC_NEW_PASSWORD, secondPassword },
        { SetBoxText, IDC_CONFIRM_PASSWORD, secondPassword },
        { Click, IDOK } },
      WN_SUCCESS,
      nullptr,
      HoldsSecond },
    { "a wrong old password is refused",
      { { AwaitDialog },
        { SetBoxText, IDC_OLD_PASSWORD, secondPassword },
        { SetBoxText, IDC_NEW_PASSWORD, secondPassword },
        { SetBoxText, IDC_CONFIRM_PASSWORD, secondPassword },
        { Click, IDOK },
        { AwaitMessageBox },
        { Click, IDCANCEL } },
      WN_CANCEL,
      L"old password is not correct",
      KeepsFirst },
    { "no old password is refused",
      { { AwaitDialog },
        { SetBoxText, IDC_NEW_PASSWORD, secondPassword },
        { SetBoxText, IDC_CONFIRM_PASSWORD, secondPassword },
        { Click, IDOK },
        { AwaitMessageBox },
        { Click, IDCANCEL } },
      WN_CANCEL,
      L"old password is not correct",
      KeepsFirst },
    { "a mismatched confirmation is refused",
      { { AwaitDialog },
        { SetBoxText, IDC_OLD_PASSWORD, firstPassword },
        { SetBoxText, IDC_NEW_PASSWORD, secondPassword },
        { SetBoxText, IDC_CONFIRM_PASSWORD, L"Lh4-pNx9Rb" },
        { Click, IDOK },
        { AwaitMessageBox },
        { Click, IDCANCEL } },
      WN_CANCEL,
      L"do not match",
      KeepsFirst },
    { "a refusal leaves the dialog open for another try",
      { { AwaitDialog },
        { SetBoxText, IDC_OLD_PASSWORD, L"wrong" },
        { SetBoxText, IDC_NEW_PASSWORD, secondPassword },
        { SetBoxText, IDC_CONFIRM_PASSWORD, secondPassword },
        { Click, IDOK },
        { AwaitMessageBox },
        { SetBoxText, IDC_OLD_PASSWORD, firstPassword },
        { SetBoxText, IDC_NEW_PASSWORD, secondPassword },
        { SetBoxText, IDC_CONFIRM_PASSWORD, secondPassword },
        { Click, IDOK } },
      WN_SUCCESS,
      L"old password is not correct",
      HoldsSecond },
    { "an empty new password removes it once that is confirmed",
      { { AwaitDialog }, { SetBoxText, IDC_OLD_PASSWORD, firstPassword }, { Click, IDOK }, { AwaitMessageBox, IDYES } },
      WN_SUCCESS,
      L"Remove the screen saver password",
      HoldsNone },
    { "an empty new password keeps it when the removal is declined",
      { { AwaitDialog },
        { SetBoxText, IDC_OLD_PASSWORD, firstPassword },
        { Click, IDOK },
        { AwaitMessageBox, IDNO },
        { Click, IDCANCEL } },
      WN_CANCEL,
      L"Remove the screen saver password",
      KeepsFirst },
    { "a new password set past the box's limit is refused, not cut",
      { { AwaitDialog },
        { SetBoxText, IDC_OLD_PASSWORD, firstPassword },
        { SetBoxText, IDC_NEW_PASSWORD, overLongPassword },
        { SetBoxText, IDC_CONFIRM_PASSWORD, overLongPassword },
        { Click, IDOK },
        { AwaitMessageBox },
        { Click, IDCANCEL } },
      WN_CANCEL,
      L"longer than 256 characters",
      KeepsFirst },
    { "Cancel keeps it",
      { { AwaitDialog },
        { SetBoxText, IDC_OLD_PASSWORD, firstPassword },
        { SetBoxText, IDC_NEW_PASSWORD, secondPassword },
        { SetBoxText, IDC_CONFIRM_PASSWORD, secondPassword },
        { Click, IDCANCEL } },
      WN_CANCEL,
      nullptr,
      KeepsFirst },
};

static void CheckStoreAfter(const ChangeRow& row, const StoredRecord& before)
{
    switch (row.after) {
    case KeepsFirst:
        // Compares the record itself, not just whether the password matches: storing the same
        // password again draws a new salt and would show here as a change.
        CHECK(SameRecord(ReadStoredRecord(), before), "%s: the stored record changed", row.name);
        CHECK(PasswordMatches(firstPassword), "%s: the first password no longer matches", row.name);
        break;
    case HoldsSecond:
        CHECK(PasswordMatches(secondPassword), "%s: the new password does not match", row.name);
        // Both halves are needed, since a store that accepted any password would pass the check
        // above.
        CHECK(!PasswordMatches(firstPassword), "%s: the old password still matches", row.name);
        break;
    case HoldsNone:
        // Asks for the empty state, because a damaged record would match no password either and
        // yet keep everybody out.
        CHECK(ReadStoreState() == StoreEmpty, "%s: a password is still set", row.name);
        break;
    }
}

TEST_CASE(change_dialog_changes_or_refuses)
{
    // Must come before the loop, as a row points to this array. Left zeroed it would be an empty
    // new password, and the dialog would ask about removal instead of refusing the length. The
    // limit + 1 characters and the terminator fill the array exactly.
    FillText(overLongPassword, PASSWORD_LENGTH_LIMIT + 1);
    PwdChangePasswordProc change = LoadChange();
    HWND parent = CreateSaverLikeWindow();
    for (const ChangeRow& row : changeRows) {
        // Some rows replace or remove the password, so each begins again from the same one, and
        // the copy for comparison is taken only after that.
        SetStoredPassword(firstPassword);
        StoredRecord before = ReadStoredRecord();
        Drive drive;
        DWORD result = RunChangeDialog(change, parent, row.script, &drive);
        CHECK(result == row.result, "%s: returned %lu, expected %lu", row.name, result, row.result);
        CHECK(drive.dialog.owner == parent, "%s: the dialog's owner is %p, not %p", row.name, drive.dialog.owner,
              parent);
        CHECK(ShowsControl(drive.dialog, IDC_OLD_PASSWORD), "%s: the old password is not asked for", row.name);
        // With a password set the focus starts in the old password's box; with none set that box
        // is not shown and the focus starts in the new one.
        CHECK(drive.dialog.focusId == IDC_OLD_PASSWORD, "%s: the focus is on control %d", row.name,
              drive.dialog.focusId);
        if (row.refusal == nullptr) {
            CHECK(drive.messageBoxes == 0, "%s: a message box appeared: %ls", row.name, drive.messageText);
        } else {
            // Exactly one: a second box would mean that one click on OK was refused twice, or that
            // the retry in the row with another try was refused too.
            CHECK(drive.messageBoxes == 1, "%s: %d message boxes", row.name, drive.messageBoxes);
            // A message box disables its owner while it is up, so owned by the dialog it keeps the
            // user from typing on beneath it.
            CHECK(drive.messageBoxOwner == drive.dialog.window, "%s: the message box's owner is %p, not the dialog %p",
                  row.name, drive.messageBoxOwner, drive.dialog.window);
            CHECK(wcsstr(drive.messageText, row.refusal) != nullptr, "%s: the message box says \"%ls\"", row.name,
                  drive.messageText);
        }
        CheckStoreAfter(row, before);
    }
    ClearPassword();
}

TEST_CASE(other_providers_are_not_served)
{
    // Null is in the list because it has to be turned away like an unknown name, without being
    // read as a string.
    static const char* const providers[] = { nullptr, "", "MSNP32", "SCRSAVE2" };
    SetStoredPassword(firstPassword);
    StoredRecord before = ReadStoredRecord();
    PwdChangePasswordProc change = LoadChange();
    HWND parent = CreateSaverLikeWindow();
    for (const char* provider : providers) {
        HHOOK hook = WatchForDialogs();
        // No script is run, since every one of these calls must return without a dialog.
        DWORD result = change(provider, parent, 0, nullptr);
        UnhookWindowsHookEx(hook);
        // Passing a null pointer to %s is undefined, hence the substitute text.
        CHECK(result == WN_BAD_PROVIDER, "provider \"%s\": returned %lu", provider ? provider : "(null)", result);
        CHECK(dialogsCreated == 0, "provider \"%s\": a dialog was shown", provider ? provider : "(null)");
    }
    CHECK(SameRecord(ReadStoredRecord(), before), "the stored record changed");
    ClearPassword();
}

// ---- The longest password: what can be typed is what is stored and checked, whole.

// Typed past the limit in every box; each box stops taking characters at the limit.
static wchar_t typedPastLimit[PASSWORD_LENGTH_LIMIT + 20];

TEST_CASE(the_longest_password_that_can_be_typed_is_stored_and_accepted_whole)
{
    // Four lengths of one pattern: limit + 19, limit + 1, limit and limit - 1. Each is a prefix of
    // the longer ones, so cutting any of the first two at the limit gives exactly longest.
    FillText(typedPastLimit, PASSWORD_LENGTH_LIMIT + 19);
    FillText(overLongPassword, PASSWORD_LENGTH_LIMIT + 1);
    wchar_t longest[PASSWORD_LENGTH_LIMIT + 1];
    FillText(longest, PASSWORD_LENGTH_LIMIT);
    wchar_t oneShort[PASSWORD_LENGTH_LIMIT];
    FillText(oneShort, PASSWORD_LENGTH_LIMIT - 1);

    ClearPassword();
    PwdChangePasswordProc change = LoadChange();
    VerifyScreenSavePwdProc verify = LoadCheck();
    HWND saver = CreateSaverLikeWindow();

    // No password yet: the focus is in the new box, and Tab leads to the confirmation. Enter, not a
    // click: a posted click would overtake keys still queued.
    static const Step typeLongPassword[] = { { AwaitDialog },        { TypeText, 0, typedPastLimit },
                                             { TypeKey, VK_TAB },    { TypeText, 0, typedPastLimit },
                                             { TypeKey, VK_RETURN }, { EndOfScript } };
    Drive drive;
    // Both boxes get the same keys and stop at the same place, so the confirmation matches
    // although neither box holds all that was typed.
    CHECK_EQ(RunChangeDialog(change, saver, typeLongPassword, &drive), WN_SUCCESS);
    CHECK(drive.messageBoxes == 0, "a message box appeared: %ls", drive.messageText);
    // These three probes pin down the stored length: the full limit matches, one character fewer
    // does not, and the uncut text does not.
    CHECK(PasswordMatches(longest), "the first %d characters typed are not the stored password", PASSWORD_LENGTH_LIMIT);
    CHECK(!PasswordMatches(oneShort), "the stored password is shorter than what the box took");
    CHECK(!PasswordMatches(typedPastLimit), "the characters past the limit were stored");

    // Not static, because a row holds a pointer to longest, which lives only as long as this call.
    // The last row is the telling one: a check that cut the text at the limit would be left with
    // the stored password and let it pass.
    struct {
        const char* name;
        Step script[4];
        bool passes;
    } checks[] = {
        { "typed past the limit, as when it was set",
          { { AwaitDialog }, { TypeText, 0, typedPastLimit }, { TypeKey, VK_RETURN } },
          true },
        { "the longest password set into the box",
          { { AwaitDialog }, { SetBoxText, IDC_VERIFY_PASSWORD, longest }, { Click, IDOK } },
          true },
        { "one character past the limit set by a program",
          { { AwaitDialog }, { SetBoxText, IDC_VERIFY_PASSWORD, overLongPassword }, { Click, IDOK } },
          false },
    };
    for (const auto& attempt : checks) {
        BOOL answer = RunCheckDialog(verify, saver, attempt.script, &drive);
        CHECK((answer != 0) == attempt.passes, "%s: answered %d", attempt.name, answer);
    }
    ClearPassword();
}
