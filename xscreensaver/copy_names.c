// The names of the prefix's copies, paths that fit their buffers, and the choice of what to prune.

#include "copy_names.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

__attribute__((format(printf, 3, 4))) int FitPath(char *out, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out, size, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs without its terminator, so n equal to size
    // is already too long.
    if (n >= 0 && (size_t)n < size) return 1;
    errno = ENAMETOOLONG;
    return 0;
}

int CopyName(char *out, size_t size, const char *copies, const char *generation, int width, int height, int speed,
             int slot)
{
    // Slots 0 and 1 give the same name, the one without a suffix.
    if (slot > 1) return FitPath(out, size, "%s/%s-%dx%d-speed%d-%d", copies, generation, width, height, speed, slot);
    return FitPath(out, size, "%s/%s-%dx%d-speed%d", copies, generation, width, height, speed);
}

enum CopyKind KindOfCopy(const char *name, const char *generation, int *maker)
{
    *maker = 0;
    if (strncmp(name, ".trash-", 7) == 0) return COPY_TRASH;
    // The count is 1 once the number is read, whatever follows it: ".making-42" gives maker 42
    // too.
    if (sscanf(name, ".making-%d-", maker) == 1) return COPY_MAKING;
    *maker = 0;
    size_t length = strlen(generation);
    // The dash keeps generation "12" from claiming "123-800x600-speed1".
    return strncmp(name, generation, length) == 0 && name[length] == '-' ? COPY_CURRENT : COPY_OLD;
}

static int LaterUseFirst(const void *a, const void *b)
{
    time_t ta = ((const struct CopyUse *)a)->used, tb = ((const struct CopyUse *)b)->used;
    // Compared, not subtracted: a difference of times may not fit an int.
    return ta < tb ? 1 : ta > tb ? -1 : 0;
}

size_t ChooseKept(struct CopyUse *uses, size_t count, size_t kept)
{
    if (count > 1) qsort(uses, count, sizeof *uses, LaterUseFirst);
    // With count 5 and kept 3, indexes 3 and 4 are pruned.
    return count < kept ? count : kept;
}
