#!/usr/bin/env python3
"""Kills an update of a plug-in at random moments and checks what the next start leaves.

Run inside tests/account/with-keyring.sh (a throw-away HOME and XDG folders, a Secret Service):

    crash_loop.py --driver build/bin/install_driver --services build/bin/pelko-services [--iterations 8]

It starts its own pelko-services, installs an older version of Aurora with install_driver,
publishes a newer one and times one uninterrupted update. Then, each round, it serves whichever
version is not installed, starts install_driver, waits for the phase the round aims at
(download, unpack or placing, in turn), kills it with SIGKILL after a random part of that
phase's usual length, runs install_driver --recover-only (what the app does at start) and
checks that each bundle holds every file of exactly one of the two versions, that no
".pelko-old"/".pelko-new" is left, and that no work folder is left. The archives are large
(hundreds of files, several MB) and sent with a small pause per 16 KiB so that every phase
takes long enough to be hit.

Prints where the kills landed. Exit code 0 when every round passed.
"""

import argparse
import hashlib
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from local_services import LocalServices, ServicesDidNotStart  # noqa: E402

ANON_KEY = "pelko-local-anon-key"
PASSWORD = "pelko-demo"
SLUG, BUNDLE = "aurora", "Aurora"
PHASES = ["download", "unpack", "placing"]
FORMATS = {"lv2": ".lv2", "vst3": ".vst3"}


def fail(message):
    print("crash_loop: " + message, flush=True)
    sys.exit(1)


def file_hash(data):
    return "%d %s" % (len(data), hashlib.sha256(data).hexdigest())


def archived_trees(archive):
    """{format: {relative path: "dir" or "<size> <sha256>"}} for the bundles in a ZIP."""
    trees = {fmt: {} for fmt in FORMATS}
    with zipfile.ZipFile(archive) as zf:
        for name in zf.namelist():
            for fmt, suffix in FORMATS.items():
                prefix = BUNDLE + suffix + "/"
                if not name.startswith(prefix) or name == prefix:
                    continue
                rel = name[len(prefix):]
                if rel.endswith("/"):
                    trees[fmt][rel.rstrip("/")] = "dir"
                else:
                    trees[fmt][rel] = file_hash(zf.read(name))
                    parts = rel.split("/")
                    for depth in range(1, len(parts)):
                        trees[fmt]["/".join(parts[:depth])] = "dir"
    return trees


def installed_tree(bundle):
    if os.path.islink(bundle) or not os.path.isdir(bundle):
        return None
    tree = {}
    for root, dirs, files in os.walk(bundle):
        for name in dirs + files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, bundle)
            if os.path.islink(path):
                tree[rel] = "link -> " + os.readlink(path)
            elif os.path.isdir(path):
                tree[rel] = "dir"
            else:
                with open(path, "rb") as f:
                    tree[rel] = file_hash(f.read())
    return tree


class Layout:
    def __init__(self):
        home = os.path.expanduser("~")
        data = os.environ.get("XDG_DATA_HOME") or os.path.join(home, ".local", "share")
        self.folders = {"lv2": os.path.join(home, ".lv2"), "vst3": os.path.join(home, ".vst3")}
        self.downloads = os.path.join(data, "Pelko", "Downloads")

    def bundle(self, fmt):
        return os.path.join(self.folders[fmt], BUNDLE + FORMATS[fmt])

    def leftovers(self):
        found = []
        for folder in self.folders.values():
            if os.path.isdir(folder):
                found += [name for name in os.listdir(folder) if name.endswith((".pelko-old", ".pelko-new"))]
        return found

    def work_folders(self):
        return os.listdir(self.downloads) if os.path.isdir(self.downloads) else []

    def versions(self, references):
        """{format: version name or None when the bundle matches neither}."""
        found = {}
        for fmt in FORMATS:
            tree = installed_tree(self.bundle(fmt))
            found[fmt] = next((name for name, trees in references.items() if trees[fmt] == tree), None)
        return found


class Driver:
    """install_driver running with its lines read as they come."""

    def __init__(self, binary, env, arguments):
        self.lines = []
        self.seen = threading.Condition()
        self.process = subprocess.Popen([binary] + arguments, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.seen:
                self.lines.append(line.split())
                self.seen.notify_all()
        with self.seen:
            self.lines.append(["eof"])
            self.seen.notify_all()

    def wait_for(self, phase, timeout):
        """True once the driver has begun `phase`; False when it ended or timed out first."""
        end = time.monotonic() + timeout
        with self.seen:
            while True:
                for line in self.lines:
                    if line[:2] == ["phase", phase]:
                        return True
                    if line[0] in ("done", "eof"):
                        return False
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self.seen.wait(left)

    def finish(self, timeout=120):
        self.process.wait(timeout=timeout)
        self.reader.join(timeout=10)
        return self.process.returncode, self.process.stderr.read()

    def last_phase(self):
        """Where the driver was when it stopped: the last phase it began, or "finished"."""
        last = "started"
        for line in self.lines:
            if line[0] == "done":
                return "finished"
            if line[0] == "phase":
                last = line[1]
        return last


def run_to_end(binary, env, arguments):
    driver = Driver(binary, env, arguments)
    code, errors = driver.finish()
    if code != 0:
        fail("install_driver %s exited with %d: %s %s" % (" ".join(arguments), code, driver.lines, errors))
    return driver


def build_archive(path, version, files, file_bytes):
    subprocess.run([sys.executable, os.path.join(HERE, "archives.py"), "plugin", path, "--bundle", BUNDLE,
                    "--version", version, "--extra-files", str(files), "--extra-bytes", str(file_bytes)], check=True)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--services", required=True)
    parser.add_argument("--iterations", type=int, default=8)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--files", type=int, default=300, help="padding files per bundle")
    parser.add_argument("--file-bytes", type=int, default=16384)
    parser.add_argument("--chunk-delay-ms", type=int, default=2)
    args = parser.parse_args()

    home = os.path.expanduser("~")
    if not os.path.basename(os.path.dirname(home)).startswith("pelko-account-"):
        print("crash_loop: run inside tests/account/with-keyring.sh (HOME is %s)" % home)
        return 2

    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    print("crash_loop: seed %d, %d rounds" % (seed, args.iterations), flush=True)

    scratch = tempfile.mkdtemp(prefix="pelko-crash-loop-")
    services = None
    try:
        # The services' own messages go to this run's output, beside the rounds.
        services = LocalServices(args.services, os.path.join(scratch, "services"), ANON_KEY, stderr=None, timeout=30)
        return run(args, rng, scratch, services)
    except ServicesDidNotStart as error:
        fail(str(error))
    finally:
        if services is not None:
            services.stop()
        subprocess.run(["rm", "-rf", scratch])


def run(args, rng, scratch, services):
    env = services.app_env(os.environ)
    env["PELKO_DRIVER_PASSWORD"] = PASSWORD
    layout = Layout()
    install = ["--slug", SLUG]

    archives = {
        "old": build_archive(os.path.join(scratch, "old.zip"), "1.0.0", args.files, args.file_bytes),
        "new": build_archive(os.path.join(scratch, "new.zip"), "2.0.0", args.files, args.file_bytes),
    }
    references = {name: archived_trees(path) for name, path in archives.items()}
    print("crash_loop: archives of %.1f MB" % (os.path.getsize(archives["new"]) / 1e6), flush=True)

    # The older version, installed whole.
    services.serve_archive(SLUG, archives["old"])
    run_to_end(args.driver, env, install)
    if layout.versions(references) != {"lv2": "old", "vst3": "old"}:
        fail("the older version did not install whole")

    # A newer one published, and one update timed phase by phase.
    services.call("POST", "/__test/release", {"product": SLUG, "version": "2.0.0"})
    services.serve_archive(SLUG, archives["new"])
    services.call("POST", "/__test/faults", {"chunk_delay_ms": args.chunk_delay_ms})
    timed = run_to_end(args.driver, env, install)
    stamps = {line[1]: int(line[-1]) for line in timed.lines if line[0] == "phase"}
    done = next(int(line[-1]) for line in timed.lines if line[0] == "done")
    if set(stamps) != set(PHASES):
        fail("the timed update did not go through every phase: %s" % timed.lines)
    lengths = {"download": stamps["unpack"] - stamps["download"],
               "unpack": stamps["placing"] - stamps["unpack"],
               "placing": done - stamps["placing"]}
    print("crash_loop: phase lengths (ms) %s" % lengths, flush=True)
    if layout.versions(references) != {"lv2": "new", "vst3": "new"}:
        fail("the update did not install whole")

    landed = {phase: 0 for phase in PHASES + ["finished"]}
    mixed = 0   # the LV2 of one version beside the VST3 of the other: each bundle is placed whole on its own
    failures = []
    for round_number in range(1, args.iterations + 1):
        # Always replace one version by the other, so every kill interrupts a real update.
        installed = layout.versions(references)
        serving = "old" if installed["lv2"] == "new" else "new"
        services.serve_archive(SLUG, archives[serving])

        aim = PHASES[(round_number - 1) % len(PHASES)]
        delay = rng.uniform(0, max(lengths[aim], 1)) / 1000.0
        driver = Driver(args.driver, env, install)
        if driver.wait_for(aim, timeout=120):
            time.sleep(delay)
        driver.process.send_signal(signal.SIGKILL)
        driver.finish()
        phase = driver.last_phase()
        landed[phase] = landed.get(phase, 0) + 1

        before = "leftovers %s, work folders %s" % (layout.leftovers(), layout.work_folders())
        run_to_end(args.driver, env, ["--recover-only"])
        after = layout.versions(references)
        problems = []
        for fmt, version in after.items():
            if version is None:
                problems.append("%s bundle is neither version whole" % fmt)
        if layout.leftovers():
            problems.append("left beside the bundles: %s" % layout.leftovers())
        if layout.work_folders():
            problems.append("work folders left: %s" % layout.work_folders())

        print("round %2d: aimed at %-8s killed in %-8s (%s) %s -> %s%s" % (
            round_number, aim, phase, before, serving, after,
            "" if not problems else "  FAILED: " + "; ".join(problems)), flush=True)
        if problems:
            failures.append(round_number)
        elif after["lv2"] != after["vst3"]:
            mixed += 1

    print("crash_loop: kills landed in " + ", ".join("%s %d" % item for item in landed.items())
          + "; %d left one format at each version" % mixed, flush=True)
    if failures:
        fail("rounds %s left the plug-in broken" % failures)
    print("crash_loop: all %d rounds left a whole plug-in" % args.iterations, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
