#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Windows, places not yet indexed, and find, on documents of any shape.

    window_test.py VIEWER CONVERTER MAKE-DOCUMENT

A document read piece after piece through the viewer's windows (from=,
before=) is exactly sprint-convert --to html of the whole: a generated one
of paragraphs, and one whose lines end in LF alone (one paragraph of some
MiB, with tabs, attributes, hidden text, page breaks and aligned fields),
which comes in pieces of a few KiB.  A place near the end of a large
document not yet indexed is answered at once, marked not exact, and
exactly once the index has passed it.  Find wraps around the end and the
start, and a typed space and hyphen find the hard ones.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_run import Results, Viewer  # noqa: E402


def whole_html(converter, path):
    out = subprocess.run([converter, "--to", "html", "-o", "-", path], capture_output=True,
                         check=True).stdout.decode()
    return out[out.index("<main>\n") + 7:out.index("</main>")]


def joined(pieces):
    """The pieces' markup, each that continues a paragraph joined to it."""
    text = ""
    for p in pieces:
        html = p["html"]
        if p["cont"]:
            if not text.endswith("</p>\n"):
                return None
            text = text[:-5]
            html = re.sub(r"^<p[^>]*>", "", html, count=1)
        text += html
    return text


RUN_TAG = re.compile(r'<(?:b|i|s|sub|sup|u(?: class="u2")?|span class="h")>$')
VOID_TAG = re.compile(r"<(?:br|hr|img|meta)\b")


def merge_runs(html):
    """A run closed and opened again at once joined into one (<b>x</b><b>y</b>
    is <b>xy</b>, as shown): a piece ends its runs, the next opens them again."""
    out, stack = [], []
    for tok in re.split(r"(<[^>]+>)", html):
        if not tok:
            continue
        if tok.startswith("</"):
            out.append(("close", tok, stack.pop() if stack else None))
        elif tok.startswith("<") and not VOID_TAG.match(tok):
            if RUN_TAG.match(tok) and out and out[-1][0] == "close" and out[-1][2] == tok:
                out.pop()
            else:
                out.append(("open", tok, None))
            stack.append(tok)
        else:
            out.append(("text", tok, None))
    return "".join(t[1] for t in out)


def lf_lines(rnd, n):
    """About n bytes of lines of three to twelve words, each ended by LF
    alone (one paragraph)."""
    words = b"alpha beta gamma delta epsilon zeta eta theta iota kappa".split()
    out, size = [], 0
    while size < n:
        line = b" ".join(rnd.choice(words) for _ in range(rnd.randint(3, 12)))
        out.append(line)
        size += len(line) + 1
    return b"\n".join(out) + b"\n"


def attribute_document(path):
    """One paragraph (LF-only lines) with attributes open across many
    pieces, nested, and closed by codes that name another than the flag
    they clear (a bold opened after underline, a script pair between)."""
    rnd = random.Random(5)

    def lines(n):
        return lf_lines(rnd, n)
    doc = b""
    for _ in range(3):
        doc += b"\x02\x15" + lines(100 << 10) + b"\x0e" + lines(30 << 10) + b"\x0e" + lines(20 << 10)
        doc += b"\x13\x02\x11" + lines(90 << 10) + b"\x0e" + lines(10 << 10)
    with open(path, "wb") as f:
        f.write(doc)


def long_ruler_document(path):
    """LF-only lines with a ruler record of 1.5 MiB between them: no cut
    passes inside it, and a reading started there would take it for text."""
    rnd = random.Random(3)

    def lines(n):
        return lf_lines(rnd, n)
    with open(path, "wb") as f:
        f.write(lines(200 << 10) + b"\x0b" + b"L0,R70,I0," * 150000 + b"\n" + lines(200 << 10))
    return 1500000


def lf_document(path, size, fields=True):
    """Lines ending in LF alone: one paragraph of about size bytes (with
    aligned fields now and then, or none)."""
    rnd = random.Random(21)
    words = b"alpha beta gamma delta epsilon zeta eta theta iota kappa".split()
    out, n = [], 0
    while n < size:
        line = b" ".join(rnd.choice(words) for _ in range(rnd.randint(3, 14)))
        r = rnd.random()
        if r < 0.1:
            line = b"\t" + line
        elif r < 0.12:
            line = b"\x02" + line + b"\x0e"               # bold
        elif r < 0.13:
            line = b"\x0f" + line + b"\x0e"               # hidden text
        elif r < 0.135:
            line = b"\x0c" + line                         # page break
        elif r < 0.137 and fields:
            line = b"\x06" + line + b"\t.5\x06"           # an aligned field
        elif r < 0.14:
            line = line + b" hard\x1cspace hard\x1ehyphen"
        out.append(line)
        n += len(line) + 1
    with open(path, "wb") as f:
        f.write(b"\n".join(out) + b"\n")


def walk(v, doc):
    """Every piece, by from= windows; None if they do not follow on."""
    pieces, at = [], 0
    while True:
        status, w = v.json("api/doc/%d/window?from=%d" % (doc, at))
        if status != 200 or not w["exact"]:
            return None
        for p in w["pieces"]:
            if p["p"] != at:
                return None
            pieces.append(p)
            at = p["e"]
        if w["last"]:
            return pieces


def find(v, doc, q, at, direction="next", skip=0):
    """Asks until a hit or the end; the last answer."""
    start, wrapped = at, False
    for _ in range(1000):
        status, f = v.json("api/doc/%d/find?q=%s&at=%d&start=%d&skip=%d&dir=%s%s" % (
            doc, q, at, start, skip, direction, "&wrapped=1" if wrapped else ""))
        if status != 200 or "next" not in f:
            return f
        at, skip, wrapped = f["next"], 0, f["wrapped"]
    return {}


PAGE_BREAK = '<div class="pb">'


def check_pages(t, v, doc, name, pieces):
    """Each piece's page is 1 + the page breaks of the HTML before it; the
    document has one page more than it has breaks; a page asked for is
    the window from the piece in which it starts; and the end's window
    holds the last piece."""
    breaks = [p["html"].count(PAGE_BREAK) for p in pieces]
    before = [sum(breaks[:i]) for i in range(len(pieces))]
    pages = 1 + sum(breaks)
    t.check(all(p.get("pg") == 1 + b for p, b in zip(pieces, before)),
            "%s: every piece knows its page (%d pages)" % (name, pages))
    _, info = v.json("api/doc/%d/info" % doc)
    t.check(info.get("pages") == pages, "%s: info gives the pages" % name, info.get("pages"))
    start_of = {}
    for i, p in enumerate(pieces):
        for k in range(breaks[i]):
            start_of.setdefault(before[i] + k + 2, p["p"])
    asked = sorted({2, pages // 2, pages} & set(start_of)) if pages > 1 else []
    for n in [1] + asked:
        status, w = v.json("api/doc/%d/window?page=%d" % (doc, n))
        want = start_of.get(n, 0)
        holder = [p for p in w.get("pieces", []) if p["p"] == w.get("at")]
        t.check(status == 200 and w["at"] == want and holder and holder[0] in pieces and
                w["pages"] == pages, "%s: page %d starts in the piece at %d" % (name, n, want),
                (status, w.get("at")))
    status, w = v.json("api/doc/%d/window?page=%d" % (doc, pages + 5))
    t.check(status == 200 and w["at"] == start_of.get(pages, 0),
            "%s: a page past the last is the last" % name, w.get("at"))
    size = pieces[-1]["e"]
    status, w = v.json("api/doc/%d/window?at=%d" % (doc, size))
    t.check(status == 200 and w["last"] and w["pieces"][-1] == pieces[-1],
            "%s: the window at the end holds the last piece" % name)


def main():
    viewer, converter, maker = sys.argv[1:4]
    t = Results()
    work = tempfile.mkdtemp(prefix="sprint-view-window-test.")
    try:
        run(t, viewer, converter, maker, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return t.finish()


def run(t, viewer, converter, maker, work):
    prose = os.path.join(work, "prose.spt")
    subprocess.run([maker, prose, "3M"], check=True)
    lf = os.path.join(work, "lf.spt")
    lf_document(lf, 3 << 20, fields=False)
    lf_fields = os.path.join(work, "lf-fields.spt")
    lf_document(lf_fields, 3 << 20)
    attributes = os.path.join(work, "attributes.spt")
    attribute_document(attributes)
    long_ruler = os.path.join(work, "long-ruler.spt")
    ruler_size = long_ruler_document(long_ruler)
    v = Viewer(viewer, [prose, lf, lf_fields, attributes, long_ruler])
    try:
        for doc, path in enumerate([prose, lf, lf_fields, attributes, long_ruler]):
            v.wait_indexed(doc)
            pieces = walk(v, doc)
            name = os.path.basename(path)
            t.check(pieces is not None, "%s: the windows follow on, piece after piece" % name)
            if pieces is None:
                continue
            # (A ruler record is not cut: the piece that holds it runs past it.)
            bound = (128 << 10) + (ruler_size if path == long_ruler else 0)
            t.check(max(p["e"] - p["p"] for p in pieces) < bound, "%s: every piece is bounded in bytes" %
                    name, max(p["e"] - p["p"] for p in pieces))
            whole = whole_html(converter, path)
            t.check(merge_runs(joined(pieces)) == merge_runs(whole),
                    "%s: the pieces joined are the whole document's HTML" % name)
            if 0 < doc < 4:
                t.check(sum(p["cont"] for p in pieces) > (100 if doc < 3 else 20),
                        "%s: one paragraph, in %d pieces" % (name, len(pieces)))
            check_pages(t, v, doc, name, pieces)
            middle = pieces[len(pieces) // 2]["p"]
            status, w = v.json("api/doc/%d/window?before=%d" % (doc, middle))
            t.check(status == 200 and w["pieces"][-1]["e"] == middle and
                    all(p in pieces for p in w["pieces"]), "%s: a window before a piece ends at it" % name)
            status, w = v.json("api/doc/%d/window?at=%d" % (doc, middle + 1))
            t.check(status == 200 and w["pieces"][0]["p"] <= middle + 1 < w["pieces"][0]["e"] and
                    w["pieces"][0] in pieces, "%s: a window at a place holds it" % name)

        # Find: wraps around; a typed space and hyphen find the hard ones.
        v.wait_indexed(2)
        size = os.path.getsize(lf)
        f = find(v, 1, "hard%20space", size - 10)
        t.check("hit" in f and f["wrapped"], "find wraps around the end", f)
        f = find(v, 1, "hard-hyphen", 0)
        t.check("hit" in f and not f["wrapped"], "a typed hyphen finds a hard one", f)
        first = find(v, 1, "alpha", 0)
        f = find(v, 1, "alpha", first["hit"]["p"], "prev", first["hit"]["k"]) if "hit" in first else {}
        t.check("hit" in f and f["wrapped"], "find backward wraps around the start", f)
        f = find(v, 1, "no%20such%20words", size // 2)
        t.check(f.get("done") is True, "a text found nowhere: done after one round", f)
    finally:
        v.stop()

    # A place not yet indexed: at once, not exact; exact once indexed.
    big = os.path.join(work, "big.spt")
    block = open(lf, "rb").read()
    with open(big, "wb") as f:
        for _ in range(40):
            f.write(block)
    v = Viewer(viewer, [big])
    try:
        place = os.path.getsize(big) * 999 // 1000
        t0 = time.time()
        status, w = v.json("api/doc/0/window?at=%d" % place)
        took = time.time() - t0
        t.check(status == 200 and not w["exact"] and w["pieces"] and
                w["pieces"][0]["p"] <= place < w["pieces"][-1]["e"] and w["indexed"] < place,
                "a place past the index is shown at once (%.3f s), marked not exact" % took,
                {k: w.get(k) for k in ("exact", "indexed")})
        v.wait_indexed(0)
        status, w = v.json("api/doc/0/window?at=%d" % place)
        t.check(status == 200 and w["exact"], "and exactly once the index has passed it")
    finally:
        v.stop()


if __name__ == "__main__":
    sys.exit(main())
