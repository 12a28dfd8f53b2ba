#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the sample documents of examples/: small "Sprint" documents of our
own that together show what the format holds.

    python3 examples/make_samples.py           write the samples beside this script
    python3 examples/make_samples.py --check   exit 1 if a written sample differs

The format, as far as the samples use it: a stream of single bytes, 0x20 to
0xFF characters of the code page (437 here), 0x00 to 0x1F control codes.

    0x0D        paragraph end (a 0x0A after it is ignored)
    0x0B        ruler record: letter commands up to the next 0x0A, e.g.
                L5,R60,I5  margins and first-line indent in columns of 1/10 inch
                           (the margins reach the host with an I command, or
                           when an indent falls back to 0: so I0 after them)
                T20 35 50  tab stops (the list goes on at the last step)
                J C / J R / J  centred, right, justified (no J: left)
                Spacing 2  line spacing (in lines, or 12pt, 1in, 2cm ...)
    0x02 bold, 0x15 underline, 0x05 italic, 0x18 strike-out, 0x17 double
                underline: each on until the 0x0E that closes the latest
    0x11, 0x13  one step of the script pair towards subscript (0x11) or
                superscript (0x13): H 0x11 2 0x13 O, mc 0x13 2 0x11
    0x0F        hidden text, up to the next 0x0E
    0x06        aligned tab field: the next 0x09 is a tab whose stop aligns
                on the byte after it; the text between 0x06 and the tab
                stands before that byte, so 0x06 "12" 0x09 ".50" is 12.50
                aligned on its decimal point at the next tab stop
    0x09 tab, 0x0C page break, 0x1E hard hyphen, 0x1C hard space,
    0x1F a space

The character attributes and what a host makes of them (bold, underline,
...) are the host's choice; the filter passes attribute codes only.
"""

import os
import sys

RULER = b"\x0b"
CR = b"\r\n"
BOLD, UNDERLINE, ITALIC, END = b"\x02", b"\x15", b"\x05", b"\x0e"
SUB, SUPER = b"\x11", b"\x13"   # each moves the script pair one step
HIDDEN = b"\x0f"
FIELD, TAB, PAGE = b"\x06", b"\t", b"\x0c"
HARD_HYPHEN, HARD_SPACE = b"\x1e", b"\x1c"


def cp437(text):
    return text.encode("cp437")


def ruler(commands):
    return RULER + commands + CR


def letter():
    """A business letter: rulers, a centred bold heading, underline, sub-
    and superscript, code-page characters, hidden text."""
    return b"".join([
        ruler(b"L5,R60,I0,J C"),
        BOLD, cp437("Müller & Söhne Instruments"), END, CR,
        cp437("Bahnhofstraße 12 · Zürich"), CR,
        ruler(b"L5,R60,I0"),
        CR,
        cp437("Dear Dr. Ibáñez,"), CR,
        CR,
        ruler(b"L5,R60,I5"),
        cp437("Thank you for your order of "), BOLD, cp437("twelve"), END,
        cp437(" flow meters. They are "), UNDERLINE, cp437("calibrated for water"),
        END, cp437(" (H"), SUB, b"2", SUPER, cp437("O) at 20 °C; the reading follows "),
        cp437("Q = k·A"), SUPER, b"2", SUB, cp437("."), CR,
        cp437("The price is £ 1 250 with 5½ % off; delivery in "), ITALIC,
        cp437("three weeks"), END, cp437("."), CR,
        ruler(b"L5,R60"),
        CR,
        cp437("Yours sincerely,"), CR,
        HIDDEN, cp437("Note: send a copy to the works in Basel."), END, CR,
        cp437("Ana Moreau"), CR,
    ])


def table():
    """A price list: a ruler with tab stops and rows of decimal-aligned tab
    fields (0x06 ... 0x09 '.' ...), one on a decimal comma."""
    rows = [
        (b"Flow meter", b"12", b".50", b"150", b".00"),
        (b"Gasket set", b"3", b".75", b"45", b".00"),
        (b"Calibration", b"180", b".00", b"180", b".00"),
        (b"Freight", b"1", b".5", b"27", b".25"),
    ]
    out = [
        ruler(b"L0,R65,I0,T20 35 50"),
        BOLD, b"Item", TAB, b"Unit", TAB, b"Total", END, CR,
    ]
    for item, unit, unit_dec, total, total_dec in rows:
        out += [item, FIELD, unit, TAB, unit_dec, FIELD, total, TAB, total_dec, CR]
    out += [
        b"Sum", FIELD, b"197", TAB, b".75", FIELD, b"402", TAB, b".25", CR,
        CR,
        cp437("In Kronen:"), FIELD, b"2", TAB, b",80", CR,
    ]
    return b"".join(out)


def notes():
    """Everything else: justified, right-aligned and double-spaced rulers,
    hidden text across paragraphs, an attribute open across paragraphs,
    special characters and a page break."""
    return b"".join([
        ruler(b"L10,R60,I0,J,Spacing 2"),
        cp437("Justified and double-spaced: a paragraph long enough to wrap "
              "in a viewer, with a hard"), HARD_HYPHEN, cp437("hyphen and a hard"),
        HARD_SPACE, cp437("space."), CR,
        ruler(b"L10,R60,I0,J R,spacing 12pt"),
        cp437("Right-aligned, twelve points apart."), CR,
        ruler(b"L0,R65"),
        BOLD, cp437("Bold that goes on"), CR,
        cp437("into the next paragraph"), END, cp437(" and stops here."), CR,
        HIDDEN, cp437("Hidden text, also across"), CR,
        cp437("a paragraph end"), END, cp437(" before visible text."), CR,
        cp437("A page break follows."), PAGE, CR,
        cp437("Second page; a 0x1F is a"), b"\x1f", cp437("space."), CR,
    ])


def codepage():
    """The upper half of code page 437, sixteen characters a line, and a
    small box drawn with its line characters."""
    out = [ruler(b"L0,R65")]
    for row in range(8):
        start = 0x80 + 16 * row
        out += [b"%X_  " % (start >> 4), bytes(range(start, start + 16)), CR]
    out += [
        CR,
        cp437("╔════════╗"), CR,
        cp437("║ ░▒▓█ "), b"\x7f", cp437(" ║"), CR,
        cp437("╚════════╝"), CR,
    ]
    return b"".join(out)


SAMPLES = {
    "letter.spt": letter,
    "table.spt": table,
    "notes.spt": notes,
    "codepage.spt": codepage,
}


def main():
    check = "--check" in sys.argv[1:]
    here = os.path.dirname(os.path.abspath(__file__))
    differ = []
    for name, make in SAMPLES.items():
        data = make()
        path = os.path.join(here, name)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        differ.append(name)
            except FileNotFoundError:
                differ.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
    if differ:
        print("make_samples.py: differs from the generator: " + ", ".join(differ), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
