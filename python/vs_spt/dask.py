# SPDX-License-Identifier: Apache-2.0
"""Converting a collection of documents on a Dask cluster.

    from distributed import Client
    import vs_spt.dask
    with Client("tcp://scheduler:8786") as client:
        run = vs_spt.dask.stream(paths, "out/", to="html", client=client, root="archive/")
        for record in run:
            if record.status == "failed":
                print(record.input, record.kind, record.error)
        print(run.summary)

A task converts a batch of documents (at most ``batch`` files, 256, and
``batch_bytes`` bytes, 8 MiB: a task costs the scheduler and the client a
few milliseconds, as much as converting some tens of small files, and
large files are spread one or a few per task); the scheduler spreads the tasks over the workers and gives a task
whose worker died to another one.  The inputs are taken from the iterable
as tasks finish, at most ``window`` tasks in flight, so a collection of
millions of names is never held on the client at once.

Outputs are named as ``sprint-convert --output-dir`` names them (the
input's name, its extension replaced by the format's), under ``root``'s
tree mirrored below the output folder when ``root`` is given, or as the
callback ``name(input)`` says.  Each task commits its outputs together
(each file synced, then the names, then each folder; ``sync=False``:
no sync, for scratch runs), so an output is either complete or absent,
also when a worker is killed, and a record "failed" means that its input
has no output.  ``resume=True`` skips the inputs whose output exists and
is newer than the input (a run that stopped is started again).

Two modes:

``shared`` (the default): inputs and output folder are on a file system
    that every worker sees under the same paths; a worker reads the input
    and writes the output itself.  Only names and records cross the
    network.
``transfer``: the workers see no storage of the client.  The client reads
    each input in pieces and hands them to the cluster (``scatter``), and
    fetches the outputs in pieces, writing each as it comes, so it holds
    about two pieces at a time whatever the sizes; the worker converts in
    memory.  An input larger than ``max_bytes`` is refused before it is
    read.

``results()`` and ``bag()`` convert without writing files: the texts (or
bytes) come back to the client, or stay in a Dask bag for a pipeline.
"""

from __future__ import annotations

import errno as errnos
import itertools
import os
import stat
import time
import uuid
from typing import (TYPE_CHECKING, Any, Callable, Dict, Iterable, Iterator, List, NamedTuple, Optional,
                    Tuple, Union)

import vs_spt

from . import _core

__all__ = ["Record", "Run", "Summary", "bag", "convert", "results", "stream"]

if TYPE_CHECKING:
    import dask.bag
    from distributed import Client

AnyPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# Documents of the format hold 32-bit positions: 4 GiB or more is no document.
_FORMAT_LIMIT = (1 << 32) - 1
# Transfer mode: the pieces an input is sent in, and the largest input taken.
_PIECE = 4 << 20
_DEFAULT_MAX_BYTES = 256 << 20


class Record(NamedTuple):
    """What became of one input: ``status`` is "ok", "skipped" (resume: its
    output was complete and newer) or "failed": then ``error`` says why,
    ``kind`` what failed (see KINDS) and ``errno`` the system's error
    number where there is one; a failed input has no output."""
    input: str
    output: str
    status: str
    error: Optional[str]
    bytes_in: int
    bytes_out: int
    kind: Optional[str] = None
    errno: Optional[int] = None


# The kinds of failure a Record names.
KINDS = {
    "not-found": "the input does not exist (ENOENT)",
    "permission": "no right to read the input or write the output (EACCES, EPERM)",
    "is-a-folder": "a folder where a file is meant (EISDIR)",
    "os": "another failure of the file system (see errno)",
    "not-regular": "the input is no regular file (a FIFO, a device)",
    "empty": "the input is empty",
    "too-large": "the input is 4 GiB or more, or above max_bytes in transfer mode",
    "document": "the input could not be read to its end as a document",
    "encoding": "a character the output encoding cannot hold",
    "duplicate": "the output is also that of an earlier input",
    "outside-root": "the input is not below root",
    "lost": "the task failed for good (its workers died: KilledWorker), or raised",
}


class Summary(NamedTuple):
    """A run in numbers: inputs, and of them converted, skipped and failed;
    bytes read and written; the failures by kind; seconds and rates."""
    files: int
    ok: int
    skipped: int
    failed: int
    bytes_in: int
    bytes_out: int
    failures: Dict[str, int]
    seconds: float
    files_per_second: float
    bytes_per_second: float

    def __str__(self) -> str:
        kinds = ", ".join(f"{k} {n}" for k, n in sorted(self.failures.items()))
        return (f"{self.files} files: {self.ok} converted, {self.skipped} skipped, {self.failed} failed"
                f"{' (' + kinds + ')' if kinds else ''}; {self.bytes_in} bytes in, {self.bytes_out} out; "
                f"{self.seconds:.1f} s, {self.files_per_second:.0f} files/s")


class _Tally:
    def __init__(self) -> None:
        self.start = time.monotonic()
        self.files = self.ok = self.skipped = self.failed = self.bytes_in = self.bytes_out = 0
        self.failures: Dict[str, int] = {}

    def add(self, r: Record) -> Record:
        self.files += 1
        self.bytes_in += r.bytes_in
        self.bytes_out += r.bytes_out
        if r.status == "ok":
            self.ok += 1
        elif r.status == "skipped":
            self.skipped += 1
        else:
            self.failed += 1
            self.failures[r.kind or "lost"] = self.failures.get(r.kind or "lost", 0) + 1
        return r

    def summary(self) -> Summary:
        seconds = time.monotonic() - self.start
        rate = 1 / seconds if seconds > 0 else 0.0
        return Summary(self.files, self.ok, self.skipped, self.failed, self.bytes_in, self.bytes_out,
                       dict(self.failures), seconds, self.files * rate, self.bytes_in * rate)


def _kind_of_errno(number: int) -> str:
    if number == errnos.ENOENT:
        return "not-found"
    if number in (errnos.EACCES, errnos.EPERM):
        return "permission"
    if number == errnos.EISDIR:
        return "is-a-folder"
    return "os"


def _failure(error: BaseException) -> Tuple[str, Optional[int], str]:
    """(kind, errno, message) of an error raised for one file."""
    if isinstance(error, OSError) and error.errno:
        return _kind_of_errno(error.errno), error.errno, str(error)
    if isinstance(error, vs_spt.EncodingError):
        return "encoding", None, str(error)
    if isinstance(error, vs_spt.Error):
        return "document", None, str(error)
    return "os" if isinstance(error, OSError) else "document", None, str(error) or type(error).__name__


def _kind_of_stat(st: os.stat_result, limit: int) -> Optional[Tuple[str, str]]:
    """Why a file of this status is not converted, or None."""
    if stat.S_ISDIR(st.st_mode):
        return "is-a-folder", os.strerror(errnos.EISDIR)
    if not stat.S_ISREG(st.st_mode):
        return "not-regular", "not a regular file"
    if st.st_size == 0:
        return "empty", "empty file, nothing to convert"
    if st.st_size > limit:
        return "too-large", (f"{st.st_size} bytes: documents of the format are less than 4 GiB"
                             if limit == _FORMAT_LIMIT else f"{st.st_size} bytes, more than max_bytes={limit}")
    return None


# The tasks, run on the workers, each over a batch of files (a task costs
# the scheduler about a millisecond, as much as converting a small file).
# Errors of a document or of the file system are that file's result, not
# the task's: such a task is not retried, and the batch goes on.  Records
# travel as tuples (input, output, status, error, in, out, kind, errno).

_FILE_ERRORS = (vs_spt.Error, OSError, ValueError)
# The outputs a task commits together at most (each holds an open file
# until then): the syncs of a group together.
_COMMIT_GROUP = 128


def _convert_shared(jobs: List[Tuple[str, str, bytes, bytes]], options: tuple, sync: bool) -> List[tuple]:
    records: List[tuple] = []
    folders = set()
    committed = []
    checked = vs_spt.options("stream", *options)
    filter = vs_spt.load_filter()
    batch = vs_spt.Batch(sync=sync, group=_COMMIT_GROUP)
    for shown, shown_output, input, output in jobs:
        try:
            folder = os.path.dirname(output)
            if folder not in folders:
                os.makedirs(folder, exist_ok=True)
                folders.add(folder)
            # Read by its absolute path, named in the output as the client
            # gave it, as sprint-convert run there names it.
            bytes_in, bytes_out = _core.convert_file(filter, input, None, os.fsencode(shown), output, checked,
                                                     batch.core_batch)
            batch.commit_full()
        except _FILE_ERRORS as e:
            kind, number, message = _failure(e)
            records.append((shown, shown_output, "failed", message, 0, 0, kind, number))
        else:
            records.append((shown, shown_output, "ok", None, bytes_in, bytes_out, None, None))
            committed.append((len(records) - 1, output))
    failed = {os.fsencode(f.filename): f for f in batch.commit()}
    for index, output in committed if failed else ():
        error = failed.get(output)
        if error is not None:
            r = records[index]
            kind, number, message = _failure(error)
            records[index] = (r[0], r[1], "failed", message, 0, 0, kind, number)
    return records


def _join(pieces: List[bytes]) -> bytes:
    return pieces[0] if len(pieces) == 1 else b"".join(pieces)


def _convert_pieces(jobs: List[Tuple[str, List[bytes]]], options: tuple) -> List[tuple]:
    """Transfer mode: (output bytes, None) or (None, (kind, errno, message))."""
    results: List[tuple] = []
    checked = vs_spt.options("stream", *options)
    filter = vs_spt.load_filter()
    for shown, pieces in jobs:
        try:
            # Named in the output as the input is, as a worker of the shared
            # mode names it.
            data = _core.convert(filter, None, _join(pieces), os.fsencode(shown), checked, True)
            results.append((data, None))
        except _FILE_ERRORS as e:
            results.append((None, _failure(e)))
    return results


def _inline(results: List[tuple], room: int) -> List[tuple]:
    """Transfer mode, on the worker that holds a task's outputs: (size,
    failure, output) per file, the outputs given inline while they fit in
    room bytes in all, the others (None) left there to be fetched in
    pieces."""
    out: List[tuple] = []
    for data, failure in results:
        if data is None:
            out.append((0, failure, None))
        elif len(data) <= room:
            out.append((len(data), None, data))
            room -= len(data)
        else:
            out.append((len(data), None, None))
    return out


def _piece(results: List[tuple], index: int, start: int, stop: int) -> bytes:
    return bytes(results[index][0][start:stop])


def _convert_in_memory(jobs: List[Tuple[Any, bytes]], options: tuple) -> List[tuple]:
    """results() and bag(): (input, output or the error raised)."""
    out: List[tuple] = []
    for shown, path in jobs:
        try:
            out.append((shown, vs_spt.convert(os.fsdecode(path), options[0], encoding=options[1],
                                              hidden=options[2], output_encoding=options[3],
                                              font=options[4], width=options[5])))
        except _FILE_ERRORS as e:
            out.append((shown, e))
    return out


def _default_window(client: "Client") -> int:
    return max(4, 2 * (sum(client.nthreads().values()) or 1))


def _fs_input(name: Any) -> bytes:
    return vs_spt.fs_path(name, "stream", "inputs")


class Run(Iterator[Record]):
    """The records of a run, one per input as its task finishes;
    ``summary`` counts those given so far (all of them at the end)."""

    def __init__(self, records: Iterator[Record], tally: _Tally) -> None:
        self._records = records
        self._tally = tally

    def __iter__(self) -> "Run":
        return self

    def __next__(self) -> Record:
        return self._tally.add(next(self._records))

    def close(self) -> None:
        """Stops the run: the tasks not yet finished are cancelled."""
        close = getattr(self._records, "close", None)
        if close is not None:
            close()

    @property
    def summary(self) -> Summary:
        return self._tally.summary()


class _Options(NamedTuple):
    to: str
    encoding: str
    hidden: bool
    output_encoding: Optional[str]
    font: str
    width: Optional[int]


def _checked(function: str, to: Any, encoding: Any, hidden: Any, output_encoding: Any, font: Any,
             width: Any, batch: Any, batch_bytes: Any, window: Any) -> _Options:
    """The options checked on the client, before any task is sent."""
    vs_spt.options(function, to, encoding, hidden, output_encoding, font, width)
    for name, value in (("batch", batch), ("batch_bytes", batch_bytes)):
        if not isinstance(value, int) or isinstance(value, bool):
            raise TypeError(f"{function}() argument '{name}' must be int, not {type(value).__name__}")
        if value < 1:
            raise ValueError(f"{function}() argument '{name}': at least 1")
    if window is not None and (not isinstance(window, int) or window < 1):
        raise ValueError(f"{function}() argument 'window': an int of at least 1, or None")
    return _Options(to, encoding, hidden, output_encoding, font, width)


def stream(inputs: Iterable[AnyPath], output_dir: AnyPath, to: str = "text", *,
           client: Optional["Client"] = None, mode: str = "shared", encoding: str = "CP437",
           hidden: bool = False, output_encoding: Optional[str] = None, font: str = "columns",
           width: Optional[int] = None, root: Optional[AnyPath] = None,
           name: Optional[Callable[[str], AnyPath]] = None,
           resume: bool = False, sync: bool = True, batch: int = 256, batch_bytes: int = 8 << 20,
           window: Optional[int] = None, retries: int = 0, max_bytes: int = _DEFAULT_MAX_BYTES) -> Run:
    """Converts every input into ``output_dir`` on the cluster of ``client``
    (default: the current client, ``distributed.get_client()``), yielding
    one Record per input as its task finishes (the module's docstring says
    how).  Inputs are paths (str, bytes or os.PathLike); a record shows the
    input as given (os.fsdecode of it).  Everything about the options is
    checked before any task is sent."""
    import distributed

    opts = _checked("stream", to, encoding, hidden, output_encoding, font, width, batch, batch_bytes, window)
    if mode not in ("shared", "transfer"):
        raise ValueError(f"stream() argument 'mode': 'shared' or 'transfer', not {mode!r}")
    if name is not None and root is not None:
        raise ValueError("stream(): root and name exclude each other")
    if name is not None and not callable(name):
        raise TypeError(f"stream() argument 'name' must be callable, not {type(name).__name__}")
    for flag, value in (("resume", resume), ("sync", sync)):
        if not isinstance(value, bool):
            raise TypeError(f"stream() argument '{flag}' must be bool, not {type(value).__name__}")
    extension = next(f.extension for f in vs_spt.formats() if f.name == to)
    folder = os.path.abspath(vs_spt.fs_path(output_dir, "stream", "output_dir"))
    top = os.path.abspath(vs_spt.fs_path(root, "stream", "root")) if root is not None else None
    if client is None:
        client = distributed.get_client()
    window = window or _default_window(client)
    limit = min(max_bytes, _FORMAT_LIMIT) if mode == "transfer" else _FORMAT_LIMIT
    os.makedirs(folder, exist_ok=True)
    tally = _Tally()
    return Run(_run(inputs, folder, top, name, extension, opts, client, mode, resume, sync, batch,
                    batch_bytes, window, retries, limit, tally.start), tally)


def _output_of(given: bytes, absolute: bytes, folder: bytes, top: Optional[bytes],
               name: Optional[Callable[[str], AnyPath]], extension: str) -> Tuple[Optional[bytes], Optional[str]]:
    """The output of an input, or (None, why) when it has none."""
    if name is not None:
        chosen = vs_spt.fs_path(name(os.fsdecode(given)), "name", "the result")
        return os.path.join(folder, chosen), None
    if top is None:
        return _core.output_path(folder, absolute, extension), None
    relative = os.path.relpath(absolute, top)
    if relative == b".." or relative.startswith(b"../"):
        return None, f"not below root {os.fsdecode(top)}"
    return _core.output_path(os.path.join(folder, os.path.dirname(relative)), absolute, extension), None


def _run(inputs: Iterable[AnyPath], folder: bytes, top: Optional[bytes], name: Any, extension: str,
         opts: _Options, client: "Client", mode: str, resume: bool, sync: bool, batch: int,
         batch_bytes: int, window: int, retries: int, limit: int, started: float) -> Iterator[Record]:
    import distributed

    run = uuid.uuid4().hex
    options = tuple(opts)
    taken = _core.NameSet()
    pending: Dict[Any, List[tuple]] = {}   # future -> (shown input, shown output, output, bytes in)
    finished = distributed.as_completed()
    names = iter(inputs)
    tasks = itertools.count()

    def refuse(shown: str, output: str, kind: str, message: str, number: Optional[int] = None) -> Record:
        return Record(shown, output, "failed", message, 0, 0, kind, number)

    def submit() -> Tuple[List[Record], bool]:
        """Submits a task of the next inputs: the records of those settled on
        the client, and whether a task was submitted (False: the inputs are
        used up)."""
        settled: List[Record] = []
        files: List[tuple] = []
        payload: list = []
        size = 0
        for given_name in names:
            given = _fs_input(given_name)
            shown = os.fsdecode(given)
            absolute = os.path.abspath(given)
            output, why = _output_of(given, absolute, folder, top, name, extension)
            if output is None:
                settled.append(refuse(shown, "", "outside-root", f"{shown}: {why}"))
                continue
            shown_output = os.fsdecode(output)
            try:
                st = os.stat(absolute)
            except OSError as e:
                settled.append(refuse(shown, shown_output, _kind_of_errno(e.errno), f"{shown}: {e.strerror}",
                                      e.errno))
                continue
            refused = _kind_of_stat(st, limit)
            if refused is not None:
                settled.append(refuse(shown, shown_output, refused[0], f"{shown}: {refused[1]}"))
                continue
            if not taken.add(output):
                settled.append(refuse(shown, shown_output, "duplicate",
                                      f"its output {shown_output} is also that of an earlier input"))
                continue
            if resume:
                try:
                    done = os.stat(output)
                    if stat.S_ISREG(done.st_mode) and done.st_mtime_ns >= st.st_mtime_ns:
                        settled.append(Record(shown, shown_output, "skipped", None, st.st_size, done.st_size))
                        continue
                except OSError:
                    pass
            if mode == "shared":
                payload.append((shown, shown_output, absolute, output))
            else:
                try:
                    pieces = _scatter(client, absolute)
                except OSError as e:
                    kind, number, message = _failure(e)
                    settled.append(refuse(shown, shown_output, kind, message, number))
                    continue
                payload.append((shown, pieces))
            files.append((shown, shown_output, output, st.st_size))
            size += st.st_size
            if len(files) >= batch or size >= batch_bytes:
                break
        if not files:
            return settled, False
        key = f"vs_spt-{run}-{next(tasks)}"
        if mode == "shared":
            future = client.submit(_convert_shared, payload, options, sync, key=key, retries=retries, pure=False)
        else:
            future = client.submit(_convert_pieces, payload, options, key=key, retries=retries, pure=False)
        pending[future] = files
        finished.add(future)
        return settled, True

    def fill() -> Iterator[Record]:
        while len(pending) < window:
            settled, more = submit()
            yield from settled
            if not more:
                return

    write = vs_spt.Batch(sync=sync) if mode == "transfer" else None
    try:
        yield from fill()
        while pending:
            future = next(finished)
            yield from _collect(client, future, pending.pop(future), mode, write)
            yield from fill()
    finally:
        for future in pending:
            future.cancel()


def _scatter(client: "Client", path: bytes) -> List[Any]:
    """The file's bytes handed to the cluster in pieces: the client holds
    one piece at a time."""
    pieces = []
    with open(path, "rb") as f:
        while True:
            piece = f.read(_PIECE)
            if not piece:
                break
            pieces.append(client.scatter(piece, hash=False))
            del piece
    return pieces


def _collect(client: "Client", future: Any, files: List[tuple], mode: str,
             write: Optional[vs_spt.Batch]) -> List[Record]:
    try:
        if mode == "shared":
            return [Record(*r) for r in future.result()]
        assert write is not None
        return _write_outputs(client, future, files, write)
    except Exception as e:      # the task failed for good (e.g. KilledWorker)
        message = f"the task failed: {type(e).__name__}: {e}"
        # Some of its outputs may have been committed before the worker
        # died (or, in transfer mode, before a piece could not be fetched):
        # a failed record has none.
        if write is not None:
            write.abandon()
        for _, _, output, _ in files:
            try:
                os.unlink(output)
            except OSError:
                pass
        return [Record(shown, shown_output, "failed", message, 0, 0, "lost", None)
                for shown, shown_output, _, _ in files]
    finally:
        future.release()


def _write_outputs(client: "Client", future: Any, files: List[tuple], write: vs_spt.Batch) -> List[Record]:
    """Transfer mode: the outputs of a task written on the client, those
    beyond a piece's size in all fetched piece by piece, so that the client
    holds about two pieces at a time whatever the outputs' sizes."""
    summary = client.submit(_inline, future, _PIECE, pure=False)
    inline = summary.result()
    summary.release()
    records = []
    written = []
    for index, ((shown, shown_output, output, bytes_in), (size, failure, data)) in enumerate(zip(files, inline)):
        if failure is not None:
            records.append(Record(shown, shown_output, "failed", failure[2], 0, 0, failure[0], failure[1]))
            continue
        try:
            os.makedirs(os.path.dirname(output), exist_ok=True)
            writer = write.writer(output)
            try:
                if data is not None:
                    writer.write(data)
                for start in range(0, size if data is None else 0, _PIECE):
                    piece = client.submit(_piece, future, index, start, start + _PIECE, pure=False)
                    writer.write(piece.result())
                    piece.release()
            except BaseException:
                writer.abandon()
                raise
            size = writer.close()
            write.commit_full()
        except OSError as e:
            kind, number, message = _failure(e)
            records.append(Record(shown, shown_output, "failed", message, 0, 0, kind, number))
        else:
            written.append(len(records))
            records.append(Record(shown, shown_output, "ok", None, bytes_in, size))
        data = None
    failed = {f.filename: f for f in write.commit()}
    for index in written if failed else ():
        r = records[index]
        error = failed.get(r.output)
        if error is not None:
            kind, number, message = _failure(error)
            records[index] = r._replace(status="failed", error=message, bytes_in=0, bytes_out=0, kind=kind,
                                        errno=number)
    return records


def convert(inputs: Iterable[AnyPath], output_dir: AnyPath, to: str = "text", **options: Any) -> "Records":
    """stream(), gathered into a list (with its ``summary``)."""
    run = stream(inputs, output_dir, to, **options)
    records = Records(run)
    records.summary = run.summary
    return records


class Records(List[Record]):
    """The records of convert(), and the run's summary."""
    summary: Summary


def results(inputs: Iterable[AnyPath], to: str = "text", *, client: Optional["Client"] = None,
            encoding: str = "CP437", hidden: bool = False, output_encoding: Optional[str] = None,
            font: str = "columns", width: Optional[int] = None, batch: int = 64,
            window: Optional[int] = None,
            retries: int = 0) -> Iterator[Tuple[str, Union[str, bytes, Exception]]]:
    """Converts on the cluster without writing files: yields (input, text or
    bytes) as tasks finish, or (input, the exception) for an input that
    failed.  The workers read the inputs (a file system they see, as in
    the shared mode); at most ``window`` tasks of ``batch`` inputs are in
    flight, so the client holds no more than their outputs."""
    import distributed

    opts = _checked("results", to, encoding, hidden, output_encoding, font, width, batch, 1, window)
    cluster: "Client" = client if client is not None else distributed.get_client()
    window = window or _default_window(cluster)
    names = iter(inputs)
    run = uuid.uuid4().hex
    tasks = itertools.count()
    pending = set()
    finished = distributed.as_completed()

    def submit() -> bool:
        jobs = [(os.fsdecode(p), os.path.abspath(p)) for p in
                (_fs_input(n) for n in itertools.islice(names, batch))]
        if not jobs:
            return False
        future = cluster.submit(_convert_in_memory, jobs, tuple(opts), key=f"vs_spt-{run}-{next(tasks)}",
                               retries=retries, pure=False)
        pending.add(future)
        finished.add(future)
        return True

    try:
        while len(pending) < window and submit():
            pass
        while pending:
            future = next(finished)
            pending.discard(future)
            try:
                yield from future.result()
            finally:
                future.release()
            while len(pending) < window and submit():
                pass
    finally:
        for future in pending:
            future.cancel()


def bag(inputs: Iterable[AnyPath], to: str = "text", *, encoding: str = "CP437", hidden: bool = False,
        output_encoding: Optional[str] = None, font: str = "columns",
        width: Optional[int] = None, batch: int = 64) -> "dask.bag.Bag":
    """A Dask bag of (input, text or bytes), or (input, the exception) for
    an input that failed, converted by the workers when the bag is
    computed; ``batch`` inputs per partition."""
    import dask.bag

    opts = _checked("bag", to, encoding, hidden, output_encoding, font, width, batch, 1, None)
    jobs = [(os.fsdecode(p), os.path.abspath(p)) for p in (_fs_input(n) for n in inputs)]
    return dask.bag.from_sequence(jobs, partition_size=batch).map_partitions(_convert_in_memory, tuple(opts))
