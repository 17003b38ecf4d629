// Test and bench helper: a plain window of another client for volant-xscreensaver, and the letters counted on the screen.
//
// probe window X Y W H      makes a grey window and prints "window 0x<id>"; then answers lines on
//                           standard input: "letters" (pixels of the window that are neither black
//                           nor grey), "outside" (pixels of the screen outside the window that are
//                           not black), "beyond W H" (letter pixels of the window outside its
//                           top-left W x H), "raise-nested" (raises the window's drawing descendants,
//                           as a nested server does when it maps its window again; prints how
//                           many), "destroy" (ends the window; prints "destroyed")
// probe screen              prints the pixels of the whole screen that are not black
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

#define BACKGROUND 0x606060UL
#define FIRST_LETTER_LIMIT_MS 60000

// Pixels of the area that are neither black nor the background, skipping a rectangle (w 0: none).
static long CountPixels(Display *display, Window window, int width, int height, int skipX, int skipY,
                        int skipW, int skipH)
{
    XImage *image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return -1;
    long count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (skipW && x >= skipX && x < skipX + skipW && y >= skipY && y < skipY + skipH) continue;
            unsigned long pixel = XGetPixel(image, x, y) & 0xffffffUL;
            if (pixel != 0 && pixel != BACKGROUND) ++count;
        }
    XDestroyImage(image);
    return count;
}

static Window MakeWindow(Display *display, int x, int y, int width, int height)
{
    XSetWindowAttributes attributes = {0};
    attributes.background_pixel = BACKGROUND;
    // Placed where asked: there is no window manager on the test's server.
    attributes.override_redirect = True;
    Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0,
                                  CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixel | CWOverrideRedirect, &attributes);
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

static int RaiseDrawingChildren(Display *display, Window window)
{
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    int raised = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return -1;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.class == InputOutput) {
            XRaiseWindow(display, children[i]);
            raised += 1 + RaiseDrawingChildren(display, children[i]);
        }
    }
    if (children) XFree(children);
    XSync(display, False);
    return raised;
}

static int ServeWindow(Display *display, int x, int y, int width, int height)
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

static int TimeFirstLetter(Display *display, int width, int height, char **command)
{
    Window window = MakeWindow(display, 0, 0, width, height);
    int count = 0;
    while (command[count]) ++count;
    char id[32];
    snprintf(id, sizeof id, "0x%lx", (unsigned long)window);
    char **argv = calloc(count + 3, sizeof *argv);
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

int main(int argc, char **argv)
{
    Display *display = XOpenDisplay(NULL);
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
    if (argc >= 5 && strcmp(argv[1], "first-letter") == 0)
        return TimeFirstLetter(display, atoi(argv[2]), atoi(argv[3]), argv + 4);
    fprintf(stderr, "usage: probe window X Y W H | probe screen | probe first-letter W H PROGRAM ARGS...\n");
    return 2;
}
