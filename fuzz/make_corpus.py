#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpus of the fuzz targets: fuzz/corpus/<target>/.

    python3 fuzz/make_corpus.py

Each seed is a small crafted document (and every examples/*.spt sample)
behind the few bytes with which a target's input steers the host; see the
comment at the top of each fuzz/harness/<target>.cpp for their layout.
Run it again after adding a document here or a sample to examples/; the
files it writes are checked in.
"""
import glob
import os
import shutil

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")

RULER = b"\x0b"
FIELD = b"\x06"
TAB = b"\x09"
CRLF = b"\r\n"

# name: document bytes.  Every code of the text stream and every command
# of a ruler record appears in at least one of them.
DOCUMENTS = {
    "empty": b"",
    "plain": b"Dear reader," + CRLF + CRLF + b"Two paragraphs\rand a third." + CRLF,
    "attributes": (b"\x02bold\x0e \x15under\x0e \x17thirteen\x0e \x18twelve\x0e "
                   b"\x05italic\x0e \x02\x15\x05nested\x0e\x0e\x0e \x02\x02twice\x0e\x0e"
                   + CRLF + b"\x02\x15\x17\x18\x05\x02\x15\x17\x18nine deep\x0e\x0e" + CRLF),
    "shift_pair": b"a\x11up\x13b\x13down\x11c\x11\x11d\x13\x13e\x0e" + CRLF,
    "hidden": b"seen \x0fhidden\x1ftext\x0e seen\x02\x0fboth\x0e\x0e" + CRLF,
    "specials": b"tab\tpage\x0cs3\x1es6\x1chard\x1fspace\x00\x01\x03\x7f\xff\x80" + CRLF,
    "ruler_margins": RULER + b"L10,R60,I5" + CRLF + b"Indented text." + CRLF
                     + RULER + b"I5,L10" + CRLF + b"after" + CRLF,
    "ruler_stops": RULER + b"T5 10 20" + CRLF + b"a\tb\tc" + CRLF
                   + RULER + b"T50 40\r\n" + b"down\t" + CRLF
                   + RULER + b"T8,J\r\n" + b"x" + CRLF
                   + RULER + b"T" + b" ".join(b"%d" % (3 * k) for k in range(1, 34)) + CRLF
                   + b"y" + CRLF,
    "ruler_align": RULER + b"J R" + CRLF + b"right" + CRLF + RULER + b"J C" + CRLF
                   + b"centred" + CRLF + RULER + b"JR60" + CRLF + b"justified" + CRLF
                   + RULER + b"J x" + CRLF + b"kept" + CRLF,
    "ruler_spacing": RULER + b"Spacing 2" + CRLF + b"a" + CRLF + RULER + b"spacing 12pt\r\n"
                     + b"b" + CRLF + RULER + b"Spacing 1in,L5\r\n" + b"c" + CRLF
                     + RULER + b"Spacing 2cm\r\n" + RULER + b"Spacing 5mm\r\n"
                     + RULER + b"Spacing 12 pt\r\n" + RULER + b"Spacing 1.5\r\n"
                     + RULER + b"Spaxing 3\r\n" + RULER + b"Spacing 2pi\x1f\r\n" + b"d" + CRLF,
    "aligned_fields": (b"Item" + FIELD + TAB + b".50" + FIELD + TAB + b",75" + CRLF
                       + FIELD + b"lead " + TAB + b"9" + FIELD + CRLF
                       + FIELD + b"across" + CRLF + b"next" + TAB + b"$" + CRLF
                       + RULER + b"T10 20" + CRLF + FIELD + TAB + b"." + FIELD + TAB),
    "ruler_truncated": b"text" + CRLF + RULER + b"L10,T5 10 Spacing 2",
    "buffer_boundary": (b"x" * 2040 + FIELD + b"abcdef" + TAB + b"." + b"y" * 10 + CRLF
                        + RULER + b"L5" + CRLF + b"z" * 2100 + CRLF + FIELD + TAB),
}


def examples():
    out = {}
    for path in sorted(glob.glob(os.path.join(ROOT, "examples", "*.spt"))):
        name = "example_" + os.path.splitext(os.path.basename(path))[0]
        with open(path, "rb") as f:
            out[name] = f.read()
    return out


def policy(answers):
    """Policy bytes: 0 answers 1, 4 answers 0, 5 answers 2, 6 answers -1,
    7 answers 1 with upper bits set (see break_answer)."""
    return bytes(answers)


def document_seeds(docs):
    seeds = {}
    for name, doc in docs.items():
        seeds[name] = bytes([0]) + doc                       # every break ends a chunk
    p = policy([4, 0, 5, 7, 6])
    seeds["plain_mixed_answers"] = bytes([len(p)]) + p + docs["plain"]
    seeds["stops_one_call"] = bytes([1, 4]) + docs["ruler_stops"]
    seeds["attributes_no_routines"] = bytes([0x40]) + docs["attributes"]
    save = bytearray(36)
    save[0:4] = (3).to_bytes(4, "little")                    # chunkPos
    save[4:8] = (1).to_bytes(4, "little")                    # rulerPos
    save[8:16] = bytes([1, 0, 0, 0, 1, 1, 0, 1])             # attrOn
    save[16] = 9                                             # paraAlign
    save[17:25] = bytes([2, 11, 10, 99, 0, 4, 3, 200])       # attrStack
    save[26:28] = (20).to_bytes(2, "little", signed=True)    # attrDepth
    save[28:30] = (-3).to_bytes(2, "little", signed=True)    # alignTabIndex
    seeds["forged_save"] = bytes([0x20]) + bytes(save) + docs["ruler_margins"]
    return seeds


def random_access_seeds(docs):
    seeds = {}
    for name in ("plain", "attributes", "hidden", "ruler_margins", "ruler_stops",
                 "ruler_spacing", "aligned_fields", "ruler_truncated", "buffer_boundary"):
        seeds[name] = bytes([0, 0]) + docs[name]             # default order
    p = policy([4, 0, 0, 5])
    order = bytes([3, 0x81, 1, 0x80, 7, 2, 0x85])
    seeds["fields_mixed_order"] = bytes([len(p)]) + p + bytes([len(order)]) + order \
        + docs["aligned_fields"]
    for name, doc in docs.items():
        if name.startswith("example_"):
            seeds[name] = bytes([0, 0]) + doc
    return seeds


def host_faults_seeds(docs):
    seeds = {}
    short = bytes([4 | (k << 3) for k in (0, 1, 2, 5, 31)])  # short honest reads
    seeds["short_reads"] = bytes([0x01, len(short)]) + short + bytes([0]) \
        + docs["buffer_boundary"]
    failing = bytes([0, 2, 5 | (3 << 3), 0, 6, 3, 7 | (2 << 3), 7 | (9 << 3)])
    seeds["failing_reads"] = bytes([0, len(failing)]) + failing + bytes([0]) \
        + docs["aligned_fields"]
    seeks = bytes([0, 2, 3, 6, 0, 3 | (40 << 2), 2, 2])
    seeds["failing_seeks_tells"] = bytes([0, len(seeks)]) + seeks + bytes([0]) \
        + docs["ruler_stops"]
    seeds["lying_counts"] = bytes([0x01, 4, 7, 7 | (1 << 3), 7 | (2 << 3), 7 | (3 << 3), 0]) \
        + docs["plain"]
    seeds["honest_overrun"] = bytes([0x06, 0, 0]) + docs["ruler_truncated"]
    return seeds


def ruler_seeds():
    records = {
        "margins": b"L10,R60,I5" + CRLF,
        "indent_first": b"I5,L10" + CRLF,
        "no_digits": b"L,R,I,T," + CRLF,
        "long_values": b"L1234,R99999,I0007" + CRLF,
        "stops": b"T5 10 20" + CRLF,
        "stops_down": b"T50 40\r",
        "stops_comma": b"T5 10,\rT   7" + CRLF,
        "many_stops": b"T" + b" ".join(b"%d" % k for k in range(1, 40)) + CRLF,
        "align": b"J R,J C,J\r" + CRLF,
        "spacing_units": b"Spacing 2cm,spacing 5mm,Spacing 1in,Spacing 3po,Spacing 2pi" + CRLF,
        "spacing_odd": b"Spacing 12 pt,Spacing\r,Spaxing 2,Spacing 1.5,Spacing 99999999" + CRLF,
        "unit_separator": b"L5\x1f,\x1fT5" + CRLF,
        "truncated": b"L10,T5 10 Spacing 2",
    }
    seeds = {name: bytes([0]) + body for name, body in records.items()}
    seeds["truncated_stop"] = bytes([1]) + records["truncated"]
    # Measures alone: NUL-separated texts for ascii2dec.
    seeds["measures"] = bytes([0]) + b"\x00".join(
        [b"1.5", b"2", b"0.25", b"1.05", b"1.234", b"12.5", b"5.", b".", b"",
         b"655.35", b"655.36", b"700", b"1.2.3", b"x9"])
    return seeds


def renderers_seeds(docs):
    def seed(flags, chunk, name, doc):
        return bytes([flags, chunk, len(name)]) + name + doc
    seeds = {}
    for name in ("plain", "attributes", "hidden", "specials", "ruler_stops", "aligned_fields",
                 "ruler_truncated"):
        seeds[name] = seed(0, 0, b"doc.spt", docs[name])
    seeds["hidden_shown"] = seed(1, 0, b"doc.spt", docs["hidden"])
    seeds["one_chunk"] = seed(2, 3, b"doc.spt", docs["ruler_margins"])
    seeds["odd_name"] = seed(0, 0, b'dir/"quote"\n\n<b>&amp;\xff\xc3.spt', docs["plain"])
    markup = b"<script>alert('x')</script> & &amp; \"q\" <b>bold</b> " + CRLF
    seeds["markup_text"] = seed(1, 0, b"m.spt", markup + RULER + b"L5<b>,T5 <i>" + CRLF + markup)
    high = bytes(range(0x20, 0x100)) + CRLF
    for flags, code_page in ((0, "cp437"), (4, "utf8"), (8, "shift_jis"), (12, "cp1253")):
        seeds["high_bytes_" + code_page] = seed(flags, 0, b"h.spt", high)
    for name, doc in docs.items():
        if name.startswith("example_"):
            seeds[name] = seed(0, 0, name[len("example_"):].encode() + b".spt", doc)
    return seeds


def write(target, seeds):
    directory = os.path.join(CORPUS, target)
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def main():
    docs = dict(DOCUMENTS)
    docs.update(examples())
    write("document", document_seeds(docs))
    write("random_access", random_access_seeds(docs))
    write("host_faults", host_faults_seeds(docs))
    write("ruler", ruler_seeds())
    write("renderers", renderers_seeds(docs))


if __name__ == "__main__":
    main()
