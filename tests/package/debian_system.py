"""Fresh Debian systems of each release for the package tests: cached mmdebstrap tarballs, unpacked anew, entered."""
# Every command runs in a mount and a PID namespace of its own (unshare), chrooted into the system:
# the mounts it needs (/dev, /proc, apt's download cache) go with the namespace, and ending the
# namespace's first process ends every process started in it, so nothing outlives a test.
# X clients inside reach the host's X servers through their abstract sockets (the system shares the
# host's network namespace), so no folder of the host is mounted into it.
import os
import re
import shutil
import subprocess
import tempfile

# The releases the package is made for, by code name: the old stable and the stable.
RELEASES = {'bookworm': 12, 'trixie': 13}
# The host's own package sources: the systems reach the registry the way the host's apt does, for
# another release than the host's with that release's suites on the same mirrors.
HOST_SOURCES = '/etc/apt/sources.list.d/debian.sources'
USER, UID = 'tester', 1000
HOME = f'/home/{USER}'
PATH = '/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin'
# Run in the namespace: $0 is the system's root, $1 apt's download cache. The command runs as a child
# of this shell, the namespace's first process, which reaps what is orphaned there as an init would
# and whose end (with the command's) ends everything else in the namespace. The command keeps the
# shell's stdin (a shell gives a command it starts in the background /dev/null otherwise).
ENTER = ('mount --rbind /dev "$0/dev" && mount -t proc proc "$0/proc" && '
         'mount --bind "$1" "$0/var/cache/apt/archives" || exit 125; shift; exec 3<&0; chroot "$@" <&3 3<&- & wait $!')


def host_release():
    """The code name of the host's Debian release."""
    with open('/etc/os-release') as release:
        return dict(line.rstrip('\n').split('=', 1) for line in release if '=' in line).get('VERSION_CODENAME', '')


def sources_for(suite, folder):
    """The host's deb822 sources with their suites moved to the release suite (bookworm-security:
    trixie-security), in a file under folder; None without host sources (mmdebstrap's own then)."""
    if not os.path.exists(HOST_SOURCES):
        return None
    with open(HOST_SOURCES) as f:
        sources = f.read()
    host = host_release()
    if host and host != suite:
        sources = re.sub(rf'\b{host}(?=[-\s])', suite, sources)
    path = os.path.join(folder, f'{suite}.sources')
    with open(path, 'w') as f:
        f.write(sources)
    return path


def cached_tarball(cache_dir, suite):
    """The tarball of a minimal system of the release suite with apt (mmdebstrap --variant=apt), made once per cache."""
    tarball = os.path.join(cache_dir, f'{suite}-apt.tar')
    if not os.path.exists(tarball):
        os.makedirs(cache_dir, exist_ok=True)
        # mmdebstrap takes the output's format from its name's ending.
        making = os.path.join(cache_dir, f'making-{suite}-{os.getpid()}.tar')
        sources = sources_for(suite, cache_dir)
        subprocess.run(['mmdebstrap', '--variant=apt', '--quiet', suite, making, *([sources] if sources else [])],
                       check=True, timeout=1200)
        os.rename(making, tarball)
    return tarball


class DebianSystem:
    """One unpacked system of the release suite under work_dir, with the user "tester" (uid 1000); see remove()."""

    def __init__(self, suite, cache_dir, work_dir):
        os.makedirs(work_dir, exist_ok=True)
        tarball = cached_tarball(cache_dir, suite)
        self.suite = suite
        self.root = tempfile.mkdtemp(prefix=f'{suite}-', dir=work_dir)
        # A release's downloads of its own: the releases' runs go side by side, and apt locks the folder.
        self.archives = os.path.join(cache_dir, f'archives-{suite}')
        os.makedirs(os.path.join(self.archives, 'partial'), exist_ok=True)
        self.started = []
        subprocess.run(['tar', '--numeric-owner', '-xpf', tarball, '-C', self.root], check=True, timeout=300)
        shutil.copy('/etc/resolv.conf', os.path.join(self.root, 'etc', 'resolv.conf'))
        # apt (the command, not apt-get) deletes what it downloaded once it is installed: kept, the
        # downloads stay in the cache for the next run.
        with open(os.path.join(self.root, 'etc', 'apt', 'apt.conf.d', '90keep-downloads'), 'w') as keep:
            keep.write('Binary::apt::APT::Keep-Downloaded-Packages "true";\n')
        # The user is written straight into the files: the apt variant has no useradd.
        with open(os.path.join(self.root, 'etc', 'passwd'), 'a') as passwd:
            passwd.write(f'{USER}:x:{UID}:{UID}::{HOME}:/bin/sh\n')
        with open(os.path.join(self.root, 'etc', 'group'), 'a') as group:
            group.write(f'{USER}:x:{UID}:\n')
        # As a booted system has it (systemd-tmpfiles makes it): X servers started by a user put
        # their sockets there.
        sockets = self.path('/tmp/.X11-unix')
        os.makedirs(sockets, exist_ok=True)
        os.chmod(sockets, 0o1777)
        home = self.path(HOME)
        os.makedirs(home)
        os.chown(home, UID, UID)

    def path(self, inside):
        """The host's path of a path inside the system."""
        return os.path.join(self.root, inside.lstrip('/'))

    def _command(self, argv, user, env, cwd='/'):
        environment = {'PATH': PATH, 'LANG': 'C.UTF-8', 'DEBIAN_FRONTEND': 'noninteractive'}
        if user:
            environment.update(HOME=HOME, USER=USER, LOGNAME=USER)
        else:
            environment.update(HOME='/root')
        environment.update(env or {})
        userspec = [f'--userspec={UID}:{UID}'] if user else []
        return (['unshare', '--mount', '--pid', '--fork', '--kill-child', '--', 'sh', '-c', ENTER,
                 self.root, self.archives] + userspec + [self.root, 'env', '-i', '-C', cwd]
                + [f'{key}={value}' for key, value in environment.items()] + list(argv))

    def run(self, argv, user=False, env=None, cwd='/', timeout=600, check=True):
        """Runs argv inside to its end, in the folder cwd; returns the CompletedProcess (output captured, text)."""
        done = subprocess.run(self._command(argv, user, env, cwd), capture_output=True, text=True, timeout=timeout)
        if check and done.returncode != 0:
            raise AssertionError(f'{" ".join(argv)} ended with {done.returncode} in the Debian system:\n'
                                 f'{done.stdout[-3000:]}\n{done.stderr[-3000:]}')
        return done

    def shell(self, script, **options):
        return self.run(['sh', '-c', script], **options)

    def start(self, argv, user=True, env=None, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL):
        """Starts argv inside in the background; stop() ends it with everything it started."""
        process = subprocess.Popen(self._command(argv, user, env), stdin=stdin, stdout=stdout,
                                   stderr=subprocess.PIPE, text=True)
        self.started.append(process)
        return process

    def stop(self, process):
        """Ends a start()ed process's namespace: its first process is killed, and with it every other."""
        if process.poll() is None:
            process.kill()
        process.wait(30)
        for stream in (process.stdin, process.stderr):
            if stream:
                stream.close()

    def processes(self):
        """PIDs of the host's processes whose root is this system (none once every namespace has ended)."""
        found = []
        for entry in os.listdir('/proc'):
            if entry.isdigit():
                try:
                    if os.readlink(f'/proc/{entry}/root') == self.root:
                        found.append(int(entry))
                except OSError:
                    pass
        return found

    def files(self, skip=()):
        """Every path in the system (files, links and folders), less the folders in skip and their contents."""
        skipped = {self.path(folder) for folder in skip}
        found = set()
        for top, folders, names in os.walk(self.root):
            folders[:] = [f for f in folders if os.path.join(top, f) not in skipped]
            for name in folders + names:
                found.add('/' + os.path.relpath(os.path.join(top, name), self.root))
        return found

    def remove(self):
        for process in self.started:
            self.stop(process)
        # The mounts lived in the namespaces only; one still here would make the removal reach the host.
        with open('/proc/self/mountinfo') as mounts:
            if any(line.split()[4].startswith(self.root + '/') for line in mounts):
                raise RuntimeError(f'a mount is left under {self.root}; not removing it')
        subprocess.run(['rm', '-rf', '--one-file-system', self.root], check=True, timeout=300)
