// Reads a module's version resource back as Explorer's file properties do, and checks it against the build.
//
//   version_probe MODULE [VERSION]
//
// Prints "version<TAB>file=A.B.C.D<TAB>text=..." for the module; with VERSION ("1.2.3") it also checks
// the fixed and the string versions, the resource language, the translation and the names, prints one
// line per mismatch and exits 1 when there was one (2 when the module has no readable version resource).
#include <windows.h>
#include <stdio.h>
#include <string.h>

// MAKELANGID puts the sublanguage above bit 10, so this is 0x0401; with code page 1200 (0x04b0)
// the string table that StringValue reads is named 040104b0.
static const WORD ModuleLanguage = MAKELANGID(LANG_ARABIC, SUBLANG_ARABIC_SAUDI_ARABIA);
static const WORD UnicodeCodePage = 1200;

// Raised only by Expect; main turns a nonzero count into exit code 1.
static int failures = 0;

// Silent on success, and a mismatch does not stop the run, so one run reports them all. Both texts
// go to %s, so callers put "(none)" in place of a null pointer.
static void Expect(bool ok, const char* what, const char* got, const char* expected)
{
    if (!ok) {
        printf("mismatch\t%s\tgot=%s\texpected=%s\n", what, got, expected);
        failures++;
    }
}

// The result points into block and is good only as long as that buffer is. A value that is missing
// or has zero length comes back as nullptr.
static const char* StringValue(const void* block, const char* name)
{
    char path[128];
    wsprintfA(path, "\\StringFileInfo\\%04x%04x\\%s", ModuleLanguage, UnicodeCodePage, name);
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block, path, &value, &length) || length == 0)
        return nullptr;
    return static_cast<const char*>(value);
}

// The context is an array of two WORDs: the count so far and the last language seen. Returning
// TRUE keeps the enumeration going, so a second copy in another language is counted too.
static BOOL CALLBACK CountLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR context)
{
    WORD* seen = reinterpret_cast<WORD*>(context);
    seen[0]++;
    seen[1] = language;
    return TRUE;
}

// The version resource must exist once, in the language of the module's other resources.
static void CheckResourceLanguage(const char* module)
{
    // Mapped as data, the module's resources can be read without running its entry point.
    HMODULE data = LoadLibraryExA(module, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (data == nullptr) {
        Expect(false, "LoadLibraryExA", "failed", "the module as data");
        return;
    }
    // With no version resource the callback never runs, and the zeros give "0 in 0x0000", which is
    // a mismatch.
    WORD seen[2] = { 0, 0 };
    EnumResourceLanguagesA(data, RT_VERSION, MAKEINTRESOURCEA(VS_VERSION_INFO), CountLanguage,
                           reinterpret_cast<LONG_PTR>(seen));
    char got[32], expected[32];
    wsprintfA(got, "%u in 0x%04x", seen[0], seen[1]);
    wsprintfA(expected, "1 in 0x%04x", ModuleLanguage);
    Expect(seen[0] == 1 && seen[1] == ModuleLanguage, "resource language", got, expected);
    FreeLibrary(data);
}

// Each DWORD packs two parts, the earlier one in its high word: "1.2.3" needs high 0x00010002 and
// low 0x00030000, which print as 1.2.3.0. The fourth part must be 0, and a part that sscanf cannot
// read is expected as 0.
static void CheckNumbers(const char* what, DWORD high, DWORD low, const char* version)
{
    unsigned major = 0, minor = 0, patch = 0;
    sscanf(version, "%u.%u.%u", &major, &minor, &patch);
    char got[48], expected[48];
    wsprintfA(got, "%u.%u.%u.%u", HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
    wsprintfA(expected, "%u.%u.%u.0", major, minor, patch);
    Expect(strcmp(got, expected) == 0, what, got, expected);
}

static void CheckString(const void* block, const char* name, const char* expected)
{
    const char* got = StringValue(block, name);
    Expect(got != nullptr && strcmp(got, expected) == 0, name, got ? got : "(none)", expected);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: version_probe MODULE [VERSION]\n");
        return 2;
    }
    const char* module = argv[1];
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(module, &handle);
    // Static, so the 16 KB stay off the stack; fixed, translation and every StringValue result
    // point into it. A larger resource ends with exit code 2.
    static BYTE block[16384];
    if (size == 0 || size > sizeof block || !GetFileVersionInfoA(module, 0, size, block)) {
        printf("noversion\terror=%lu\n", GetLastError());
        return 2;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root path "\\" yields the fixed block; the length check keeps the reads below inside it.
    if (!VerQueryValueA(block, "\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed) {
        printf("noversion\tfixed=none\n");
        return 2;
    }
    const char* text = StringValue(block, "FileVersion");
    printf("version\tfile=%u.%u.%u.%u\ttext=%s\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), text ? text : "(none)");
    if (argc < 3)
        return 0;

    const char* version = argv[2];
    CheckNumbers("FILEVERSION", fixed->dwFileVersionMS, fixed->dwFileVersionLS, version);
    CheckNumbers("PRODUCTVERSION", fixed->dwProductVersionMS, fixed->dwProductVersionLS, version);
    WORD* translation = nullptr;
    char got[32], expected[32];
    // Four bytes are one language and code page pair. Only the first pair is compared, and it
    // should read 0x0401/1200.
    if (VerQueryValueA(block, "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
        length >= 4)
        wsprintfA(got, "0x%04x/%u", translation[0], translation[1]);
    else
        lstrcpyA(got, "(none)");
    wsprintfA(expected, "0x%04x/%u", ModuleLanguage, UnicodeCodePage);
    Expect(strcmp(got, expected) == 0, "Translation", got, expected);
    CheckString(block, "FileVersion", version);
    CheckString(block, "ProductVersion", version);
    CheckString(block, "OriginalFilename", "VOLANT.SCR");
    CheckString(block, "ProductName", "VOLANT.SCR");
    CheckString(block, "CompanyName", "The VOLANT.SCR authors");
    // A substring is enough here, so the text around the name may vary.
    const char* copyright = StringValue(block, "LegalCopyright");
    Expect(copyright != nullptr && strstr(copyright, "The VOLANT.SCR authors") != nullptr, "LegalCopyright",
           copyright ? copyright : "(none)", "... The VOLANT.SCR authors ...");
    // Only presence is checked, so "(none)" is printed just when it is true.
    Expect(StringValue(block, "FileDescription") != nullptr, "FileDescription", "(none)", "a description");
    // Reopens the module by its path, because the block read above is not asked which language the
    // resource is filed under.
    CheckResourceLanguage(module);
    printf(failures ? "version resource: %d mismatch(es)\n" : "version resource: as built\n", failures);
    return failures ? 1 : 0;
}
