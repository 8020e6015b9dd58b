#!/usr/bin/env python3
"""Start-up benchmark: launch to page loaded, and memory (PSS) of the app, its web host helper and
WebKit's processes once the page is up. Beside it, Debian's Chromium loading the same page
headless, as the reference for the ratios. Reports only; never fails on a figure.
Usage: startup_bench.py --bin BUILD/bin [--runs 5]   (needs DISPLAY)
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from process_tree import tree  # noqa: E402
from local_services import private_env  # noqa: E402

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync"]


def pss_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def run_app(binary):
    home = tempfile.mkdtemp(prefix="pelko-bench-")
    env = private_env(home)
    env["PELKO_HUB_TRACE_LOAD"] = "1"
    start = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    loaded = None
    for line in proc.stderr:
        if line.startswith("pelko-hub: page loaded"):
            loaded = time.monotonic() - start
            break
    time.sleep(2.0)  # let the page finish its own start-up calls before measuring memory
    memory = pss_kib(proc.pid)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
    shutil.rmtree(home, ignore_errors=True)
    return loaded, memory


def run_chromium(page):
    home = tempfile.mkdtemp(prefix="pelko-bench-chromium-")
    flags = CHROMIUM_FLAGS + ["--user-data-dir=" + os.path.join(home, "profile")]
    start = time.monotonic()
    subprocess.run(["chromium", *flags, "--dump-dom", "file://" + page], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=private_env(home), timeout=60)
    loaded = time.monotonic() - start
    proc = subprocess.Popen(["chromium", *flags, "--remote-debugging-port=0", "file://" + page],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=private_env(home))
    time.sleep(3.0)
    memory = pss_kib(proc.pid)
    proc.kill()
    proc.wait()
    shutil.rmtree(home, ignore_errors=True)
    return loaded, memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    binary = os.path.join(os.path.abspath(args.bin), "pelko-hub")
    page = os.path.join(ROOT, "resources", "index.html")

    app = [run_app(binary) for _ in range(args.runs)]
    ref = [run_chromium(page) for _ in range(args.runs)]
    app_time = statistics.median(t for t, _ in app if t is not None)
    app_mem = statistics.median(m for _, m in app) / 1024
    ref_time = statistics.median(t for t, _ in ref)
    ref_mem = statistics.median(m for _, m in ref) / 1024
    print("start-up, launch to page loaded: %.2f s   [goal <= 1.5 s]" % app_time)
    print("memory after load (PSS app + helper + WebKit): %.0f MB   [goal <= 250 MB]" % app_mem)
    print("reference (Chromium headless, same page): %.2f s, %.0f MB" % (ref_time, ref_mem))
    print("ratio app/reference: time %.2f, memory %.2f" % (app_time / ref_time, app_mem / ref_mem))


if __name__ == "__main__":
    main()
