"""The preview as a process: a "Preview" child that fills its 320 x 240 parent, runs while it lives and ends with it."""
# Under Wine 8 a child window whose parent belongs to another process draws nothing that the X screen
# shows (the parent's window surface lives in the parent's process), so the preview is checked by
# its window and its process, not by its pixels.
import harness
from harness import PREVIEW_TITLE, SAVER_CLASS, WS_CHILD, WS_EX_TOPMOST, WS_POPUP, WS_VISIBLE, hex_of

# How long the parent lives once the child has appeared: the preview must still run all that time.
PARENT_LIFETIME = 3.0


class PreviewInParent(harness.E2eCase):

    def test_child_fills_the_parent_and_ends_with_it(self):
        launch = self.start(hex_of('/p '), '@parent', destroy_parent_after=PARENT_LIFETIME)
        parent = launch.window('e2e preview parent')
        child = launch.wait_for('child')
        self.assertEqual((child['class'], child['title']), (SAVER_CLASS, PREVIEW_TITLE))
        self.assertEqual(int(child['parent']), parent)
        self.assertEqual((int(child['width']), int(child['height'])), (320, 240))
        style, exstyle = int(child['style'], 16), int(child['exstyle'], 16)
        self.assertEqual(style & (WS_CHILD | WS_POPUP | WS_VISIBLE), WS_CHILD | WS_VISIBLE, hex(style))
        self.assertFalse(exstyle & WS_EX_TOPMOST, hex(exstyle))

        self.assertEqual(launch.wait_exit(timeout=PARENT_LIFETIME + harness.DEFAULT_EVENT_TIMEOUT), 0,
                         launch.describe())
        names = [event['event'] for event in launch.events]
        self.assertIn('destroyed', names, 'the preview ended while its parent still lived')
        self.assertLess(names.index('destroyed'), names.index('exit'),
                        'the preview ended before its parent was destroyed: %s' % names)


if __name__ == '__main__':
    harness.main()
