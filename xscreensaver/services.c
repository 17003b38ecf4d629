// Wine's services that a saver does not need: demand-started in a prefix's registry file.

#include "services.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#define SERVICE_NAME(name) #name,
static const char *const demandServices[] = {DEMAND_SERVICES(SERVICE_NAME)};

// Wine's registry file names a key relative to HKEY_LOCAL_MACHINE, its backslashes doubled; newer
// Wine keeps the services under ControlSet001, to which CurrentControlSet links.
static const char *const servicesKeys[] = {"[System\\\\CurrentControlSet\\\\Services\\\\",
                                           "[System\\\\ControlSet001\\\\Services\\\\"};

static int IsDemandService(const char *line, const char *end)
{
    for (size_t k = 0; k < sizeof servicesKeys / sizeof servicesKeys[0]; ++k) {
        size_t keyLength = strlen(servicesKeys[k]);
        if ((size_t)(end - line) <= keyLength || strncasecmp(line, servicesKeys[k], keyLength) != 0) continue;
        const char *name = line + keyLength;
        for (size_t s = 0; s < sizeof demandServices / sizeof demandServices[0]; ++s) {
            size_t nameLength = strlen(demandServices[s]);
            if ((size_t)(end - name) > nameLength && strncasecmp(name, demandServices[s], nameLength) == 0 &&
                name[nameLength] == ']')
                return 1;
        }
    }
    return 0;
}

// The offsets in the file's text of the start types to turn into demand start: the last digit of
// "Start"=dword:0000000N in the keys of those services, N from 0 to 2 (boot, system or auto start;
// Wine 10 starts MountMgr at boot). Returns how many it found, up to max.
static size_t FindAutoStarts(const char *text, size_t length, size_t *offsets, size_t max)
{
    static const char startValue[] = "\"Start\"=dword:0000000";
    // The value's line: the text above and one digit.
    const size_t valueLength = sizeof startValue;
    size_t found = 0;
    int inService = 0;
    for (const char *line = text, *end = text + length; line < end && found < max;) {
        const char *newline = memchr(line, '\n', (size_t)(end - line));
        const char *lineEnd = newline ? newline : end;
        if (*line == '[') {
            inService = IsDemandService(line, lineEnd);
        } else if (inService && (size_t)(lineEnd - line) >= valueLength &&
                   memcmp(line, startValue, valueLength - 1) == 0 && line[valueLength - 1] >= '0' &&
                   line[valueLength - 1] <= '2' &&
                   (lineEnd - line == (ptrdiff_t)valueLength || line[valueLength] == '\r')) {
            offsets[found++] = (size_t)(line - text) + valueLength - 1;
        }
        line = lineEnd + 1;
    }
    return found;
}

// Wine writes a registry file that has no other links anew and renames it into place, so a byte
// written through this descriptor lands either in the file Wine reads or in one it has replaced,
// never in the middle of Wine's own writing.
int DemandStartServices(const char *prefix)
{
    char path[PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/system.reg", prefix);
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat info;
    char *text = NULL;
    int changed = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (text = malloc((size_t)info.st_size + 1))) {
        ssize_t got = 0, n = 0;
        while (got < info.st_size && (n = pread(fd, text + got, (size_t)(info.st_size - got), got)) > 0) got += n;
        if (n >= 0) {
            size_t offsets[sizeof demandServices / sizeof demandServices[0] * 2];
            size_t count = FindAutoStarts(text, (size_t)got, offsets, sizeof offsets / sizeof offsets[0]);
            changed = 0;
            for (size_t i = 0; i < count && changed >= 0; ++i)
                changed = pwrite(fd, "3", 1, (off_t)offsets[i]) == 1 ? changed + 1 : -1;
        }
    }
    free(text);
    if (close(fd) != 0) changed = -1;
    return changed;
}
