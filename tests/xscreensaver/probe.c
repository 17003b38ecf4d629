// Test and bench helper: a plain window of another client for volant-xscreensaver, and the letters counted on the screen.
//
// probe window X Y W H      makes a grey window and prints "window 0x<id>"; then answers lines on
//                           standard input: "letters" (pixels of the window that are neither black
//                           nor grey), "outside" (pixels of the screen outside the window that are
//                           not black), "beyond W H" (letter pixels of the window outside its
//                           top-left W x H), "raise-nested" (raises the window's drawing descendants,
//                           as a nested server does when it maps its window again; prints how
//                           many), "resize W H" (gives the window a new size; prints "resized"),
//                           "destroy" (ends the window; prints "destroyed")
// probe screen              prints the pixels of the whole screen that are not black
// probe count S X Y W H     prints the pixels of the rectangle of X screen S that are not black
// probe compare S X Y T U V W H
//                           reads the W x H rectangle at X, Y of screen S and the one at U, V of
//                           screen T at once; prints the pixels not black in each, then how many
//                           pixels not black in both have the same colour ("lit1 lit2 same")
// probe toplevels           prints the mapped top-level windows, topmost first: "0x<id> X Y W H CLASS"
// probe first-letter W H PROGRAM ARGS...
//                           makes a window, starts PROGRAM ARGS -window-id <id>, prints the
//                           milliseconds from the start to the first letter, then ends PROGRAM with
//                           SIGTERM (at most 60 s)
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define BACKGROUND            0x606060UL
#define FIRST_LETTER_LIMIT_MS 60000

// Pixels of the area that are neither black nor the background, skipping a rectangle (w 0: none).
static long CountPixels(Display* display, Window window, int width, int height, int skipX, int skipY, int skipW,
                        int skipH)
{
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image)
        return -1;
    long count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (skipW && x >= skipX && x < skipX + skipW && y >= skipY && y < skipY + skipH)
                continue;
            unsigned long pixel = XGetPixel(image, x, y) & 0xffffffUL;
            if (pixel != 0 && pixel != BACKGROUND)
                ++count;
        }
    XDestroyImage(image);
    return count;
}

static Window MakeWindow(Display* display, int x, int y, int width, int height)
{
    XSetWindowAttributes attributes = { 0 };
    attributes.background_pixel = BACKGROUND;
    // Placed where asked: there is no window manager on the test's server.
    attributes.override_redirect = True;
    Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

static long long NowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

static int RaiseDrawingChildren(Display* display, Window window)
{
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    int raised = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return -1;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.class == InputOutput) {
            XRaiseWindow(display, children[i]);
            raised += 1 + RaiseDrawingChildren(display, children[i]);
        }
    }
    if (children)
        XFree(children);
    XSync(display, False);
    return raised;
}

static int ServeWindow(Display* display, int x, int y, int width, int height)
{
    Window window = MakeWindow(display, x, y, width, height);
    Window root = DefaultRootWindow(display);
    int screenW = DisplayWidth(display, DefaultScreen(display));
    int screenH = DisplayHeight(display, DefaultScreen(display));
    printf("window 0x%lx\n", (unsigned long)window);
    fflush(stdout);
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        if (strncmp(line, "letters", 7) == 0) {
            printf("%ld\n", CountPixels(display, window, width, height, 0, 0, 0, 0));
        } else if (strncmp(line, "outside", 7) == 0) {
            printf("%ld\n", CountPixels(display, root, screenW, screenH, x, y, width, height));
        } else if (strncmp(line, "beyond ", 7) == 0) {
            int keepW = 0, keepH = 0;
            sscanf(line + 7, "%d %d", &keepW, &keepH);
            printf("%ld\n", CountPixels(display, window, width, height, 0, 0, keepW, keepH));
        } else if (strncmp(line, "raise-nested", 12) == 0) {
            printf("%d\n", RaiseDrawingChildren(display, window));
        } else if (strncmp(line, "resize ", 7) == 0 && sscanf(line + 7, "%d %d", &width, &height) == 2) {
            XResizeWindow(display, window, width, height);
            XSync(display, False);
            printf("resized\n");
        } else if (strncmp(line, "destroy", 7) == 0) {
            XDestroyWindow(display, window);
            XSync(display, False);
            printf("destroyed\n");
        } else {
            printf("unknown\n");
        }
        fflush(stdout);
    }
    return 0;
}

static int TimeFirstLetter(Display* display, int width, int height, char** command)
{
    Window window = MakeWindow(display, 0, 0, width, height);
    int count = 0;
    while (command[count])
        ++count;
    char id[32];
    snprintf(id, sizeof id, "0x%lx", (unsigned long)window);
    char** argv = calloc(count + 3, sizeof *argv);
    memcpy(argv, command, count * sizeof *argv);
    argv[count] = "-window-id";
    argv[count + 1] = id;
    long long start = NowMs();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    long elapsed = -1;
    while (NowMs() - start < FIRST_LETTER_LIMIT_MS) {
        if (CountPixels(display, window, width, height, 0, 0, 0, 0) > 0) {
            elapsed = (long)(NowMs() - start);
            break;
        }
        if (waitpid(child, NULL, WNOHANG) == child) {
            child = -1;
            break;
        }
        usleep(2000);
    }
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, NULL, 0);
    }
    if (elapsed < 0) {
        fprintf(stderr, "probe: no letter\n");
        return 1;
    }
    printf("%ld\n", elapsed);
    return 0;
}

// The rectangle clipped to its screen; 0 when nothing of it is on the screen.
static int ClipToScreen(Display* display, int screen, int* x, int* y, int* width, int* height)
{
    int right = *x + *width, bottom = *y + *height;
    if (*x < 0)
        *x = 0;
    if (*y < 0)
        *y = 0;
    if (right > DisplayWidth(display, screen))
        right = DisplayWidth(display, screen);
    if (bottom > DisplayHeight(display, screen))
        bottom = DisplayHeight(display, screen);
    *width = right - *x;
    *height = bottom - *y;
    return *width > 0 && *height > 0;
}

static int ValidScreen(Display* display, int screen)
{
    if (screen >= 0 && screen < ScreenCount(display))
        return 1;
    fprintf(stderr, "probe: no screen %d\n", screen);
    return 0;
}

static int CountOnScreen(Display* display, int screen, int x, int y, int width, int height)
{
    if (!ValidScreen(display, screen))
        return 2;
    long count = 0;
    if (ClipToScreen(display, screen, &x, &y, &width, &height)) {
        XImage* image = XGetImage(display, RootWindow(display, screen), x, y, width, height, AllPlanes, ZPixmap);
        if (!image)
            return 1;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                if (XGetPixel(image, column, row) & 0xffffffUL)
                    ++count;
        XDestroyImage(image);
    }
    printf("%ld\n", count);
    return 0;
}

// Both rectangles are read before either is counted, so that a saver drawing on meanwhile moves
// neither picture much against the other.
static int ComparePictures(Display* display, int screenA, int xA, int yA, int screenB, int xB, int yB, int width,
                           int height)
{
    if (!ValidScreen(display, screenA) || !ValidScreen(display, screenB))
        return 2;
    XImage* a = XGetImage(display, RootWindow(display, screenA), xA, yA, width, height, AllPlanes, ZPixmap);
    XImage* b = XGetImage(display, RootWindow(display, screenB), xB, yB, width, height, AllPlanes, ZPixmap);
    if (!a || !b) {
        fprintf(stderr, "probe: a rectangle is not on its screen\n");
        return 1;
    }
    long litA = 0, litB = 0, same = 0;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            unsigned long pixelA = XGetPixel(a, column, row) & 0xffffffUL;
            unsigned long pixelB = XGetPixel(b, column, row) & 0xffffffUL;
            litA += pixelA != 0;
            litB += pixelB != 0;
            same += pixelA != 0 && pixelA == pixelB;
        }
    XDestroyImage(a);
    XDestroyImage(b);
    printf("%ld %ld %ld\n", litA, litB, same);
    return 0;
}

// A window that goes while it is listed is simply not listed.
static int IgnoreXError(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

static int ListTopLevels(Display* display)
{
    XSetErrorHandler(IgnoreXError);
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 1;
    // XQueryTree lists the children bottom first.
    for (unsigned int i = count; i-- > 0;) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        XClassHint hint = { 0 };
        int named = XGetClassHint(display, children[i], &hint);
        printf("0x%lx %d %d %d %d %s\n", (unsigned long)children[i], attributes.x, attributes.y, attributes.width,
               attributes.height, named && hint.res_class ? hint.res_class : "-");
        if (named) {
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children)
        XFree(children);
    return 0;
}

int main(int argc, char** argv)
{
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "probe: no display\n");
        return 2;
    }
    if (argc == 6 && strcmp(argv[1], "window") == 0)
        return ServeWindow(display, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    if (argc == 2 && strcmp(argv[1], "screen") == 0) {
        int screen = DefaultScreen(display);
        printf("%ld\n", CountPixels(display, DefaultRootWindow(display), DisplayWidth(display, screen),
                                    DisplayHeight(display, screen), 0, 0, 0, 0));
        return 0;
    }
    if (argc == 7 && strcmp(argv[1], "count") == 0)
        return CountOnScreen(display, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]));
    if (argc == 10 && strcmp(argv[1], "compare") == 0)
        return ComparePictures(display, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]),
                               atoi(argv[7]), atoi(argv[8]), atoi(argv[9]));
    if (argc == 2 && strcmp(argv[1], "toplevels") == 0)
        return ListTopLevels(display);
    if (argc >= 5 && strcmp(argv[1], "first-letter") == 0)
        return TimeFirstLetter(display, atoi(argv[2]), atoi(argv[3]), argv + 4);
    fprintf(stderr,
            "usage: probe window X Y W H | probe screen | probe count S X Y W H |\n"
            "       probe compare S X Y T U V W H | probe toplevels | probe first-letter W H PROGRAM ARGS...\n");
    return 2;
}
