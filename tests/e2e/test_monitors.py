"""The full-screen saver on two monitors: it covers both, letters come on both, input on the second ends it, the password keeps the second monitor out of reach, a change of the layout is followed, and the password dialog of a monitor switched off comes back on the other."""
# Run by tests/e2e/with-monitors in a session of its own: an Xorg with the dummy driver whose outputs
# DUMMY0 (1024 x 768, the primary) and DUMMY1 (800 x 600) stand side by side, the second one right of
# the primary ("right") or left of it ("left": the virtual screen then starts at x = -800).
#
# What this relies on, as measured with Wine 8.0 on that Xorg:
# - Wine places the primary monitor at (0, 0) and the X root's top-left corner at the virtual screen's,
#   so a point (x, y) of the virtual screen is the X point (x - left, y - top).
# - The X root is larger than what the monitors show (the strip under the 600-pixel monitor belongs to
#   none): screenshots are judged per monitor, cropped to its rectangle.
# - Wine sends no WM_DISPLAYCHANGE when the X server's outputs change under it (xrandr); the saver
#   looks at the layout every 15 s (every second while the password is on) and notices the change on
#   the letter after that.
# - Switching the second monitor off leaves the windows on it where they were, on no monitor.
# - Wine 8 gives a top-level window an X window of the window's own size. Wine 10 crops the X window to
#   the monitor the window stands most on: the saver's window, whose rectangle is still the virtual
#   screen, then shows on the primary monitor alone, and the other monitor is left uncovered (its
#   windows take clicks). What needs the second monitor covered is skipped there, saying so.
import os
import time

import harness
from harness import FULL_SCREEN_TITLE, SAVER_CLASS, hex_of
from behaviour_support import CHECK_DIALOG_TITLE, BehaviourCase, built_file, set_stored_password

# A mode of the second monitor taller than the primary, which the dummy driver does not list.
TALL_MODE = ['800x1200', '80', '800', '840', '968', '1056', '1200', '1201', '1204', '1240', '-hsync', '+vsync']
TALL = ['--output', 'DUMMY1', '--mode', '800x1200']
BACK = ['--output', 'DUMMY1', '--mode', '800x600']
OFF = ['--output', 'DUMMY1', '--off']
ON = ['--output', 'DUMMY1', '--mode', '800x600', '--right-of', 'DUMMY0']
# A turned letter's pixels lie within about 220 pixels of its origin (a cell of up to 1.2 x 139 by 139):
# further than that from the letter area before a change, only letters placed over the new area reach.
REACH = 230

# Per layout: the virtual screen (left, top, width, height); the xrandr changes made before the saver
# starts; the live changes, each with the virtual screen after it and the rectangle (of the second
# monitor, out of reach of the letter area before) where new letters must come; the xrandr arguments
# that restore the layout. xrandr keeps the X root's left edge at the leftmost output, so in the "left" layout
# switching the second monitor off or narrowing it would move the primary within the X root, and the
# pointer with it: a move the saver ends on. There the second monitor only grows taller and back.
LAYOUTS = {
    'right': ((0, 0, 1824, 768), [OFF], [
        (ON, (0, 0, 1824, 768), (1024 + REACH, 0, 1824, 600)),
        (TALL, (0, 0, 1824, 1200), (1024, 768 + REACH, 1824, 1200)),
        (BACK, (0, 0, 1824, 768), None),
    ], ON),
    'left': ((-800, 0, 1824, 768), [], [
        (TALL, (-800, 0, 1824, 1200), (-800, 768 + REACH, 0, 1200)),
        (BACK, (-800, 0, 1824, 768), None),
    ], BACK),
}

# How each layout is put back after its second monitor was switched off (as tests/e2e/with-monitors set it).
REBUILD = {
    'right': ON,
    'left': ['--output', 'DUMMY1', '--mode', '800x600', '--pos', '0x0', '--output', 'DUMMY0', '--pos', '800x0',
             '--primary'],
}
# The check dialog looks every 500 ms whether it stands on a monitor.
BACK_ON_A_MONITOR_WITHIN = 2.0
# While the password is on the saver looks at the layout every second (else every 15 s): the part of a
# monitor it no longer covers is covered again within this.
ARMED_FOLLOW_WITHIN = 4.0

# Enough of a letter of 40 pixels or more to tell it from noise.
MIN_LETTER_PIXELS = 100
# At speed 1 a letter comes every 100 ms: over 8 s about 80, so each monitor has had some.
LETTERS_TIMEOUT = 20.0
# The saver looks at the layout every 15 s.
FOLLOW_TIMEOUT = 30.0
# Wine sizes a window's X window soon after the window itself.
X_WINDOW_FOLLOWS_WITHIN = 2.0


def layout():
    name = os.environ.get('WINE_SESSION_MONITORS', '')
    if name not in LAYOUTS:
        raise AssertionError('run through tests/e2e/with-monitors (WINE_SESSION_MONITORS is %r)' % name)
    return name


def xrandr(*args):
    harness.run_tool(['xrandr'] + list(args))


def x_window_size(title):
    """(width, height) of the mapped X window that carries exactly this title, from xdotool."""
    found = harness.run_tool(['xdotool', 'search', '--onlyvisible', '--name', '^%s$' % title]).stdout.split()
    if len(found) != 1:
        raise AssertionError('%d mapped X windows carry the title "%s"' % (len(found), title))
    shell = harness.run_tool(['xdotool', 'getwindowgeometry', '--shell', found[0]]).stdout.decode()
    fields = dict(line.split('=', 1) for line in shell.split())
    return int(fields['WIDTH']), int(fields['HEIGHT'])


class MonitorsCase(BehaviourCase):

    def setUp(self):
        super().setUp()
        self.layout = layout()
        self.keep_profile()
        harness.write_profile_speed(1)

    def monitors(self):
        """(virtual screen rectangle, [monitor rectangles], primary first) as Wine reports them now."""
        events = self.launcher('monitors')
        screen = next(e for e in events if e['event'] == 'screen')
        virtual = tuple(int(screen[k]) for k in ('left', 'top', 'width', 'height'))
        rects = [(int(e['primary']) == 0, tuple(int(e[k]) for k in ('left', 'top', 'right', 'bottom')))
                 for e in events if e['event'] == 'monitor']
        return virtual, [rect for _, rect in sorted(rects)]

    def to_x(self, virtual, x, y):
        return x - virtual[0], y - virtual[1]

    def second_monitor_point(self, virtual, monitors):
        left, top, right, bottom = monitors[1]
        return self.to_x(virtual, (left + right) // 2, (top + bottom) // 2)

    def letter_pixels(self, picture, virtual, monitor):
        """About how many pixels are not black inside the monitor's rectangle of the screenshot (the bytes
        that are not 0, in pixels)."""
        left, top = self.to_x(virtual, monitor[0], monitor[1])
        right, bottom = self.to_x(virtual, monitor[2], monitor[3])
        count = 0
        stride = picture.width * 3
        for y in range(top, bottom):
            row = picture.rgb[y * stride + left * 3:y * stride + right * 3]
            count += len(row) - row.count(0)
        return count // 3

    def wait_letters_on(self, launch, virtual, monitors, timeout=LETTERS_TIMEOUT):
        """The first screenshot with letters on every monitor."""
        def letters_everywhere():
            self.assertFalse(launch.has('exit'), launch.describe())
            picture = harness.screenshot()
            counts = [self.letter_pixels(picture, virtual, m) for m in monitors]
            return all(c >= MIN_LETTER_PIXELS for c in counts) and picture
        return harness.wait_until(letters_everywhere, timeout, 0.5, 'letters on each monitor %s' % (monitors,))

    def skip_unless_wine_covers(self, window, virtual):
        """With the saver's window over the virtual screen (asserted here), skips the test where Wine shows
        it on one monitor only (Wine 10 crops a top-level window's X window to the monitor it stands
        most on): what the test checks on the other monitor cannot hold there."""
        self.assertEqual(self.window_rect(window), virtual, window)
        # Wine configures the X window after the window's own move: a little later, at times.
        deadline = time.monotonic() + X_WINDOW_FOLLOWS_WITHIN
        while (shown := x_window_size(FULL_SCREEN_TITLE)) != tuple(virtual[2:]) and time.monotonic() < deadline:
            time.sleep(0.1)
        if shown != tuple(virtual[2:]):
            self.skipTest('Wine shows the saver window of %d x %d as an X window of %d x %d, on one monitor '
                          'only (Wine 10 crops a top-level window to the monitor it stands most on)'
                          % (virtual[2], virtual[3], shown[0], shown[1]))

    def start_saver(self, point, module=None, env=None, bystander=None):
        self.place_pointer(*point)
        args = [hex_of('/s')]
        launch = self.start(*args, module=module, env=env, bystander=bystander)
        window = self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True)
        return launch, window

    def window_rect(self, window):
        return window['left'], window['top'], window['right'] - window['left'], window['bottom'] - window['top']


class TwoMonitors(MonitorsCase):

    def test_the_window_covers_both_and_letters_come_on_both(self):
        virtual, monitors = self.monitors()
        expected = LAYOUTS[self.layout][0]
        self.assertEqual(virtual, expected, 'Wine does not see the layout %s: %s' % (self.layout, monitors))
        self.assertEqual(len(monitors), 2, monitors)
        launch, window = self.start_saver(self.to_x(virtual, 300, 300))
        self.skip_unless_wine_covers(window, virtual)
        picture = self.wait_letters_on(launch, virtual, monitors)
        picture.save_png(os.path.join(harness.Paths.out_dir, 'two_monitors_%s.png' % self.layout))
        self.assertEqual(self.end_with_key(launch), 0, launch.describe())

    def test_input_on_the_second_monitor_ends_the_saver(self):
        virtual, monitors = self.monitors()
        x, y = self.second_monitor_point(virtual, monitors)
        # Whether the input reaches the saver through the second monitor's part of its window.
        rows = [
            ('a key', lambda: harness.key('shift'), False),
            ('a click', lambda: harness.mouse_click(1), True),
            ('a move of 5 pixels', lambda: self.place_pointer(x + 3, y + 2), True),
        ]
        for what, act, through_the_second in rows:
            with self.row(what):
                launch, window = self.start_saver((x, y))
                if through_the_second:
                    self.skip_unless_wine_covers(window, virtual)
                act()
                self.assertEqual(launch.wait_exit(), 0, launch.describe())


class PasswordOnTwoMonitors(MonitorsCase):

    def test_a_click_on_the_second_monitor_reaches_no_window_there(self):
        self.use_password(True)
        module = self.module_copy('monitors_password', built_file('BEHAVIOUR_REFUSING_PASSWORD'))
        refusals = os.path.join(harness.Paths.out_dir, 'monitors_refusals.txt')
        if os.path.exists(refusals):
            os.remove(refusals)
        env = dict(os.environ, E2E_CPL_MARKER=harness.windows_path(refusals))
        virtual, monitors = self.monitors()
        left, top, right, bottom = monitors[1]
        # A window of another process on the second monitor, under the saver once it runs.
        bystander = (left + 100, top + 100, 300, 200)
        x, y = left + 250, top + 200
        launch, window = self.start_saver(self.to_x(virtual, x - 40, y - 40), module=module, env=env,
                                          bystander=bystander)
        self.skip_unless_wine_covers(window, virtual)
        self.place_pointer(*self.to_x(virtual, x, y))
        harness.mouse_click(1)
        self.assert_still_running(launch, window, 'a click on the second monitor')
        buttons = [e for e in launch.events if e['event'] == 'button']
        self.assertEqual(buttons, [], 'the window under the saver on the second monitor got the click')
        with open(refusals) as log:
            self.assertIn('refused %d' % window['hwnd'], log.read(), 'the check was not asked')

    def test_the_check_dialog_stands_whole_on_the_monitor_with_the_cursor(self):
        self.use_password(True)
        self.keep_password_store()
        set_stored_password('secret')
        module = self.module_copy('monitors_standins', built_file('BEHAVIOUR_STANDIN_PASSWORD'))
        virtual, monitors = self.monitors()
        for name, monitor in (('primary', monitors[0]), ('second', monitors[1])):
            with self.row(name, monitor=monitor):
                left, top, right, bottom = monitor
                launch, window = self.start_saver(self.to_x(virtual, left + 60, top + 60), module=module)
                harness.key('shift')
                dialog = self.await_check_dialog(launch, window)
                width, height = dialog['right'] - dialog['left'], dialog['bottom'] - dialog['top']
                # Centred in the monitor's work area (which here is the whole monitor), to the pixel.
                self.assertLessEqual(abs(dialog['left'] - (left + (right - left - width) // 2)), 1, dialog)
                self.assertLessEqual(abs(dialog['top'] - (top + (bottom - top - height) // 2)), 1, dialog)
                self.answer_check_dialog(None)
                self.assert_still_running(launch, window, 'the dialog was cancelled')


    def test_the_check_dialog_of_a_monitor_switched_off_comes_back_whole(self):
        self.use_password(True)
        self.keep_password_store()
        set_stored_password('secret')
        module = self.module_copy('monitors_off', built_file('BEHAVIOUR_STANDIN_PASSWORD'))
        virtual, monitors = self.monitors()
        self.addCleanup(lambda: harness.run_tool(['xrandr'] + REBUILD[self.layout], check=False))
        left, top, right, bottom = monitors[1]
        launch, window = self.start_saver(self.to_x(virtual, left + 60, top + 60), module=module)
        harness.key('shift')
        dialog = self.await_check_dialog(launch, window)
        self.assertTrue(inside(frame_of(dialog), monitors[1]), 'the dialog is not on the second monitor: %s' % dialog)

        xrandr(*OFF)
        harness.wait_until(lambda: len(self.monitors()[1]) == 1, 10, 0.2, 'one monitor left')
        live = self.monitors()[1]

        def whole_on_a_live_monitor():
            frame = frame_of(self.find_window(launch, harness.DIALOG_CLASS, CHECK_DIALOG_TITLE))
            return any(inside(frame, monitor) for monitor in live) and frame
        harness.wait_until(whole_on_a_live_monitor, BACK_ON_A_MONITOR_WITHIN, 0.1,
                           'the check dialog whole on a monitor of %s' % (live,))
        after = self.monitors()[0]
        harness.wait_until(
            lambda: self.window_rect(self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE)) == after,
            ARMED_FOLLOW_WITHIN, 0.2, 'the armed saver over the virtual screen %s' % (after,))
        # It still has the keys: the password ends the saver.
        self.answer_check_dialog('secret')
        self.assertEqual(launch.wait_exit(), 0, launch.describe())


def frame_of(window):
    return window['left'], window['top'], window['right'], window['bottom']


def inside(frame, monitor):
    return (monitor[0] <= frame[0] and monitor[1] <= frame[1] and frame[2] <= monitor[2] and
            frame[3] <= monitor[3])


class LayoutChange(MonitorsCase):

    def test_a_live_change_of_the_monitors_is_followed(self):
        virtual, monitors = self.monitors()
        _, before, changes, restore = LAYOUTS[self.layout]
        harness.run_tool(['xrandr', '--newmode'] + TALL_MODE, check=False)  # already there on a second run
        xrandr('--addmode', 'DUMMY1', TALL_MODE[0])
        self.addCleanup(lambda: harness.run_tool(['xrandr'] + restore, check=False))
        for change in before:
            xrandr(*change)
        at_start = self.monitors()
        launch, window = self.start_saver(self.to_x(at_start[0], 300, 300))
        self.skip_unless_wine_covers(window, at_start[0])

        for change, after, letters_on in changes:
            xrandr(*change)
            harness.wait_until(lambda: self.monitors()[0] == after, 10, 0.2, 'the virtual screen %s' % (after,))
            harness.wait_until(
                lambda: self.window_rect(self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE)) == after,
                FOLLOW_TIMEOUT, 0.5, 'the window over the virtual screen %s after xrandr %s' % (after, ' '.join(change)))
            if letters_on is not None:
                self.skip_unless_wine_covers(self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE), after)
                # The letter area followed the window: new letters reach what it did not cover before.
                self.wait_letters_on(launch, after, [letters_on])
            self.assertFalse(launch.has('exit'), launch.describe())
        self.assertEqual(self.monitors(), (virtual, monitors))
        self.assertEqual(self.end_with_key(launch), 0, launch.describe())

if __name__ == '__main__':
    harness.main()
