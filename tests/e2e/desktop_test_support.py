"""What the end-to-end tests of the real app share: their command line, waiting, the app's process
and window, and screenshots. Imported by the scripts beside it (their folder is on sys.path)."""
import argparse
import ctypes
import os
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_services import private_env  # noqa: E402


def command_line():
    """--bin BUILD/bin [--shots DIR]; returns the parsed arguments and the rest, for unittest.
    Screenshots go to BUILD/e2e-shots unless --shots says otherwise."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--shots", default=None)
    args, rest = parser.parse_known_args()
    args.bin = os.path.abspath(args.bin)
    args.shots = args.shots or os.path.join(os.path.dirname(args.bin), "e2e-shots")
    os.makedirs(args.shots, exist_ok=True)
    return args, [sys.argv[0], "-v", *rest]


def wait_for(predicate, timeout, step):
    """The first true value of predicate() within timeout seconds, else its last value."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def session_name_owned(name):
    """Whether a name (a tray's org.kde.StatusNotifierWatcher, say) has an owner on the session bus."""
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.NameHasOwner", "string:" + name], capture_output=True, text=True).stdout
    return out.strip().endswith("true")


# The command line of WebKit's web process: its own program first. Under WebKit's sandbox the two
# bubblewrap processes above it name that program among their arguments too.
WEB_PROCESS_COMMAND = r"^[^ ]*/WebKitWebProcess( |$)"


def descendants(pid):
    """Ids of a process's descendants, parents before their children."""
    found, todo = [], [pid]
    while todo:
        out = subprocess.run(["pgrep", "-P", str(todo.pop(0))], capture_output=True, text=True).stdout
        todo += [int(p) for p in out.split()]
        found += [int(p) for p in out.split()]
    return found


def web_process(pid):
    """The page's web process among a process's descendants, or None."""
    for child in descendants(pid):
        try:
            with open("/proc/%d/cmdline" % child, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if re.match(WEB_PROCESS_COMMAND, command):
            return child
    return None


def visible_windows(name="Pelko Hub"):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                         capture_output=True, text=True)
    return [int(w) for w in out.stdout.split()]


def all_windows(name="Pelko Hub"):
    out = subprocess.run(["xdotool", "search", "--name", "^%s$" % name], capture_output=True, text=True)
    return [int(w) for w in out.stdout.split()]


def window_property(window, name):
    """A window's property as xprop prints it after "=", or None when it is not set."""
    out = subprocess.run(["xprop", "-id", str(window), "-notype", name], capture_output=True, text=True).stdout
    if "=" not in out:
        return None
    return out.split("=", 1)[1].strip()


def window_icons(window):
    """The images of a window's _NET_WM_ICON: {(width, height): [ARGB pixels]}."""
    # Numbers only: xprop otherwise draws the icons as text.
    out = subprocess.run(["xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c", " = $0+", "_NET_WM_ICON"],
                         capture_output=True, text=True).stdout
    value = out.split("=", 1)[1] if "=" in out else None
    numbers = [int(n) for n in value.replace("\n", " ").split(",")] if value else []
    icons = {}
    while len(numbers) >= 2:
        width, height = numbers[0], numbers[1]
        icons[(width, height)] = numbers[2:2 + width * height]
        numbers = numbers[2 + width * height:]
    return icons


def window_geometry(window):
    """(x, y, width, height) of a window on the screen."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def read_rgb(png, crop=None):
    """(width, height, RGB bytes) of a screenshot, or of a crop "WxH+X+Y" of it."""
    command = ["convert", png] + (["-crop", crop, "+repage"] if crop else []) + ["-depth", "8", "ppm:-"]
    ppm = subprocess.run(command, capture_output=True, check=True).stdout
    # P6\n<w> <h>\n255\n<data>
    _, size, _, data = ppm.split(b"\n", 3)
    width, height = (int(v) for v in size.split())
    return width, height, data


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def press_close_button(window):
    """What a window manager sends when the user clicks the title bar's close button."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def intern_window_manager_atoms():
    """JUCE looks up the window-manager atoms only if they exist when it starts, and on a fresh X
    server without a window manager WM_PROTOCOLS does not yet: the app would then never see the
    close button. A window manager creates them; so does this. The connection stays open for
    the whole run, as a window manager's would: Xvfb forgets its atoms when its last client
    leaves."""
    global _atom_keeper
    if _atom_keeper is not None:
        return
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    _atom_keeper = x11.XOpenDisplay(None)
    for name in (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"_NET_WM_PING", b"WM_STATE",
                 b"_NET_ACTIVE_WINDOW", b"_NET_WM_STATE", b"_NET_WM_STATE_HIDDEN"):
        x11.XInternAtom(_atom_keeper, name, 0)
    x11.XFlush(_atom_keeper)


_atom_keeper = None


class App:
    """The app (bin_dir/pelko-hub) with its own HOME and the extra environment given. Its standard
    error is kept, and its "page loaded" lines counted. A wrapper (a command that ends by
    exec'ing the rest of its command line) starts it in another setting."""

    def __init__(self, bin_dir, home, extra_env, *args, stop_timeout=10, wrapper=()):
        self.binary = os.path.join(bin_dir, "pelko-hub")
        self.env = private_env(home)
        self.env["PELKO_HUB_TRACE_LOAD"] = "1"
        self.env.update(extra_env)
        self.stop_timeout = stop_timeout
        self.loads = 0
        self.log = []
        self.proc = subprocess.Popen([*wrapper, self.binary, *args], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            self.log.append(line)
            if line.startswith("pelko-hub: page loaded"):
                self.loads += 1

    def launch_again(self, *args):
        """A second launch with the same user and runtime folder, as the desktop starts it (a link,
        --background); it hands over and exits. Returns its exit code."""
        second = subprocess.run([self.binary, *args], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        return second.returncode

    def window(self):
        """The visible main window, or None."""
        found = visible_windows()
        return found[0] if found else None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(self.stop_timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
