"""Input over the preview in the launcher's 320 x 240 parent does not end it, even with the desktop's password on; a close ends it with 0 and the check is never loaded."""
# Real moves and clicks over the preview reach it (Wine sends mouse input to the window under the
# pointer). Real keys do not: Wine, like Windows, joins the input of the preview's thread to that of
# its parent's, and the keyboard focus is the parent's (the probe reports it), so keys typed over the
# preview reach the parent. The key messages that a focused preview would get are posted to it with
# the probe. A stub PASSWORD.CPL beside the module logs any load: a preview must never arm the check.
import os
import time

import harness
from harness import hex_of

from behaviour_support import SETTLE_SECONDS, BehaviourCase, built_file

WM_MOUSEMOVE = 0x0200
WM_KEYDOWN = 0x0100
WM_SYSKEYDOWN = 0x0104
WM_LBUTTONDOWN = 0x0201
WM_RBUTTONDOWN = 0x0204
WM_MBUTTONDOWN = 0x0207
VK_SHIFT = 0x10
VK_MENU = 0x12

POSTED = [
    # (message, wParam, lParam): what the platform hands a window for a key, a button or a move
    (WM_KEYDOWN, VK_SHIFT, 0x002A0001),
    (WM_KEYDOWN, ord('A'), 0x001E0001),
    (WM_SYSKEYDOWN, VK_MENU, 0x20380001),
    (WM_LBUTTONDOWN, 0x0001, 0x00280028),
    (WM_RBUTTONDOWN, 0x0002, 0x00280028),
    (WM_MBUTTONDOWN, 0x0010, 0x00280028),
    (WM_MOUSEMOVE, 0, 0x00C800C8),
]

# Longer than the test: the parent is destroyed only if the test stalls.
PARENT_LIFETIME = 150.0


class InputOverThePreview(BehaviourCase):

    def assert_preview_runs(self, launch, preview, log_path, what):
        time.sleep(SETTLE_SECONDS)
        self.assertFalse(launch.has('exit'), '%s ended the preview\n%s' % (what, launch.describe()))
        self.assertEqual([event.get('hwnd') for event in self.probe('focus', preview, expect_code=None)],
                         [str(preview)], 'the preview window is gone after %s' % what)
        self.assertFalse(os.path.exists(log_path), 'the preview loaded the password check')

    def test_input_does_not_end_the_preview_and_a_close_does(self):
        self.use_password(True)
        module = self.module_copy('behaviour_preview', built_file('BEHAVIOUR_REFUSING_PASSWORD'))
        log_path = os.path.join(os.path.dirname(module), 'refusals.log')
        env = dict(os.environ, E2E_CPL_MARKER=harness.windows_path(log_path))
        self.place_pointer(*self.START_POINT)
        launch = self.start(hex_of('/p '), '@parent', module=module, env=env,
                            destroy_parent_after=PARENT_LIFETIME, timeout=PARENT_LIFETIME + 60)
        child = launch.wait_for('child')
        preview = int(child['hwnd'])
        left, top = int(child['left']), int(child['top'])
        width, height = int(child['width']), int(child['height'])
        middle = (left + width // 2, top + height // 2)

        # Real input: moves of 20 and more pixels across it, the three buttons, keys.
        for dx, dy in ((0, 0), (20, 0), (20, 30), (-60, 30), (-60, -50), (100, -80)):
            self.place_pointer(middle[0] + dx, middle[1] + dy)
        self.place_pointer(*middle)
        for button in (1, 2, 3):
            harness.mouse_click(button)
        # Not alt or F10: in the parent they would open its system menu, whose modal loop holds the launcher.
        for name in ('shift', 'a', 'Escape', 'Return', 'Tab'):
            harness.key(name)
        focus = self.probe('focus', preview, expect_code=None)
        self.assert_preview_runs(launch, preview, log_path,
                                 'real moves, buttons and keys over it (the keyboard focus: %s)' % focus)

        # What a preview with the focus would get from the keyboard, and from the mouse.
        for message, wparam, lparam in POSTED:
            self.probe('post', preview, hex(message), hex(wparam), hex(lparam), expect_code=None)
        self.assert_preview_runs(launch, preview, log_path, 'key, button and move messages posted to it')

        # A close is never held back in a preview, password or not.
        self.launcher('close', preview)
        self.assertEqual(launch.wait_exit(), 0, launch.describe())
        self.assertFalse(launch.has('destroyed'), 'the preview ended only with its parent\n%s' % launch.describe())
        self.assertFalse(os.path.exists(log_path), 'the preview loaded the password check')


if __name__ == '__main__':
    harness.main()
