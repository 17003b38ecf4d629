"""Helpers of the screen-saver behaviour tests: a held X connection, the pointer and the drawn cursor, the password store and dialogs."""
# What these rely on, as measured with Wine 8.0 on the Xvfb that scripts/test starts:
# - That Xvfb resets when its last client disconnects, and a reset puts the pointer back in the middle
#   of the screen. Between a saver's end and the next start no Wine process may hold a connection, so a
#   pointer placed with xdotool would be lost: every behaviour test holds an X connection of its own.
# - A screenshot (`import -window root`) never shows the cursor, and GetCursorInfo from another process
#   reports no cursor even over the bare X root. What the server draws is read with XFixes
#   (XFixesGetCursorImage): over the root it is the server's 16 x 16 cross, over a Wine window whose
#   thread has no cursor set (SetCursor(NULL), or none set yet) it is a 1 x 1 image with nothing opaque.
# - Wine names each top-level X window after the window's title, so xdotool finds a dialog by its
#   caption in a few milliseconds (the launcher's `find` costs a Wine process start).
# - The launcher's `kill` ends a process with the exit code 0xDEAD, which is how a test tells a kill from
#   an end of the module's own.
import ctypes
import hashlib
import os
import time
import unittest

import harness
from harness import DESKTOP_KEY, DIALOG_CLASS, FULL_SCREEN_TITLE, SAVER_CLASS, hex_of

KILLED_EXIT_CODE = 0xDEAD
WS_SYSMENU = 0x00080000

CHECK_DIALOG_TITLE = 'Screen Saver Password'
CHANGE_DIALOG_TITLE = 'Change Screen Saver Password'

STORE_KEY = 'HKCU\\Software\\Volant\\ScreenSaverPassword'
# Fewer rounds than the stand-in writes (200000): the check reads the count from the record, and a
# record written here only has to be right, not slow.
TEST_ITERATIONS = 1000

# Long enough for a Wine process on a loaded machine to have handled input it was given.
SETTLE_SECONDS = 1.5
# Well past the close decision's 200 ms pause after a refused answer.
PAUSE_AFTER_REFUSAL = 0.6
# How many more looks a check dialog found without its owner gets (see await_check_dialog).
OWNER_LOOKS = 10


def built_file(variable):
    """A file the ctest entry names in the environment (see behaviour.cmake)."""
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        raise unittest.SkipTest('%s does not name a built file (%r); run through ctest' % (variable, path))
    return path


class XConnection:
    """An open connection to the test's X display: it keeps the server from resetting, and it reads the
    cursor image the server draws."""

    class _CursorImage(ctypes.Structure):
        _fields_ = [('x', ctypes.c_short), ('y', ctypes.c_short),
                    ('width', ctypes.c_ushort), ('height', ctypes.c_ushort),
                    ('xhot', ctypes.c_ushort), ('yhot', ctypes.c_ushort),
                    ('cursor_serial', ctypes.c_ulong), ('pixels', ctypes.POINTER(ctypes.c_ulong)),
                    ('atom', ctypes.c_ulong), ('name', ctypes.c_char_p)]

    def __init__(self):
        self._x11 = ctypes.CDLL('libX11.so.6')
        self._x11.XOpenDisplay.restype = ctypes.c_void_p
        self._x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._x11.XFree.argtypes = [ctypes.c_void_p]
        self._display = self._x11.XOpenDisplay(None)
        if not self._display:
            raise AssertionError('cannot open the X display %s' % os.environ.get('DISPLAY'))
        self._xfixes = None
        try:
            self._xfixes = ctypes.CDLL('libXfixes.so.3')
        except OSError:
            return
        self._xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                      ctypes.POINTER(ctypes.c_int)]
        self._xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(self._CursorImage)
        self._xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self._xfixes.XFixesQueryExtension(self._display, ctypes.byref(event_base), ctypes.byref(error_base)):
            self._xfixes = None

    def close(self):
        if self._display:
            self._x11.XCloseDisplay(self._display)
            self._display = None

    @property
    def reads_cursor(self):
        return self._xfixes is not None

    def has_cursor(self):
        """False when the server has no cursor at all to draw. Wine 10 leaves it so once a full-screen
        window that hid the cursor has gone (any program's, not the saver's alone) until the pointer
        moves, and gives it one a moment after; Wine 8 leaves the server's own cursor."""
        image_pointer = self._xfixes.XFixesGetCursorImage(self._display)
        if image_pointer:
            self._x11.XFree(image_pointer)
        return bool(image_pointer)

    def cursor(self):
        """The cursor the server draws now: (width, height, number of pixels that are not transparent);
        (0, 0, 0) when it has none at all (has_cursor)."""
        image_pointer = self._xfixes.XFixesGetCursorImage(self._display)
        if not image_pointer:
            return (0, 0, 0)
        image = image_pointer.contents
        count = image.width * image.height
        opaque = sum(1 for i in range(count) if (image.pixels[i] >> 24) & 0xFF)
        shape = (image.width, image.height, opaque)
        self._x11.XFree(image_pointer)
        return shape

    def cursor_drawn(self):
        return self.cursor()[2] > 0


def pointer_position():
    """The X pointer's position, from xdotool."""
    fields = dict(item.split(':', 1) for item in
                  harness.run_tool(['xdotool', 'getmouselocation']).stdout.decode().split())
    return int(fields['x']), int(fields['y'])


def visible_x_window(title):
    """True when a mapped X window carries exactly this title."""
    completed = harness.run_tool(['xdotool', 'search', '--onlyvisible', '--name', '^%s$' % title], check=False)
    return completed.returncode == 0 and completed.stdout.strip() != b''


def wait_x_window_gone(title, timeout=harness.DEFAULT_EVENT_TIMEOUT):
    """Polls, every few milliseconds, until no mapped X window carries the title; fails after timeout."""
    deadline = time.monotonic() + timeout
    while visible_x_window(title):
        if time.monotonic() >= deadline:
            raise AssertionError('the window "%s" was still on the screen after %.0f s' % (title, timeout))
        time.sleep(0.005)


def set_stored_password(text, iterations=TEST_ITERATIONS):
    """Writes the stand-ins' record for text (salt, rounds, then hash, as they do)."""
    salt = os.urandom(16)
    digest = hashlib.pbkdf2_hmac('sha256', text.encode('utf-8'), salt, iterations)
    for name, kind, data in (('Salt', 'REG_BINARY', salt.hex()), ('Iterations', 'REG_DWORD', str(iterations)),
                             ('Hash', 'REG_BINARY', digest.hex())):
        harness.run_tool(['wine', 'reg', 'add', STORE_KEY, '/v', name, '/t', kind, '/d', data, '/f'])


def clear_stored_password():
    harness.run_tool(['wine', 'reg', 'delete', STORE_KEY, '/f'], check=False)


class BehaviourCase(harness.E2eCase):
    """Base of the behaviour tests: holds the X connection, sets the desktop's password switch for the
    test, starts full-screen savers with the pointer at a known place."""

    # The pointer's place when a saver starts: away from the middle, where the check dialog appears.
    START_POINT = (200, 200)

    def setUp(self):
        self.x = XConnection()
        self.addCleanup(self.x.close)

    def probe(self, *args, expect_code=0):
        """Runs the probe (behaviour_probe.cpp) to its end; returns its reports as parse_event dicts."""
        completed = harness.run_tool(['wine', built_file('BEHAVIOUR_PROBE')] + [str(arg) for arg in args],
                                     check=False)
        output = completed.stdout.decode('latin-1')
        if expect_code is not None:
            self.assertEqual(completed.returncode, expect_code,
                             'behaviour_probe %s exited with %d:\n%s' % (' '.join(map(str, args)),
                                                                       completed.returncode, output))
        return [harness.parse_event(line) for line in output.splitlines() if '\t' in line]

    def use_password(self, on):
        self.keep_registry_value(DESKTOP_KEY, 'ScreenSaveUsePassword')
        harness.reg_set_dword(DESKTOP_KEY, 'ScreenSaveUsePassword', 1 if on else 0)

    def keep_password_store(self):
        """Empties the stand-ins' store now and again when the test ends."""
        clear_stored_password()
        self.addCleanup(clear_stored_password)

    def place_pointer(self, x, y):
        """Moves the pointer to (x, y) and waits until the server reports it there."""
        harness.mouse_move(x, y)
        harness.wait_until(lambda: pointer_position() == (x, y), 5, 0.05, 'the pointer at (%d, %d)' % (x, y))

    def move_from_start(self, dx, dy):
        """Moves the pointer to START_POINT + (dx, dy) in one step."""
        self.place_pointer(self.START_POINT[0] + dx, self.START_POINT[1] + dy)

    def start_full_screen(self, module=None, env=None):
        """Starts "/s" with the pointer at START_POINT; returns the launch and the saver window, once
        the saver is the foreground window."""
        self.place_pointer(*self.START_POINT)
        launch = self.start(hex_of('/s'), module=module, env=env)
        window = self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True)
        return launch, window

    def assert_still_running(self, launch, window, what):
        """After SETTLE_SECONDS the saver has not ended, and its window is still there."""
        time.sleep(SETTLE_SECONDS)
        self.assertFalse(launch.has('exit'), 'the saver ended after %s\n%s' % (what, launch.describe()))
        again = self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE)
        self.assertEqual(again['hwnd'], window['hwnd'], what)

    def await_check_dialog(self, launch, saver):
        """The check dialog, once it is in the foreground; it must be owned by the saver and topmost."""
        dialog = self.find_window(launch, DIALOG_CLASS, CHECK_DIALOG_TITLE, foreground=True)
        # The armed saver's raise leaves the dialog without its owner for a moment: a look then looks again.
        for _ in range(OWNER_LOOKS):
            if dialog['owner'] == saver['hwnd']:
                break
            time.sleep(0.05)
            dialog = self.find_window(launch, DIALOG_CLASS, CHECK_DIALOG_TITLE, foreground=True)
        self.assertEqual(dialog['owner'], saver['hwnd'], 'the check dialog is not owned by the saver: %s' % dialog)
        self.assertTrue(dialog['exstyle'] & harness.WS_EX_TOPMOST, 'the check dialog is not topmost: %s' % dialog)
        # Nothing opens from it over the locked screen: the platform adds items to a system menu.
        self.assertFalse(dialog['style'] & WS_SYSMENU, 'the check dialog has a system menu: %s' % dialog)
        return dialog

    def end_with_password(self, launch, saver, password):
        """A key brings up the check dialog; the right password ends the saver with exit code 0."""
        harness.key('shift')
        self.await_check_dialog(launch, saver)
        self.answer_check_dialog(password)
        self.assertEqual(launch.wait_exit(), 0, launch.describe())

    def no_check_dialog_within(self, launch, seconds):
        """True when no check dialog of the launched module shows up within seconds. A dialog that did
        come up stays until it is answered, so a late look still finds it."""
        events = self.launcher('find', launch.pid, DIALOG_CLASS, CHECK_DIALOG_TITLE, int(seconds * 1000),
                               expect_code=None, timeout=seconds + harness.TOOL_TIMEOUT)
        return not any(event['event'] == 'found' for event in events)

    def answer_check_dialog(self, typed):
        """Types the text into the check dialog and presses Return (None: Escape instead), then waits
        until the dialog is gone from the screen."""
        if typed is None:
            harness.key('Escape')
        else:
            if typed:
                harness.type_text(typed)
            harness.key('Return')
        wait_x_window_gone(CHECK_DIALOG_TITLE)
