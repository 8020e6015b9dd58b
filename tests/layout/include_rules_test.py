#!/usr/bin/env python3
"""The layers' include rules, read from the sources: platform/ is the bottom layer and includes
nothing of app/, web/, account/ or library/; and the glue (the files directly in platform/) stands
under the rooms (platform/desktop/, platform/webhost/, platform/update/, any other folder there),
so it includes none of them, while the rooms may include the glue.

Usage: include_rules_test.py --source SOURCE_DIR
"""
import argparse
import os
import re
import sys
import tempfile
import unittest

ARGS = None

INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.MULTILINE)
UPPER_LAYERS = ("app", "web", "account", "library")
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".c", ".cc", ".mm")


def rooms(platform):
    return sorted(name for name in os.listdir(platform) if os.path.isdir(os.path.join(platform, name)))


def broken_rules(source):
    """(file, line, included path, rule) for every include in platform/ that breaks a rule."""
    platform = os.path.join(source, "platform")
    room_prefixes = tuple("platform/%s/" % room for room in rooms(platform))
    found = []
    for folder, _, files in os.walk(platform):
        glue = os.path.samefile(folder, platform)
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for match in INCLUDE.finditer(text):
                included = match.group(1)
                line = text.count("\n", 0, match.start()) + 1
                where = os.path.relpath(path, source)
                if included.split("/", 1)[0] in UPPER_LAYERS:
                    found.append((where, line, included, "platform/ includes no layer above it"))
                elif glue and included.startswith(room_prefixes):
                    found.append((where, line, included, "a file directly in platform/ includes no room"))
    return found


def describe(broken):
    return "\n".join("%s:%d includes %s: %s" % row for row in broken)


class IncludeRulesTest(unittest.TestCase):
    def test_the_sources_keep_the_rules(self):
        broken = broken_rules(ARGS.source)
        self.assertEqual(broken, [], "\n" + describe(broken))

    def test_each_rule_is_seen_and_what_it_allows_passes(self):
        # (file, its include, whether that breaks a rule)
        cases = [
            ("platform/Glue.cpp", '#include "platform/desktop/HubDesktop.h"', True),
            ("platform/Glue.h", '#  include <platform/webhost/WebHostFrame.h>', True),
            ("platform/Glue.cpp", '#include "platform/inspect/helper/Reader.h"', True),
            ("platform/Glue.cpp", '#include "web/MainComponent.h"', True),
            ("platform/desktop/Room.cpp", '#include "library/Catalogue.h"', True),
            ("platform/webhost/helper/Main.cpp", '#include "app/PelkoHubApplication.h"', True),
            ("platform/desktop/Room.cpp", '#include "platform/HubPaths.h"', False),
            ("platform/desktop/Room.cpp", '#include "platform/webhost/WebHostFrame.h"', False),
            ("platform/Glue.cpp", '#include "platform/HubPaths.h"', False),
            ("platform/Glue.cpp", '#include <gio/gio.h>', False),
            ("platform/Glue.cpp", '// #include "platform/desktop/HubDesktop.h" is in a comment', False),
        ]
        for where, include, breaks in cases:
            with self.subTest(where=where, include=include), tempfile.TemporaryDirectory() as source:
                for room in ("desktop", "webhost/helper", "inspect"):
                    os.makedirs(os.path.join(source, "platform", room))
                path = os.path.join(source, where)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write("// a source file\n%s\n" % include)
                broken = broken_rules(source)
                self.assertEqual(len(broken), 1 if breaks else 0, describe(broken))
                if breaks:
                    self.assertEqual(broken[0][:2], (where, 2))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
