"""vs_spt against sprint-convert: every format, sample and source kind;
outputs of several MB in every width of str; the chunk index and its
chunks; the calls; files written atomically; errors; threads converting in
parallel."""

import io
import json
import os
import random
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import vs_spt
from conftest import EXAMPLES, FAKE_FILTER, SAMPLES, make_document, reference

FORMATS = vs_spt.formats()


def as_bytes(result, format):
    assert isinstance(result, bytes if format.binary else str), (format, type(result))
    return result if format.binary else result.encode("utf-8")


def test_formats_are_those_of_sprint_convert():
    names = [f.name for f in FORMATS]
    help_text = subprocess.run([os.environ["SPRINT_CONVERT"], "--to", "nothing", "x"],
                               capture_output=True, text=True).stderr
    assert f"known: {', '.join(names)}" in help_text
    assert "text" in names and "html" in names


@pytest.mark.parametrize("format", FORMATS, ids=lambda f: f.name)
@pytest.mark.parametrize("sample", SAMPLES, ids=os.path.basename)
def test_convert_is_sprint_convert(sample, format):
    expected = reference(sample, "--to", format.name)
    assert as_bytes(vs_spt.convert(sample, format.name), format) == expected
    with open(sample, "rb") as f:       # a file object with its name
        assert as_bytes(vs_spt.convert(f, to=format.name), format) == expected
    hidden = reference(sample, "--to", format.name, "--hidden")
    assert as_bytes(vs_spt.convert(sample, format.name, hidden=True), format) == hidden


# Documents of several MB for the str that convert builds as the output
# drains: ASCII only; then a character of Latin-1 or a wider one (the str
# changes width) early or after MBs; one beyond U+FFFF (from GB18030,
# decoded by Python at the end) after ASCII or after wide characters; and
# outputs larger than their input (the str grows).
ASCII_PROSE = b"flow meter water order table column invoice total calibrated\r\n" * 80000
BEYOND_FFFF = b" \x95\x32\x82\x36\r\n"    # U+10000 in GB18030


@pytest.mark.parametrize("document, to, encoding", [
    (ASCII_PROSE, "text", "CP437"),
    (b"r\x82sum\x82\r\n" + ASCII_PROSE, "text", "CP437"),
    (ASCII_PROSE + b"M\x81ller Stra\xe1e \x9c12\r\n" + ASCII_PROSE, "text", "CP437"),
    (b"\xc4\xc4\xc4\r\n" + ASCII_PROSE, "text", "CP437"),
    (b"r\x82sum\x82\r\n" + ASCII_PROSE + b"\xc4\xcd\xb3\r\n" + ASCII_PROSE, "text", "CP437"),
    (ASCII_PROSE + BEYOND_FFFF + ASCII_PROSE[:1000], "text", "GB18030"),
    (b"\xc4\xe3\xba\xc3 \xa9\xa4\r\n" + ASCII_PROSE + BEYOND_FFFF, "text", "GB18030"),
    (b"r\x82sum\x82\r\n" + ASCII_PROSE[:100000], "json", "CP437"),
    (ASCII_PROSE[:200000], "trace", "CP437"),
], ids=["ascii", "latin-1 first", "latin-1 after MBs", "wider first", "wider after MBs",
        "beyond U+FFFF after ascii", "beyond U+FFFF after wider", "json", "trace"])
def test_large_outputs_are_sprint_convert(tmp_path, document, to, encoding):
    path = tmp_path / "doc.spt"
    path.write_bytes(document)
    assert (vs_spt.convert(str(path), to, encoding=encoding).encode()
            == reference(str(path), "--to", to, "--encoding", encoding))


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview, io.BytesIO])
def test_sources_in_memory(kind):
    sample = os.path.join(EXAMPLES, "letter.spt")
    data = open(sample, "rb").read()
    assert vs_spt.convert(kind(data)) == reference(sample).decode()
    trace = vs_spt.convert(kind(data), "trace")
    assert trace.startswith(f"# trace of '<bytes>', {len(data)} bytes\n")


def test_path_like_and_code_page():
    import pathlib
    sample = os.path.join(EXAMPLES, "codepage.spt")
    assert vs_spt.convert(pathlib.Path(sample)) == reference(sample).decode()
    assert vs_spt.convert(sample, encoding="CP850") == reference(sample, "--encoding", "CP850").decode()


def test_chunks_and_read_chunk_are_sprint_convert():
    for sample in SAMPLES:
        doc = vs_spt.Document(sample)
        index = [json.loads(line) for line in reference(sample, "--to", "json", "--chunks").splitlines()]
        chunks = doc.chunks()
        assert [(c.number, c.position, c.save.hex()) for c in chunks] == \
            [(e["chunk"], e["position"], e["save"]) for e in index]
        assert all(len(c.save) == 36 for c in chunks)
        # Chunks in reverse order, as random access does.
        for c in reversed(chunks):
            for to in ("text", "trace"):
                assert doc.read_chunk(c.number, to).encode() == \
                    reference(sample, "--to", to, "--chunk", str(c.number))
        for bad in (len(chunks), -1):
            with pytest.raises(IndexError):
                doc.read_chunk(bad)


def test_calls_are_those_of_the_json_output(tmp_path):
    # Besides the samples, one chunk of 400 000 calls: the reading hands
    # them over in several batches.
    one_chunk = tmp_path / "one-chunk.spt"
    one_chunk.write_bytes(b"\x02bold\x0e word " * 40000)
    for sample in SAMPLES + [str(one_chunk)]:
        expected, chunk = [], None
        for line in reference(sample, "--to", "json").splitlines():
            record = json.loads(line)
            if record.get("event") == "chunk":
                chunk = record["chunk"]
            elif "call" in record:
                if "stop" in record:
                    s = record["stop"]
                    args = (s["type"], s["character"], s["fill"], s["position"])
                else:
                    args = tuple(record["args"]) + ((record["answer"],) if "answer" in record else ())
                expected.append((record["call"], 0 if chunk is None else chunk, args))
        calls = list(vs_spt.Document(sample).calls())
        assert all(isinstance(c, vs_spt.Call) for c in calls)
        assert [tuple(c) for c in calls] == expected, sample
    assert len(expected) > 3 * 65536


def test_calls_leave_the_document_free():
    """A reading of the calls left half-way, or interleaved with other
    readings of the same Document, changes none of them."""
    sample = os.path.join(EXAMPLES, "table.spt")
    doc = vs_spt.Document(sample)
    whole = list(doc.calls())
    for stop in (0, 1, len(whole) // 2):
        calls = doc.calls()
        for _ in range(stop):
            next(calls)
        calls.close()
    seen = []
    for call in doc.calls():
        seen.append(call)
        if len(seen) % 50 == 1:
            assert doc.read_chunk(0) == reference(sample, "--chunk", "0").decode()
    assert seen == whole
    abandoned = vs_spt.Document(b"word " * 100000).calls()
    next(abandoned)
    del abandoned       # the reading is stopped and waited for


def test_new_files_follow_the_umask(tmp_path):
    script = ("import os, sys\nos.umask(0o027)\nimport vs_spt\n"
              "vs_spt.convert_file(sys.argv[1], sys.argv[2])\nprint(oct(os.stat(sys.argv[2]).st_mode & 0o777))")
    out = subprocess.run([sys.executable, "-c", script, SAMPLES[0], str(tmp_path / "new.txt")],
                         capture_output=True, text=True)
    assert out.stdout.strip() == "0o640", out.stderr


def test_convert_file_is_atomic(tmp_path):
    sample = os.path.join(EXAMPLES, "table.spt")
    target = tmp_path / "table.html"
    written = vs_spt.convert_file(sample, target, to="html")
    assert target.read_bytes() == reference(sample, "--to", "html")
    assert written == (os.path.getsize(sample), target.stat().st_size)
    # A failing conversion leaves the target as it was and no temporary file.
    with pytest.raises(vs_spt.DocumentError):
        vs_spt.convert_file(b"", target)
    with pytest.raises(FileNotFoundError):
        vs_spt.convert_file(str(tmp_path / "missing.spt"), target)
    assert target.read_bytes() == reference(sample, "--to", "html")
    assert os.listdir(tmp_path) == ["table.html"]
    with pytest.raises(FileNotFoundError):
        vs_spt.convert_file(sample, tmp_path / "no" / "such" / "folder.txt")
    with pytest.raises(IsADirectoryError):
        vs_spt.convert_file(sample, tmp_path)
    copy = tmp_path / "self.spt"
    copy.write_bytes(open(sample, "rb").read())
    with pytest.raises(vs_spt.DocumentError, match="replace its own input"):
        vs_spt.convert_file(copy, copy)


@pytest.mark.parametrize("call, error, file, reason", [
    (lambda d: vs_spt.convert(d / "missing.spt"), FileNotFoundError, "missing.spt", None),
    (lambda d: vs_spt.convert(str(d)), IsADirectoryError, None, None),
    (lambda d: vs_spt.convert(b""), vs_spt.DocumentError, "<bytes>", "empty"),
    (lambda d: vs_spt.Document(b""), vs_spt.DocumentError, "<bytes>", "empty"),
    (lambda d: vs_spt.convert(b"x", encoding="NO-SUCH-CODE-PAGE"), vs_spt.EncodingError,
     "NO-SUCH-CODE-PAGE", "unknown encoding"),
    (lambda d: vs_spt.convert(b"x", "pdf"), ValueError, None, "unknown format"),
    (lambda d: vs_spt.convert(io.StringIO("text")), TypeError, None, "binary mode"),
    (lambda d: vs_spt.convert(42), TypeError, None, "argument 'source' must be a path"),
    (lambda d: vs_spt.convert(os.path.join(EXAMPLES, "letter.spt\0.txt")), ValueError, None, "null byte"),
    (lambda d: vs_spt.convert_file(b"x", str(d / "out\0.txt")), ValueError, None, "null byte"),
    (lambda d: vs_spt.convert(b"x", filter=FAKE_FILTER), vs_spt.FilterError, FAKE_FILTER,
     "not the Sprint filter"),
    (lambda d: vs_spt.convert(b"x", filter=str(d / "libvs_spt.so")), vs_spt.FilterError,
     "libvs_spt.so", "No such file"),
])
def test_errors(tmp_path, call, error, file, reason):
    with pytest.raises(error) as caught:
        call(tmp_path)
    e = caught.value
    if isinstance(e, OSError):
        assert e.filename.endswith(tmp_path.name if file is None else file)
    if isinstance(e, vs_spt.Error):
        assert e.file.endswith(file) and reason in e.reason and str(e) == f"{e.file}: {e.reason}"
    elif reason:
        assert reason in str(e)


def test_filter_from_the_environment(tmp_path):
    """VS_SPT_FILTER is used when no filter= is given, and checked."""
    script = "import vs_spt\ntry:\n    vs_spt.convert(b'x')\nexcept vs_spt.FilterError as e:\n    print(e)\n"
    env = dict(os.environ, VS_SPT_FILTER=FAKE_FILTER)
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert out.stdout.strip() == f"{FAKE_FILTER}: not the Sprint filter: wrong marker word", out.stderr
    own = vs_spt.load_filter()
    assert own.path == os.path.join(os.path.dirname(vs_spt.__file__), "libvs_spt.so")


def test_no_input_crashes_the_interpreter():
    """Random bytes and cut-off samples through every format, in this
    process: each gives a result or DocumentError."""
    rng = random.Random(7)
    inputs = [bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300))) for _ in range(150)]
    for sample in SAMPLES:
        data = open(sample, "rb").read()
        inputs += [data[:n] for n in range(1, len(data), max(1, len(data) // 15))]
    for data in inputs:
        for format in FORMATS:
            try:
                vs_spt.convert(data, format.name)
            except vs_spt.DocumentError:
                pass
        doc = vs_spt.Document(data)
        for c in doc.chunks()[-2:]:
            doc.read_chunk(c.number, "json")
        sum(1 for _ in doc.calls())


def test_threads_convert_in_parallel(tmp_path):
    documents = [make_document(seed, paragraphs=3000) for seed in range(4)]
    serial = [vs_spt.convert(d, to) for d in documents for to in ("text", "html")]
    with ThreadPoolExecutor(4) as pool:
        parallel = list(pool.map(lambda job: vs_spt.convert(*job),
                                 [(d, to) for d in documents for to in ("text", "html")]))
    assert parallel == serial

    # Proof that the lock is released while a document is converted: each
    # thread writes its output into a FIFO (several times what a pipe
    # holds), and this thread opens all four and reads them one after
    # another, while the other three wait in the middle of their
    # conversions for their pipes to be read.  Were the lock held, the
    # first write into a full pipe would stop the whole process.
    fifos = [tmp_path / f"out{i}" for i in range(4)]
    for f in fifos:
        os.mkfifo(f)
    threads = [threading.Thread(target=vs_spt.convert_file, args=(d, f)) for d, f in zip(documents, fifos)]
    for t in threads:
        t.start()
    pipes = [open(f, "rb") for f in fifos]
    outputs = []
    for pipe in pipes:
        with pipe:
            outputs.append(pipe.read())
    for t in threads:
        t.join()
    assert [o.decode() for o in outputs] == serial[0::2]
    assert all(len(o) > 4 * 65536 for o in outputs)   # several pipes full
