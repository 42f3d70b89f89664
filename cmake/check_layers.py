#!/usr/bin/env python3
"""The layer check on what the build really used; runs after every build (target orvo_layers).

Judges the files the compiler opened, as Ninja's dependency log records them for every
object, by their real paths (symbolic links resolved), and the link dependencies of every
target, against the manifest that layering.cmake writes at configure time:
  - code of a package opens only files of packages listed before it, or of its own;
  - product code opens no test support (a testing/ directory, kesh/testserver, tests/, any
    *_test.h file) and links no library that is test support;
  - tests (targets marked ORVO_TEST_TARGET) open and link anything.
A file outside every package (a system header, a generated file, a header elsewhere) is no
package of its own: what it includes is opened by the same object, and judged there.
Limits: Ninja records which files an object opened, not which file included which, so a
header is judged in the objects that open it; and it shortens "dir/../" in the names it
records, so a name through a symbolic link and ".." may name nothing (a fault, said so).
The configure-time check (layering.cmake) stays the early warning on include spellings.

usage: check_layers.py --manifest FILE --build-dir DIR [--ninja PROGRAM | --deps-listing FILE]
                       [--stamp FILE]
--deps-listing reads a saved `ninja -t deps` listing instead of asking Ninja.
"""

import argparse
import os
import re
import subprocess
import sys

RECORD = re.compile(r"^(\S.*): #deps \d+, deps mtime \d+ \((VALID|STALE)\)$")
OBJECT = re.compile(r"(?:^|/)CMakeFiles/([^/]+)\.dir/")
NAME = re.compile(r"[A-Za-z0-9_.+-]+(?:::[A-Za-z0-9_.+-]+)*")


class Manifest:
    """What layering.cmake knows: the top directory, the package order, the test-only places,
    and each target's kind, directories and link entries."""

    def __init__(self, text):
        self.top = ""
        self.packages = []
        self.test_only = []
        self.targets = {}
        for line in text.splitlines():
            fields = line.split("\t")
            if fields[0] == "top":
                self.top = fields[1]
            elif fields[0] == "package":
                self.packages.append(fields[1])
            elif fields[0] == "test-only":
                self.test_only.append(fields[1])
            elif fields[0] == "target":
                name, kind, source_dir = fields[1:4]
                self.targets[name] = (kind, source_dir, fields[4:])

    def package_of(self, rel):
        """The longest package directory under src/ that holds `rel` (a path from the top
        directory, of a file or, ending in '/', of a directory); None outside every package."""
        parts = rel.split("/")[:-1]
        while len(parts) > 1 and parts[0] == "src":
            if "/".join(parts[1:]) in self.packages:
                return "/".join(parts[1:])
            parts.pop()
        return None

    def test_support(self, rel):
        """What makes `rel` test support (as a message names it), or None."""
        if rel.endswith("_test.h"):
            return "a *_test.h file"
        for place in self.test_only:
            if "/" in place:
                if rel.startswith(place + "/"):
                    return place
            elif rel.startswith(place + "/") or "/" + place + "/" in rel:
                return "a " + place + " directory"
        return None


def parse_deps(listing):
    """[(object, [recorded paths])] from a `ninja -t deps` listing."""
    records = []
    for line in listing.splitlines():
        match = RECORD.match(line)
        if match:
            records.append((match.group(1), []))
        elif line.startswith("    ") and records:
            records[-1][1].append(line[4:])
    return records


class Checker:
    def __init__(self, manifest, build_dir):
        self.m = manifest
        self.build = os.path.realpath(build_dir)
        self.top = os.path.realpath(manifest.top)
        self.faults = {}  # (target, file) -> [message, objects that opened the file]
        self.resolved = {}  # every object opens mostly the same headers

    def shown(self, path):
        """`path` from the top directory when it lies there, else as it is."""
        return path[len(self.top) + 1:] if path.startswith(self.top + "/") else path

    def resolve(self, recorded):
        """(the name the compiler used, made absolute; its real path, or None when nothing is
        there; the real path from the top directory, or None for a file outside the project or
        made by the build, which belong to no package)."""
        if recorded not in self.resolved:
            full = os.path.normpath(os.path.join(self.build, recorded))
            real = os.path.realpath(full)
            rel = None
            if not os.path.exists(real):
                real = None
            elif not real.startswith(self.build + "/") and real.startswith(self.top + "/"):
                rel = real[len(self.top) + 1:]
            self.resolved[recorded] = (full, real, rel)
        return self.resolved[recorded]

    def fault(self, key, message, who=None):
        entry = self.faults.setdefault(key, [message, []])
        if who is not None:
            entry[1].append(who)

    def position(self, pkg):
        return self.m.packages.index(pkg)

    def check_object(self, obj, recorded):
        match = OBJECT.search(obj)
        target = match and self.m.targets.get(match.group(1))
        if target is None:
            self.fault((obj, ""), obj + ": a dependency record of no target that the manifest names; cannot be judged")
            return
        kind, source_dir, _ = target
        if kind == "test":
            return
        name = match.group(1)
        pkg = self.m.package_of(source_dir + "/")
        support = self.m.test_support(source_dir + "/")
        if pkg is None and not support:
            self.fault((name, ""), "target %s (%s) is in no package of ORVO_PACKAGES; its files cannot be judged"
                       % (name, source_dir))
            return
        source = obj
        if recorded:  # the compiled file comes first
            full, real, _ = self.resolve(recorded[0])
            source = self.shown(real or full)
        who = "%s (%s)" % (source, pkg or source_dir)
        for path in recorded:
            full, real, rel = self.resolve(path)
            if real is None:
                self.fault((name, full), "%s: the compiler opened %s, which is not there (a name through a symbolic "
                           "link and '..' that Ninja shortened?); it cannot be judged" % (who, self.shown(full)))
                continue
            if rel is None:
                continue
            via = "" if real == full else ", as " + self.shown(full)
            what = self.m.test_support(rel)
            if what and not support:
                self.fault((name, rel), "opened %s%s, test support (%s) that only tests and other test support "
                           "may open" % (rel, via, what), who)
                continue
            owner = self.m.package_of(rel)
            if pkg and owner and self.position(owner) > self.position(pkg):
                self.fault((name, rel), "opened %s%s: %s (position %d) may open only packages listed before it, and "
                           "%s is at position %d" % (rel, via, pkg, self.position(pkg), owner, self.position(owner)),
                           who)

    def check_links(self):
        support_targets = {}
        for name, (_, source_dir, _) in self.m.targets.items():
            what = self.m.test_support(source_dir + "/")
            if what:
                support_targets[name] = what
        for name, (kind, source_dir, links) in sorted(self.m.targets.items()):
            if kind == "test" or name in support_targets:
                continue
            for entry in links:
                for used in NAME.findall(entry):
                    if used in support_targets:
                        self.fault((name, "link " + used), "target %s (%s) links %s, test support (%s) that only "
                                   "tests and other test support may link" % (name, source_dir, used,
                                                                              support_targets[used]))

    def report(self):
        lines = []
        for message, whos in self.faults.values():
            if whos:
                more = len(whos) - 1
                lines.append("%s: %s%s" % (whos[0], message, " (and %d more of its objects)" % more if more else ""))
            else:
                lines.append(message)
        return sorted(lines)


def main(argv):
    parser = argparse.ArgumentParser(description="The layer check on the files the compiler opened.")
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--build-dir", required=True)
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--ninja")
    source.add_argument("--deps-listing")
    parser.add_argument("--stamp")
    args = parser.parse_args(argv)

    with open(args.manifest, encoding="utf-8") as f:
        manifest = Manifest(f.read())
    if args.deps_listing:
        with open(args.deps_listing, encoding="utf-8") as f:
            listing = f.read()
    else:
        # -n: read-only; without it Ninja may rewrite its logs, which the build running this
        # check holds open.
        listing = subprocess.run([args.ninja, "-C", args.build_dir, "-n", "-t", "deps"], check=True,
                                 stdout=subprocess.PIPE, encoding="utf-8", errors="surrogateescape").stdout

    checker = Checker(manifest, args.build_dir)
    for obj, recorded in parse_deps(listing):
        checker.check_object(obj, recorded)
    checker.check_links()
    faults = checker.report()
    if faults:
        if args.stamp and os.path.exists(args.stamp):
            os.remove(args.stamp)
        print("Layer check on the files the compiler opened (real paths) and the libraries linked; positions in "
              "ORVO_PACKAGES of CMakeLists.txt, from 0:", file=sys.stderr)
        for line in faults:
            print("  " + line, file=sys.stderr)
        return 1
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8"):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
