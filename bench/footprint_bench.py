#!/usr/bin/env python3
"""Footprint benchmark: the memory (PSS) the app holds, shown and after its window has been closed
(hidden in the tray) for a while, beside a Chromium --app window of the same page in the same run.

The app is signed in against the local services (the session seeded into the Secret Service),
its library reply planted with --products products; once the home view shows them, every process
of the app is measured (the app, its web host helper, WebKit's network and web processes), then
the window is closed and they are measured again after --hidden seconds. Chromium shows the
same index.html, signed in with the same library reply (artwork from the same services), served
by bench/footprint_page.mjs, non-headless under the same X server.
Before the long spell hidden, the window is closed for two seconds and shown again; both times it
is shown again (by a second launch), the time until the screen shows the page as before is timed.
Reports only; never fails on a figure.
Usage: footprint_bench.py --bin BUILD/bin [--hidden 60] [--products 40]
       (needs DISPLAY, a private D-Bus with a Secret Service: run under scripts/with-display.sh,
        with /usr/bin/python3 for gi)
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import desktop_test_support as desktop  # noqa: E402
from process_tree import tree  # noqa: E402
from screen_grab import Screen, time_until_like  # noqa: E402
from local_services import LocalServices, private_env  # noqa: E402
from signed_in_app import store_session  # noqa: E402

KINDS = ("app", "helper", "network", "web", "other")
MEASURES = ("pss", "uss", "dirty")


def memory_kib(pid):
    """(PSS, USS, dirty) of a process in KiB: its proportional share, what is its alone, and of
    that what the kernel cannot drop (written pages)."""
    pss = uss = dirty = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
                    if line.startswith("Private_Dirty:"):
                        dirty += int(line.split()[1])
    except OSError:
        pass
    return pss, uss, dirty


def save_smaps(root, folder, name):
    """For looking into a figure: each process's smaps, as folder/name-kind-pid.smaps."""
    os.makedirs(folder, exist_ok=True)
    for pid in tree(root):
        try:
            shutil.copyfile("/proc/%d/smaps" % pid, os.path.join(folder, "%s-%s-%d.smaps" % (name, kind_of(pid, root), pid)))
        except OSError:
            pass


def kind_of(pid, root):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            command = f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return "other"
    if pid == root:
        return "app"
    # By program: under WebKit's sandbox, bubblewrap's command lines name WebKit's programs too.
    program = os.path.basename(command.split(" ", 1)[0])
    if program == "WebKitNetworkProcess":
        return "network"
    if program == "WebKitWebProcess":
        return "web"
    if program == "pelko-hub-webhost":
        return "helper"
    return "other"


def app_footprint(root):
    """MB by kind of process, and the total, for the app's whole process tree, for each measure:
    {"pss": {"app": ..., "total": ...}, "uss": {...}, "dirty": {...}}."""
    sizes = {m: dict.fromkeys(KINDS, 0.0) for m in MEASURES}
    for pid in tree(root):
        for measure, kib in zip(MEASURES, memory_kib(pid)):
            sizes[measure][kind_of(pid, root)] += kib / 1024
    for measure in sizes.values():
        measure["total"] = sum(measure[k] for k in KINDS)
    return sizes


def tree_total(root):
    """(PSS, USS, dirty) in MB of a process tree."""
    each = [memory_kib(p) for p in tree(root)]
    return tuple(sum(m[i] for m in each) / 1024 for i in range(len(MEASURES)))


def library_with(services, token, count):
    """The demo account's library reply, its products repeated (as distinct products) to count."""
    reply = services.call("GET", "/site/.netlify/functions/hub-library", bearer=token)
    seed = reply["plugins"]
    plugins = []
    for i in range(count):
        p = dict(seed[i % len(seed)])
        if i >= len(seed):
            p["slug"] = "%s-%d" % (p["slug"], i)
            p["title"] = "%s %d" % (p["title"], i)
        plugins.append(p)
    reply["plugins"] = plugins
    return reply


def wait_for_line(proc, prefix, timeout):
    found = {}

    def read():
        for line in proc.stdout:
            if line.startswith(prefix):
                found["line"] = line.strip()
                return
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(timeout)
    return found.get("line")


def run_chromium(library_file, home, settle):
    page = subprocess.Popen(["node", os.path.join(ROOT, "bench", "footprint_page.mjs"), library_file],
                            stdout=subprocess.PIPE, text=True)
    try:
        url = wait_for_line(page, "URL ", 20).split(" ", 1)[1]
        flags = ["--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-quic",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1440,900", "--user-data-dir=" + os.path.join(home, "chromium"), "--app=" + url]
        browser = subprocess.Popen(["chromium", *flags], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=private_env(os.path.join(home, "chromium-home")))
        try:
            shown = wait_for_line(page, "SHOWN", 60) is not None
            time.sleep(settle)
            return tree_total(browser.pid), shown
        finally:
            browser.terminate()
            try:
                browser.wait(10)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait()
    finally:
        page.terminate()
        page.wait()


def run(args):
    work = tempfile.mkdtemp(prefix="pelko-footprint-")
    services = LocalServices(os.path.join(args.bin, "pelko-services"), os.path.join(work, "services"), "bench-key")
    app = None
    try:
        session = services.call("POST", "/auth/auth/v1/token?grant_type=password",
                                {"email": "demo@pelko.test", "password": "pelko-demo"})
        library = library_with(services, session["access_token"], args.products)
        library_file = os.path.join(work, "library.json")
        with open(library_file, "w") as f:
            json.dump(library, f)
        services.call("POST", "/__test/faults", {"rules": [{
            "match": "/site/.netlify/functions/hub-library", "status": 200,
            "content_type": "application/json", "body": json.dumps(library)}]})
        store_session("demo@pelko.test", session["refresh_token"])

        desktop.intern_window_manager_atoms()
        env = services.app_env({})
        if args.hidden_delay_ms is not None:
            env["PELKO_HUB_HIDDEN_RELEASE_MS"] = str(args.hidden_delay_ms)
        app = desktop.App(args.bin, os.path.join(work, "home"), env)
        started = time.monotonic()
        if not desktop.wait_for(lambda: app.loads >= 1 and services.stat("hub-library") >= 1, 60, 0.1):
            raise RuntimeError("the app's page did not load its library:\n" + "".join(app.log))
        shown_after = time.monotonic() - started
        time.sleep(args.settle)
        window = desktop.wait_for(app.window, 10, 0.1)
        if args.shots:
            desktop.screenshot(os.path.join(args.shots, "footprint-shown.png"))
        shown = app_footprint(app.proc.pid)
        if args.smaps:
            save_smaps(app.proc.pid, args.smaps, "shown")

        # How long the shown page takes to be on screen again, after a short spell in the tray
        # (nothing given back yet) and after the long one measured.
        screen = Screen()
        rect = desktop.window_geometry(window)
        reference = screen.sample(*rect)

        def close():
            desktop.press_close_button(app.window())
            if not desktop.wait_for(lambda: app.window() is None, 10, 0.1):
                raise RuntimeError("the window did not close")

        def reopen():
            started = time.monotonic()
            app.launch_again()
            if desktop.wait_for(app.window, 10, 0.01) is None:
                raise RuntimeError("a second launch did not show the window")
            painted = time_until_like(screen, rect, reference)
            return None if painted is None else time.monotonic() - started

        close()
        time.sleep(2.0)
        reopened = {"short": reopen()}
        time.sleep(2.0)

        close()
        time.sleep(args.hidden)
        hidden = app_footprint(app.proc.pid)
        if args.smaps:
            save_smaps(app.proc.pid, args.smaps, "hidden")
        reopened["long"] = reopen()
        screen.close()
        alive = app.proc.poll() is None
    finally:
        if app is not None:
            app.stop()
        services.stop()

    chromium, chromium_shown = run_chromium(library_file, work, args.settle)
    shutil.rmtree(work, ignore_errors=True)
    return shown, hidden, alive, shown_after, reopened, chromium, chromium_shown, "".join(app.log)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--hidden", type=float, default=60.0, help="seconds hidden before measuring")
    parser.add_argument("--products", type=int, default=40)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds after the page shows before measuring")
    parser.add_argument("--hidden-delay-ms", type=int, default=None,
                        help="the app's delay before it releases memory when hidden (default: its own)")
    parser.add_argument("--shots", default=None, help="folder for a screenshot of the shown window")
    parser.add_argument("--smaps", default=None, help="folder for each process's smaps at both measurements")
    parser.add_argument("--log", action="store_true", help="print the app's standard error")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)

    shown, hidden, alive, shown_after, reopened, chromium, chromium_shown, log = run(args)
    if args.log:
        sys.stdout.write(log)
    # PSS splits a shared page among every process that maps it, other programs' too (another
    # WebKit program running beside lowers it); USS, the pages a process alone holds, less so;
    # dirty (its written private pages) not at all.
    print("footprint in MB (%d products, signed in, home view)" % args.products)
    print("%-20s %7s %7s %8s %7s %6s %7s" % ("", "app", "helper", "network", "web", "other", "total"))
    for measure in MEASURES:
        for name, sizes in (("shown", shown), ("hidden %.0f s" % args.hidden, hidden)):
            row = sizes[measure]
            print("%-20s %7.1f %7.1f %8.1f %7.1f %6.1f %7.1f" % ("%s %s" % (measure.upper(), name),
                                                                  *(row[k] for k in KINDS), row["total"]))
    print("(Chromium shows resources/index.html served by bench/footprint_page.mjs with the same library reply)")
    print("Chromium --app window, same page: PSS %.1f MB, USS %.1f MB, dirty %.1f MB%s"
          % (*chromium, "" if chromium_shown else " (page never reported shown)"))
    print("ratio shown/Chromium: PSS %.2f, USS %.2f   [goal <= 0.55]"
          % (shown["pss"]["total"] / chromium[0], shown["uss"]["total"] / chromium[1]))
    print("hidden total: PSS %.1f MB, USS %.1f MB, dirty %.1f MB   [goal <= 150 MB PSS]%s"
          % (hidden["pss"]["total"], hidden["uss"]["total"], hidden["dirty"]["total"],
             "" if alive else "  (the app had exited!)"))
    print("(page showed its library %.2f s after launch)" % shown_after)

    def seconds(value):
        return "%.2f s" % value if value is not None else "never (not like the shown page within 10 s)"
    print("shown again by a second launch, on screen as before: after 2 s hidden %s, after %.0f s hidden %s"
          % (seconds(reopened["short"]), args.hidden, seconds(reopened["long"])))


if __name__ == "__main__":
    main()
