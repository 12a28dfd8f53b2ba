#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The editable documents (--to odt, --to docx), opened in LibreOffice.

    word_documents_test.py PROGRAM EXAMPLES WORK

Converts the samples of EXAMPLES and a set of generated documents to both
formats, then:

- checks each container and its XML parts: the ODF mimetype entry first,
  stored and without extra field; every entry dated 1980-01-01; every part
  well-formed, in only the namespaces its standard defines for what we
  write; the same bytes from a second conversion;
- opens every file with LibreOffice headless, all in one start per export
  (each start costs seconds), to text, to flat ODF and to PDF, each export
  within a time limit (a line it cannot lay out once made it spin);
- compares the visible text of our ODT with `--to text`, and LibreOffice's
  text of each file with the whole text of our ODT (its text export
  writes hidden text too; the letters of ruler records are in neither
  unless --hidden).  The other differences its text export brings are
  named in lo_text_normalised() and ours_normalised();
- reads LibreOffice's PDF of each file (but the two long documents): every
  visible character of `--to text` is on the page (pdftotext -raw, the
  characters sorted without white space), which a line wider than its
  sheet would lose;
- reads LibreOffice's flat ODF of each file back: the paragraphs with their
  indents, alignment, line spacing, page breaks and tab stops (type and
  character; DOCX's own per paragraph for aligned fields), and every
  character with its attributes, must be what our ODT says; the page, its
  margins, the font and the language must be ours;
- checks what each sample shows against a statement of its own (the
  letter's centred bold heading, its indents and subscripts, the table's
  aligned stops), so the comparison above cannot pass on a shared fault.

A file that LibreOffice could only read after repairing it is not opened
at all in headless mode ("source file could not be loaded"), so every file
must give both exports.  Exits 77 when LibreOffice is missing.
"""

import collections
import importlib.util
import os
import random
import re
import shutil
import subprocess
import sys
import zipfile
import xml.etree.ElementTree as ET

PROGRAM, EXAMPLES, WORK = sys.argv[1:4]

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
    "svg": "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0",
    "meta": "urn:oasis:names:tc:opendocument:xmlns:meta:1.0",
    "manifest": "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0",
    "dc": "http://purl.org/dc/elements/1.1/",
    "config": "urn:oasis:names:tc:opendocument:xmlns:config:1.0",
}
XML_NS = "http://www.w3.org/XML/1998/namespace"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
# The namespaces of each format's standard that our parts may use.
ODF_NAMESPACES = {NS[k] for k in ("office", "style", "text", "fo", "svg", "meta", "manifest", "dc")}
OOXML_NAMESPACES = {
    W, XML_NS,
    "http://schemas.openxmlformats.org/package/2006/content-types",
    "http://schemas.openxmlformats.org/package/2006/relationships",
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties",
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
    "http://purl.org/dc/elements/1.1/",
}
# The elements of those namespaces that our parts may hold, by local name,
# as the standards define them (ODF 1.2; ECMA-376 transitional WordprocessingML
# and Open Packaging Conventions): Debian ships no schema of either, so a
# misspelt or invented element, which a word processor would pass over in
# silence, is caught here.
ODF_ELEMENTS = {
    "office": {"document-content", "document-styles", "document-meta", "body", "text", "meta",
               "styles", "automatic-styles", "master-styles", "font-face-decls"},
    "style": {"style", "default-style", "paragraph-properties", "text-properties", "tab-stops",
              "tab-stop", "font-face", "page-layout", "page-layout-properties", "master-page"},
    "text": {"p", "span", "s", "tab"},
    "meta": {"generator"}, "dc": {"title"}, "manifest": {"manifest", "file-entry"},
}
OOXML_ELEMENTS = {
    W: {"document", "body", "p", "pPr", "pStyle", "r", "rPr", "t", "tab", "noBreakHyphen",
        "sectPr", "pgSz", "pgMar", "styles", "docDefaults", "rPrDefault", "pPrDefault", "style",
        "name", "basedOn", "qFormat", "pageBreakBefore", "tabs", "spacing", "ind", "jc",
        "rFonts", "sz", "szCs", "lang", "b", "i", "strike", "vanish", "color", "u", "shd",
        "vertAlign", "settings", "defaultTabStop", "br", "fonts", "font", "altName", "family",
        "pitch"},
    "http://schemas.openxmlformats.org/package/2006/content-types": {"Types", "Default", "Override"},
    "http://schemas.openxmlformats.org/package/2006/relationships": {"Relationships", "Relationship"},
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties": {"coreProperties"},
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties":
        {"Properties", "Application"},
    "http://purl.org/dc/elements/1.1/": {"title"},
}
ODT_ENTRIES = ["mimetype", "meta.xml", "META-INF/manifest.xml", "content.xml", "styles.xml"]
DOCX_ENTRIES = ["[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                "docProps/core.xml", "docProps/app.xml", "word/settings.xml", "word/fontTable.xml",
                "word/document.xml", "word/styles.xml"]

failures = []


def fail(what):
    failures.append(what)
    if len(failures) <= 40:
        print("FAIL " + what)


def q(prefix, name):
    return "{%s}%s" % (NS[prefix], name)


# ---------------------------------------------------------------------------
# The documents
# ---------------------------------------------------------------------------

spec = importlib.util.spec_from_file_location("make_samples", os.path.join(EXAMPLES, "make_samples.py"))
samples = importlib.util.module_from_spec(spec)
spec.loader.exec_module(samples)
S = samples
CR = S.CR


def many_paragraphs():
    """10,000 paragraphs under three rulers that come back in turn: a
    handful of paragraph styles, not one per paragraph."""
    rulers = [b"L0,R65,I0", b"L5,R60,I5,T20 40", b"L10,R55,I0,J C"]
    out = []
    for block in range(10):
        out.append(S.ruler(rulers[block % 3]))
        for i in range(1000):
            out.append(b"Paragraph %d of block %d\tand a tab" % (i, block) + CR)
    return b"".join(out)


def many_rulers():
    """4,200 paragraphs under rulers of 4,200 formats: past the 4,096
    paragraph styles a document may have, the rest are in the default
    style, and the document still opens."""
    out = []
    for n in range(4200):
        left, right, first = n % 20, 45 + (n // 20) % 21, n // 420
        out.append(S.ruler(b"L%d,R%d,I%d" % (left, right, first)) + b"format %d" % n + CR)
    return b"".join(out)


def attributes():
    """Attributes nested, overlapping, open across paragraphs, combined in
    one property (underline with double underline, sub- with superscript)
    and left open at the end."""
    B, U, I, E = S.BOLD, S.UNDERLINE, S.ITALIC, S.END
    STRIKE, DOUBLE = b"\x18", b"\x17"
    return b"".join([
        S.ruler(b"L0,R65"),
        b"plain ", B, b"bold ", I, b"bold-italic", E, b" bold", E, b" plain", CR,
        U, b"under ", DOUBLE, b"double and under", E, b" under", E, CR,
        STRIKE, b"struck", E, b" x", S.SUB, b"low", S.SUPER, b" y", S.SUPER, b"high", S.SUB, CR,
        B, b"bold across", CR, b"two paragraphs", E, CR,
        S.HIDDEN, b"hidden ", B, b"and bold", E, b" still hidden", E, b" shown", CR,
        I, U, b"left open at the end", CR,
    ])


def tabs():
    """Tab stops of a ruler, under an indent, and aligned fields on '.',
    ',' and ':'."""
    F, T = S.FIELD, S.TAB
    return b"".join([
        S.ruler(b"L0,R65,I0,T10 25 40"),
        b"a", T, b"b", T, b"c", CR,
        S.ruler(b"L10,R60,I0,T20 30 50"),
        b"indented", T, b"x", T, b"y", CR,
        S.ruler(b"L0,R65,I0,T20 35 50"),
        b"amount", F, b"12", T, b".50", F, b"7", T, b",25", CR,
        # The stops of a field stay in force until a ruler sets others.
        S.ruler(b"L0,R65,I0,T20 35 50"),
        b"time", F, b"12", T, b":30", CR,
        b"no tab here", CR,
    ])


def specials():
    """Page breaks inside, at the start and at the end of paragraphs, two
    in a row; hard spaces and hyphens; spaces that ODF would collapse, also
    two where the first 32 KiB of a run's text end between them (the
    renderer hands a run on in pieces of that size)."""
    P, H, SP, T = S.PAGE, S.HARD_HYPHEN, S.HARD_SPACE, S.TAB
    return b"".join([
        S.ruler(b"L0,R65,I5"),
        b"before", P, b"after the break", CR,
        P, b"a break first", CR,
        b"a break last", P, CR,
        b"two", P, P, b"breaks", CR,
        b"hard", SP, b"space", SP, SP, b"two, hard", H, b"hyphen", CR,
        b"  two leading spaces,   three inside, one after a tab", T, b" x", CR,
        b"a 0x1f", b"\x1f", b"space and trailing spaces   ", CR,
        b"word " * 6553, b"xy  two spaces across the end of a run's first piece", CR,
        CR,
        b"after an empty paragraph", CR,
    ])


def extreme_rulers():
    """Rulers out to column 999 and a 132-column report; lines of no width
    and of less than none, with a hard hyphen (a word processor once hung
    on those); a first line that starts past the right margin; tabs to
    stops past the right margin, and text after them; a right-aligned
    paragraph that ends in spaces."""
    H, T, F = S.HARD_HYPHEN, S.TAB, S.FIELD
    report = b"".join(b"%-12s%10d%10d%10d%10d%10d%10d%10d%10d%10d%10d%10d%10d" % ((b"row %d" % n,) + tuple(range(n, n + 12)))
                      for n in range(3))
    return b"".join([
        S.ruler(b"L0,R132,I0"), report, CR,
        S.ruler(b"L0,R999,I0"), b"wide " * 200, CR,
        S.ruler(b"L0,R0,I0"), b"a", H, b"b", CR,
        S.ruler(b"L60,R20"), b"c", H, b"d and more words", CR,
        S.ruler(b"L10,R30,I40"), b"first line past the margin", CR,
        S.ruler(b"L0,R40,I0,T20 50 60"), b"left", T, b"past", T, b"further", T, b"end", CR,
        S.ruler(b"L5,R65,I0,T30 70"), b"x", F, b"12", T, b".5", CR,
        S.ruler(b"L0,R65,I0,J R"), b"right   ", CR,
        S.ruler(b"L0,R65"), b"back to Letter", CR,
    ])


def random_document(seed):
    """Bytes of every kind, weighted towards the control codes."""
    rng = random.Random(seed)
    codes = [0x02, 0x05, 0x06, 0x09, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x13, 0x15, 0x17,
             0x18, 0x1C, 0x1E, 0x1F, 0x0A]
    out = bytearray()
    while len(out) < 3000:
        r = rng.random()
        if r < 0.15:
            out.append(rng.choice(codes))
        elif r < 0.18:
            out += S.ruler(rng.choice([b"L5,R60,I5", b"T10 20 30", b"J C", b"J R", b"Spacing 2",
                                       b"L0,R65,I0,T15 30 45", b"L0,R132", b"L0,R999,I0",
                                       b"L0,R0,I0", b"L60,R20", b"I3,L20,R40", b"L10,R30,I40"]))
        elif r < 0.2:
            out.append(rng.randrange(256))
        else:
            out += rng.choice([b"word ", b"x", b"12.50", b"  ", b"\xe1\x9a"])
    return bytes(out)


def write_documents():
    docs = {}
    for name in sorted(os.listdir(EXAMPLES)):
        if name.endswith(".spt"):
            docs[name[:-4]] = os.path.join(EXAMPLES, name)
    generated = {"many": many_paragraphs(), "rulers": many_rulers(), "attributes": attributes(), "tabs": tabs(),
                 "specials": specials(), "extreme": extreme_rulers()}
    for seed in range(3):
        generated["random%d" % seed] = random_document(seed)
    for name, data in generated.items():
        path = os.path.join(WORK, name + ".spt")
        with open(path, "wb") as f:
            f.write(data)
        docs[name] = path
    return docs


# (name, options): the conversions made of each document.
def variants(docs):
    out = [(name, path, [], "") for name, path in docs.items()]
    out.append(("letter-hidden", docs["letter"], ["--hidden"], ""))
    out.append(("codepage-cp850", docs["codepage"], ["--encoding", "CP850"], "CP850"))
    out.append(("notes-proportional", docs["notes"], ["--font", "proportional"], ""))
    out.append(("table-de", docs["table"], ["--lang", "de-CH"], ""))
    return out


def run(args, binary=False):
    r = subprocess.run([PROGRAM] + args, capture_output=True)
    if r.returncode != 0:
        fail("sprint-convert %s: exit %d: %s" % (" ".join(args), r.returncode,
                                                 r.stderr.decode(errors="replace")))
    return r.stdout if binary else r.stdout.decode("utf-8")


# ---------------------------------------------------------------------------
# The containers
# ---------------------------------------------------------------------------

def namespaces_of(root):
    found = set()
    for e in root.iter():
        for name in [e.tag] + list(e.attrib):
            if name.startswith("{"):
                found.add(name[1:name.index("}")])
    return found


def check_container(label, path, fmt):
    with open(path, "rb") as f:
        data = f.read()
    z = zipfile.ZipFile(path)
    infos = z.infolist()
    names = [i.filename for i in infos]
    expected = ODT_ENTRIES if fmt == "odt" else DOCX_ENTRIES
    if names != expected:
        fail("%s: entries %s, expected %s" % (label, names, expected))
    if z.testzip() is not None:
        fail("%s: an entry fails its CRC" % label)
    for i in infos:
        if i.date_time != (1980, 1, 1, 0, 0, 0):
            fail("%s: %s dated %s" % (label, i.filename, i.date_time))
    if fmt == "odt":
        first = infos[0]
        if first.compress_type != zipfile.ZIP_STORED or first.extra or \
                data[30:38] != b"mimetype" or data[38:77] != b"application/vnd.oasis.opendocument.text":
            fail("%s: mimetype is not the first entry, stored, without extra field" % label)
    allowed = ODF_NAMESPACES if fmt == "odt" else OOXML_NAMESPACES
    parts = {}
    for name in names:
        if name == "mimetype":
            continue
        try:
            root = ET.fromstring(z.read(name))
        except ET.ParseError as e:
            fail("%s: %s is not well-formed: %s" % (label, name, e))
            continue
        parts[name] = root
        stray = namespaces_of(root) - allowed
        if stray:
            fail("%s: %s uses namespaces %s" % (label, name, sorted(stray)))
        elements = {NS[k]: v for k, v in ODF_ELEMENTS.items()} if fmt == "odt" else OOXML_ELEMENTS
        for e in root.iter():
            uri, local = e.tag[1:].split("}")
            if local not in elements.get(uri, ()):
                fail("%s: %s has an element %s that the standard does not define here"
                     % (label, name, e.tag))
                break
    return parts


# ---------------------------------------------------------------------------
# Reading an ODF document (ours, or LibreOffice's flat ODF)
# ---------------------------------------------------------------------------

def twips(length):
    m = re.fullmatch(r"(-?[0-9.]+)(in|pt|cm|mm)", length or "0in")
    if not m:
        raise ValueError("length " + length)
    v = float(m.group(1))
    return round(v * {"in": 1440, "pt": 20, "cm": 1440 / 2.54, "mm": 144 / 2.54}[m.group(2)])


class Styles:
    """Paragraph and text styles by name, with their parents resolved."""

    def __init__(self, roots):
        self.by_name = {}
        self.cache = {}
        self.default = {}
        self.fonts = {}
        for root in roots:
            for e in root.iter(q("style", "font-face")):
                self.fonts[e.get(q("style", "name"))] = e.get(q("svg", "font-family"), "").strip("'")
            for e in root.iter(q("style", "style")):
                self.by_name[(e.get(q("style", "family")), e.get(q("style", "name")))] = e
            for e in root.iter(q("style", "default-style")):
                if e.get(q("style", "family")) == "paragraph":
                    self.default = e
        self.relative_tabs = True
        for root in roots:
            for e in root.iter(q("config", "config-item")):
                if e.get(q("config", "name")) == "TabsRelativeToIndent":
                    self.relative_tabs = e.text == "true"

    def chain(self, family, name):
        out = []
        while name and (family, name) in self.by_name:
            e = self.by_name[(family, name)]
            out.append(e)
            name = e.get(q("style", "parent-style-name"))
        return out

    def prop(self, family, name, kind, attr):
        for e in self.chain(family, name):
            p = e.find(q("style", kind))
            if p is not None and p.get(attr) is not None:
                return p.get(attr)
        return None

    def tab_stops(self, name):
        for e in self.chain("paragraph", name):
            p = e.find(q("style", "paragraph-properties"))
            if p is not None and p.find(q("style", "tab-stops")) is not None:
                return p.find(q("style", "tab-stops"))
        return None

    def paragraph(self, name):
        if name not in self.cache:
            self.cache[name] = self.read_paragraph(name)
        return self.cache[name]

    def read_paragraph(self, name):
        pp = lambda attr: self.prop("paragraph", name, "paragraph-properties", attr)
        left = twips(pp(q("fo", "margin-left")))
        stops = []
        ts = self.tab_stops(name)
        for s in ts if ts is not None else []:
            pos = twips(s.get(q("style", "position"))) + (left if self.relative_tabs else 0)
            kind = s.get(q("style", "type"), "left")
            stops.append((pos, kind, s.get(q("style", "char")) if kind == "char" else None))
        align = pp(q("fo", "text-align")) or "start"
        return {
            "left": left, "right": twips(pp(q("fo", "margin-right"))),
            "first": twips(pp(q("fo", "text-indent"))),
            "align": {"left": "start", "right": "end"}.get(align, align),
            "line": self.line_height(name),
            "break": pp(q("fo", "break-before")) == "page",
            "stops": stops,
        }

    def line_height(self, name):
        """The exact line height in twips (a percentage as written)."""
        v = self.prop("paragraph", name, "paragraph-properties", q("fo", "line-height"))
        if v is None and self.default is not None:
            p = self.default.find(q("style", "paragraph-properties"))
            v = p.get(q("fo", "line-height")) if p is not None else None
        if v is None or v.endswith("%"):
            return v or "100%"
        # Word processors round a length to their own unit: to a twip.
        return round(twips(v) / 5) * 5

    def text(self, name):
        """The character's attributes in the terms of kCharAttributes."""
        if not name:
            return frozenset()
        if ("text", name) in self.cache:
            return self.cache[("text", name)]
        self.cache[("text", name)] = self.read_text(name)
        return self.cache[("text", name)]

    def read_text(self, name):
        tp = lambda attr: self.prop("text", name, "text-properties", attr)
        a = set()
        if tp(q("fo", "font-weight")) == "bold":
            a.add("bold")
        if tp(q("fo", "font-style")) == "italic":
            a.add("italic")
        if tp(q("style", "text-underline-style")) not in (None, "none"):
            a.add("double underline" if tp(q("style", "text-underline-type")) == "double" else "underline")
        if tp(q("style", "text-line-through-style")) not in (None, "none"):
            a.add("strike")
        pos = (tp(q("style", "text-position")) or "").split()
        if pos and pos[0] not in ("0%", "0"):
            a.add("subscript" if pos[0] == "sub" or pos[0].startswith("-") else "superscript")
        if tp(q("text", "display")) == "none":
            a.add("hidden")
        if tp(q("fo", "color")) == "#666666":
            a.add("hidden shown")
        return frozenset(a)


def read_odf(content_root, styles):
    """[(paragraph format, [(character, attributes)])] of the body."""
    paragraphs = []
    body = content_root.find(q("office", "body")).find(q("office", "text"))
    for p in body.iter(q("text", "p")):
        chars = []
        state = {"space": True}   # ODF drops a space at the start and after a space

        def put(c, attrs):
            chars.append((c, attrs))

        def walk(e, attrs):
            def text(t):
                for c in t:
                    if c in " \t\r\n":
                        if not state["space"]:
                            put(" ", attrs)
                        state["space"] = True
                    else:
                        put(c, attrs)
                        state["space"] = False
            if e.text:
                text(e.text)
            for child in e:
                tag = child.tag
                if tag == q("text", "span"):
                    walk(child, styles.text(child.get(q("text", "style-name"))))
                elif tag == q("text", "s"):
                    for _ in range(int(child.get(q("text", "c"), "1"))):
                        put(" ", attrs)
                    state["space"] = False
                elif tag == q("text", "tab"):
                    put("\t", attrs)
                    state["space"] = False
                if child.tail:
                    text(child.tail)
        walk(p, frozenset())
        paragraphs.append((styles.paragraph(p.get(q("text", "style-name"))), chars))
    return paragraphs


def page_of(root, styles):
    """The page layout of the master page "Standard" and the default font."""
    layouts = {e.get(q("style", "name")): e for e in root.iter(q("style", "page-layout"))}
    out = {}
    for m in root.iter(q("style", "master-page")):
        if m.get(q("style", "name")) == "Standard":
            props = layouts[m.get(q("style", "page-layout-name"))].find(q("style", "page-layout-properties"))
            for k in ("page-width", "page-height", "margin-top", "margin-bottom", "margin-left", "margin-right"):
                out[k] = twips(props.get(q("fo", k)))
    tp = styles.default.find(q("style", "text-properties"))
    font = styles.prop("paragraph", "Standard", "text-properties", q("style", "font-name")) or \
        tp.get(q("style", "font-name"))
    out["font"] = styles.fonts.get(font, font)
    out["size"] = styles.prop("paragraph", "Standard", "text-properties", q("fo", "font-size")) or \
        tp.get(q("fo", "font-size"))
    # The document's language (--lang).
    lang = lambda attr: styles.prop("paragraph", "Standard", "text-properties", q("fo", attr)) or \
        tp.get(q("fo", attr))
    out["lang"] = "-".join(x for x in (lang("language"), lang("country")) if x)
    return out


# ---------------------------------------------------------------------------
# Comparisons
# ---------------------------------------------------------------------------

def ours_normalised(text):
    """Our --to text as a word processor's text export gives it: a page
    break (form feed) ends the paragraph there and the rest is a paragraph
    of its own on the next page; a break with no text before it, or none
    after it, leaves no line."""
    lines = []
    for line in text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"):
        if "\f" in line:
            lines += [piece for piece in line.split("\f") if piece]
        else:
            lines.append(line)
    return lines


def lo_text_normalised(text):
    """LibreOffice's text export: a byte-order mark first; the
    non-breaking hyphen is its own character (U+2011) where our text
    output writes "-"."""
    text = text.lstrip("\ufeff").replace("\u2011", "-")
    return text.split("\n")[:-1] if text.endswith("\n") else text.split("\n")


def same_stops_docx(lo, ours):
    # DOCX ends an aligned field at a right stop where its last character
    # ends (a stop of the paragraph, by its text): the plain stops compare.
    plain = lambda s: [(p, k, c) for p, k, c in s if k == "left"]
    return plain(lo) == plain(ours)


def effective_stops(para, origin):
    """The stops a tab finds on the line of a paragraph: those written,
    then the word processor's own, every half inch from origin after the
    last one written, up to the right end of the line.  ODT and DOCX leave
    out the stops that their own give, each from its own origin (ODT the
    left indent, DOCX the margin)."""
    end = 9360 - para["right"]
    stops = [s for s in para["stops"] if s[0] <= end]
    last = max([origin - 1] + [s[0] for s in stops])
    p = origin + (max(0, (last - origin) // 720 + 1) if last >= origin else 1) * 720
    while p <= end:
        stops.append((p, "left", None))
        p += 720
    return stops


def compare_paragraphs(label, lo, ours, docx):
    if len(lo) != len(ours):
        fail("%s: %d paragraphs, ours %d" % (label, len(lo), len(ours)))
        return
    for n, ((lf, lc), (of, oc)) in enumerate(zip(lo, ours)):
        where = "%s: paragraph %d" % (label, n + 1)
        for key in ("left", "right", "first", "align", "line", "break"):
            if lf[key] != of[key]:
                fail("%s: %s %r, ours %r" % (where, key, lf[key], of[key]))
        if docx:
            same = same_stops_docx(effective_stops(lf, 0), effective_stops(of, of["left"]))
        else:
            same = lf["stops"] == of["stops"]
        if not same:
            fail("%s: tab stops %s, ours %s" % (where, lf["stops"][:8], of["stops"][:8]))
        if docx:
            # Trailing spaces of a right or centred paragraph are no-break spaces.
            lc = [(" " if c == "\u00a0" else c, a) for c, a in lc]
            oc = [(" " if c == "\u00a0" else c, a) for c, a in oc]
        if lc != oc:
            at = next((i for i, (a, b) in enumerate(zip(lc, oc)) if a != b), min(len(lc), len(oc)))
            fail("%s: characters differ at %d: %r, ours %r" % (where, at, lc[at:at + 3], oc[at:at + 3]))


def check_statements(name, paras, fmt):
    """What the samples show, stated independently of our writers."""
    def find(prefix):
        for f, chars in paras:
            if "".join(c for c, _ in chars).startswith(prefix):
                return f, chars
        fail("%s (%s): no paragraph starting %r" % (name, fmt, prefix))
        return None, []

    def attrs_of(chars, word):
        text = "".join(c for c, _ in chars)
        i = text.find(word)
        return set().union(*[chars[j][1] for j in range(i, i + len(word))]) if i >= 0 else {"missing"}

    if name == "letter":
        f, chars = find("Müller & Söhne")
        if f and (f["align"] != "center" or f["left"] != 720 or attrs_of(chars, "Müller") != {"bold"}):
            fail("letter (%s): the heading is not centred, indented 0.5in and bold" % fmt)
        f, chars = find("Thank you")
        if f and (f["first"] != 720 or attrs_of(chars, "twelve") != {"bold"}
                  or attrs_of(chars, "calibrated") != {"underline"}):
            fail("letter (%s): the body paragraph lacks its indent, bold or underline" % fmt)
        text = "".join(c for c, _ in chars)
        i = text.find("(H2O)")
        if i < 0 or chars[i + 2][1] != {"subscript"} or chars[i + 1][1]:
            fail("letter (%s): H2O has no subscript 2" % fmt)
        f, chars = find("Note: send")
        if f and attrs_of(chars, "Note") != {"hidden"}:
            fail("letter (%s): the note is not hidden" % fmt)
    elif name == "table":
        f, _ = find("Flow meter")
        # ODT: on '.' at 2 inches; DOCX: "12.50" ends 3 columns further.
        want = (2880, "char", ".") if fmt == "odt" else (3312, "right", None)
        if f and want not in f["stops"]:
            fail("table (%s): no stop %s: %s" % (fmt, want, f["stops"][:4]))
    elif name == "tabs":
        f, _ = find("time")
        if f:
            kinds = {s[0]: s[1:] for s in f["stops"]}
            at, expect = (2880, ("char", ":")) if fmt == "odt" else (3312, ("right", None))
            if kinds.get(at) != expect:
                fail("tabs (%s): the ':' field's stop is %s, expected %s" % (fmt, kinds.get(at), expect))
    elif name == "notes":
        f, _ = find("Second page")
        if f and not f["break"]:
            fail("notes (%s): the second page does not start on a new page" % fmt)
        f, _ = find("Justified")
        if f and (f["align"] != "justify" or f["line"] != 480):
            fail("notes (%s): not justified and double-spaced: %s %s" % (fmt, f["align"], f["line"]))


# ---------------------------------------------------------------------------

# LibreOffice must finish every export within this time: a line it cannot
# lay out (one of no width, with a hard hyphen) once made it spin for ever.
SOFFICE_TIME_LIMIT = 120


def soffice(target, files, out):
    profile = os.path.join(WORK, "profile")
    try:
        r = subprocess.run(["soffice", "--headless", "--norestore",
                            "-env:UserInstallation=file://" + profile,
                            "--convert-to", target, "--outdir", out] + files,
                           capture_output=True, timeout=SOFFICE_TIME_LIMIT)
    except subprocess.TimeoutExpired:
        fail("soffice --convert-to %s: not done after %d s (a line it cannot lay out?)"
             % (target, SOFFICE_TIME_LIMIT))
        return
    if r.returncode != 0:
        fail("soffice --convert-to %s: exit %d" % (target, r.returncode))
    errors = [l for l in r.stderr.decode(errors="replace").splitlines() if l.startswith("Error")]
    for line in errors:
        fail("soffice --convert-to %s: %s" % (target, line))


def visible_chars(text):
    """The characters a reader sees, sorted: no white space (nor the
    no-break space), no soft hyphen (seen only where a line breaks at it),
    the non-breaking hyphen as '-'."""
    return sorted(c for c in text.replace("\u2011", "-") if not c.isspace() and c != "\u00ad")


def text_lines(paras, visible):
    """The text of our ODT's paragraphs, a line each; visible: without
    hidden text, and without the paragraphs that hold nothing else, as
    --to text writes it."""
    lines = []
    for _, chars in paras:
        kept = [c for c, a in chars if not (visible and "hidden" in a)]
        if visible and chars and not kept:
            continue
        lines.append("".join(kept).replace("\u2011", "-").replace("\u00a0", " "))
    return lines


def check_right_aligned(label, pdf):
    """On LibreOffice's page, the right-aligned "right" and its three
    trailing spaces end at the 65-column line's end (1 inch + 6.5 inches),
    as on the HTML page: the word ends three columns (7.2pt each) before."""
    r = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True)
    m = re.search(rb'xMax="([0-9.]+)"[^>]*>right</word>', r.stdout)
    if not m or abs(float(m.group(1)) - (72 + 468 - 3 * 7.2)) > 1:
        fail("%s: the right-aligned paragraph ends at %s, not three columns before 540pt"
             % (label, m.group(1).decode() if m else "nowhere"))


def main():
    if shutil.which("soffice") is None:
        print("SKIP: LibreOffice (soffice, Debian's libreoffice-writer-nogui) is not installed")
        return 77
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    docs = write_documents()
    files, ours = [], {}
    for name, path, options, encoding in variants(docs):
        for fmt in ("odt", "docx"):
            target = os.path.join(WORK, "%s-%s.%s" % (name, fmt, fmt))
            run(["--to", fmt] + options + [path, "-o", target])
            again = run(["--to", fmt] + options + [path], binary=True)
            with open(target, "rb") as f:
                if f.read() != again:
                    fail("%s (%s): a second conversion gives other bytes" % (name, fmt))
            parts = check_container("%s.%s" % (name, fmt), target, fmt)
            if fmt == "odt" and "content.xml" in parts:
                styles = Styles([parts["styles.xml"]])
                ours[name] = (read_odf(parts["content.xml"], styles), page_of(parts["styles.xml"], styles))
                count = len([1 for (fam, _) in styles.by_name if fam == "paragraph"])
                if name == "many" and count > 8:
                    fail("many: %d paragraph styles for 10,000 paragraphs under 3 rulers" % count)
                if name == "rulers" and count != 4096 + 1:
                    fail("rulers: %d paragraph styles, not 4,096 and the default" % count)
            files.append(target)
    soffice("txt:Text (encoded):UTF8", files, os.path.join(WORK, "txt"))
    soffice("fodt", files, os.path.join(WORK, "fodt"))
    # The page: every visible character on LibreOffice's PDF (the long
    # documents "many" and "rulers" add nothing here but time).
    printed = [f for f in files if not re.search(r"/(many|rulers)-", f)]
    soffice("pdf", printed, os.path.join(WORK, "pdf"))

    for name, path, options, encoding in variants(docs):
        # The text has no page: --font and --lang (and their values) are the page's.
        page_options = ("--font", "--lang")
        text_options = [o for i, o in enumerate(options) if o not in page_options
                        and (i == 0 or options[i - 1] not in page_options)]
        text = [l.replace("\u00a0", " ") for l in ours_normalised(run(["--to", "text"] + text_options + [path]))]
        if name in ours and text_lines(ours[name][0], True) != text:
            mine = text_lines(ours[name][0], True)
            at = next((i for i, (a, b) in enumerate(zip(mine, text)) if a != b), min(len(mine), len(text)))
            fail("%s.odt: its text differs from --to text at line %d: %r, --to text %r"
                 % (name, at + 1, mine[at:at + 1], text[at:at + 1]))
        for fmt in ("odt", "docx"):
            base = "%s-%s" % (name, fmt)
            label = "%s.%s" % (name, fmt)
            try:
                with open(os.path.join(WORK, "txt", base + ".txt"), encoding="utf-8") as f:
                    lo_text = [l.replace("\u00a0", " ") for l in lo_text_normalised(f.read())]
                root = ET.parse(os.path.join(WORK, "fodt", base + ".fodt")).getroot()
            except (OSError, ET.ParseError) as e:
                fail("%s: LibreOffice did not open it: %s" % (label, e))
                continue
            mine = text_lines(ours[name][0], False)
            if lo_text != mine:
                at = next((i for i, (a, b) in enumerate(zip(lo_text, mine)) if a != b),
                          min(len(lo_text), len(mine)))
                fail("%s: LibreOffice's text differs from ours at line %d: %r, ours %r"
                     % (label, at + 1, lo_text[at:at + 1], mine[at:at + 1]))
            pdf = os.path.join(WORK, "pdf", base + ".pdf")
            if os.path.join(WORK, base + "." + fmt) in printed:
                r = subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", pdf, "-"], capture_output=True)
                if r.returncode != 0:
                    fail("%s: no PDF from LibreOffice: %s" % (label, r.stderr.decode(errors="replace")))
                elif visible_chars(r.stdout.decode("utf-8")) != visible_chars("\n".join(text)):
                    lost = sorted((collections.Counter(visible_chars("".join(text))) -
                                   collections.Counter(visible_chars(r.stdout.decode("utf-8")))).elements())
                    fail("%s: LibreOffice's PDF does not show every character of --to text "
                         "(%d missing: %r)" % (label, len(lost), "".join(lost[:40])))
            if name == "extreme" and os.path.exists(pdf):
                check_right_aligned(label, pdf)
            styles = Styles([root])
            paras = read_odf(root, styles)
            compare_paragraphs(label, paras, ours[name][0], fmt == "docx")
            page = page_of(root, styles)
            want = dict(ours[name][1])
            if page != want:
                fail("%s: page and font %s, ours %s" % (label, page, want))
            if not options:
                check_statements(name, paras, fmt)
            want_lang = options[options.index("--lang") + 1] if "--lang" in options else "en-US"
            if page["lang"] != want_lang:
                fail("%s: language %r, not %r" % (label, page["lang"], want_lang))
    if len(failures) > 40:
        print("... and %d more failures" % (len(failures) - 40))
    print("%d files opened in LibreOffice, %d failures" % (len(files), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
