"""What the Python tests and benchmarks that run the real programs share: a private HOME with its
XDG folders, and pelko-services on a free loopback port, called as the app calls it.

Scripts import it after putting this folder on sys.path, e.g.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
"""
import json
import os
import signal
import subprocess
import threading
import urllib.request

READY = "PELKO_SERVICES_READY"


def private_env(home, runtime_dir=True, base=None):
    """A copy of `base` (the current environment by default) whose HOME and XDG folders are
    inside `home`, created as needed. Without runtime_dir, XDG_RUNTIME_DIR stays as it is."""
    env = dict(os.environ if base is None else base)
    folders = [("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"), ("XDG_CACHE_HOME", ".cache")]
    if runtime_dir:
        folders.append(("XDG_RUNTIME_DIR", "run"))
    for name, sub in folders:
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env["HOME"] = home
    return env


class ServicesDidNotStart(RuntimeError):
    pass


class LocalServices:
    """pelko-services on a free loopback port (port 0), its data in data_dir, test switches on.

    stderr: where the services' own messages go (None: this process's standard error).
    timeout: seconds each call may take. extra_args: more flags for pelko-services."""

    def __init__(self, binary, data_dir, anon_key, stderr=subprocess.DEVNULL, timeout=10, extra_args=()):
        self.anon_key = anon_key
        self.timeout = timeout
        # --test-routes: the /__test/* switches (faults, counters, archives) that tests and benchmarks use.
        self.proc = subprocess.Popen([binary, "--port", "0", "--quiet", "--anon-key", anon_key, "--data-dir", data_dir,
                                      "--test-routes", *extra_args],
                                     stdout=subprocess.PIPE, stderr=stderr, text=True)
        self.base = None
        for line in self.proc.stdout:
            if line.startswith(READY):
                self.base = line.split("base=", 1)[1].strip()
                break
        if self.base is None:
            self.stop()
            raise ServicesDidNotStart("pelko-services did not start")
        # Kept read so that anything it prints later never fills the pipe and blocks it.
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()

    def call(self, method, path, body=None, bearer=None):
        """One request with the app's API key (and a session's bearer token if given); the JSON reply."""
        request = urllib.request.Request(self.base + path, method=method, headers={"apikey": self.anon_key},
                                         data=None if body is None else json.dumps(body).encode())
        if body is not None:
            request.add_header("Content-Type", "application/json")
        if bearer:
            request.add_header("Authorization", "Bearer " + bearer)
        with urllib.request.urlopen(request, timeout=self.timeout) as reply:
            return json.load(reply)

    def password_token(self, email, password):
        """A session's access token, as signing in with e-mail and password gives it."""
        return self.call("POST", "/auth/auth/v1/token?grant_type=password",
                         {"email": email, "password": password})["access_token"]

    def serve_archive(self, product, file):
        """Makes the product's download the given file; returns the reply (with its "sha256")."""
        return self.call("POST", "/__test/archive", {"product": product, "file": file})

    def stats(self):
        return self.call("GET", "/__test/stats")

    def stat(self, name):
        return self.stats().get(name, 0)

    def app_env(self, env):
        """`env` with the app's addresses and API key pointed at these services."""
        return dict(env, PELKO_HUB_ANON_KEY=self.anon_key,
                    PELKO_HUB_SITE_URL=self.base + "/site", PELKO_HUB_AUTH_URL=self.base + "/auth",
                    PELKO_HUB_SITE_HOST=self.base.split("://", 1)[1],
                    PELKO_HUB_CHECKOUT_PREFIX=self.base + "/checkout/")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
