"""What the self-update tests and the long kill loop share: an installed prefix made with
`cmake --install`, the update archive of the next version, the services publishing it, a
byte-for-byte picture of an install, and starting the installed app to see that it runs.

Scripts import it after putting this folder and tests/support on sys.path."""
import hashlib
import io
import os
import shutil
import signal
import stat
import subprocess
import tarfile
import threading
import time

from local_services import LocalServices, private_env

ANON_KEY = "self-update-key"
TREES = os.path.join("libexec", "pelko-hub")


def install_prefix(build, prefix):
    """`cmake --install` of the build into prefix; returns prefix."""
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    return prefix


def installed_version(prefix):
    return os.readlink(os.path.join(prefix, TREES, "current"))


def next_version(build):
    """The version pelko-hub-next reports, from the build's cache."""
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("PELKO_TEST_NEXT_VERSION:"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError("no PELKO_TEST_NEXT_VERSION in the build's cache")


def make_update_archive(build, path, version=None, program="pelko-hub-next"):
    """A release archive: the tree's three programs, the web host's part for WebKit's web process
    and the tree's `version` file, as a maker would pack <prefix>/libexec/pelko-hub/<version>/.
    By default the next version (pelko-hub-next is the same app built with the next version
    number); `program` and `version` make another release ("pelko-hub" and the running version:
    a genuine older one), and version="" leaves the version file out, as releases made before
    the tree carried one."""
    bin_dir = os.path.join(build, "bin")
    version = next_version(build) if version is None else version
    with tarfile.open(path, "w:gz", compresslevel=1) as tar:
        tar.add(os.path.join(bin_dir, program), arcname="pelko-hub")
        tar.add(os.path.join(bin_dir, "pelko-hub-webhost"), arcname="pelko-hub-webhost")
        tar.add(os.path.join(bin_dir, "pelko-hub-inspect"), arcname="pelko-hub-inspect")
        tar.add(os.path.join(bin_dir, "web-process", "pelko-hub-web-process.so"),
                arcname="web-process/pelko-hub-web-process.so")
        if version:
            data = (version + "\n").encode()
            entry = tarfile.TarInfo("version")
            entry.size, entry.mode, entry.mtime = len(data), 0o644, int(time.time())
            tar.addfile(entry, io.BytesIO(data))
    return path


def make_garbage_archive(path, size):
    """`size` bytes that are no archive at all (sparse: nothing is written but the length)."""
    with open(path, "wb") as f:
        f.truncate(size)
    return path


class UpdateServices(LocalServices):
    """pelko-services with the update key it signs with, and the feed's address."""

    def __init__(self, build, data_dir):
        self.update_key = None
        # Publishing copies the archive and may sign it: a 300 MB one takes seconds on a busy machine.
        super().__init__(os.path.join(build, "bin", "pelko-services"), data_dir, ANON_KEY, timeout=60)
        self.feed = self.base + "/site/hub/appcast.xml"
        self.update_key = self.call("GET", "/__test/update-key")["public"]

    def publish(self, version, archive, **extra):
        body = {"version": version, "file": os.path.abspath(archive), "notes": "Faster start-up."}
        body.update(extra)
        return self.call("POST", "/__test/hub-release", body)

    def faults(self, **switches):
        return self.call("POST", "/__test/faults", switches)

    def update_env(self, env):
        """`env` pointed at these services, with updates on and traced."""
        return dict(self.app_env(env), PELKO_HUB_UPDATE_PUBLIC_KEY=self.update_key,
                    PELKO_HUB_UPDATE_FEED_URL=self.feed, PELKO_HUB_TRACE_UPDATES="1", PELKO_HUB_TRACE_LOAD="1")


def snapshot(root):
    """Every entry under root: its kind, mode and contents (a digest) or link target."""
    picture = {}
    for folder, dirs, files in os.walk(root):
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            info = os.lstat(path)
            key = os.path.relpath(path, root)
            if stat.S_ISLNK(info.st_mode):
                picture[key] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                picture[key] = ("dir", stat.S_IMODE(info.st_mode), info.st_uid)
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                picture[key] = ("file", stat.S_IMODE(info.st_mode), info.st_uid, digest)
    return picture


class InstalledApp:
    """prefix/bin/pelko-hub started as the desktop starts it, its standard error kept."""

    def __init__(self, prefix, home, env, *args):
        self.env = dict(private_env(home, base=env))
        self.log = []
        self.proc = subprocess.Popen([os.path.join(prefix, "bin", "pelko-hub"), *args], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            self.log.append(line)

    def saw(self, text):
        return any(text in line for line in self.log)

    def wait_for(self, text, timeout=30.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.saw(text):
                return True
            time.sleep(0.1)
        return self.saw(text)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def starts(prefix, home, env, timeout=40.0):
    """Whether the installed app starts (in the background) and loads its page; returns the
    version it says it runs, or None."""
    app = InstalledApp(prefix, home, env, "--background")
    try:
        if not app.wait_for("pelko-hub: page loaded", timeout):
            return None
        for line in app.log:
            if "running version " in line:
                return line.split("running version ", 1)[1].split()[0]
        return None
    finally:
        app.stop()


def leftovers(prefix):
    """Names in the trees folder that an update makes and a started app clears away."""
    trees = os.path.join(prefix, TREES)
    return sorted(n for n in os.listdir(trees) if n.startswith("."))


OTHER_UID = 65534   # nobody: an owner that is not the user running the tests


def make_system_owned(prefix, first_version):
    """Makes the install look like the system's: owned by another user when the tests run as
    root (root may write anywhere), read-only otherwise. Returns a function that undoes it."""
    trees = os.path.join(prefix, TREES)
    folders = (trees, os.path.join(trees, first_version))
    if os.geteuid() == 0:
        for folder, dirs, files in os.walk(prefix):
            for name in dirs + files + ["."]:
                os.lchown(os.path.join(folder, name), OTHER_UID, OTHER_UID)
        return lambda: None
    for folder in folders:
        os.chmod(folder, 0o555)
    return lambda: [os.chmod(folder, 0o755) for folder in folders]


def copy_prefix(source, target):
    shutil.copytree(source, target, symlinks=True)
    return target
