"""What the end-to-end tests that start the app already signed in share: the local services, the
session kept in the Secret Service the way the app keeps it, and the apps a test started (their
standard error kept for the report). Needs Debian's python3-gi: run these tests with /usr/bin/python3."""
import json
import os
import plistlib
import shutil
import tempfile
import unittest

import gi
gi.require_version("Secret", "1")
from gi.repository import Secret  # noqa: E402

import desktop_test_support as desktop  # noqa: E402
from local_services import LocalServices  # noqa: E402


def store_session(email, refresh_token):
    """The signed-in session as the app keeps it in the Secret Service."""
    schema = Secret.Schema.new("com.pelkoaudio.hub.Item", Secret.SchemaFlags.DONT_MATCH_NAME,
                               {"service": Secret.SchemaAttributeType.STRING,
                                "account": Secret.SchemaAttributeType.STRING})
    Secret.password_store_sync(schema, {"service": "com.pelkoaudio.hub", "account": "session"},
                               Secret.COLLECTION_DEFAULT, "Pelko Hub",
                               json.dumps({"email": email, "refresh_token": refresh_token}), None)


def put_bundle(home, folder, name, version):
    """An installed bundle of the given version, as the scan reads it (Contents/Info.plist)."""
    contents = os.path.join(home, folder, name, "Contents")
    os.makedirs(contents)
    with open(os.path.join(contents, "Info.plist"), "wb") as f:
        plistlib.dump({"CFBundleShortVersionString": version}, f)


class SignedInAppTest(unittest.TestCase):
    """Local services in a temporary folder; start_app() starts the app with a given HOME.
    Subclasses set NAME (log and screenshot prefix), ANON_KEY and ARGS (the command line)."""
    NAME = "app"
    ANON_KEY = "e2e-key"
    ARGS = None

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pelko-%s-e2e-" % self.NAME)
        self.services = LocalServices(os.path.join(self.ARGS.bin, "pelko-services"),
                                      os.path.join(self.root, "services"), self.ANON_KEY)
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()
        with open(os.path.join(self.ARGS.shots, "%s-%s.log" % (self.NAME, self._testMethodName)), "w") as log:
            for app in self.apps:
                log.write("".join(app.log))
        self.services.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def sign_in_demo(self):
        """The demo account's session, signed in against the services and kept for the app."""
        reply = self.services.call("POST", "/auth/auth/v1/token?grant_type=password",
                                   {"email": "demo@pelko.test", "password": "pelko-demo"})
        store_session("demo@pelko.test", reply["refresh_token"])

    def start_app(self, home, *args):
        app = desktop.App(self.ARGS.bin, home, self.services.app_env({}), *args)
        self.apps.append(app)
        return app
