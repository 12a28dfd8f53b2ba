#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""figures_test.py SOURCE-DIR: the measured times of the project are in
bench/README.md alone; every other document refers to it.

A figure written twice drifts: the README, docs/testing.md and
docs/viewer.md once gave three other speeds and times for what
bench/README.md measured.  So no Markdown file that git tracks, other than
bench/README.md, may state a duration or a rate as a measurement: a number
with a unit of time ("about 9 s", "2 to 4 s", "took 1.9 s", "41s") or of
throughput ("450 MB/s").  A time that is a setting or a bound of the
program, not a measurement, says so in the words before it ("for 60 s",
"up to 4 s", "within 1.5 s", "at most 10 s", "every 5 s", "after 2 s"), and
passes.  Prints each figure found with its file and line; ends with
"N passed, N failed" (files).
"""
import os
import re
import subprocess
import sys

UNIT = r"(?:ns|µs|us|ms|s|sec|seconds?|min|minutes?|h|hours?)"
RATE = re.compile(r"\b\d[\d.,]*\s*(?:[kMGT]i?B|bytes?|[kMG]?chunks|calls)\s*(?:/\s*s\b|per second)")
TIME = re.compile(r"\b(\d[\d.,]*)(?:\s*(?:to|-|–|/)\s*\d[\d.,]*)?\s?" + UNIT + r"\b")
# Words that make a time a setting or a bound, not a measurement.
BOUND = re.compile(r"(?:\bup to|\bwithin|\bfor|\bat most|\bevery|\bafter|\bwith|\btimeout|"
                   r"\blimit(?:ed)? (?:to|of)|\bno more than|\blonger than|\bover)\s+(?:\S+\s+)?$")


def figures(line):
    found = [m.group(0) for m in RATE.finditer(line)]
    for m in TIME.finditer(line):
        before = line[:m.start()]
        if not BOUND.search(before):
            found.append(m.group(0))
    return found


def main():
    root = sys.argv[1]
    try:
        names = subprocess.run(["git", "-C", root, "ls-files", "*.md"], capture_output=True,
                               text=True, check=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        print("SKIP: %s is not a git checkout (the documents are those git tracks)" % root)
        return 77
    passed = failed = 0
    for name in names:
        if name == "bench/README.md":
            continue
        bad = []
        with open(os.path.join(root, name), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                bad += ["%s:%d: %s" % (name, number, fig) for fig in figures(line)]
        if bad:
            failed += 1
            print("FAIL: %s states measured times; they belong in bench/README.md:" % name)
            for b in bad:
                print("  " + b)
        else:
            passed += 1
    # The check finds what it is meant to: a line of each kind.
    for line, want in (("the index at full speed (about 450 MB/s)", True), ("(about 9 s)", True),
                       ("2 to 4 s for 1 GiB", True), ("native 301 passed 41s", True),
                       ("fuzzes each target for 60 s", False), ("waits up to 4 s", False),
                       ("3 passed, 0 failed", False), ("a 36-byte save area", False)):
        if bool(figures(line)) != want:
            failed += 1
            print("FAIL: the check misreads %r" % line)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
