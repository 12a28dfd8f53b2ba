#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Find, fast where that is exact, against the search piece after piece.

    find_test.py VIEWER

Find clears a range of the document with one reading that reads on across
its chunk ends, and searches piece after piece only where that reading
finds the text (document.cpp).  With SPRINT_VIEW_FIND_PIECES set, the
viewer searches every range piece after piece.  Random documents (every
control code, rulers, attributes, hidden text, aligned fields, hard spaces
and hyphens, long LF-only paragraphs among short ones, bytes above 0x7F),
in several code pages, with and without hidden text: the hits found
forward from the start (up to 30), and searches from random places in both
directions, give the same answers from both viewers.
"""
import os
import random
import shutil
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_run import Results, Viewer  # noqa: E402

WORDS = [b"alpha", b"Beta", b"GAMMA", b"delta", b"quetz", b"alcoatl", b"x", b"12.5"]
CODES = [b"\x02", b"\x05", b"\x06", b"\x09", b"\x0c", b"\x0e", b"\x0e", b"\x0f", b"\x11", b"\x13",
         b"\x15", b"\x17", b"\x18", b"\x1c", b"\x1e", b"\x1f", b"\x0a", b"\x01"]
RULERS = [b"\x0bL10,R60,I5\r\n", b"\x0bT8 16,J R\n", b"\x0bL0,R132\r\n", b"\x0bJ C\n"]
# What is looked for: words as typed (any case), across a code, a hard
# space or hyphen typed as the plain one, a character above 0x7F.
QUERIES = ["alpha", "beta gamma", "GAMMA", "quetzalcoatl", "a-b", "delta alpha", "12.5", "x x",
           "\u00e9", "ta\nal", "alphabeta", "a", "eta", "\u00a0", "zzz"]


def document(path, seed, size, long_paragraphs):
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        r = rnd.random()
        if r < long_paragraphs:  # a long paragraph: lines that end in LF alone
            for _ in range(rnd.randint(200, 2500)):
                out += b" ".join(rnd.choice(WORDS) for _ in range(rnd.randint(2, 9))) + b"\n"
        elif r < 0.55:
            out += b" ".join(rnd.choice(WORDS) for _ in range(rnd.randint(1, 30))) + b"\r\n"
        elif r < 0.85:
            out += rnd.choice(CODES)
        elif r < 0.87:
            out += rnd.choice(RULERS)
        elif r < 0.9:
            out += bytes([rnd.randrange(0x80, 0x100)])
        else:
            out += rnd.choice([b"a\x1cb", b"a\x1eb", b"quetz\x02alcoatl\x0e", b"\x0fhidden alpha\x0e",
                               b"\x06\t12.5\x06", b"e\x82t\xe9", b"\r\n\r\n"])
    with open(path, "wb") as f:
        f.write(bytes(out))


def find(v, doc, q, at, direction, skip, hidden):
    """The answer at the end of the requests the page makes: a hit or done."""
    start, wrapped = at, False
    for _ in range(1000):
        status, f = v.json("api/doc/%d/find?q=%s&at=%d&start=%d&skip=%d&dir=%s%s%s" % (
            doc, urllib.parse.quote(q), at, start, skip, direction,
            "&wrapped=1" if wrapped else "", "&hidden=1" if hidden else ""))
        if status != 200 or "next" not in f:
            return status, f.get("hit"), f.get("wrapped"), f.get("done")
        at, skip, wrapped = f["next"], 0, f["wrapped"]
    return None


def every_hit(v, doc, q, hidden):
    """Hits forward from the start until the search wraps round."""
    hits, at, skip = [], 0, 0
    for _ in range(30):
        answer = find(v, doc, q, at, "next", skip, hidden)
        if answer is None or answer[1] is None or answer[2]:
            hits.append(answer)
            break
        hit = answer[1]
        hits.append(hit)
        at, skip = hit["p"], hit["k"] + 1
    return hits


def main():
    viewer = sys.argv[1]
    t = Results()
    work = tempfile.mkdtemp(prefix="sprint-view-find-test.")
    try:
        paths = []
        # Ranges of the search without a long paragraph, and a few with.
        for seed, size, long_paragraphs in [(1, 600 << 10, 0), (2, 5 << 20, 0.00003),
                                            (3, 200 << 10, 0.001)]:
            paths.append(os.path.join(work, "random-%d.spt" % seed))
            document(paths[-1], seed, size, long_paragraphs)
        rnd = random.Random(21)
        hits = 0
        for encoding in ["437", "8859_1", "SHIFT_JIS"]:
            fast = Viewer(viewer, paths, extra=["--encoding", encoding])
            exact = Viewer(viewer, paths, extra=["--encoding", encoding],
                           env={"SPRINT_VIEW_FIND_PIECES": "1"})
            try:
                for doc, path in enumerate(paths):
                    fast.wait_indexed(doc)
                    exact.wait_indexed(doc)
                    size = os.path.getsize(path)
                    name = "%s in %s" % (os.path.basename(path), encoding)
                    differ = []
                    for q in rnd.sample(QUERIES, 5):
                        hidden = rnd.random() < 0.5
                        a, b = every_hit(fast, doc, q, hidden), every_hit(exact, doc, q, hidden)
                        hits += len(a) - 1
                        if a != b:
                            differ.append(("every", q, hidden, a[:3], b[:3]))
                    for _ in range(8):
                        q, hidden = rnd.choice(QUERIES), rnd.random() < 0.5
                        at, direction = rnd.randrange(size), rnd.choice(["next", "prev"])
                        skip = rnd.choice([0, 0, 1, 2])
                        a = find(fast, doc, q, at, direction, skip, hidden)
                        b = find(exact, doc, q, at, direction, skip, hidden)
                        if a != b:
                            differ.append((q, at, direction, skip, hidden, a, b))
                    t.check(not differ, "%s: find answers as the search piece after piece" % name,
                            differ[:2])
            finally:
                fast.stop()
                exact.stop()
        t.check(hits > 100, "the searches found hits to compare", hits)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())
