#!/usr/bin/env python3
"""Installs against the local services over loopback, each figure beside a reference measured in
the same run against the same services:

  P1 download  Installer::downloadTo of a 512 MiB archive of random bytes vs the verifying
             `curl -s URL | tee FILE | openssl dgst -sha256` of the same archive, and beside
             `curl -s -o FILE URL`, which verifies nothing (a fresh signed address for every transfer)
  memory     peak RSS growth of the process during that download, above its idle RSS
  P2 install Installer::runInstall of a 300 MB archive holding Aurora.lv2 and Aurora.vst3 vs
             `curl -o A && openssl dgst -sha256 A && bsdtar -x -f A -C D && mv` of the same archive
             into another folder, and beside downloadTo of that archive alone and `pelko install`
             (the whole command: process, session, library, install); once at loopback
             speed and once from services started with --download-rate (--link-rate, 100M: about
             a 1 Gbit/s link). The references' times include starting their processes.
  scan       scanInstalled over 1000 products with both bundles and their Info.plists
  first scan the first scan of a new process over those bundles, with the host's-eye views an
             earlier run kept in the data folder (no inspect helper started) beside one with no kept
             views (one run of the helper reads them all), alternating; then pinned to each CPU in turn, beside that
             CPU's time to hash 100 MB

Reports only; a slow machine fails nothing. Runs inside scripts/with-display.sh (the driver signs
in, which keeps the session in the Secret Service) with everything in a temporary folder.
Usage: install_bench.py --bin BUILD/bin [--rounds N] [--link-rate 100M] [--parts download,install,scan]
"""
import argparse
import json
import os
import plistlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from local_services import LocalServices, ServicesDidNotStart, private_env  # noqa: E402

ANON_KEY = "install-bench-key"
EMAIL, PASSWORD = "demo@pelko.test", "pelko-demo"
MiB = 1024 * 1024


def fresh_url(services, token, product):
    """A newly signed download address, as the app asks hub-download for one."""
    return services.call("POST", "/site/.netlify/functions/hub-download", {"product": product}, bearer=token)["url"]


def random_file(path, size):
    with open(path, "wb") as f:
        for _ in range(size // (8 * MiB)):
            f.write(os.urandom(8 * MiB))


def aurora_archive(path):
    """About 300 MB: both bundles as the site ships them, with the kinds of payload a plug-in has:
    stored binaries and samples, deflated presets and a deflated binary."""
    plist = plistlib.dumps({"CFBundleIdentifier": "audio.pelko.aurora", "CFBundleShortVersionString": "1.4.2"})
    preset = ("@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n" * 200).encode()
    with zipfile.ZipFile(path, "w") as z:
        def add(name, data, deflated=False):
            z.writestr(name, data, zipfile.ZIP_DEFLATED if deflated else zipfile.ZIP_STORED)

        add("Aurora.lv2/Contents/Info.plist", plist)
        add("Aurora.lv2/manifest.ttl", "<https://pelko.audio/plugins/aurora> a <http://lv2plug.in/ns/lv2core#Plugin> .\n")
        add("Aurora.lv2/aurora.so", os.urandom(60 * MiB))
        for i in range(40):
            add("Aurora.lv2/presets/preset-%02d.ttl" % i, preset, deflated=True)
        for i in range(8):
            add("Aurora.lv2/wavetables/table-%d.wav" % i, os.urandom(10 * MiB))
        add("Aurora.vst3/Contents/Info.plist", plist)
        add("Aurora.vst3/Contents/x86_64-linux/Aurora.so", os.urandom(60 * MiB), deflated=True)
        add("Aurora.vst3/Contents/Resources/moduleinfo.json", json.dumps({"Name": "Aurora", "Version": "1.4.2"}))
        for i in range(10):
            add("Aurora.vst3/Contents/Resources/samples/sample-%d.bin" % i, os.urandom(10 * MiB))


def fields(line, prefix):
    if not line.startswith(prefix + " "):
        raise SystemExit("unexpected driver output: " + line)
    return dict(item.split("=", 1) for item in line.split()[1:])


def run_driver(env, *args, cpu=None):
    pin = (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None
    out = subprocess.run(args, env=env, capture_output=True, text=True, preexec_fn=pin)
    if out.returncode != 0:
        raise SystemExit("%s failed: %s" % (" ".join(args[:2]), out.stderr.strip()))
    return out.stdout.strip().splitlines()[-1]


# The references verify the archive as we do: SHA-256 by openssl, with the CPU's SHA instructions.
VERIFYING_DOWNLOAD = 'curl -s "$URL" | tee "$F" | openssl dgst -sha256'
VERIFYING_INSTALL = ('curl -s -o "$W/a.zip" "$URL" && openssl dgst -sha256 "$W/a.zip" && bsdtar -x -f "$W/a.zip" -C "$W/unpacked" '
                     '&& mv "$W/unpacked/Aurora.lv2" "$R/.lv2/" && mv "$W/unpacked/Aurora.vst3" "$R/.vst3/"')


def timed_shell(script, **variables):
    """Seconds a shell pipeline took, start of its processes included, and what it printed."""
    start = time.perf_counter()
    out = subprocess.run(["bash", "-c", "set -o pipefail; " + script], env=dict(os.environ, **variables),
                         capture_output=True, text=True, check=True)
    return time.perf_counter() - start, out.stdout


def rotated(sides, round_):
    return sides[round_ % len(sides):] + sides[:round_ % len(sides)]


def median(values):
    return statistics.median(values)


def hash_seconds(cpu, megabytes=100):
    """User time of hashing megabytes of zeros with sha256sum on one CPU: how fast that CPU is."""
    start = os.times()
    subprocess.run("head -c %dM /dev/zero | sha256sum" % megabytes, shell=True, check=True, stdout=subprocess.DEVNULL,
                   preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
    end = os.times()
    return (end.children_user - start.children_user) + (end.children_system - start.children_system)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--link-rate", default="100M",
                        help="the rate a user's link gives, for --download-rate of the services (default 100M bytes/s)")
    parser.add_argument("--parts", default="download,install,scan",
                        help="which measurements to run, comma-separated (default: all)")
    args = parser.parse_args()
    parts = set(args.parts.split(","))
    report = []
    bench = os.path.join(os.path.abspath(args.bin), "install_bench")
    pelko = os.path.join(os.path.abspath(args.bin), "pelko")

    building = subprocess.run(["pgrep", "-f", "cc1plus"], capture_output=True).returncode == 0
    root = tempfile.mkdtemp(prefix="pelko-install-bench-")
    services = None
    try:
        home = os.path.join(root, "home")
        # XDG_RUNTIME_DIR stays with-display.sh's: the folder its keyring daemon was started with.
        env = private_env(home, runtime_dir=False)
        try:
            services = LocalServices(os.path.join(os.path.abspath(args.bin), "pelko-services"),
                                     os.path.join(root, "services"), ANON_KEY, timeout=600)
        except ServicesDidNotStart as error:
            raise SystemExit(str(error))
        token = services.password_token(EMAIL, PASSWORD)
        env = services.app_env(env)
        env.update(PELKO_BENCH_EMAIL=EMAIL, PELKO_BENCH_PASSWORD=PASSWORD)

        # ---- P1: download and memory ---------------------------------------------------------
        if "download" in parts:
            source = os.path.join(root, "random-512m.bin")
            random_file(source, 512 * MiB)
            digest = services.serve_archive("aurora", source)["sha256"]
            ours_file, curl_file = os.path.join(root, "ours.bin"), os.path.join(root, "curl.bin")

            def curl_once():
                os.sync()   # each transfer starts with no other writes waiting for the disk
                out = subprocess.run(["curl", "-s", "-o", curl_file, "-w", "%{time_total}", fresh_url(services, token, "aurora")],
                                     capture_output=True, text=True, check=True)
                if os.path.getsize(curl_file) != 512 * MiB:
                    raise SystemExit("curl fetched %d bytes" % os.path.getsize(curl_file))
                os.remove(curl_file)
                return float(out.stdout)

            def verifying_once():
                url = fresh_url(services, token, "aurora")
                os.sync()
                seconds, out = timed_shell(VERIFYING_DOWNLOAD, URL=url, F=curl_file)
                if digest not in out or os.path.getsize(curl_file) != 512 * MiB:
                    raise SystemExit("the verifying reference fetched something else: " + out)
                os.remove(curl_file)
                return seconds

            def ours_once():
                os.sync()
                result = fields(run_driver(env, bench, "download", fresh_url(services, token, "aurora"), ours_file), "download")
                if result["sha256"] != digest or int(result["bytes"]) != 512 * MiB:
                    raise SystemExit("downloadTo fetched something else: %s" % result)
                os.remove(ours_file)
                return result

            curl_once()   # not counted: brings the served file into the page cache for all
            curl_times, verifying_times, our_times, growth, idle = [], [], [], [], []
            for round_ in range(args.rounds):
                # Rotating who goes first, so none always meets the warmer machine.
                for side in rotated((0, 1, 2), round_):
                    if side == 0:
                        verifying_times.append(verifying_once())
                    elif side == 1:
                        curl_times.append(curl_once())
                    else:
                        result = ours_once()
                        our_times.append(float(result["seconds"]))
                        growth.append(int(result["peak_growth_kb"]))
                        idle.append(int(result["idle_rss_kb"]))

            def mbps(times):
                return 512 * MiB / 1e6 / median(times)

            report.append("  P1 download 512 MiB  downloadTo %7.1f MB/s (%.3f s)   curl|tee|openssl dgst %7.1f MB/s (%.3f s)   "
                          "ratio %.2fx (goal >= 0.95x)" %
                          (mbps(our_times), median(our_times), mbps(verifying_times), median(verifying_times),
                           mbps(our_times) / mbps(verifying_times)))
            report.append("                       beside curl -o alone, which verifies nothing: %7.1f MB/s (%.3f s), ratio %.2fx" %
                          (mbps(curl_times), median(curl_times), mbps(our_times) / mbps(curl_times)))
            report.append("  download memory      peak RSS growth %.1f MB (max %.1f MB) above idle %.1f MB   (goal <= 32 MB)" %
                          (median(growth) / 1024, max(growth) / 1024, median(idle) / 1024))

        # ---- P2: whole install, at loopback speed and at a link's --------------------------------
        if "install" in parts:
            archive = os.path.join(root, "aurora-300m.zip")
            aurora_archive(archive)
            archive_mb = os.path.getsize(archive) / 1e6
            installed = [os.path.join(home, ".lv2", "Aurora.lv2"), os.path.join(home, ".vst3", "Aurora.vst3")]
            reference = os.path.join(root, "reference")
            work = os.path.join(root, "work")
            linked = LocalServices(os.path.join(os.path.abspath(args.bin), "pelko-services"), os.path.join(root, "services-link"),
                                   ANON_KEY, timeout=600, extra_args=["--download-rate", args.link_rate])
            try:
                for label, served in (("loopback", services), ("link " + args.link_rate + "B/s", linked)):
                    archive_digest = served.serve_archive("aurora", archive)["sha256"]
                    served_env = dict(served.app_env(env), PELKO_BENCH_EMAIL=EMAIL, PELKO_BENCH_PASSWORD=PASSWORD)
                    served_token = served.password_token(EMAIL, PASSWORD)

                    def ours_install():
                        for bundle in installed:
                            shutil.rmtree(bundle, ignore_errors=True)
                        os.sync()
                        seconds = float(fields(run_driver(served_env, bench, "install", "aurora"), "install")["seconds"])
                        if not all(os.path.isfile(os.path.join(b, "Contents", "Info.plist")) for b in installed):
                            raise SystemExit("runInstall placed no bundles")
                        return seconds

                    def pelko_install():
                        # The command line as a user runs it: the process, its session from the
                        # Secret Service, the library from the site, then the same runInstall.
                        for bundle in installed:
                            shutil.rmtree(bundle, ignore_errors=True)
                        os.sync()
                        start = time.perf_counter()
                        out = subprocess.run([pelko, "install", "aurora"], env=served_env, capture_output=True, text=True)
                        seconds = time.perf_counter() - start
                        if out.returncode != 0:
                            raise SystemExit("pelko install failed: " + out.stderr.strip())
                        if not all(os.path.isfile(os.path.join(b, "Contents", "Info.plist")) for b in installed):
                            raise SystemExit("pelko install placed no bundles")
                        return seconds

                    def ours_download():
                        target = os.path.join(root, "alone.zip")
                        os.sync()
                        result = fields(run_driver(served_env, bench, "download", fresh_url(served, served_token, "aurora"), target),
                                        "download")
                        if result["sha256"] != archive_digest:
                            raise SystemExit("downloadTo fetched something else: %s" % result)
                        os.remove(target)
                        return float(result["seconds"])

                    def pipeline_install():
                        for folder in (reference, work):
                            shutil.rmtree(folder, ignore_errors=True)
                        for folder in (os.path.join(reference, ".lv2"), os.path.join(reference, ".vst3"), os.path.join(work, "unpacked")):
                            os.makedirs(folder)
                        url = fresh_url(served, served_token, "aurora")
                        os.sync()
                        seconds, out = timed_shell(VERIFYING_INSTALL, W=work, R=reference, URL=url)
                        if archive_digest not in out:
                            raise SystemExit("the reference pipeline hashed something else: " + out)
                        if not os.path.isfile(os.path.join(reference, ".vst3", "Aurora.vst3", "Contents", "Info.plist")):
                            raise SystemExit("the reference pipeline placed no bundles")
                        return seconds

                    pipeline_install()   # not counted: the served archive into the page cache
                    subprocess.run([pelko, "sign-in", "--email", EMAIL, "--password-stdin"], input=PASSWORD + "\n",
                                   env=served_env, capture_output=True, text=True, check=True)
                    pipeline_times, install_times, download_times, pelko_times = [], [], [], []
                    for round_ in range(args.rounds):
                        for side in rotated((0, 1, 2, 3), round_):
                            if side == 0:
                                pipeline_times.append(pipeline_install())
                            elif side == 1:
                                install_times.append(ours_install())
                            elif side == 2:
                                download_times.append(ours_download())
                            else:
                                pelko_times.append(pelko_install())

                    report.append("  P2 install %3.0f MB, %-18s runInstall %.3f s   curl -o && openssl dgst && bsdtar -x && mv %.3f s   "
                                  "ratio %.2fx%s" %
                                  (archive_mb, label + ":", median(install_times), median(pipeline_times),
                                   median(install_times) / median(pipeline_times), "" if served is services else " (goal <= 0.9x)"))
                    report.append("     %-37s downloadTo alone %.3f s: install / download %.2fx%s" %
                                  ("", median(download_times), median(install_times) / median(download_times),
                                   "" if served is services else " (goal <= 1.05x)"))
                    report.append("     %-37s pelko install (whole process) %.3f s: pelko / runInstall %.2fx%s" %
                                  ("", median(pelko_times), median(pelko_times) / median(install_times),
                                   "" if served is services else " (goal <= 1.0x)"))
            finally:
                linked.stop()

        # ---- scan ------------------------------------------------------------------------------
        if "scan" in parts:
            scan_env = dict(env, HOME=os.path.join(root, "scan-home"))
            os.makedirs(scan_env["HOME"])
            scan = fields(run_driver(scan_env, bench, "scan", "1000", "21"), "scan")
            kept = os.path.join(scan_env.get("XDG_DATA_HOME") or os.path.join(scan_env["HOME"], ".local", "share"),
                                "Pelko", "host-views")
            if not os.path.isfile(kept):
                raise SystemExit("the scan kept no host's-eye views at " + kept)
            cold_kept, cold_none = [], []
            for round_ in range(args.rounds):
                for side in ((0, 1) if round_ % 2 == 0 else (1, 0)):
                    if side == 1:
                        os.remove(kept)
                    result = fields(run_driver(scan_env, bench, "cold-scan", "1000"), "cold-scan")
                    if side == 0 and (int(result["drawn"]) != 0 or int(result["helpers"]) != 0):
                        raise SystemExit("a cold scan with kept views drew %s of them again, starting %s helpers"
                                         % (result["drawn"], result["helpers"]))
                    (cold_kept if side == 0 else cold_none).append(float(result["ms"]))
            report.append("  scan 1000 products median %.2f ms (min %.2f, max %.2f; reading the Info.plists alone %.2f ms)   (goal <= 50 ms)" %
                          (float(scan["median_ms"]), float(scan["min_ms"]), float(scan["max_ms"]), float(scan["read_median_ms"])))
            report.append("  P3 first scan of a new process, 1000 products: with kept views %.1f ms (min %.1f, max %.1f)   "
                          "without, every bundle checked %.1f ms   (goal <= 50 ms)" %
                          (median(cold_kept), min(cold_kept), max(cold_kept), median(cold_none)))
            # A virtual machine's CPUs need not be equally fast (one may share its core with a busy
            # neighbour): the same first scan pinned to each CPU, beside how long that CPU takes
            # to hash 100 MB.
            for cpu in sorted(os.sched_getaffinity(0)):
                pinned = [float(fields(run_driver(scan_env, bench, "cold-scan", "1000", cpu=cpu), "cold-scan")["ms"])
                          for _ in range(args.rounds)]
                report.append("     on CPU %d alone: with kept views %.1f ms (min %.1f)   sha256 of 100 MB on it %.2f s" %
                              (cpu, median(pinned), min(pinned), hash_seconds(cpu)))
            report.append("  host's-eye check   first scan %.1f ms for %s products = %.1f us per product (LV2 + VST3), then reused while unchanged" %
                          (float(scan["first_ms"]), scan["visible"], float(scan["first_ms"]) * 1000 / 1000))
    finally:
        if services is not None:
            services.stop()
        shutil.rmtree(root, ignore_errors=True)

    print("install bench: %d rounds each, medians; pelko-services on loopback%s" %
          (args.rounds, "; NOTE: a compiler was running during this run" if building else ""))
    print("\n".join(report))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
