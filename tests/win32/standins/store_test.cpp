// The store: a salted, slow PBKDF2 hash per setting, and the password's text nowhere in the registry or the prefix.
#include "fixture.h"
#include "harness.h"
#include "standins/standin_resource.h"

#include <bcrypt.h>
#include <winnetwk.h>

#include <cstdlib>
#include <cwchar>

// Not only ASCII, so that the hash is seen to be taken over the UTF-8 bytes of the text.
static const wchar_t widePassword[] = L"P\u00e4ssw\u00f6rd-\u03a97";
// The literal is split because a hex escape takes every hex digit that follows: written as one
// string, \xa97 would be read as a single escape, not as the byte A9 and the character 7.
static const char widePasswordUtf8[] = "P\xc3\xa4ssw\xc3\xb6rd-\xce\xa9"
                                       "7";

// Fills no old-password box, so it fits only a store that was cleared first.
static const Step setWidePassword[] = {
    { AwaitDialog },
    { SetBoxText, IDC_NEW_PASSWORD, widePassword },
    { SetBoxText, IDC_CONFIRM_PASSWORD, widePassword },
    { Click, IDOK },
    { EndOfScript },
};

// Here a record already exists, so the old password is typed too. The new one equals the old,
// which leaves the salt as the reason for two different hashes.
static const Step setWidePasswordAgain[] = {
    { AwaitDialog },
    { SetBoxText, IDC_OLD_PASSWORD, widePassword },
    { SetBoxText, IDC_NEW_PASSWORD, widePassword },
    { SetBoxText, IDC_CONFIRM_PASSWORD, widePassword },
    { Click, IDOK },
    { EndOfScript },
};

// PBKDF2-HMAC-SHA256 as the store is documented to hold it, computed here on its own.
static bool DocumentedHash(const char* utf8, const StoredRecord& record, BYTE* hash)
{
    // The HMAC flag is required: BCryptDeriveKeyPBKDF2 uses the algorithm as a keyed pseudo-random
    // function and takes no plain hash handle.
    BCRYPT_ALG_HANDLE algorithm;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return false;
    // BCrypt takes the salt through a non-const pointer, so it gets a copy and the record stays
    // const.
    BYTE salt[STORE_SALT_BYTES];
    memcpy(salt, record.salt, sizeof salt);
    // The length leaves out the terminating zero, and the iteration count comes from the record,
    // so this check follows whatever count was stored. The caller's buffer must hold
    // STORE_HASH_BYTES.
    NTSTATUS status = BCryptDeriveKeyPBKDF2(algorithm, reinterpret_cast<PUCHAR>(const_cast<char*>(utf8)),
                                            static_cast<ULONG>(strlen(utf8)), salt, sizeof salt, record.iterations,
                                            hash, STORE_HASH_BYTES, 0);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return BCRYPT_SUCCESS(status);
}

TEST_CASE(each_setting_stores_a_fresh_salt_and_a_slow_hash)
{
    ClearPassword();
    PwdChangePasswordProc change = LoadChange();
    HWND parent = CreateSaverLikeWindow();
    Drive drive;
    // The dialog runs on this thread until it closes, so the record can be read as soon as the
    // call returns.
    CHECK_EQ(RunChangeDialog(change, parent, setWidePassword, &drive), WN_SUCCESS);
    StoredRecord first = ReadStoredRecord();
    CHECK_EQ(RunChangeDialog(change, parent, setWidePasswordAgain, &drive), WN_SUCCESS);
    StoredRecord second = ReadStoredRecord();
    CHECK(first.complete && second.complete, "the record is not complete");

    CHECK(memcmp(first.salt, second.salt, sizeof first.salt) != 0, "two settings got the same salt");
    CHECK(memcmp(first.hash, second.hash, sizeof first.hash) != 0, "two settings of one password got the same hash");
    CHECK(second.iterations >= 100000, "only %lu iterations", second.iterations);
    const StoredRecord* records[] = { &first, &second };
    // Both records are recomputed with their own salt and count, so a hash paired with the other
    // setting's salt would show up here.
    for (const StoredRecord* record : records) {
        BYTE expected[STORE_HASH_BYTES];
        CHECK(DocumentedHash(widePasswordUtf8, *record, expected), "PBKDF2 failed here");
        CHECK(memcmp(expected, record->hash, sizeof expected) == 0,
              "the stored hash is not PBKDF2-HMAC-SHA256 of the UTF-8 text with the stored salt");
    }
    CHECK(PasswordMatches(widePassword), "the password does not match its record");
    ClearPassword();
}

// ---- Looking for byte strings in registry data and in files.

struct Needle {
    const char* name;
    // Borrowed, not copied: the bytes must outlive the walk that searches for them.
    const BYTE* bytes;
    size_t size;
    int hits = 0;  // set by the search
    char firstPlace[400] = {};
};

static bool Holds(const BYTE* data, size_t size, const Needle& needle)
{
    // An empty needle counts as not found. The check also protects the read of bytes[0] and the
    // unsigned subtraction below, which would wrap for data shorter than the needle.
    if (needle.size == 0 || size < needle.size)
        return false;
    // One past the last place where a whole needle still fits: 10 bytes of data and a needle of 4
    // give data + 7, so starts 0 to 6 are tried.
    const BYTE* end = data + size - needle.size + 1;
    for (const BYTE* at = data; at < end; ++at) {
        // Jumps straight to the next candidate first byte; the loop condition keeps the length at
        // 1 or more.
        at = static_cast<const BYTE*>(memchr(at, needle.bytes[0], end - at));
        if (at == nullptr)
            return false;
        if (memcmp(at, needle.bytes, needle.size) == 0)
            return true;
    }
    return false;
}

static void LookIn(Needle* needles, int count, const void* data, size_t size, const wchar_t* place)
{
    for (int i = 0; i < count; ++i) {
        if (!Holds(static_cast<const BYTE*>(data), size, needles[i]))
            continue;
        // A block adds at most one hit per needle, however often it holds it, and only the first
        // hit records its place. A needle used for a second search therefore needs its hits set
        // back to 0.
        if (needles[i].hits++ == 0)
            snprintf(needles[i].firstPlace, sizeof needles[i].firstPlace, "%ls", place);
    }
}

struct RegistryWalk {
    Needle* needles;
    int count;
    int keys;
};

// Key names, value names and value data of a whole tree; links are followed, so the depth is bounded.
static void WalkKey(RegistryWalk* walk, HKEY key, wchar_t* path, size_t pathLength, int depth)
{
    // Counted before the query, so a key whose details cannot be read is in the total as well.
    ++walk->keys;
    DWORD subkeys = 0, maxSubkeyLength = 0, values = 0, maxValueNameLength = 0, maxDataSize = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkeyLength, nullptr, &values,
                         &maxValueNameLength, &maxDataSize, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    // One buffer serves value names and subkey names. The reported maxima leave out the
    // terminator: with 20 and 30 the buffer holds 52 characters, enough for either kind. Each
    // level of the recursion has its own, because the name must survive the walk below it.
    wchar_t* name = static_cast<wchar_t*>(malloc((maxValueNameLength + maxSubkeyLength + 2) * sizeof(wchar_t)));
    BYTE* data = static_cast<BYTE*>(malloc(maxDataSize + 1));
    for (DWORD i = 0; i < values; ++i) {
        // The call overwrites both sizes with the actual ones, so they are set to the full
        // capacity again for each value.
        DWORD nameLength = maxValueNameLength + maxSubkeyLength + 2, dataSize = maxDataSize + 1, type;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
            continue;
        // The length comes back in characters, without the terminator, while the search counts
        // bytes.
        LookIn(walk->needles, walk->count, name, nameLength * sizeof(wchar_t), path);
        // The data is searched raw, whatever its type, so text inside a binary value is found too.
        LookIn(walk->needles, walk->count, data, dataSize, path);
    }
    for (DWORD i = 0; depth < 40 && i < subkeys; ++i) {
        DWORD nameLength = maxValueNameLength + maxSubkeyLength + 2;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        // 2048 is the capacity of the caller's path array; the 2 covers the backslash and the
        // terminator. With a path of 2000 characters, a name of 45 still fits and one of 46 is
        // skipped with its whole subtree.
        if (pathLength + nameLength + 2 >= 2048)
            continue;
        path[pathLength] = L'\\';
        wmemcpy(path + pathLength + 1, name, nameLength + 1);
        LookIn(walk->needles, walk->count, name, nameLength * sizeof(wchar_t), path);
        HKEY subkey;
        if (RegOpenKeyExW(key, name, 0, KEY_READ | KEY_WOW64_64KEY, &subkey) == ERROR_SUCCESS) {
            // The callee extends the same path array behind the length given here and cuts it back
            // to that length after each of its subkeys.
            WalkKey(walk, subkey, path, pathLength + 1 + nameLength, depth + 1);
            RegCloseKey(subkey);
        }
        // Cuts the path back to this key, so the next subkey is not appended to its sibling's
        // name.
        path[pathLength] = L'\0';
    }
    free(name);
    free(data);
}

struct FileWalk {
    Needle* needles;
    int count;
    int files;
    int unreadable;
    // Shared by all files, one after another; it must hold chunkSize + carrySize bytes.
    BYTE* buffer;
};

static const size_t chunkSize = 1 << 20;
static const size_t carrySize = 64;  // longer than every needle, so a hit across two chunks is still seen

static void ScanFile(FileWalk* walk, const wchar_t* path)
{
    // Full sharing lets files that other processes hold open be read as well, as far as their own
    // share mode permits.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ++walk->unreadable;
        return;
    }
    ++walk->files;
    size_t carried = 0;
    DWORD read = 0;
    // Each read lands behind the carried tail, so tail and new data are searched as one block of
    // at most chunkSize + carrySize bytes.
    while (ReadFile(file, walk->buffer + carried, chunkSize, &read, nullptr) && read > 0) {
        size_t size = carried + read;
        LookIn(walk->needles, walk->count, walk->buffer, size, path);
        // With a needle of 19 bytes, 10 at the end of one chunk and 9 at the start of the next,
        // the 10 are in the carried tail and the match is whole in the next block. A block shorter
        // than the tail is carried entirely.
        carried = size < carrySize ? size : carrySize;
        // The ranges can overlap: for a block of 100 bytes, 64 move down from offset 36. That
        // rules out memcpy.
        memmove(walk->buffer, walk->buffer + size - carried, carried);
    }
    CloseHandle(file);
}

// Wine's links out of the prefix are not followed: the user's shell folders show as reparse points, but the
// drive letters and devices in dosdevices do not (z: is the whole Unix tree, com1 a serial port that blocks).
static void WalkFolder(FileWalk* walk, const wchar_t* folder)
{
    wchar_t pattern[1024];
    swprintf(pattern, 1024, L"%ls\\*", folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        // Following the two dot entries would recurse without end. Reparse points are dropped
        // before the directory test below, since a linked folder carries both attributes.
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0 ||
            wcscmp(found.cFileName, L"dosdevices") == 0 || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        wchar_t path[1024];
        swprintf(path, 1024, L"%ls\\%ls", folder, found.cFileName);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            WalkFolder(walk, path);
        else
            ScanFile(walk, path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The prefix as this process sees it: Wine maps the Unix root to Z:.
static bool PrefixFolder(wchar_t* folder, size_t capacity)
{
    wchar_t unixPath[900];
    DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", unixPath, 900);
    // For a buffer that is too small the call returns the size it needs, so 900 or more means the
    // text was not delivered. A relative path has no place under Z:.
    if (length == 0 || length >= 900 || unixPath[0] != L'/')
        return false;
    // For example /tmp/pfx becomes Z:\tmp\pfx once the slashes are turned.
    swprintf(folder, capacity, L"Z:%ls", unixPath);
    for (wchar_t* c = folder; *c; ++c)
        if (*c == L'/')
            *c = L'\\';
    return true;
}

// Saving a hive needs the backup privilege enabled.
static void EnableBackupPrivilege()
{
    HANDLE token;
    // Failures are not reported from here; they show in the caller's check of RegSaveKeyW.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueA(nullptr, "SeBackupPrivilege", &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
}

TEST_CASE(password_text_is_nowhere_in_the_registry_or_the_prefix)
{
    ClearPassword();
    PwdChangePasswordProc change = LoadChange();
    HWND parent = CreateSaverLikeWindow();
    Drive drive;
    CHECK_EQ(RunChangeDialog(change, parent, setFirstPassword, &drive), WN_SUCCESS);
    StoredRecord record = ReadStoredRecord();
    CHECK(record.complete, "no record was stored");

    char ansi[32];
    snprintf(ansi, sizeof ansi, "%ls", firstPassword);
    // The stored hash is the walk's proof that it reached the store; the key's name is the files' proof.
    Needle registryNeedles[] = {
        { "the password in ANSI", reinterpret_cast<const BYTE*>(ansi), strlen(ansi) },
        { "the password in UTF-16", reinterpret_cast<const BYTE*>(firstPassword), wcslen(firstPassword) * 2 },
        { "the stored hash", record.hash, sizeof record.hash },
    };
    // Order matters: the checks below expect no hit for entries 0 and 1 and at least one for entry
    // 2.
    RegistryWalk registry = { registryNeedles, 3, 0 };
    static wchar_t path[2048];
    HKEY roots[] = { HKEY_USERS, HKEY_LOCAL_MACHINE };
    const wchar_t* rootNames[] = { L"HKEY_USERS", L"HKEY_LOCAL_MACHINE" };
    for (int i = 0; i < 2; ++i) {
        HKEY root;
        // Opening a root with no subkey name gives a handle with the chosen access and the 64-bit
        // view, the same view the walk asks for further down.
        CHECK_EQ(RegOpenKeyExW(roots[i], nullptr, 0, KEY_READ | KEY_WOW64_64KEY, &root), ERROR_SUCCESS);
        wcscpy(path, rootNames[i]);
        WalkKey(&registry, root, path, wcslen(path), 0);
        RegCloseKey(root);
    }
    printf("  walked %d registry keys\n", registry.keys);
    // Without this, a walk that was denied access or stopped early would pass as a registry free
    // of the password.
    CHECK(registryNeedles[2].hits >= 1, "the walk never reached the stored hash");
    for (int i = 0; i < 2; ++i)
        CHECK(registryNeedles[i].hits == 0, "%s is in the registry, first under %s", registryNeedles[i].name,
              registryNeedles[i].firstPlace);

    // The wineserver writes its hives to the prefix only now and then: save both now, into the prefix.
    wchar_t prefix[1024], exportFolder[MAX_PATH], userHive[MAX_PATH], machineHive[MAX_PATH];
    CHECK(PrefixFolder(prefix, 1024), "WINEPREFIX does not name the prefix");
    GetTempPathW(MAX_PATH, exportFolder);
    // GetTempPathW ends its result with a backslash, so the name can be appended directly.
    wcscat(exportFolder, L"standin-hives");
    CreateDirectoryW(exportFolder, nullptr);
    swprintf(userHive, MAX_PATH, L"%ls\\user.hive", exportFolder);
    swprintf(machineHive, MAX_PATH, L"%ls\\machine.hive", exportFolder);
    // RegSaveKeyW fails when its target exists, so files left by an interrupted run must go first.
    DeleteFileW(userHive);
    DeleteFileW(machineHive);
    EnableBackupPrivilege();
    CHECK_EQ(RegSaveKeyW(HKEY_CURRENT_USER, userHive, nullptr), ERROR_SUCCESS);
    CHECK_EQ(RegSaveKeyW(HKEY_LOCAL_MACHINE, machineHive, nullptr), ERROR_SUCCESS);

    static const char keyName[] = "ScreenSaverPassword";
    Needle fileNeedles[] = {
        registryNeedles[0],
        registryNeedles[1],
        { "the store's key name", reinterpret_cast<const BYTE*>(keyName), strlen(keyName) },
    };
    // The copied needles bring their registry hits along; left in place, those would count as file
    // hits and keep the first file from being recorded.
    for (Needle& needle : fileNeedles)
        needle.hits = 0;
    FileWalk files = { fileNeedles, 3, 0, 0, static_cast<BYTE*>(malloc(chunkSize + carrySize)) };
    WalkFolder(&files, prefix);
    free(files.buffer);
    printf("  scanned %d files of %ls (%d could not be opened)\n", files.files, prefix, files.unreadable);
    // The counterpart of the stored-hash check: it shows that the scan reached files with the
    // store's data before the absence of the password means anything.
    CHECK(fileNeedles[2].hits >= 1, "no file of the prefix holds the store's key: the saved hives were not seen");
    for (int i = 0; i < 2; ++i)
        CHECK(fileNeedles[i].hits == 0, "%s is in %d files, first in %s", fileNeedles[i].name, fileNeedles[i].hits,
              fileNeedles[i].firstPlace);
    // Both hives go before the folder, because RemoveDirectoryW removes only an empty one.
    DeleteFileW(userHive);
    DeleteFileW(machineHive);
    RemoveDirectoryW(exportFolder);
    ClearPassword();
}
