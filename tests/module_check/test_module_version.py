"""The native install's check of the modules it takes from dist/ (cmake/module_version.cmake)."""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import unittest

ARGS = None
SIGNATURE = struct.pack('<I', 0xFEEF04BD)


def fixed_file_info(major, minor, patch, build=0):
    """A VS_FIXEDFILEINFO's first four DWORDs: signature, structure version, file version high, low."""
    return SIGNATURE + struct.pack('<III', 0x00010000, (major << 16) | minor, (patch << 16) | build)


def check(path):
    """Runs the check alone on PATH; returns its exit status and its whole output."""
    run = subprocess.run([ARGS.cmake, f'-DMODULE={path}', f'-DVERSION={ARGS.version}', '-P', ARGS.check],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    return run.returncode, ' '.join(run.stdout.split())


class CheckOfOneModule(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.join(ARGS.out_dir, self.id().rsplit('.', 1)[-1])
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, 'wb') as file:
            file.write(data)
        return path

    def test_files_of_this_and_other_versions(self):
        major, minor, patch = (int(part) for part in ARGS.version.split('.'))
        head = b'MZ' + bytes(62)
        # (name, contents, accepted, words the message holds)
        cases = [
            ('this_version', head + fixed_file_info(major, minor, patch) + bytes(40), True, []),
            # The numbers of the four words each, where a wrong order of the words or bytes shows.
            ('older_version', head + fixed_file_info(0, 9, 3) + bytes(40), False, ['0.9.3.0', 'not this build']),
            ('newer_patch', head + fixed_file_info(major, minor, patch + 1), False,
             [f'{major}.{minor}.{patch + 1}.0']),
            ('another_build', head + fixed_file_info(major, minor, patch, 7), False, [f'{major}.{minor}.{patch}.7']),
            ('no_resource', head + bytes(200), False, ['has no version resource']),
            # The signature's bytes across byte boundaries (half a byte on) are no signature; the real
            # one after it is read.
            ('signature_off_a_byte', head + bytes.fromhex('0bd04effe0') + fixed_file_info(major, minor, patch),
             True, []),
            ('only_signature_off_a_byte', head + bytes.fromhex('0bd04effe0') + bytes(40), False,
             ['has no version resource']),
            # A signature at the very end, with no numbers after it.
            ('cut_after_signature', head + SIGNATURE + b'\0\0', False, ['has no version resource']),
        ]
        for name, data, accepted, words in cases:
            with self.subTest(name):
                path = self.write(name, data)
                status, output = check(path)
                self.assertEqual(status == 0, accepted, output)
                for word in words:
                    self.assertIn(word, output)
                if not accepted:
                    self.assertIn(path, output)
                    self.assertIn('scripts/build', output)

    def test_missing_module(self):
        path = os.path.join(self.folder, 'VOLANT.SCR')
        status, output = check(path)
        self.assertNotEqual(status, 0)
        self.assertIn(f'{path} is missing', output)

    def test_built_modules(self):
        for path in (os.path.join(ARGS.dist, 'VOLANT.SCR'), os.path.join(ARGS.dist, 'x64', 'VOLANT.SCR')):
            with self.subTest(path):
                status, output = check(path)
                self.assertEqual(status, 0, output)
                self.assertIn(f'is version {ARGS.version}.0', output)


class NativeInstall(unittest.TestCase):
    def test_install_refuses_modules_of_another_version(self):
        # A build of the wrapper alone whose dist/ is a folder of the test's; the check comes before
        # anything is installed, so the wrapper needs no building.
        work = os.path.join(ARGS.out_dir, 'refusing')
        shutil.rmtree(work, ignore_errors=True)
        dist = os.path.join(work, 'dist')
        os.makedirs(os.path.join(dist, 'x64'))
        run = subprocess.run([ARGS.cmake, '-S', ARGS.source, '-B', os.path.join(work, 'build'), '-G', ARGS.generator,
                              '-DVOLANT_NATIVE_TESTS=OFF', f'-DVOLANT_DIST_DIR={dist}'],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
        self.assertEqual(run.returncode, 0, run.stdout)
        major, minor, patch = (int(part) for part in ARGS.version.split('.'))
        current = b'MZ' + bytes(62) + fixed_file_info(major, minor, patch)
        older = b'MZ' + bytes(62) + fixed_file_info(major, minor, patch - 1 if patch else 99)
        # (which module is of another version, the 32-bit or the 64-bit one)
        for stale in ('VOLANT.SCR', os.path.join('x64', 'VOLANT.SCR')):
            with self.subTest(stale):
                for name in ('VOLANT.SCR', os.path.join('x64', 'VOLANT.SCR')):
                    with open(os.path.join(dist, name), 'wb') as file:
                        file.write(older if name == stale else current)
                prefix = os.path.join(work, 'prefix')
                shutil.rmtree(prefix, ignore_errors=True)
                run = subprocess.run([ARGS.cmake, '--install', os.path.join(work, 'build'), '--prefix', prefix],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
                output = ' '.join(run.stdout.split())
                self.assertNotEqual(run.returncode, 0, output)
                self.assertIn(f'{os.path.join(dist, stale)} is version', output)
                self.assertIn(f'not this build\'s {ARGS.version}.0', output)
                self.assertFalse(os.path.exists(os.path.join(prefix, 'share', 'volant')), 'a module was installed')

    def test_install_takes_the_built_modules(self):
        prefix = os.path.join(ARGS.out_dir, 'prefix')
        shutil.rmtree(prefix, ignore_errors=True)
        run = subprocess.run([ARGS.cmake, '--install', ARGS.native_build, '--prefix', prefix],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
        self.assertEqual(run.returncode, 0, run.stdout)
        for name in ('VOLANT.SCR', os.path.join('x64', 'VOLANT.SCR')):
            with open(os.path.join(ARGS.dist, name), 'rb') as built, \
                    open(os.path.join(prefix, 'share', 'volant', name), 'rb') as installed:
                self.assertEqual(built.read(), installed.read(), name)


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    for option in ('--cmake', '--check', '--version', '--dist', '--native-build', '--source', '--generator',
                   '--out-dir'):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], '-v', *rest])
