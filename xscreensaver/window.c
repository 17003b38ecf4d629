// The target window: the stage in it, the input shield over the nested screen, and the failure text.

#include "window.h"

#include <stdlib.h>
#include <unistd.h>

#include "messages.h"
#include "nested.h"
#include "text_wrap.h"

#define OWN_WINDOW_WIDTH  640
#define OWN_WINDOW_HEIGHT 480
#define FAILURE_MARGIN    16
#define FAILURE_LINES_MAX 8

static struct {
    Display *display;
    Window target;
    Window stage;   // the nested server's parent: a child of the target in the screen's own visual
    Window shield;  // input-only, over the nested screen
    int ownWindow;  // the target is a window of ours (no target given)
    Atom deleteWindow;
    int width, height;
    XFontSet fontSet;  // the failure text's, in the user's locale
} window;

// The largest of these font sets whose lines fit the window, each in the charsets of the user's
// locale; the server's "fixed" is always there.
static const char *const failureFonts[] = {
    "-misc-fixed-medium-r-normal--20-*-*-*-*-*-*-*,-*-*-medium-r-normal--20-*-*-*-*-*-*-*",
    "-misc-fixed-medium-r-normal--15-*-*-*-*-*-*-*,-*-*-medium-r-normal--15-*-*-*-*-*-*-*",
    "-misc-fixed-medium-r-semicondensed--13-*-*-*-*-*-*-*,-*-*-*-*-*-*-13-*-*-*-*-*-*-*,fixed",
};

// The text is in the locale's encoding, as the paths in it are, drawn in the font set's charsets.
static int TextWidth(XFontSet set, const char *text, int bytes)
{
    return XmbTextEscapement(set, text, bytes);
}

static int MeasureInFontSet(void *set, const char *text, int bytes)
{
    return TextWidth((XFontSet)set, text, bytes);
}

static XFontSet LoadFontSet(const char *names)
{
    char **missing = NULL, *fallback = NULL;
    int missingCount = 0;
    XFontSet set = XCreateFontSet(window.display, names, &missing, &missingCount, &fallback);
    // A charset of the locale without a font draws nothing for its characters, the others still show.
    if (missing) XFreeStringList(missing);
    return set;
}

// The reason and the fix, each on its own lines, white on black in the middle of the window.
static void DrawFailure(void)
{
    struct TextLine lines[FAILURE_LINES_MAX];
    int width = window.width - 2 * FAILURE_MARGIN, count = 0;
    if (width < 1) width = window.width > 0 ? window.width : 1;
    for (size_t i = 0; i < sizeof failureFonts / sizeof failureFonts[0]; ++i) {
        XFontSet set = LoadFontSet(failureFonts[i]);
        if (!set) continue;
        int room = FAILURE_LINES_MAX;
        count = WrapText(FailureReason(), width, MeasureInFontSet, set, lines, room);
        count += WrapText(FailureFix(), width, MeasureInFontSet, set, lines + count, room - count);
        int lineHeight = XExtentsOfFontSet(set)->max_logical_extent.height;
        if (window.fontSet) XFreeFontSet(window.display, window.fontSet);
        window.fontSet = set;
        if (count * lineHeight <= window.height && count < FAILURE_LINES_MAX) break;
    }
    if (!window.fontSet) return;
    int screen = DefaultScreen(window.display);
    XGCValues values = {0};
    values.foreground = WhitePixel(window.display, screen);
    GC gc = XCreateGC(window.display, window.stage, GCForeground, &values);
    XClearWindow(window.display, window.stage);
    XRectangle extent = XExtentsOfFontSet(window.fontSet)->max_logical_extent;
    int lineHeight = extent.height;
    int y = (window.height - count * lineHeight) / 2 - extent.y;
    for (int i = 0; i < count; ++i, y += lineHeight) {
        const struct TextLine *line = &lines[i];
        int x = (window.width - TextWidth(window.fontSet, line->start, line->length)) / 2;
        XmbDrawString(window.display, window.stage, window.fontSet, gc, x > 0 ? x : 0, y, line->start, line->length);
    }
    XFreeGC(window.display, gc);
    XFlush(window.display);
}

// From now on the stage shows the failure, drawn again whenever it is exposed or resized.
void ShowFailure(void)
{
    XSelectInput(window.display, window.stage, SubstructureNotifyMask | ExposureMask);
    XResizeWindow(window.display, window.stage, window.width, window.height);
    DrawFailure();
}

// The input-only window over the nested screen takes every pointer and key event there, so the
// module never sees input; events pass on to the target, as if the nested screen were not there.
void RaiseShield(void)
{
    if (!window.shield) {
        XSetWindowAttributes attributes = {0};
        window.shield = XCreateWindow(window.display, window.stage, 0, 0, window.width, window.height, 0, 0, InputOnly,
                                      CopyFromParent, 0, &attributes);
        XMapWindow(window.display, window.shield);
    } else {
        XResizeWindow(window.display, window.shield, window.width, window.height);
    }
    XRaiseWindow(window.display, window.shield);
    XFlush(window.display);
}

// A window that goes between our request and the server's answer is no fault of ours.
static int OnXError(Display *display, XErrorEvent *error)
{
    (void)display;
    if (error->error_code != BadWindow && error->error_code != BadDrawable)
        Say("X error %d on request %d", error->error_code, error->request_code);
    return 0;
}

// The outer display went: nothing can be shown any more.
static int OnXConnectionLost(Display *display)
{
    (void)display;
    StopNested();
    _exit(0);
}

// Xephyr makes its window in the screen's default visual, which a child of a window in another
// visual cannot have (XScreensaver's preview and a GL visual are such windows): the stage between
// them is in the default visual. Its children's mapping and stacking come to us (SubstructureNotify).
static void MakeStage(void)
{
    int screen = DefaultScreen(window.display);
    XSetWindowAttributes attributes = {0};
    attributes.background_pixel = BlackPixel(window.display, screen);
    attributes.colormap = DefaultColormap(window.display, screen);
    attributes.event_mask = SubstructureNotifyMask;
    window.stage = XCreateWindow(window.display, window.target, 0, 0, window.width, window.height, 0,
                                 DefaultDepth(window.display, screen), InputOutput,
                                 DefaultVisual(window.display, screen),
                                 CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attributes);
    XMapWindow(window.display, window.stage);
}

static int FindTarget(const struct Options *options)
{
    const char *fromSaver = getenv("XSCREENSAVER_WINDOW");
    unsigned long value;
    if (options->windowId) {
        window.target = (Window)options->windowId;
    } else if (fromSaver && fromSaver[0]) {
        if (!ReadNumber(fromSaver, &value) || value == 0) {
            Say("XSCREENSAVER_WINDOW does not name a window: \"%s\"", fromSaver);
            return 0;
        }
        window.target = (Window)value;
    } else if (options->useRoot) {
        window.target = DefaultRootWindow(window.display);
    } else {
        // Run by hand: a window of our own.
        window.target = XCreateSimpleWindow(window.display, DefaultRootWindow(window.display), 0, 0, OWN_WINDOW_WIDTH,
                                            OWN_WINDOW_HEIGHT, 0, 0,
                                            BlackPixel(window.display, DefaultScreen(window.display)));
        XStoreName(window.display, window.target, "VOLANT.SCR");
        window.deleteWindow = XInternAtom(window.display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(window.display, window.target, &window.deleteWindow, 1);
        XMapWindow(window.display, window.target);
        window.ownWindow = 1;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(window.display, window.target, &attributes)) {
        Say("no window 0x%lx", (unsigned long)window.target);
        return 0;
    }
    window.width = attributes.width;
    window.height = attributes.height;
    // The target's size and its end.
    XSelectInput(window.display, window.target, attributes.your_event_mask | StructureNotifyMask);
    MakeStage();
    XSync(window.display, False);
    // The window may have gone before our selection took.
    return XGetWindowAttributes(window.display, window.target, &attributes);
}

int OpenTarget(const struct Options *options)
{
    window.display = XOpenDisplay(options->display);
    if (!window.display) {
        Say("cannot open the display %s", XDisplayName(options->display));
        return 0;
    }
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXConnectionLost);
    return FindTarget(options);
}

void CloseTarget(void)
{
    if (window.stage) XDestroyWindow(window.display, window.stage);
    XCloseDisplay(window.display);
}

void TargetSize(int *width, int *height)
{
    *width = window.width;
    *height = window.height;
}

const char *OuterDisplayName(void)
{
    return DisplayString(window.display);
}

int DisplayFd(void)
{
    return ConnectionNumber(window.display);
}

Window StageWindow(void)
{
    return window.stage;
}

void FitStage(void)
{
    XResizeWindow(window.display, window.stage, window.width, window.height);
}

static enum WindowChange HandleEvent(const XEvent *event)
{
    switch (event->type) {
    case DestroyNotify:
        return event->xdestroywindow.window == window.target ? WINDOW_GONE : WINDOW_SAME;
    case ConfigureNotify:
        if (event->xconfigure.window == window.target) {
            if (event->xconfigure.width == window.width && event->xconfigure.height == window.height)
                return WINDOW_SAME;
            window.width = event->xconfigure.width;
            window.height = event->xconfigure.height;
            return WINDOW_RESIZED;
        }
        if (event->xconfigure.window != window.shield && !HasFailed()) RaiseShield();
        return WINDOW_SAME;
    case MapNotify:
        if (event->xmap.window != window.shield && !HasFailed()) RaiseShield();
        return WINDOW_SAME;
    case Expose:
        if (HasFailed() && event->xexpose.window == window.stage && event->xexpose.count == 0) DrawFailure();
        return WINDOW_SAME;
    case ClientMessage:
        return window.ownWindow && (Atom)event->xclient.data.l[0] == window.deleteWindow ? WINDOW_GONE : WINDOW_SAME;
    default:
        return WINDOW_SAME;
    }
}

enum WindowChange TakeWindowEvent(void)
{
    if (!XPending(window.display)) return WINDOW_IDLE;
    XEvent event;
    XNextEvent(window.display, &event);
    enum WindowChange change = HandleEvent(&event);
    // Several size changes in a row come as a burst: the last one counts.
    if (change == WINDOW_RESIZED)
        while (XCheckTypedWindowEvent(window.display, window.target, ConfigureNotify, &event)) {
            window.width = event.xconfigure.width;
            window.height = event.xconfigure.height;
        }
    return change;
}
