// The command line, and the paths of the prefix, its copies and the module.

#include "volant_xscreensaver.h"

int Usage(void)
{
    fputs("usage: " PROGRAM
          " [-window-id ID | -root] [-speed 1..10] [-display NAME]\n"
          "       " PROGRAM
          " --setup\n"
          "Runs VOLANT.SCR in the window XScreensaver hands it ($XSCREENSAVER_WINDOW, -window-id or the\n"
          "root window); without one, in a window of its own. --setup makes or mends its Wine prefix first.\n",
          stderr);
    return 2;
}

// Reads a whole decimal or 0x-hexadecimal number, as XScreensaver writes window ids.
int ReadNumber(const char *text, unsigned long *value)
{
    char *end;
    errno = 0;
    *value = strtoul(text, &end, 0);
    return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

// Reads decimal digits only: "010" is ten and "0x5" no number.
int ReadDecimal(const char *text, unsigned long *value)
{
    if (text[0] == '\0' || strspn(text, "0123456789") != strlen(text)) return 0;
    char *end;
    errno = 0;
    *value = strtoul(text, &end, 10);
    return errno == 0;
}

int ParseOptions(int argc, char **argv, struct Options *options)
{
    options->speed = SPEED_DEFAULT;
    for (int i = 1; i < argc; ++i) {
        const char *name = argv[i];
        // XScreensaver's own modes take both -option and --option.
        if (name[0] == '-' && name[1] == '-' && name[2] != '\0') ++name;
        unsigned long value;
        if (strcmp(name, "-setup") == 0) {
            options->setup = 1;
        } else if (strcmp(name, "-root") == 0) {
            options->useRoot = 1;
        } else if (strcmp(name, "-window-id") == 0 && i + 1 < argc) {
            if (!ReadNumber(argv[++i], &value) || value == 0 || value > 0xffffffffUL) {
                Say("-window-id needs a window id, not \"%s\"", argv[i]);
                return 0;
            }
            options->windowId = (Window)value;
        } else if (strcmp(name, "-speed") == 0 && i + 1 < argc) {
            if (!ReadDecimal(argv[++i], &value) || value < SPEED_MIN || value > SPEED_MAX) {
                Say("-speed needs a decimal number from %d to %d, not \"%s\"", SPEED_MIN, SPEED_MAX, argv[i]);
                return 0;
            }
            options->speed = (int)value;
        } else if (strcmp(name, "-display") == 0 && i + 1 < argc) {
            options->display = argv[++i];
        } else {
            return 0;
        }
    }
    return 1;
}

// The prefix's registry: Wine writes straight into a registry file that has other links, so each
// copy has registry files of its own.
const char *const registryFiles[REGISTRY_FILES] = {"system.reg", "user.reg", "userdef.reg"};

// --- Paths ---

// The prefix lives in $XDG_DATA_HOME (an absolute path, as the base-directory rules ask), else in
// ~/.local/share.
int FindPrefix(char *prefix, size_t size)
{
    const char *data = getenv("XDG_DATA_HOME");
    int n;
    if (data && data[0] == '/') {
        n = snprintf(prefix, size, "%s/" PROGRAM, data);
    } else {
        const char *home = getenv("HOME");
        if (!home || home[0] != '/') {
            Say("neither XDG_DATA_HOME nor HOME names a folder");
            return 0;
        }
        n = snprintf(prefix, size, "%s/.local/share/" PROGRAM, home);
    }
    if (n < 0 || (size_t)n >= size) {
        Say("the path of the Wine prefix is too long");
        return 0;
    }
    return 1;
}

// The copies of the prefix that the savers run in lie beside it.
void CopiesFolder(const char *prefix, char *copies, size_t size)
{
    snprintf(copies, size, "%s.copies", prefix);
}

// A prefix that Wine can run in: its registry and its system folder are there.
int IsSoundPrefix(const char *prefix)
{
    char path[PATH_MAX + 64];
    struct stat info;
    for (size_t i = 0; i < sizeof registryFiles / sizeof registryFiles[0]; ++i) {
        snprintf(path, sizeof path, "%s/%s", prefix, registryFiles[i]);
        if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    }
    snprintf(path, sizeof path, "%s/drive_c/windows/system32", prefix);
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// A 32-bit prefix says so in the head of its machine registry; every other one is 64-bit.
static int IsPrefix32(const char *prefix)
{
    char path[PATH_MAX + 32], head[512];
    snprintf(path, sizeof path, "%s/system.reg", prefix);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = read(fd, head, sizeof head - 1);
    close(fd);
    head[n > 0 ? n : 0] = '\0';
    return strstr(head, "#arch=win32") != NULL;
}

int FindOnPath(const char *name)
{
    const char *path = getenv("PATH");
    if (!path) return 0;
    char candidate[PATH_MAX];
    for (const char *at = path;; ++at) {
        const char *colon = strchrnul(at, ':');
        int n = snprintf(candidate, sizeof candidate, "%.*s/%s", (int)(colon - at), at, name);
        if (colon > at && n > 0 && (size_t)n < sizeof candidate && access(candidate, X_OK) == 0) return 1;
        if (*colon == '\0') return 0;
        at = colon;
    }
}

// The modules are installed at fixed places relative to this program's folder: the 64-bit one runs
// in a 64-bit prefix (a Wine without 32-bit support runs nothing else), the 32-bit one otherwise.
static int FindModule(void)
{
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s", wrapper.self);
    char *slash = strrchr(folder, '/');
    if (!slash) return 0;
    *slash = '\0';
    char joined[PATH_MAX * 2];
    // The 64-bit loader itself, where there is one, starts 64-bit programs; "wine" may first start
    // a 32-bit loader process that then starts the 64-bit one.
    wrapper.loader = "wine";
    if (!IsPrefix32(wrapper.prefix)) {
        snprintf(joined, sizeof joined, "%s/%s", folder, VOLANT_MODULE64_FROM_HACK);
        if (realpath(joined, wrapper.module)) {
            if (FindOnPath("wine64")) wrapper.loader = "wine64";
            return 1;
        }
    }
    snprintf(joined, sizeof joined, "%s/%s", folder, VOLANT_MODULE_FROM_HACK);
    if (realpath(joined, wrapper.module)) return 1;
    return Fail("reinstall volant-xscreensaver", "the module is missing: %s", joined);
}

// Before anything starts: the prefix that --setup makes, and the programs the saver needs.
int CheckInstallation(void)
{
    if (!FindPrefix(wrapper.prefix, sizeof wrapper.prefix))
        return Fail("set HOME or XDG_DATA_HOME to a folder of yours", "no folder for the Wine prefix");
    CopiesFolder(wrapper.prefix, wrapper.copies, sizeof wrapper.copies);
    char setupHint[PATH_MAX + 64];
    snprintf(setupHint, sizeof setupHint, "run \"%s --setup\"", wrapper.self);
    struct stat info;
    // Making a prefix takes many seconds and much disk: never while the screen blanks.
    if (stat(wrapper.prefix, &info) != 0) return Fail(setupHint, "no Wine prefix yet at %s", wrapper.prefix);
    if (!IsSoundPrefix(wrapper.prefix)) {
        snprintf(setupHint, sizeof setupHint, "run \"%s --setup\" to mend it", wrapper.self);
        return Fail(setupHint, "the Wine prefix at %s is damaged", wrapper.prefix);
    }
    if (!FindOnPath("wine")) return Fail("install Wine (Debian: apt install wine)", "wine is not installed");
    if (!FindOnPath("Xephyr"))
        return Fail("install Xephyr (Debian: apt install xserver-xephyr)", "Xephyr is not installed");
    return FindModule();
}
