// The target window: the stage in it, the input shield over the nested screen, and the failure text.

#include "text_wrap.h"
#include "volant_xscreensaver.h"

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
    XFontSet set = XCreateFontSet(wrapper.display, names, &missing, &missingCount, &fallback);
    // A charset of the locale without a font draws nothing for its characters, the others still show.
    if (missing) XFreeStringList(missing);
    return set;
}

// The reason and the fix, each on its own lines, white on black in the middle of the window.
void DrawFailure(void)
{
    struct TextLine lines[FAILURE_LINES_MAX];
    int width = wrapper.width - 2 * FAILURE_MARGIN, count = 0;
    if (width < 1) width = wrapper.width > 0 ? wrapper.width : 1;
    for (size_t i = 0; i < sizeof failureFonts / sizeof failureFonts[0]; ++i) {
        XFontSet set = LoadFontSet(failureFonts[i]);
        if (!set) continue;
        int room = FAILURE_LINES_MAX;
        count = WrapText(wrapper.reason, width, MeasureInFontSet, set, lines, room);
        count += WrapText(wrapper.fix, width, MeasureInFontSet, set, lines + count, room - count);
        int lineHeight = XExtentsOfFontSet(set)->max_logical_extent.height;
        if (wrapper.fontSet) XFreeFontSet(wrapper.display, wrapper.fontSet);
        wrapper.fontSet = set;
        if (count * lineHeight <= wrapper.height && count < FAILURE_LINES_MAX) break;
    }
    if (!wrapper.fontSet) return;
    int screen = DefaultScreen(wrapper.display);
    XGCValues values = {0};
    values.foreground = WhitePixel(wrapper.display, screen);
    GC gc = XCreateGC(wrapper.display, wrapper.stage, GCForeground, &values);
    XClearWindow(wrapper.display, wrapper.stage);
    XRectangle extent = XExtentsOfFontSet(wrapper.fontSet)->max_logical_extent;
    int lineHeight = extent.height;
    int y = (wrapper.height - count * lineHeight) / 2 - extent.y;
    for (int i = 0; i < count; ++i, y += lineHeight) {
        const struct TextLine *line = &lines[i];
        int x = (wrapper.width - TextWidth(wrapper.fontSet, line->start, line->length)) / 2;
        XmbDrawString(wrapper.display, wrapper.stage, wrapper.fontSet, gc, x > 0 ? x : 0, y, line->start, line->length);
    }
    XFreeGC(wrapper.display, gc);
    XFlush(wrapper.display);
}

// From now on the stage shows the failure, drawn again whenever it is exposed or resized.
void ShowFailure(void)
{
    XSelectInput(wrapper.display, wrapper.stage, SubstructureNotifyMask | ExposureMask);
    XResizeWindow(wrapper.display, wrapper.stage, wrapper.width, wrapper.height);
    DrawFailure();
}

// The input-only window over the nested screen takes every pointer and key event there, so the
// module never sees input; events pass on to the target, as if the nested screen were not there.
void RaiseShield(void)
{
    if (!wrapper.shield) {
        XSetWindowAttributes attributes = {0};
        wrapper.shield = XCreateWindow(wrapper.display, wrapper.stage, 0, 0, wrapper.width, wrapper.height, 0, 0,
                                       InputOnly, CopyFromParent, 0, &attributes);
        XMapWindow(wrapper.display, wrapper.shield);
    } else {
        XResizeWindow(wrapper.display, wrapper.shield, wrapper.width, wrapper.height);
    }
    XRaiseWindow(wrapper.display, wrapper.shield);
    XFlush(wrapper.display);
}

// A window that goes between our request and the server's answer is no fault of ours.
int OnXError(Display *display, XErrorEvent *error)
{
    (void)display;
    if (error->error_code != BadWindow && error->error_code != BadDrawable)
        Say("X error %d on request %d", error->error_code, error->request_code);
    return 0;
}

// The outer display went: nothing can be shown any more.
int OnXConnectionLost(Display *display)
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
    int screen = DefaultScreen(wrapper.display);
    XSetWindowAttributes attributes = {0};
    attributes.background_pixel = BlackPixel(wrapper.display, screen);
    attributes.colormap = DefaultColormap(wrapper.display, screen);
    attributes.event_mask = SubstructureNotifyMask;
    wrapper.stage = XCreateWindow(wrapper.display, wrapper.target, 0, 0, wrapper.width, wrapper.height, 0,
                                  DefaultDepth(wrapper.display, screen), InputOutput,
                                  DefaultVisual(wrapper.display, screen),
                                  CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attributes);
    XMapWindow(wrapper.display, wrapper.stage);
}

int FindTarget(const struct Options *options)
{
    const char *fromSaver = getenv("XSCREENSAVER_WINDOW");
    unsigned long value;
    if (options->windowId) {
        wrapper.target = (Window)options->windowId;
    } else if (fromSaver && fromSaver[0]) {
        if (!ReadNumber(fromSaver, &value) || value == 0) {
            Say("XSCREENSAVER_WINDOW does not name a window: \"%s\"", fromSaver);
            return 0;
        }
        wrapper.target = (Window)value;
    } else if (options->useRoot) {
        wrapper.target = DefaultRootWindow(wrapper.display);
    } else {
        // Run by hand: a window of our own.
        wrapper.target = XCreateSimpleWindow(wrapper.display, DefaultRootWindow(wrapper.display), 0, 0,
                                             OWN_WINDOW_WIDTH, OWN_WINDOW_HEIGHT, 0, 0,
                                             BlackPixel(wrapper.display, DefaultScreen(wrapper.display)));
        XStoreName(wrapper.display, wrapper.target, "VOLANT.SCR");
        wrapper.deleteWindow = XInternAtom(wrapper.display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(wrapper.display, wrapper.target, &wrapper.deleteWindow, 1);
        XMapWindow(wrapper.display, wrapper.target);
        wrapper.ownWindow = 1;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(wrapper.display, wrapper.target, &attributes)) {
        Say("no window 0x%lx", (unsigned long)wrapper.target);
        return 0;
    }
    wrapper.width = attributes.width;
    wrapper.height = attributes.height;
    // The target's size and its end.
    XSelectInput(wrapper.display, wrapper.target, attributes.your_event_mask | StructureNotifyMask);
    MakeStage();
    XSync(wrapper.display, False);
    // The window may have gone before our selection took.
    return XGetWindowAttributes(wrapper.display, wrapper.target, &attributes);
}
