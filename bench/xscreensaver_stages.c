// The start-up bench's watcher: when each stage of a volant-xscreensaver start comes, and how long a program takes to run to its end.
//
// xscreensaver_stages start W H PROGRAM ARGS...
//     makes a W x H window, starts PROGRAM ARGS -window-id <id> with VOLANT_XSCREENSAVER_TRACE set and
//     prints one line of milliseconds from the start:
//         xephyr-ready N wine-started N desktop N window N letter N
//     xephyr-ready and wine-started are the wrapper's trace lines, stamped as they arrive; desktop is
//     the first window mapped on the nested display (Wine's virtual desktop), window the first mapped
//     window below it (the module's); letter the first pixel in the outer window that is neither black
//     nor the window's grey. Then it ends PROGRAM with SIGTERM. At most 60 s.
// xscreensaver_stages exit PROGRAM ARGS...
//     runs PROGRAM ARGS and prints the milliseconds from its start to its end; fails unless it ends
//     with status 0 within 60 s.
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define BACKGROUND           0x606060UL
#define LIMIT_MS             60000
#define POLL_MS              2
// Before the module's window is up a letter cannot be there: the outer window is read less often, so
// the reading takes no CPU from the start it measures.
#define EARLY_LETTER_POLL_MS 50

enum { XEPHYR_READY, WINE_STARTED, DESKTOP, MODULE_WINDOW, LETTER, STAGE_COUNT };
static const char* const stageNames[STAGE_COUNT] = { "xephyr-ready", "wine-started", "desktop", "window", "letter" };

static long long NowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Windows on the nested display come and go while it is read; such errors are expected.
static int IgnoreXError(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

static int HasLetter(Display* display, Window window, int width, int height)
{
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    int found = 0;
    for (int y = 0; y < height && !found; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y) & 0xffffffUL;
            if (pixel != 0 && pixel != BACKGROUND) {
                found = 1;
                break;
            }
        }
    XDestroyImage(image);
    return found;
}

static int IsShown(Display* display, Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
           attributes.class == InputOutput;
}

// A viewable window anywhere below `window`.
static int HasViewableDescendant(Display* display, Window window)
{
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    int found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = IsShown(display, children[i]) || HasViewableDescendant(display, children[i]);
    if (children)
        XFree(children);
    return found;
}

// Looks at the nested display's windows: the desktop is its first viewable top-level window, the
// module's window a viewable window below it (or a second viewable top-level one).
static void LookAtNested(Display* nested, long long* stages, long long now)
{
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(nested, DefaultRootWindow(nested), &root, &parent, &children, &count))
        return;
    int topLevel = 0, below = 0;
    for (unsigned int i = 0; i < count; ++i) {
        if (!IsShown(nested, children[i]))
            continue;
        ++topLevel;
        if (HasViewableDescendant(nested, children[i]))
            below = 1;
    }
    if (children)
        XFree(children);
    if (topLevel >= 1 && stages[DESKTOP] < 0)
        stages[DESKTOP] = now;
    if ((below || topLevel >= 2) && stages[MODULE_WINDOW] < 0)
        stages[MODULE_WINDOW] = now;
}

// Takes the wrapper's trace lines from its standard error as they come; other lines pass on.
// Returns the nested display's name and cookie path once the nested server is ready.
static void ReadTrace(int fd, char* pending, size_t* used, size_t size, long long* stages, long long now,
                      char* nestedName, size_t nameSize, char* cookie, size_t cookieSize)
{
    for (;;) {
        ssize_t n = read(fd, pending + *used, size - 1 - *used);
        if (n <= 0)
            break;
        *used += (size_t)n;
        pending[*used] = '\0';
        char *line = pending, *newline;
        while ((newline = strchr(line, '\n')) != NULL) {
            *newline = '\0';
            long long ms;
            char stage[32], first[256] = "", second[256] = "";
            if (sscanf(line, "volant-xscreensaver: trace %lld %31s %255s %255s", &ms, stage, first, second) >= 2) {
                if (strcmp(stage, "nested-ready") == 0 && stages[XEPHYR_READY] < 0) {
                    stages[XEPHYR_READY] = now;
                    snprintf(nestedName, nameSize, "%s", first);
                    snprintf(cookie, cookieSize, "%s", second);
                } else if (strcmp(stage, "wine-started") == 0 && stages[WINE_STARTED] < 0) {
                    stages[WINE_STARTED] = now;
                }
            } else {
                fprintf(stderr, "%s\n", line);
            }
            line = newline + 1;
        }
        *used = strlen(line);
        memmove(pending, line, *used + 1);
        if (*used == size - 1)
            *used = 0;  // an endless line: dropped
    }
}

static int TimeStages(Display* display, int width, int height, char** command)
{
    XSetErrorHandler(IgnoreXError);
    XSetWindowAttributes attributes = { 0 };
    attributes.background_pixel = BACKGROUND;
    attributes.override_redirect = True;
    Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapWindow(display, window);
    XSync(display, False);

    int count = 0;
    while (command[count])
        ++count;
    char id[32];
    snprintf(id, sizeof id, "0x%lx", (unsigned long)window);
    char** argv = calloc(count + 3, sizeof *argv);
    if (!argv)
        return 2;
    memcpy(argv, command, count * sizeof *argv);
    argv[count] = "-window-id";
    argv[count + 1] = id;
    int trace[2];
    if (pipe2(trace, O_CLOEXEC) != 0)
        return 2;
    long long start = NowMs();
    pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        setenv("VOLANT_XSCREENSAVER_TRACE", "1", 1);
        dup2(trace[1], STDERR_FILENO);
        execvp(argv[0], argv);
        _exit(127);
    }
    close(trace[1]);
    fcntl(trace[0], F_SETFL, O_NONBLOCK);

    long long stages[STAGE_COUNT];
    for (int i = 0; i < STAGE_COUNT; ++i)
        stages[i] = -1;
    char pending[1024];
    size_t used = 0;
    char nestedName[64] = "", cookie[256] = "";
    Display* nested = NULL;
    long long lastLetterLook = -EARLY_LETTER_POLL_MS;
    int ended = 0;
    while (stages[LETTER] < 0 && NowMs() - start < LIMIT_MS) {
        struct pollfd wait = { trace[0], POLLIN, 0 };
        poll(&wait, 1, POLL_MS);
        long long now = NowMs() - start;
        ReadTrace(trace[0], pending, &used, sizeof pending, stages, now, nestedName, sizeof nestedName, cookie,
                  sizeof cookie);
        if (!nested && nestedName[0]) {
            setenv("XAUTHORITY", cookie, 1);
            nested = XOpenDisplay(nestedName);
        }
        if (nested && stages[MODULE_WINDOW] < 0)
            LookAtNested(nested, stages, now);
        int interval = stages[MODULE_WINDOW] < 0 ? EARLY_LETTER_POLL_MS : 0;
        if (now - lastLetterLook >= interval) {
            lastLetterLook = now;
            if (HasLetter(display, window, width, height))
                stages[LETTER] = NowMs() - start;
        }
        if (waitpid(child, NULL, WNOHANG) == child) {
            ended = 1;
            break;
        }
    }
    // The nested display goes with the wrapper: let it go first.
    if (nested)
        XCloseDisplay(nested);
    if (!ended) {
        kill(child, SIGTERM);
        waitpid(child, NULL, 0);
    }
    ReadTrace(trace[0], pending, &used, sizeof pending, stages, NowMs() - start, nestedName, sizeof nestedName, cookie,
              sizeof cookie);
    close(trace[0]);
    int complete = 1;
    for (int i = 0; i < STAGE_COUNT; ++i) {
        printf("%s%s %lld", i ? " " : "", stageNames[i], stages[i]);
        if (stages[i] < 0)
            complete = 0;
    }
    printf("\n");
    if (!complete)
        fprintf(stderr, "xscreensaver_stages: not every stage came (-1)%s\n", ended ? "; the program ended" : "");
    return complete ? 0 : 1;
}

static int TimeToExit(char** command)
{
    long long start = NowMs();
    pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && NowMs() - start < LIMIT_MS) {
        struct timespec pause = { 0, 1000000 };
        nanosleep(&pause, NULL);
    }
    long long elapsed = NowMs() - start;
    if (done != child) {
        kill(child, SIGKILL);
        waitpid(child, NULL, 0);
        fprintf(stderr, "xscreensaver_stages: %s did not end within %d s\n", command[0], LIMIT_MS / 1000);
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "xscreensaver_stages: %s ended with status %d\n", command[0], status);
        return 1;
    }
    printf("%lld\n", elapsed);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 3 && strcmp(argv[1], "exit") == 0)
        return TimeToExit(argv + 2);
    if (argc >= 5 && strcmp(argv[1], "start") == 0) {
        Display* display = XOpenDisplay(NULL);
        if (!display) {
            fprintf(stderr, "xscreensaver_stages: no display\n");
            return 2;
        }
        return TimeStages(display, atoi(argv[2]), atoi(argv[3]), argv + 4);
    }
    fprintf(stderr,
            "usage: xscreensaver_stages start W H PROGRAM ARGS... | xscreensaver_stages exit PROGRAM ARGS...\n");
    return 2;
}
