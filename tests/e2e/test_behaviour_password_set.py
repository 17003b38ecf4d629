"""A password set through the saver's /a and the MPR.DLL stand-in's dialog is stored only as its salted hash: the text is in no registry value and no file of the prefix, and the check then accepts it."""
# Wine loads the stand-in beside the module only with mpr=n,b in WINEDLLOVERRIDES, read from the Unix
# environment of the launcher. The registry is read live through `wine reg export` (the wineserver
# writes its hive files only now and then); the prefix's files, the hive files among them, are read
# as they are on disk. The text is looked for as ANSI and UTF-16 bytes, and, in registry text, also
# in the comma-separated hex form that binary, multi-string and expandable values take there.
import os
import re

import harness
from harness import DIALOG_CLASS, hex_of

from behaviour_support import CHANGE_DIALOG_TITLE, STORE_KEY, BehaviourCase, built_file

PASSWORD = 'quietKestrel4729'
# A text that the scan must find, stored under a key of the test's own before the real scan.
PROBE_TEXT = 'scanProbe6151'
PROBE_KEY = 'HKCU\\Software\\Volant\\BehaviourScanProbe'
STORE_ROUNDS = 200000


def encodings(text):
    return {'ANSI': text.encode('latin-1'), 'UTF-16': text.encode('utf-16-le')}


def registry_text(data):
    """A .reg export or hive file as one lower-case text, with its continued lines joined."""
    if data[:2] == b'\xff\xfe':
        text = data.decode('utf-16')
    else:
        text = data.decode('latin-1')
    return re.sub(r'\\\r?\n\s*', '', text).lower()


def findings(data, text, as_registry):
    """The forms of text that data holds: raw bytes, and with as_registry their hex forms too."""
    found = [name for name, raw in encodings(text).items() if raw in data]
    if as_registry:
        flat = registry_text(data)
        found += ['%s as hex' % name for name, raw in encodings(text).items()
                  if ','.join('%02x' % byte for byte in raw) in flat]
    return found


def prefix_files(prefix):
    """Every regular file of the prefix, without following links; dosdevices links to the whole disk."""
    for folder, subfolders, files in os.walk(prefix):
        if folder == prefix and 'dosdevices' in subfolders:
            subfolders.remove('dosdevices')
        for name in files:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


class PasswordSetThroughTheSaver(BehaviourCase):

    def export(self, root, folder):
        path = os.path.join(folder, root + '.reg')
        harness.run_tool(['wine', 'reg', 'export', root, harness.windows_path(path), '/y'], timeout=120)
        with open(path, 'rb') as exported:
            return exported.read()

    def store_values(self, hkcu_export):
        """The store's values as the HKCU export shows them: {name: data text}."""
        text = registry_text(hkcu_export)
        header = '[%s]' % STORE_KEY.replace('HKCU', 'hkey_current_user').lower()
        self.assertIn(header, text, 'the store key is not in the registry')
        section = text.split(header, 1)[1].split('\n[', 1)[0]
        return dict(re.findall(r'^"([^"]+)"=(\S+)', section, re.M))

    def test_only_the_hash_is_stored_and_the_check_accepts_it(self):
        self.keep_password_store()
        self.use_password(True)
        module = self.module_copy('behaviour_password_set', built_file('BEHAVIOUR_STANDIN_MPR'),
                                  built_file('BEHAVIOUR_STANDIN_PASSWORD'))
        exports = self.folder('behaviour_password_set_exports')

        # The scan finds a text that is there, in a string and in a binary value.
        self.addCleanup(harness.run_tool, ['wine', 'reg', 'delete', PROBE_KEY, '/f'], check=False)
        harness.run_tool(['wine', 'reg', 'add', PROBE_KEY, '/v', 'Text', '/t', 'REG_SZ', '/d', PROBE_TEXT, '/f'])
        harness.run_tool(['wine', 'reg', 'add', PROBE_KEY, '/v', 'Bytes', '/t', 'REG_BINARY',
                          '/d', encodings(PROBE_TEXT)['UTF-16'].hex(), '/f'])
        self.assertEqual(sorted(findings(self.export('HKCU', exports), PROBE_TEXT, True)),
                         ['UTF-16', 'UTF-16 as hex'])
        harness.run_tool(['wine', 'reg', 'delete', PROBE_KEY, '/f'])

        # /a with the override: the stand-in's dialog, no password yet, the focus in the new box.
        env = dict(os.environ)
        env['WINEDLLOVERRIDES'] = os.environ.get('WINEDLLOVERRIDES', '') + ';mpr=n,b'
        launch = self.start(hex_of('/a'), module=module, env=env, foreground=True)
        self.find_window(launch, DIALOG_CLASS, CHANGE_DIALOG_TITLE, foreground=True)
        harness.type_text(PASSWORD)
        harness.key('Tab')
        harness.type_text(PASSWORD)
        harness.key('Return')
        self.assertEqual(launch.wait_exit(), 0, launch.describe())

        hkcu = self.export('HKCU', exports)
        values = self.store_values(hkcu)
        self.assertEqual(sorted(values), ['hash', 'iterations', 'salt'], values)
        self.assertEqual(len(values['salt'].split(':', 1)[1].split(',')), 16, values)
        self.assertEqual(len(values['hash'].split(':', 1)[1].split(',')), 32, values)
        self.assertEqual(values['iterations'], 'dword:%08x' % STORE_ROUNDS, values)

        leaks = []
        for root, data in (('HKCU', hkcu), ('HKLM', self.export('HKLM', exports))):
            leaks += ['%s export: %s' % (root, form) for form in findings(data, PASSWORD, True)]
        prefix = os.environ['WINEPREFIX']
        scanned = 0
        for path in prefix_files(prefix):
            with open(path, 'rb') as content:
                data = content.read()
            scanned += 1
            leaks += ['%s: %s' % (os.path.relpath(path, prefix), form)
                      for form in findings(data, PASSWORD, path.endswith('.reg'))]
        self.assertGreater(scanned, 100, 'the prefix at %s holds almost no files' % prefix)
        self.assertEqual(leaks, [], 'the password text is stored in the clear')

        # The check beside the same module accepts what the dialog set.
        launch, saver = self.start_full_screen(module=module)
        self.end_with_password(launch, saver, PASSWORD)


if __name__ == '__main__':
    harness.main()
