# SPDX-License-Identifier: Apache-2.0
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
              "vs_spt.convert_file(sys.argv[1], sys.argv[2], sync=sys.argv[3] == 'durable')\n"
              "print(oct(os.stat(sys.argv[2]).st_mode & 0o777))")
    for sync in ("durable", "scratch"):
        out = subprocess.run([sys.executable, "-c", script, SAMPLES[0], str(tmp_path / f"{sync}.txt"), sync],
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


# A file name that is not UTF-8, as Linux allows: the str of os.fsdecode
# (surrogate escapes), a path-like of it, and bytes where only a path is
# meant (targets, filter=).
ODD_NAME = os.fsdecode(b"caf\xe9 \xff.spt")


def test_names_that_are_not_utf8(tmp_path):
    import pathlib
    sample = os.path.join(EXAMPLES, "letter.spt")
    odd = tmp_path / ODD_NAME
    odd.write_bytes(open(sample, "rb").read())
    expected = reference(sample).decode()

    class BytesPath:            # os.PathLike whose path is bytes
        def __fspath__(self):
            return os.fsencode(str(odd))
    for source in (str(odd), odd, BytesPath()):
        assert vs_spt.convert(source) == expected
        doc = vs_spt.Document(source)
        assert doc.path == str(odd) and len(doc.chunks()) == len(vs_spt.Document(sample).chunks())
    target = os.fsencode(str(tmp_path / ODD_NAME)) + b".txt"
    assert vs_spt.convert_file(odd, target).bytes_out == len(expected.encode())
    assert open(target, "rb").read() == expected.encode()
    with pytest.raises(FileNotFoundError) as missing:
        vs_spt.convert(tmp_path / ("missing " + ODD_NAME))
    assert missing.value.filename == str(tmp_path / ("missing " + ODD_NAME))
    assert vs_spt.load_filter(os.fsencode(vs_spt.load_filter().path)).path == vs_spt.load_filter().path
    assert vs_spt.convert(sample, filter=pathlib.Path(vs_spt.load_filter().path)) == expected
    # The rule: bytes given as the document are its contents, never a path.
    assert vs_spt.convert(os.fsencode(sample)) == sample + "\n"


def test_what_is_no_regular_file_is_refused_at_once(tmp_path):
    fifo = tmp_path / ODD_NAME
    os.mkfifo(fifo)
    for source in (fifo, "/dev/zero"):
        for call in (vs_spt.convert, vs_spt.Document, lambda s: vs_spt.convert_file(s, tmp_path / "out")):
            with pytest.raises(vs_spt.DocumentError) as caught:
                call(source)
            assert caught.value.file == str(source) and caught.value.reason == "not a regular file"
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("call, message", [
    (lambda: vs_spt.convert(b"x", to=5), "convert() argument 'to' must be str, not int"),
    (lambda: vs_spt.convert(b"x", hidden=1), "convert() argument 'hidden' must be bool, not int"),
    (lambda: vs_spt.convert(b"x", filter=3), "convert() argument 'filter' must be str, bytes, os.PathLike"),
    (lambda: vs_spt.convert_file(b"x", 3), "convert_file() argument 'target' must be str, bytes or os.PathLike"),
    (lambda: vs_spt.Document(b"x").read_chunk("0"), "read_chunk() argument 'number' must be int, not str"),
    (lambda: vs_spt.convert(b"x", output_encoding=b"ascii"), "argument 'output_encoding' must be str or None"),
    (lambda: vs_spt.Batch(sync="yes"), "Batch() argument 'sync' must be bool, not str"),
    (lambda: vs_spt.convert(b"x", width="40"), "convert() argument 'width' must be int or None, not str"),
    (lambda: vs_spt.convert(b"x", width=True), "convert() argument 'width' must be int or None, not bool"),
])
def test_wrong_types_give_pythons_own_messages(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert message in str(caught.value) and "_core" not in str(caught.value)


def test_version_output_encoding_and_font():
    cmake = open(os.path.join(EXAMPLES, "..", "CMakeLists.txt")).read()
    assert f"project(vs_spt VERSION {vs_spt.__version__} " in cmake
    sample = os.path.join(EXAMPLES, "letter.spt")
    latin = vs_spt.convert(sample, output_encoding="ISO-8859-1")
    assert isinstance(latin, bytes) and latin == reference(sample, "--output-encoding", "ISO-8859-1")
    for font in vs_spt.fonts():
        assert vs_spt.convert(sample, "html", font=font).encode() == reference(sample, "--to", "html", "--font", font)
    with pytest.raises(ValueError, match="unknown font"):
        vs_spt.convert(sample, "html", font="gothic")
    with pytest.raises(ValueError, match="output_encoding applies to to='text'"):
        vs_spt.convert(sample, "html", output_encoding="ISO-8859-1")


def test_width_fills_lines_as_sprint_convert_does(tmp_path):
    for sample in SAMPLES:
        for width in (10, 37, 999):
            assert vs_spt.convert(sample, width=width).encode() == reference(sample, "--width", str(width))
    document = vs_spt.Document(SAMPLES[0])
    assert "".join(document.read_chunk(c.number, width=20) for c in document.chunks()) == \
        vs_spt.convert(SAMPLES[0], width=20)
    vs_spt.convert_file(SAMPLES[0], tmp_path / "out.txt", width=20, sync=False)
    assert (tmp_path / "out.txt").read_bytes() == reference(SAMPLES[0], "--width", "20")
    for width, message in [(9, "from 10 to 999"), (1000, "from 10 to 999"), (1 << 70, "from 10 to 999")]:
        with pytest.raises(ValueError, match=message):
            vs_spt.convert(SAMPLES[0], width=width)
    with pytest.raises(ValueError, match="width fills the lines of to='text'; 'odt' has none"):
        vs_spt.convert(SAMPLES[0], "odt", width=40)


def test_batch_commits_together(tmp_path):
    inputs = SAMPLES * 3
    targets = [tmp_path / "out" / f"{i}.txt" for i in range(len(inputs))]
    (tmp_path / "out").mkdir()
    for sync in (True, False):
        with vs_spt.Batch(sync=sync, group=4) as batch:
            for source, target in zip(inputs[:3], targets):
                batch.convert_file(source, target)
            # Nothing is in place before its group is committed.
            assert len(batch) == 3 and not any(t.exists() for t in targets)
            for source, target in zip(inputs[3:], targets[3:]):
                batch.convert_file(source, target)
        assert all(t.read_bytes() == reference(s) for s, t in zip(inputs, targets))
        assert sorted(os.listdir(tmp_path / "out")) == sorted(t.name for t in targets)   # no temporary file
        for t in targets:
            t.unlink()
    # An exception ends the block: what was written is committed; abandon()
    # leaves the targets as they were.
    with pytest.raises(KeyError):
        with vs_spt.Batch() as batch:
            batch.convert_file(SAMPLES[0], targets[0])
            raise KeyError
    assert targets[0].read_bytes() == reference(SAMPLES[0])
    batch = vs_spt.Batch()
    batch.write(targets[0], b"new")
    batch.abandon()
    assert batch.commit() == [] and targets[0].read_bytes() == reference(SAMPLES[0])
    vs_spt.convert_file(SAMPLES[0], tmp_path / "scratch.txt", sync=False)
    assert (tmp_path / "scratch.txt").read_bytes() == reference(SAMPLES[0])


LARGE = b"flow meter water order table column invoice total calibrated\r\n" * 800000   # 50 MB


def _run_python(code, *args, **kwargs):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.Popen([sys.executable, "-c", code, *args], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kwargs)


def test_the_interpreter_exits_while_daemon_threads_convert(tmp_path):
    path = tmp_path / "large.spt"
    path.write_bytes(LARGE)
    code = """
import sys, threading, vs_spt
def work(kind):
    while True:
        if kind == 0: vs_spt.convert(sys.argv[1])
        elif kind == 1: vs_spt.convert(sys.argv[1], "odt")
        elif kind == 2:
            for _ in vs_spt.Document(sys.argv[1]).calls(): pass
        else: vs_spt.Document(sys.argv[1]).chunks()
threads = [threading.Thread(target=work, args=(i % 4,), daemon=True) for i in range(8)]
for t in threads: t.start()
import time; time.sleep(0.3)
print("exiting", flush=True)
"""
    for _ in range(3):
        child = _run_python(code, str(path))
        out, err = child.communicate(timeout=60)
        assert child.returncode == 0 and out == "exiting\n", (child.returncode, err[-2000:])
        assert "terminate called" not in err and "Traceback" not in err, err[-2000:]


def test_ctrl_c_stops_a_conversion_and_calls_stop_reading(tmp_path):
    path = tmp_path / "large.spt"
    path.write_bytes(LARGE)
    code = """
import sys, time, vs_spt
print("converting", flush=True)
try:
    while True:     # the interrupt comes during a conversion, whatever the machine's speed
        vs_spt.convert(sys.argv[1], "html")
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
"""
    import signal
    import time
    child = _run_python(code, str(path))
    assert child.stdout.readline() == "converting\n"
    time.sleep(0.5)
    child.send_signal(signal.SIGINT)
    sent = time.monotonic()
    out, err = child.communicate(timeout=60)
    assert out.startswith("interrupted"), err
    assert float(out.split()[1]) - sent < 0.5
    # Leaving calls() early reads no more of the document than a few blocks.
    code = """
import sys, vs_spt
def read_bytes():
    return int(next(l for l in open("/proc/self/io") if l.startswith("rchar")).split()[1])
doc = vs_spt.Document(sys.argv[1])
before = read_bytes()
for call in doc.calls():
    break
print(read_bytes() - before)
"""
    child = _run_python(code, str(path))
    out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err
    assert int(out) < len(LARGE) // 10, out


def test_a_type_checker_sees_the_overloads(tmp_path):
    """mypy (Debian's python3-mypy) checks the package itself and sees
    convert(p) as str, convert(p, "odt") as bytes."""
    pytest.importorskip("mypy")
    program = tmp_path / "typed.py"
    program.write_text("""
from typing import Union
from typing_extensions import assert_type
import vs_spt, vs_spt.dask
to: str = "text"
assert_type(vs_spt.convert("letter.spt"), str)
assert_type(vs_spt.convert(b"contents", "html"), str)
assert_type(vs_spt.convert("letter.spt", "odt"), bytes)
assert_type(vs_spt.convert("letter.spt", to="docx", font="proportional"), bytes)
assert_type(vs_spt.convert("letter.spt", width=72), str)
assert_type(vs_spt.convert("letter.spt", output_encoding="ISO-8859-1"), bytes)
assert_type(vs_spt.convert("letter.spt", to), Union[str, bytes])
assert_type(vs_spt.Document("letter.spt").read_chunk(0), str)
assert_type(vs_spt.__version__, str)
written: vs_spt.Written = vs_spt.convert_file("letter.spt", b"letter.txt")
summary: vs_spt.dask.Summary = vs_spt.dask.convert(["letter.spt"], "out").summary
""")
    package = os.path.dirname(os.path.dirname(vs_spt.__file__))
    env = dict(os.environ, MYPYPATH=package)
    # Dask's own modules are left out (they take mypy half a minute).
    run = subprocess.run([sys.executable, "-m", "mypy", "--no-error-summary", "--follow-imports=skip",
                          "--cache-dir", str(tmp_path / "cache"), os.path.join(package, "vs_spt"), str(program)],
                         capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stdout + run.stderr


NO_TMPFILE_SHIM = r"""
/* open(2) as on a file system without anonymous files (NFS): O_TMPFILE fails. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#define SHIM(name)                                                        \
    int name(const char *path, int flags, ...) {                          \
        static int (*real)(const char *, int, ...);                       \
        va_list ap;                                                       \
        va_start(ap, flags);                                              \
        int mode = va_arg(ap, int);                                       \
        va_end(ap);                                                       \
        if ((flags & O_TMPFILE) == O_TMPFILE) { errno = EOPNOTSUPP; return -1; } \
        if (!real) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #name); \
        return real(path, flags, mode);                                   \
    }
SHIM(open)
SHIM(open64)
"""


def test_outputs_on_a_file_system_without_anonymous_files(tmp_path):
    """Durable, batched and scratch outputs where O_TMPFILE fails (NFS):
    named temporary files, renamed into place, none left behind."""
    import shutil
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler for the shim")
    (tmp_path / "shim.c").write_text(NO_TMPFILE_SHIM)
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(tmp_path / "shim.so"), str(tmp_path / "shim.c"),
                    "-ldl"], check=True)
    out = tmp_path / "out"
    out.mkdir()
    code = """
import os, sys
os.umask(0o027)
import vs_spt
sample, out = sys.argv[1], sys.argv[2]
vs_spt.convert_file(sample, os.path.join(out, "durable.txt"))
vs_spt.convert_file(sample, os.path.join(out, "scratch.txt"), sync=False)
vs_spt.convert_file(sample, os.path.join(out, "scratch.txt"), sync=False)      # replaced
for sync in (True, False):
    with vs_spt.Batch(sync=sync, group=2) as batch:
        for i in range(5):
            batch.convert_file(sample, os.path.join(out, f"batch-{sync}-{i}.txt"))
"""
    sample = os.path.join(EXAMPLES, "letter.spt")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), LD_PRELOAD=str(tmp_path / "shim.so"))
    run = subprocess.run([sys.executable, "-c", code, sample, str(out)], env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    expected = reference(sample)
    names = sorted(os.listdir(out))
    assert names == sorted(["durable.txt", "scratch.txt"] + [f"batch-{s}-{i}.txt" for s in (True, False)
                                                             for i in range(5)])
    assert all((out / name).read_bytes() == expected for name in names)
    assert {os.stat(out / name).st_mode & 0o777 for name in names} == {0o640}
