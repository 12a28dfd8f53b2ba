# SPDX-License-Identifier: Apache-2.0
"""Fixtures of the Python package's tests: sprint-convert (the reference
every output is compared with), the sample documents and generated ones."""

import glob
import os
import random
import subprocess

import pytest

SPRINT_CONVERT = os.environ.get("SPRINT_CONVERT", "")
EXAMPLES = os.environ.get("VS_SPT_EXAMPLES", "")
FAKE_FILTER = os.environ.get("VS_SPT_FAKE_FILTER", "")

if not (os.access(SPRINT_CONVERT, os.X_OK) and os.path.isdir(EXAMPLES)):
    raise pytest.UsageError("run through ctest: SPRINT_CONVERT and VS_SPT_EXAMPLES are needed")

SAMPLES = sorted(glob.glob(os.path.join(EXAMPLES, "*.spt")))


def reference(path, *options):
    """The output of sprint-convert for path, as bytes."""
    run = subprocess.run([SPRINT_CONVERT, "--no-progress", *options, path], capture_output=True)
    assert run.returncode == 0, run.stderr.decode()
    return run.stdout


# Generated documents: prose in code page 437 with the format's control
# codes (rulers, attributes, hidden text, aligned tab fields, page breaks).
WORDS = [b"flow", b"meter", b"M\x81ller", b"Stra\xe1e", b"calibrated", b"order", b"water",
         b"\x9c12", b"r\x82sum\x82", b"table", b"column", b"invoice", b"total"]


def make_document(seed, paragraphs=40):
    rng = random.Random(seed)
    out = [b"\x0bL%d,R%d,I0,T20 35 50\r\n" % (rng.randint(0, 10), rng.randint(50, 70))]
    for _ in range(paragraphs):
        kind = rng.random()
        if kind < 0.08:
            out.append(b"\x0bL5,R60,I5%s\r\n" % rng.choice([b"", b",J C", b",J R", b",Spacing 2"]))
        elif kind < 0.15:
            out.append(b"\x06%d\t.%02d\t\x06%d\t.50\r\n" % (rng.randint(1, 999), rng.randint(0, 99),
                                                            rng.randint(1, 99)))
        elif kind < 0.18:
            out.append(b"\x0c\r\n")
        else:
            words = []
            for _ in range(rng.randint(3, 60)):
                w = rng.choice(WORDS)
                style = rng.random()
                if style < 0.06:
                    w = rng.choice([b"\x02", b"\x15", b"\x05", b"\x18", b"\x0f"]) + w + b"\x0e"
                elif style < 0.08:
                    w = w + b"\x11" + b"2" + b"\x13"
                words.append(w)
            out.append(b" ".join(words) + b"\r\n")
    return b"".join(out)


@pytest.fixture(scope="session")
def generated(tmp_path_factory):
    """A function that writes generated documents into a folder: paths."""
    def write(count, folder_name="generated", paragraphs=40, start=0):
        folder = tmp_path_factory.mktemp(folder_name)
        paths = []
        for seed in range(start, start + count):
            path = folder / f"doc{seed:05d}.spt"
            path.write_bytes(make_document(seed, paragraphs))
            paths.append(str(path))
        return paths
    return write
