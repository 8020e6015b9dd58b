#!/usr/bin/env python3
"""pelko, the command line, end to end: the real program against the real local services, inside a
private D-Bus session with a real Secret Service (tests/account/with-keyring.sh), with a temporary
HOME. Asserts on exit statuses, on what it prints, on the plug-in folders, the Trash, the Secret
Service item the app reads, and on what reached the server.

Usage: with-keyring.sh /usr/bin/python3 pelko_e2e_test.py --bin BUILD/bin
"""
import argparse
import io
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import zipfile

import gi
gi.require_version("Secret", "1")
from gi.repository import Secret  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_services import LocalServices, private_env  # noqa: E402

ARGS = None
ANON_KEY = "pelko-cli-e2e-key"
DEMO = ("demo@pelko.test", "pelko-demo")
SCHEMA = Secret.Schema.new("com.pelkoaudio.hub.Item", Secret.SchemaFlags.DONT_MATCH_NAME,
                           {"service": Secret.SchemaAttributeType.STRING, "account": Secret.SchemaAttributeType.STRING})
ITEM = {"service": "com.pelkoaudio.hub", "account": "session"}


def stored_session():
    """The session item as the app reads it, parsed; None when there is none."""
    secret = Secret.password_lookup_sync(SCHEMA, ITEM, None)
    return json.loads(secret) if secret else None


def wait_for(predicate, timeout=30.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class PelkoTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pelko-cli-e2e-")
        self.home = os.path.join(self.root, "home")
        # XDG_RUNTIME_DIR stays the keyring's (with-keyring.sh made it), as an SSH login's would.
        self.env = private_env(self.home, runtime_dir=False)
        self.services = LocalServices(os.path.join(ARGS.bin, "pelko-services"), os.path.join(self.root, "services"), ANON_KEY)
        self.env = self.services.app_env(self.env)
        Secret.password_clear_sync(SCHEMA, ITEM, None)
        self.data = os.path.join(self.env["XDG_DATA_HOME"], "Pelko")

    def tearDown(self):
        self.services.stop()
        Secret.password_clear_sync(SCHEMA, ITEM, None)
        subprocess.run(["chmod", "-R", "u+w", self.root])
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- running pelko -------------------------------------------------------------------------

    def pelko(self, *args, stdin=None, env=None, wrap=(), timeout=60):
        return subprocess.run([*wrap, os.path.join(ARGS.bin, "pelko"), *args], input=stdin, capture_output=True,
                              text=True, env=env or self.env, timeout=timeout)

    def ok(self, *args, **kw):
        out = self.pelko(*args, **kw)
        self.assertEqual(out.returncode, 0, "pelko %s: %s%s" % (" ".join(args), out.stdout, out.stderr))
        return out

    def sign_in(self, *extra):
        return self.ok("sign-in", "--email", DEMO[0], "--password-stdin", *extra, stdin=DEMO[1] + "\n")

    def lv2(self, name="Aurora"):
        return os.path.join(self.home, ".lv2", name + ".lv2")

    def vst3(self, name="Aurora"):
        return os.path.join(self.home, ".vst3", name + ".vst3")

    def listed(self, *flags):
        return {p["slug"]: p for p in json.loads(self.ok("list", "--json", *flags).stdout)["plugins"]}

    def work_folders(self):
        downloads = os.path.join(self.data, "Downloads")
        return os.listdir(downloads) if os.path.isdir(downloads) else []

    def big_aurora(self, megabytes=16):
        """Aurora's real archive with a stored padding file, so a slowed download lasts seconds."""
        token = self.services.password_token(*DEMO)
        url = self.services.call("POST", "/site/.netlify/functions/hub-download", {"product": "aurora"}, bearer=token)["url"]
        with urllib.request.urlopen(url) as reply:
            original = reply.read()
        path = os.path.join(self.root, "aurora-big.zip")
        with zipfile.ZipFile(io.BytesIO(original)) as source, zipfile.ZipFile(path, "w") as target:
            for info in source.infolist():
                target.writestr(info, source.read(info.filename))
            target.writestr("Aurora.lv2/padding.bin", os.urandom(megabytes * 1024 * 1024), zipfile.ZIP_STORED)
        self.services.serve_archive("aurora", path)

    def slow_downloads(self, delay_ms=4):
        self.services.call("POST", "/__test/faults", {"chunk_delay_ms": delay_ms})

    def start(self, *args):
        return subprocess.Popen([os.path.join(ARGS.bin, "pelko"), *args], env=self.env, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    @staticmethod
    def read_events(proc, until):
        """JSON lines of a running pelko up to and including the first for which until() holds."""
        events = []
        for text in proc.stdout:
            events.append(json.loads(text))
            if until(events[-1]):
                break
        return events

    # ---- the session -----------------------------------------------------------------------------

    def test_sign_in_from_standard_input_serves_the_app_and_sign_out_ends_it(self):
        wrong = self.pelko("sign-in", "--email", DEMO[0], "--password-stdin", stdin="not-it\n")
        self.assertEqual(wrong.returncode, 1)
        self.assertEqual(wrong.stderr.strip().count("\n"), 0, wrong.stderr)
        self.assertIsNone(stored_session())

        out = self.sign_in()
        self.assertEqual(out.stdout.strip(), "Signed in as demo@pelko.test.")
        self.assertNotIn(DEMO[1], out.stdout + out.stderr)
        # The very item the app restores from.
        item = stored_session()
        self.assertEqual(item["email"], DEMO[0])
        self.assertTrue(item["refresh_token"])
        self.assertEqual(self.ok("whoami").stdout.strip(), DEMO[0])

        # A session the app stored is pelko's too.
        Secret.password_clear_sync(SCHEMA, ITEM, None)
        token = self.services.call("POST", "/auth/auth/v1/token?grant_type=password",
                                   {"email": "plain@pelko.test", "password": DEMO[1]})["refresh_token"]
        Secret.password_store_sync(SCHEMA, ITEM, Secret.COLLECTION_DEFAULT, "Pelko Hub",
                                   json.dumps({"email": "plain@pelko.test", "refresh_token": token}), None)
        self.assertEqual(json.loads(self.ok("whoami", "--json").stdout), {"email": "plain@pelko.test"})

        before = self.services.stat("logout")
        self.assertEqual(self.ok("sign-out").stdout.strip(), "Signed out.")
        self.assertIsNone(stored_session())
        self.assertEqual(self.services.stat("logout"), before + 1)
        gone = self.pelko("whoami")
        self.assertEqual(gone.returncode, 3)
        self.assertIn("not signed in", gone.stderr)

    def test_on_a_terminal_the_password_is_asked_for_without_echo(self):
        # script(1) runs pelko on a terminal of its own; what it shows is what the user would see.
        proc = subprocess.Popen(["script", "-qec", os.path.join(ARGS.bin, "pelko") + " sign-in --email " + DEMO[0], "/dev/null"],
                                env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        seen = b""
        while b"Password: " not in seen:
            chunk = os.read(proc.stdout.fileno(), 4096)
            self.assertTrue(chunk, "no password prompt: %r" % seen)
            seen += chunk
        time.sleep(0.2)   # echo is off once the prompt is out; typed-ahead input is flushed
        proc.stdin.write((DEMO[1] + "\n").encode())
        proc.stdin.flush()
        rest, _ = proc.communicate(timeout=30)
        seen += rest
        self.assertEqual(proc.returncode, 0, seen)
        self.assertIn(b"Signed in as demo@pelko.test.", seen)
        self.assertNotIn(DEMO[1].encode(), seen, "the password was echoed")
        self.assertEqual(stored_session()["email"], DEMO[0])

    def test_bash_completion_offers_commands_options_and_the_librarys_plug_ins(self):
        self.sign_in()
        self.ok("list")
        completion = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "share", "pelko.bash-completion")

        def complete(*words):
            script = 'source "$0"; COMP_WORDS=(%s); COMP_CWORD=%d; _pelko; printf "%%s\\n" "${COMPREPLY[@]}"' % (
                " ".join("'%s'" % w for w in words), len(words) - 1)
            out = subprocess.run(["bash", "-c", script, completion], env=self.env, capture_output=True, text=True, check=True)
            return sorted(w for w in out.stdout.split("\n") if w)

        self.assertEqual(complete("pelko", "up"), ["update"])
        self.assertEqual(complete("pelko", "install", ""), ["aurora", "drift", "ember", "grain", "halo", "nova", "prism", "tides"])
        self.assertEqual(complete("pelko", "--json", "remove", "a"), ["aurora"])
        self.assertIn("--all", complete("pelko", "update", "--"))
        self.assertEqual(complete("pelko", "list", "--u"), ["--updates"])

    def test_session_file_where_no_secret_service_answers(self):
        nowhere = dict(self.env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.root, "no-bus"))
        refused = self.pelko("sign-in", "--email", DEMO[0], "--password-stdin", stdin=DEMO[1] + "\n", env=nowhere)
        self.assertEqual(refused.returncode, 8)
        self.assertIn("No Secret Service answers here", refused.stderr)
        self.assertIn("--session-file", refused.stderr)
        self.assertEqual(sorted(os.listdir(self.root)), ["home", "services"], "a file was written in its place")

        session = os.path.join(self.root, "session.json")
        self.ok("sign-in", "--email", DEMO[0], "--password-stdin", "--session-file", session, stdin=DEMO[1] + "\n", env=nowhere)
        self.assertEqual(stat.S_IMODE(os.stat(session).st_mode), 0o600)
        self.assertEqual(json.load(open(session))["email"], DEMO[0])
        self.assertEqual(self.ok("whoami", "--session-file", session, env=nowhere).stdout.strip(), DEMO[0])
        self.assertIsNone(stored_session(), "the file session went to the Secret Service too")

        for mode in (0o640, 0o604, 0o644):
            with self.subTest(mode=oct(mode)):
                os.chmod(session, mode)
                out = self.pelko("whoami", "--session-file", session, env=nowhere)
                self.assertEqual(out.returncode, 8)
                self.assertIn("can be read by other users", out.stderr)
        os.chmod(session, 0o600)
        self.ok("sign-out", "--session-file", session, env=nowhere)
        self.assertFalse(os.path.exists(session))

    # ---- the library -----------------------------------------------------------------------------

    def test_list_install_update_all_check_and_remove(self):
        self.sign_in()
        text = self.ok("list").stdout.splitlines()
        self.assertEqual(text[0].split(), ["SLUG", "TITLE", "INSTALLED", "LATEST", "STATUS"])
        rows = {line.split()[0]: line for line in text[1:]}
        self.assertEqual(sorted(rows), ["aurora", "ember", "prism", "tides"], "only the account's own plug-ins")
        self.assertTrue(rows["aurora"].endswith("Not installed"))
        self.assertTrue(rows["tides"].endswith("Coming soon"))
        self.assertEqual(self.listed("--installed"), {})

        out = self.ok("install", "aurora", "ember")
        self.assertEqual(out.stdout.splitlines(), ["Aurora: downloading", "Aurora: installing", "Aurora 1.4.2 installed.",
                                                   "Ember Comp: downloading", "Ember Comp: installing", "Ember Comp 2.0.1 installed."])
        for bundle in (self.lv2(), self.vst3(), self.vst3("Ember Comp")):
            self.assertTrue(os.path.isdir(bundle), bundle)
        listed = self.listed()
        self.assertEqual((listed["aurora"]["installed"], listed["aurora"]["status"], listed["aurora"]["visible"]),
                         ("1.4.2", "Up to date", True))
        self.assertEqual(sorted(self.listed("--installed")), ["aurora", "ember"])
        self.assertEqual(self.pelko("check").returncode, 0)

        self.services.call("POST", "/__test/release", {"product": "aurora", "version": "1.5.0"})
        self.services.call("POST", "/__test/release", {"product": "ember", "version": "2.1.0"})
        check = self.pelko("check")
        self.assertEqual((check.returncode, check.stdout.strip()), (10, "2 updates: aurora, ember"))
        self.assertEqual(json.loads(self.pelko("check", "--json").stdout), {"updates": 2, "plugins": ["aurora", "ember"]})
        self.assertEqual(sorted(self.listed("--updates")), ["aurora", "ember"])
        self.assertTrue([l for l in self.ok("list").stdout.splitlines() if l.startswith("aurora")][0].endswith("Update available"))

        events = [json.loads(l) for l in self.ok("update", "--all", "--json").stdout.splitlines()]
        done = [e for e in events if e["event"] == "done"]
        self.assertEqual([(e["slug"], e["ok"], e["version"]) for e in done], [("aurora", True, "1.5.0"), ("ember", True, "2.1.0")])
        self.assertEqual(events[0], {"event": "start", "slug": "aurora", "title": "Aurora", "job": "update"})
        progress = [e for e in events if e["event"] == "progress" and e["slug"] == "aurora"]
        self.assertEqual(progress[-1]["phase"], "install")
        self.assertTrue(any(e["phase"] == "download" and e["bytes"] > 0 for e in progress), progress)
        self.assertEqual(self.listed()["aurora"]["installed"], "1.5.0")
        self.assertEqual(self.pelko("check").returncode, 0)
        self.assertEqual(self.ok("update", "--all").stdout.strip(), "Everything is up to date.")
        asked = self.services.stat("hub-download")
        self.assertEqual(self.ok("update", "aurora").stdout.strip(), "Aurora 1.5.0 is up to date.")
        not_there = self.pelko("update", "prism")
        self.assertEqual((not_there.returncode, not_there.stderr.strip()),
                         (1, "pelko: Prism EQ isn't installed. Install it with pelko install prism."))
        self.assertEqual(self.services.stat("hub-download"), asked)

        self.assertEqual(self.ok("remove", "aurora").stdout.strip(), "Aurora moved to the Trash.")
        self.assertFalse(os.path.exists(self.lv2()) or os.path.exists(self.vst3()))
        trash = os.path.join(self.env["XDG_DATA_HOME"], "Trash")
        self.assertEqual(sorted(os.listdir(os.path.join(trash, "files"))), ["Aurora.lv2", "Aurora.vst3"])
        self.assertEqual(sorted(os.listdir(os.path.join(trash, "info"))), ["Aurora.lv2.trashinfo", "Aurora.vst3.trashinfo"])
        again = self.pelko("remove", "aurora")
        self.assertEqual(again.returncode, 1)
        self.assertIn("wasn't installed by the Hub", again.stderr)

    def test_list_gives_the_cards_verdict_on_what_hosts_will_see(self):
        self.sign_in()
        self.ok("install", "aurora")
        binaries = [f for f in os.listdir(self.lv2()) if f.endswith(".so")]
        self.assertTrue(binaries)
        for name in binaries:
            os.remove(os.path.join(self.lv2(), name))
        entry = self.listed()["aurora"]
        self.assertFalse(entry["visible"])
        self.assertTrue(entry["reason"])
        warning = "Your music software won't see this plug-in: %s. Reinstall it." % entry["reason"]
        self.assertIn(warning, entry["notes"])
        self.assertIn("        " + warning, self.ok("list").stdout.splitlines())

    def test_progress_on_a_terminal_is_one_bar_redrawn_in_place(self):
        self.sign_in()
        self.big_aurora(8)
        self.slow_downloads(2)
        # script(1) gives pelko a real terminal; its typescript is what the user saw.
        typescript = os.path.join(self.root, "typescript")
        subprocess.run(["script", "-qec", os.path.join(ARGS.bin, "pelko") + " install aurora", typescript],
                       env=dict(self.env, COLUMNS="100"), check=True, capture_output=True, timeout=120)
        seen = open(typescript, "rb").read().decode()
        lines = seen.split("\n")
        bar = [l for l in lines if "[" in l and "%" in l]
        self.assertEqual(len(bar), 1, "one line for the job: %r" % lines)
        redraws = [r for r in bar[0].split("\r") if r.strip()]
        self.assertGreater(len(redraws), 5, "redrawn in place")
        self.assertRegex(seen, r"Aurora +\[#+-*\] +\d+%  +\d+\.\d MB/s  +\d+:\d\d left")
        self.assertIn("100%", redraws[-1])
        self.assertIn("Aurora 1.4.2 installed.", seen)

    # ---- errors --------------------------------------------------------------------------------

    def test_each_error_is_one_line_with_its_exit_status(self):
        closed = dict(self.env, PELKO_HUB_SITE_URL="http://127.0.0.1:9/site", PELKO_HUB_AUTH_URL="http://127.0.0.1:9/auth")
        mount = ("unshare", "-m", "sh", "-c",
                 'mkdir -p "$0" && mount -t tmpfs -o size=1m tmpfs "$0" && exec "$@"', os.path.join(self.data, "Downloads"))
        cases = [
            # name, arguments, signed in first, environment, wrapper, status, words on standard error
            ("bad command line", ("install",), False, None, (), 2, "Name the plug-ins to install"),
            ("no session", ("list",), False, None, (), 3, "You're not signed in"),
            ("unknown slug", ("install", "aurora", "nosuch"), True, None, (), 4, "There's no plug-in called nosuch"),
            ("not owned", ("install", "halo"), True, None, (), 5, "You don't own Halo yet."),
            ("no network", ("install", "aurora"), True, closed, (), 6, "Couldn't reach"),
            ("no network, check", ("check",), True, closed, (), 6, "Couldn't reach"),
        ]
        if os.geteuid() == 0:
            cases.append(("full disk", ("install", "aurora"), True, None, mount, 7, "Couldn't save the download on this computer."))
        for name, args, signed_in, env, wrap, status, words in cases:
            with self.subTest(name):
                Secret.password_clear_sync(SCHEMA, ITEM, None)
                if signed_in:
                    self.sign_in()
                asked = self.services.stat("hub-download")
                out = self.pelko(*args, env=env, wrap=wrap)
                self.assertEqual(out.returncode, status, out.stderr)
                if status in (2, 3, 4, 5):
                    self.assertEqual(self.services.stat("hub-download"), asked, "a download was asked for")
                self.assertEqual(len(out.stderr.strip().splitlines()), 1, out.stderr)
                self.assertIn(words, out.stderr)
                self.assertFalse(os.path.exists(self.lv2()) or os.path.exists(self.vst3()), "something was placed")
                self.assertEqual(self.work_folders(), [])

    def test_not_owned_also_when_the_site_says_so(self):
        # The library said "owned"; the site's download refuses (the ownership ended in between).
        self.sign_in()
        self.services.call("POST", "/__test/faults", {"rules": [{"match": "/site/.netlify/functions/hub-download", "status": 403,
                                                                 "content_type": "application/json",
                                                                 "body": json.dumps({"ok": False, "code": "not_owned", "message": "You don't own Aurora yet."})}]})
        out = self.pelko("install", "aurora")
        self.assertEqual(out.returncode, 5, out.stderr)
        self.assertIn("You don't own Aurora yet.", out.stderr)

    def test_ctrl_c_during_a_download_stops_at_once_and_the_next_run_recovers(self):
        self.sign_in()
        self.big_aurora(16)
        self.slow_downloads(4)
        proc = self.start("install", "aurora", "--json")
        self.read_events(proc, lambda e: e["event"] == "progress" and e.get("bytes", 0) > 0)
        self.assertTrue(self.work_folders())
        stopped_at = time.monotonic()
        proc.send_signal(signal.SIGINT)
        rest, err = proc.communicate(timeout=30)
        self.assertLess(time.monotonic() - stopped_at, 3.0, "did not stop within a few pieces")
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn("Stopped.", err)
        self.assertFalse(os.path.exists(self.lv2()) or os.path.exists(self.vst3()))
        self.assertEqual(self.work_folders(), [])

        # Killed outright, it leaves its work folder: the next run puts it right, then installs.
        proc = self.start("install", "aurora", "--json")
        self.read_events(proc, lambda e: e["event"] == "progress" and e.get("bytes", 0) > 0)
        proc.kill()
        proc.communicate()
        self.assertEqual(self.work_folders(), ["aurora"])
        self.ok("list")
        self.assertEqual(self.work_folders(), [])
        self.services.call("POST", "/__test/faults", {})
        self.ok("install", "aurora")
        self.assertTrue(os.path.isdir(self.lv2()))

    # ---- side by side ------------------------------------------------------------------------------

    def test_an_installed_pelko_installs_through_the_helper_of_the_version_in_use(self):
        # Installed, pelko sits in bin/ and the inspect helper in libexec/pelko-hub/<version>/;
        # in the build folder they sit side by side, which would hide a pelko that finds none.
        prefix = os.path.join(self.root, "prefix")
        subprocess.run(["cmake", "--install", os.path.dirname(ARGS.bin), "--prefix", prefix],
                       check=True, capture_output=True)
        installed = os.path.join(prefix, "bin", "pelko")
        self.assertFalse(os.path.exists(os.path.join(prefix, "bin", "pelko-hub-inspect")))
        signed = subprocess.run([installed, "sign-in", "--email", DEMO[0], "--password-stdin"], input=DEMO[1] + "\n",
                                capture_output=True, text=True, env=self.env, timeout=60)
        self.assertEqual(signed.returncode, 0, signed.stderr)
        out = subprocess.run([installed, "install", "aurora"], capture_output=True, text=True, env=self.env, timeout=120)
        self.assertEqual(out.returncode, 0, "installed pelko: %s%s" % (out.stdout, out.stderr))
        self.assertTrue(os.path.isfile(os.path.join(self.lv2(), "manifest.ttl")))
        listed = subprocess.run([installed, "list", "--json"], capture_output=True, text=True, env=self.env, timeout=60)
        aurora = {p["slug"]: p for p in json.loads(listed.stdout)["plugins"]}["aurora"]
        self.assertNotIn("couldn't be checked", json.dumps(aurora))

    def test_two_installs_of_one_product_never_interleave(self):
        self.sign_in()
        self.big_aurora(24)
        self.slow_downloads(4)   # about six seconds: the other program's whole run fits inside it
        downloads = self.services.stat("storage")
        first = self.start("install", "aurora", "--json")
        self.read_events(first, lambda e: e["event"] == "progress" and e.get("bytes", 0) > 0)

        # pelko against pelko, then the app's own install code (tests/library/install_driver).
        second = self.start("install", "aurora", "--json")
        events = self.read_events(second, lambda e: e["event"] in ("waiting", "progress", "done"))
        self.assertEqual(events[-1]["event"], "waiting", events)
        driver = subprocess.Popen([os.path.join(ARGS.bin, "install_driver"), "--slug", "aurora", "--email", DEMO[0]],
                                  env=dict(self.env, PELKO_DRIVER_PASSWORD=DEMO[1]), stdout=subprocess.PIPE, text=True)
        time.sleep(1.0)
        self.assertIsNone(first.poll())
        self.assertTrue(self.work_folders() == ["aurora"])

        first_rest, _ = first.communicate(timeout=120)
        first_done = time.monotonic()
        self.assertEqual(first.returncode, 0)
        self.assertTrue(os.path.isdir(self.lv2()))
        second_rest, _ = second.communicate(timeout=120)
        self.assertEqual(second.returncode, 0)
        driver_out, _ = driver.communicate(timeout=120)
        self.assertEqual(driver.returncode, 0, driver_out)
        self.assertIn("done ok 1.4.2", driver_out)
        self.assertEqual(self.services.stat("storage"), downloads + 3)
        self.assertEqual(self.work_folders(), [])
        self.assertTrue(os.path.isfile(os.path.join(self.lv2(), "padding.bin")))
        del first_done, first_rest, second_rest

    def test_the_start_up_recovery_leaves_a_running_install_alone(self):
        # The app puts right what a crash left when it starts (install_driver does it the app's
        # way, then installs another product): pelko's work folder is no leftover while it runs.
        self.sign_in()
        self.big_aurora(24)
        self.slow_downloads(4)   # about six seconds: the other program's whole run fits inside it
        proc = self.start("install", "aurora", "--json")
        self.read_events(proc, lambda e: e["event"] == "progress" and e.get("bytes", 0) > 0)
        driver = subprocess.run([os.path.join(ARGS.bin, "install_driver"), "--slug", "ember", "--email", DEMO[0]],
                                env=dict(self.env, PELKO_DRIVER_PASSWORD=DEMO[1]), capture_output=True, text=True, timeout=120)
        self.assertEqual(driver.returncode, 0, driver.stdout + driver.stderr)
        self.assertIsNone(proc.poll(), "pelko's install ended while the other ran")
        self.assertEqual(self.work_folders(), ["aurora"])
        rest, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, err)
        self.assertTrue(os.path.isfile(os.path.join(self.lv2(), "padding.bin")))
        self.assertTrue(os.path.isdir(self.vst3("Ember Comp")))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
