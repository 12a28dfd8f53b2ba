#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""bench/hostile.py: documents built to make a conversion do the most work
per byte, and a measurement that shows whether it stays linear.

    bench/hostile.py list
    bench/hostile.py make FAMILY SIZE FILE      SIZE in bytes, or with K/M
    bench/hostile.py measure [--program PATH] [--to FORMAT] [--sizes 1,2,4]
                             [--runs N] [FAMILY...]

Each family aims at one place where the filter or the host reads a byte
more than once, or makes more than one output call for it:

  ruler-huge      one ruler record of half the document (ending in a line
                  feed), then short paragraphs: every chunk start reads the
                  ruler in force again from its record, twice
  ruler-huge-cut  short paragraphs, then one ruler record that the end of
                  the file cuts off (no line feed ever comes)
  ruler-top       one short ruler record at the start, then short
                  paragraphs: each chunk start seeks back to it and then
                  forth to the text, two refills of the filter's buffer
  ruler-each      a ruler record before every short paragraph
  ruler-tiny      nothing but rulers of two bytes (0x0B and a line feed):
                  each is a chunk that reports a whole format, twice
  field-far       0x06 fields, each followed by 4 KiB of text with no 0x06
                  and no tab: every look-ahead runs to the next field
  field-far-tab   the same, each field's tab 4 KiB away at the end of it
  field-one       one 0x06 at the start, then short paragraphs: a single
                  look-ahead runs to the end of the file
  field-char06    fields whose alignment character is itself 0x06, so the
                  look-ahead goes on to the field after next
  field-dense     paragraphs of 31 fields with a tab and a character each:
                  every field marks a new stop and the list of 30 goes out
  attrs           every paragraph opens all seven attributes and closes
                  none, and hidden text runs across a paragraph end: each
                  chunk reports the attributes again
  attrs-deep      attributes opened 8 deep and closed in every paragraph
  empty-paras     nothing but paragraph ends: one chunk each, each chunk
                  with the default ruler's reports
  text            plain prose paragraphs, for comparison

measure converts each family at each size (MiB, or with K for KiB;
default 1,2,4,8,16,32)
with sprint-convert (default: the one in build-hostile/, else build/) and
prints seconds (wall time, the best of --runs), seconds per MiB, output
bytes per input byte and peak memory.  Linear conversion shows as a flat
s/MiB column.  The documents go to a folder in $TMPDIR that is removed
afterwards.  --to json and --to trace write every output call, restated
ones included: on these documents that is up to thousands of bytes per
input byte (2.6 GB for 1 MiB of ruler-tiny), so keep their sizes small.
"""
import os
import subprocess
import sys
import tempfile
import time

K = 1024
M = 1024 * 1024


def fill(unit, size):
    """unit repeated to exactly size bytes."""
    n = size // len(unit) + 1
    return (unit * n)[:size]


def ruler_huge(size):
    head = b"\x0bL5,R60,I3,T8 16 24,Spacing 2\r,"
    body = size // 2
    ruler = head + fill(b"x", body - len(head) - 2) + b"\r\n"
    return ruler + fill(b"ab\r\n", size - len(ruler) - 1)


def ruler_huge_cut(size):
    text = fill(b"ab\r\n", size // 2)
    return text + b"\x0bL5,R60," + fill(b"x", size - len(text) - 8)


def ruler_top(size):
    ruler = b"\x0bL5,R60\r\n"
    return ruler + fill(b"a short paragraph\r\n", size - len(ruler))


def ruler_each(size):
    return fill(b"\x0bL5,R60,I3,T8 16 24,Spacing 2\r\nshort paragraph\r\n", size)


def ruler_tiny(size):
    return fill(b"\x0b\n", size)


def field_far(size):
    return fill(b"\x06" + fill(b"far text ", 4 * K - 3) + b"\r\n", size)


def field_far_tab(size):
    return fill(b"\x06" + fill(b"far text ", 4 * K - 5) + b"\t.\r\n", size)


def field_one(size):
    return b"\x06" + fill(b"ab\r\n", size - 1)


def field_char06(size):
    return fill(b"\x06\t\x06" + fill(b"far text ", 4 * K - 5) + b"\r\n", size)


def field_dense(size):
    return fill(b"\x06\t." * 31 + b"\r\n", size)


def attrs(size):
    return fill(b"\x02\x15\x17\x18\x13\x05ab\x0fhidden\r\nmore\x0e\r\n", size)


def attrs_deep(size):
    return fill(b"\x02\x15\x17\x18\x13\x05\x02\x15ab" + b"\x0e" * 8 + b"\r\n", size)


def empty_paras(size):
    return fill(b"\r", size)


def text(size):
    return fill(b"The quick brown fox jumps over the lazy dog; \x02bold\x0e and plain. " * 3
                + b"\r\n", size)


FAMILIES = {
    "ruler-huge": ruler_huge,
    "ruler-huge-cut": ruler_huge_cut,
    "ruler-top": ruler_top,
    "ruler-each": ruler_each,
    "ruler-tiny": ruler_tiny,
    "field-far": field_far,
    "field-far-tab": field_far_tab,
    "field-one": field_one,
    "field-char06": field_char06,
    "field-dense": field_dense,
    "attrs": attrs,
    "attrs-deep": attrs_deep,
    "empty-paras": empty_paras,
    "text": text,
}


def parse_size(s):
    scale = {"K": K, "M": M}.get(s[-1:].upper(), 1)
    return int(s[:-1] if scale != 1 else s) * scale


def default_program():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for build in ("build-hostile", "build"):
        p = os.path.join(root, build, "tools", "sprint-convert")
        if os.access(p, os.X_OK):
            return p
    sys.exit("hostile.py: no sprint-convert built; give --program")


def run_once(program, fmt, path, out_path, work):
    """(seconds of wall time, output bytes, peak KiB) of one conversion.

    /usr/bin/time runs the program, so that the peak is the program's own
    and not the image of this script that the forked child starts with."""
    times = os.path.join(work, "time")
    start = time.perf_counter()
    with open(out_path, "wb") as out:
        status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", times,
                                  program, "--no-progress", "--to", fmt, path], stdout=out)
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"hostile.py: {program} failed on {path} (status {status})")
    with open(times) as f:
        peak = f.read().split()[-1]
    return seconds, os.path.getsize(out_path), int(peak)


def measure(argv):
    program, fmt, sizes, runs, families = None, "text", [1, 2, 4, 8, 16, 32], 3, []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("--program", "--to", "--sizes", "--runs") and i + 1 < len(argv):
            v = argv[i + 1]
            i += 2
            if a == "--program": program = v
            elif a == "--to": fmt = v
            elif a == "--sizes": sizes = [parse_size(x) / M if x[-1:].isalpha() else int(x)
                                          for x in v.split(",")]
            else: runs = int(v)
            continue
        if a not in FAMILIES:
            sys.exit(f"hostile.py: unknown family {a!r} (see: hostile.py list)")
        families.append(a)
        i += 1
    program = program or default_program()
    families = families or list(FAMILIES)
    print(f"# {program} --to {fmt}; seconds of wall time, the best of {runs}")
    print(f"{'family':<15} {'size':>5} {'seconds':>8} {'s/MiB':>7} {'out/in':>7} {'peak MiB':>8}")
    with tempfile.TemporaryDirectory(prefix="spt-hostile.") as work:
        doc, out = os.path.join(work, "doc.spt"), os.path.join(work, "out")
        for family in families:
            for mib in sizes:
                with open(doc, "wb") as f:
                    f.write(FAMILIES[family](int(mib * M)))
                best, size, peak = None, 0, 0
                for _ in range(runs):
                    t, size, rss = run_once(program, fmt, doc, out, work)
                    best = t if best is None else min(best, t)
                    peak = max(peak, rss)
                label = f"{mib * 1024:g}K" if mib < 1 else f"{mib:g}M"
                print(f"{family:<15} {label:>5} {best:>8.3f} {best / mib:>7.3f} "
                      f"{size / (mib * M):>7.2f} {peak / 1024:>8.1f}", flush=True)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "list":
        for name in FAMILIES:
            print(name)
        return
    if len(sys.argv) == 5 and sys.argv[1] == "make":
        family, size, path = sys.argv[2], parse_size(sys.argv[3]), sys.argv[4]
        if family not in FAMILIES:
            sys.exit(f"hostile.py: unknown family {family!r} (see: hostile.py list)")
        with open(path, "wb") as f:
            f.write(FAMILIES[family](size))
        return
    if len(sys.argv) >= 2 and sys.argv[1] == "measure":
        measure(sys.argv[2:])
        return
    sys.exit(__doc__.split("\n\n")[1])


if __name__ == "__main__":
    main()
