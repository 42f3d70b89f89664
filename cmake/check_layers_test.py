#!/usr/bin/env python3
"""Tests of check_layers.py on a tiny tree with each way of reaching above a package planted
once, and dependency listings as Ninja prints them."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# Packages util (0), util/testing (1), hosts (2), config (3); links as CMake keeps them.
MANIFEST = """top\t{top}
package\tutil
package\tutil/testing
package\thosts
package\tconfig
test-only\ttesting
test-only\ttests
target\tutil\tcode\tsrc/util\t
target\tutil_testing\tcode\tsrc/util/testing\tutil
target\thosts\tcode\tsrc/hosts\tutil
target\thosts_test\ttest\tsrc/hosts\thosts\tutil_testing
target\tfake_server\tcode\ttests/e2e\tutil_testing
target\tconfig\tcode\tsrc/config\thosts
"""

FILES = {
    "src/util/a.h": "",
    "src/util/a.cc": '#include "util/a.h"\n',
    "src/util/testing/fake.h": '#include "util/a.h"\n',
    "src/util/testing/fake.cc": '#include "util/testing/fake.h"\n',
    "src/config/c.h": '#include "hosts/h.h"\n',
    "src/hosts/h.h": "",
    "src/hosts/h.cc": '#include "hosts/h.h"\n#include "util/a.h"\n',
    "src/hosts/dir_link.cc": '#include "hosts/cfgdir/c.h"\n',
    "src/hosts/file_link.cc": '#include "hosts/c_link.h"\n',
    "src/hosts/outside.cc": '#include "../../include/evil.h"\n',
    "include/evil.h": '#include "config/c.h"\n',
    "src/hosts/ending.cc": '#include "hosts/planted.inc"\n',
    "src/hosts/planted.inc": '#include "config/c.h"\n',
    "src/hosts/macro.cc": "#define AT(x) #x\n#include AT(config/c.h)\n",
    "src/hosts/sneak.cc": '#include "hosts/sneak_test.h"\n',
    "src/hosts/sneak_test.h": '#include "config/c.h"\n',
    "src/hosts/fake_user.cc": '#include "util/testing/fake.h"\n',
    "src/hosts/h_test.cc": '#include "config/c.h"\n#include "hosts/sneak_test.h"\n',
    "tests/e2e/server.cc": '#include "util/testing/fake.h"\n#include "config/c.h"\n',
    "../sys/stdio.h": "",
    "build/gen/made.cc": '#include "config/c.h"\n',
}
LINKS = {"src/hosts/cfgdir": "../config", "src/hosts/c_link.h": "../config/c.h"}

ABOVE = ": hosts (position 2) may open only packages listed before it, and config is at position 3"
SUPPORT = "test support ({}) that only tests and other test support may open"


class CheckLayersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.top = os.path.join(cls.tmp.name, "top")
        for rel, text in FILES.items():
            path = os.path.join(cls.top, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        for rel, points_to in LINKS.items():
            os.symlink(points_to, os.path.join(cls.top, rel))
        cls.build = os.path.join(cls.top, "build")
        cls.manifest = MANIFEST.format(top=cls.top)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def listing(self, obj, recorded, state="VALID"):
        """One record as `ninja -t deps` prints it; paths from the build directory, as the
        compiler names them under ccache's base_dir."""
        lines = ["%s: #deps %d, deps mtime 1 (%s)" % (obj, len(recorded), state)]
        lines += ["    " + p for p in recorded]
        return "\n".join(lines) + "\n\n"

    def faults(self, listing, manifest=None):
        checker = check_layers.Checker(check_layers.Manifest(manifest or self.manifest), self.build)
        for obj, recorded in check_layers.parse_deps(listing):
            checker.check_object(obj, recorded)
        checker.check_links()
        return checker.report()

    def test_opened_files(self):
        sys_stdio = os.path.join(self.tmp.name, "sys/stdio.h")
        hosts_obj = "src/hosts/CMakeFiles/hosts.dir/%s.o"
        cases = [
            ("own package and below, a system header", hosts_obj % "h.cc",
             ["../src/hosts/h.cc", sys_stdio, "../src/hosts/h.h", "../src/util/a.h"], []),
            ("through a directory symbolic link", hosts_obj % "dir_link.cc",
             ["../src/hosts/dir_link.cc", "../src/hosts/cfgdir/c.h", "../src/hosts/h.h"],
             ["src/hosts/dir_link.cc (hosts): opened src/config/c.h, as src/hosts/cfgdir/c.h" + ABOVE]),
            ("through a file symbolic link", hosts_obj % "file_link.cc",
             ["../src/hosts/file_link.cc", "../src/hosts/c_link.h", "../src/hosts/h.h"],
             ["src/hosts/file_link.cc (hosts): opened src/config/c.h, as src/hosts/c_link.h" + ABOVE]),
            ("a header outside src/ and tests/", hosts_obj % "outside.cc",
             ["../src/hosts/outside.cc", "../include/evil.h", "../src/config/c.h", "../src/hosts/h.h"],
             ["src/hosts/outside.cc (hosts): opened src/config/c.h" + ABOVE]),
            ("a file of another ending", hosts_obj % "ending.cc",
             ["../src/hosts/ending.cc", "../src/hosts/planted.inc", "../src/config/c.h", "../src/hosts/h.h"],
             ["src/hosts/ending.cc (hosts): opened src/config/c.h" + ABOVE]),
            ("a macro-built include, recorded like any other, absolute", hosts_obj % "macro.cc",
             [os.path.join(self.top, p) for p in ["src/hosts/macro.cc", "src/config/c.h", "src/hosts/h.h"]],
             ["src/hosts/macro.cc (hosts): opened src/config/c.h" + ABOVE]),
            ("a *_test.h beside product code that includes a higher package", hosts_obj % "sneak.cc",
             ["../src/hosts/sneak.cc", "../src/hosts/sneak_test.h", "../src/config/c.h", "../src/hosts/h.h"],
             ["src/hosts/sneak.cc (hosts): opened src/config/c.h" + ABOVE,
              "src/hosts/sneak.cc (hosts): opened src/hosts/sneak_test.h, " + SUPPORT.format("a *_test.h file")]),
            ("a testing/ directory from product code", hosts_obj % "fake_user.cc",
             ["../src/hosts/fake_user.cc", "../src/util/testing/fake.h", "../src/util/a.h"],
             ["src/hosts/fake_user.cc (hosts): opened src/util/testing/fake.h, "
              + SUPPORT.format("a testing directory")]),
            ("a generated source is judged by what it includes", hosts_obj % "gen/made.cc",
             ["gen/made.cc", "../src/config/c.h", "../src/hosts/h.h"],
             ["build/gen/made.cc (hosts): opened src/config/c.h" + ABOVE]),
            ("a stale record is judged all the same", hosts_obj % "dir_link.cc",
             ["../src/hosts/dir_link.cc", "../src/hosts/cfgdir/c.h"],
             ["src/hosts/dir_link.cc (hosts): opened src/config/c.h, as src/hosts/cfgdir/c.h" + ABOVE]),
            ("test support opens test support and what is below it",
             "src/util/testing/CMakeFiles/util_testing.dir/fake.cc.o",
             ["../src/util/testing/fake.cc", "../src/util/testing/fake.h", "../src/util/a.h"], []),
            ("test support in tests/ opens anything", "tests/e2e/CMakeFiles/fake_server.dir/server.cc.o",
             ["../tests/e2e/server.cc", "../src/util/testing/fake.h", "../src/config/c.h"], []),
            ("a test opens anything", "src/hosts/CMakeFiles/hosts_test.dir/Unity/unity_0_cxx.cxx.o",
             ["src/hosts/CMakeFiles/hosts_test.dir/Unity/unity_0_cxx.cxx", "../src/hosts/h_test.cc",
              "../src/config/c.h", "../src/hosts/sneak_test.h"], []),
            ("a name Ninja shortened past a symbolic link", hosts_obj % "h.cc",
             ["../src/hosts/h.cc", "../src/hosts/gone.h"],
             ["src/hosts/h.cc (hosts): the compiler opened src/hosts/gone.h, which is not there (a name through a "
              "symbolic link and '..' that Ninja shortened?); it cannot be judged"]),
            ("a record of no known target", "CMakeFiles/mystery.dir/x.c.o", ["../src/hosts/h.cc"],
             ["CMakeFiles/mystery.dir/x.c.o: a dependency record of no target that the manifest names; "
              "cannot be judged"]),
        ]
        for name, obj, recorded, expected in cases:
            with self.subTest(name):
                state = "STALE" if "stale" in name else "VALID"
                self.assertEqual(self.faults(self.listing(obj, recorded, state)), sorted(expected))

    def test_one_line_per_file_and_target(self):
        listing = "".join(
            self.listing("src/hosts/CMakeFiles/hosts.dir/%s.o" % f, ["../src/hosts/%s" % f, "../src/config/c.h"])
            for f in ["outside.cc", "ending.cc", "macro.cc"])
        self.assertEqual(self.faults(listing),
                         ["src/hosts/outside.cc (hosts): opened src/config/c.h" + ABOVE + " (and 2 more of its objects)"])

    def test_links(self):
        cases = [
            ("product links a package below it", "target\tx\tcode\tsrc/hosts\tutil", []),
            ("product links test support", "target\tx\tcode\tsrc/hosts\tutil\tutil_testing",
             ["target x (src/hosts) links util_testing, test support (a testing directory) that only tests and "
              "other test support may link"]),
            ("product links test support through a generator expression",
             "target\tx\tcode\tsrc/hosts\t$<LINK_ONLY:util_testing>",
             ["target x (src/hosts) links util_testing, test support (a testing directory) that only tests and "
              "other test support may link"]),
            ("a test links test support", "target\tx\ttest\tsrc/hosts\tutil_testing", []),
            ("test support links test support", "target\tx\tcode\ttests/e2e\tutil_testing", []),
        ]
        for name, line, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.faults("", self.manifest + line + "\n"), expected)

    def test_main_stamps_only_a_clean_build(self):
        with tempfile.TemporaryDirectory() as tmp:
            manifest = os.path.join(tmp, "manifest")
            with open(manifest, "w", encoding="utf-8") as f:
                f.write(self.manifest)
            for recorded, status in [(["../src/hosts/h.cc", "../src/util/a.h"], 0),
                                     (["../src/hosts/h.cc", "../src/config/c.h"], 1)]:
                with self.subTest(recorded[-1]):
                    listing = os.path.join(tmp, "deps")
                    with open(listing, "w", encoding="utf-8") as f:
                        f.write(self.listing("src/hosts/CMakeFiles/hosts.dir/h.cc.o", recorded))
                    stamp = os.path.join(tmp, "stamp")
                    err = io.StringIO()
                    with contextlib.redirect_stderr(err):
                        got = check_layers.main(["--manifest", manifest, "--build-dir", self.build,
                                                 "--deps-listing", listing, "--stamp", stamp])
                    self.assertEqual(got, status, err.getvalue())
                    self.assertEqual(os.path.exists(stamp), status == 0)
                    self.assertEqual("opened src/config/c.h" in err.getvalue(), status == 1)


if __name__ == "__main__":
    unittest.main()
