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
// xscreensaver_stages nested W H PROGRAM ARGS...
//     the same for a Windows program started as the wrapper starts the module: makes the W x H window,
//     starts Xephyr in it (xephyr-ready: its display number came), then PROGRAM ARGS on it in a process
//     group of its own (wine-started), and prints the same line; then it ends the group and Xephyr.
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

// Starts Xephyr as a child of the window and waits for its display number, as the wrapper does.
static pid_t StartXephyr(Window window, int width, int height, int* number)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    char parent[32], screen[32], readyFd[16];
    snprintf(parent, sizeof parent, "0x%lx", (unsigned long)window);
    snprintf(screen, sizeof screen, "%dx%d", width, height);
    snprintf(readyFd, sizeof readyFd, "%d", ready[1]);
    pid_t xephyr = fork();
    if (xephyr == 0) {
        setpgid(0, 0);
        close(ready[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("Xephyr", "Xephyr", "-parent", parent, "-displayfd", readyFd, "-screen", screen, "-no-host-grab",
               "-nolisten", "tcp", "-br", "-noreset", "-s", "0", "-dpms", "-nocursor", (char*)NULL);
        _exit(127);
    }
    close(ready[1]);
    char text[16] = "";
    size_t got = 0;
    long long until = NowMs() + 10000;
    while (xephyr > 0 && got < sizeof text - 1 && !memchr(text, '\n', got) && NowMs() < until) {
        struct pollfd wait = { ready[0], POLLIN, 0 };
        if (poll(&wait, 1, 100) <= 0)
            continue;
        ssize_t n = read(ready[0], text + got, sizeof text - 1 - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(ready[0]);
    text[got] = '\0';
    if (xephyr < 0 || !memchr(text, '\n', got)) {
        if (xephyr > 0) {
            kill(xephyr, SIGKILL);
            waitpid(xephyr, NULL, 0);
        }
        return -1;
    }
    *number = atoi(text);
    return xephyr;
}

// PROGRAM ARGS on the nested display, leading a process group of its own.
static pid_t StartOnNested(int number, char** command)
{
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        char display[16];
        snprintf(display, sizeof display, ":%d", number);
        setenv("DISPLAY", display, 1);
        // Quiet, as the wrapper keeps Wine: a program outside the group says so when its server goes.
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(command[0], command);
        _exit(127);
    }
    if (child > 0)
        setpgid(child, child);
    return child;
}

static int TimeStages(Display* display, int width, int height, char** command, int nestedHere)
{
    XSetErrorHandler(IgnoreXError);
    XSetWindowAttributes attributes = { 0 };
    attributes.background_pixel = BACKGROUND;
    attributes.override_redirect = True;
    Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapWindow(display, window);
    XSync(display, False);

    long long stages[STAGE_COUNT];
    for (int i = 0; i < STAGE_COUNT; ++i)
        stages[i] = -1;
    char pending[1024];
    size_t used = 0;
    char nestedName[64] = "", cookie[256] = "";
    int trace[2] = { -1, -1 };
    pid_t child, xephyr = -1;
    long long start = NowMs();
    if (nestedHere) {
        int number;
        xephyr = StartXephyr(window, width, height, &number);
        if (xephyr < 0) {
            fprintf(stderr, "xscreensaver_stages: Xephyr did not start\n");
            return 1;
        }
        stages[XEPHYR_READY] = NowMs() - start;
        snprintf(nestedName, sizeof nestedName, ":%d", number);
        child = StartOnNested(number, command);
        if (child < 0)
            return 2;
        stages[WINE_STARTED] = NowMs() - start;
    } else {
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
        if (pipe2(trace, O_CLOEXEC) != 0)
            return 2;
        child = fork();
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
    }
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
            if (cookie[0])
                setenv("XAUTHORITY", cookie, 1);
            nested = XOpenDisplay(nestedName);
        }
        if (nested && stages[MODULE_WINDOW] < 0)
            LookAtNested(nested, stages, now);
        int interval = stages[MODULE_WINDOW] < 0 ? EARLY_LETTER_POLL_MS : 0;
        if (now - lastLetterLook >= interval) {
            lastLetterLook = now;
            if (HasLetter(display, window, width, height)) {
                stages[LETTER] = NowMs() - start;
                // A window that painted at once was up no later than its paint, also where the
                // looks between took no note of it.
                if (stages[MODULE_WINDOW] < 0 && nested)
                    LookAtNested(nested, stages, stages[LETTER]);
                if (stages[MODULE_WINDOW] < 0)
                    stages[MODULE_WINDOW] = stages[LETTER];
            }
        }
        if (waitpid(child, NULL, WNOHANG) == child) {
            ended = 1;
            break;
        }
    }
    // The nested display goes with the wrapper: let it go first.
    if (nested)
        XCloseDisplay(nested);
    if (nestedHere) {
        // As the wrapper ends its saver: the program's whole group, then the nested server.
        kill(-child, SIGKILL);
        waitpid(child, NULL, 0);
        kill(xephyr, SIGTERM);
        waitpid(xephyr, NULL, 0);
    } else {
        if (!ended) {
            kill(child, SIGTERM);
            waitpid(child, NULL, 0);
        }
        ReadTrace(trace[0], pending, &used, sizeof pending, stages, NowMs() - start, nestedName, sizeof nestedName,
                  cookie, sizeof cookie);
        close(trace[0]);
    }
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
    int nestedHere = argc >= 5 && strcmp(argv[1], "nested") == 0;
    if (argc >= 5 && (strcmp(argv[1], "start") == 0 || nestedHere)) {
        Display* display = XOpenDisplay(NULL);
        if (!display) {
            fprintf(stderr, "xscreensaver_stages: no display\n");
            return 2;
        }
        return TimeStages(display, atoi(argv[2]), atoi(argv[3]), argv + 4, nestedHere);
    }
    fprintf(stderr, "usage: xscreensaver_stages start|nested W H PROGRAM ARGS... | xscreensaver_stages exit PROGRAM "
                    "ARGS...\n");
    return 2;
}
