"""Converting a collection of documents on a Dask cluster.

    from distributed import Client
    import vs_spt.dask
    with Client("tcp://scheduler:8786") as client:
        for record in vs_spt.dask.stream(paths, "out/", to="html", client=client):
            print(record)

A task converts a batch of documents (``batch``, 16 by default: a task
costs the scheduler about as much as converting a small file); the
scheduler spreads the tasks over the workers and gives a task whose worker
died to another one.  The inputs are taken from the iterable as tasks
finish, at most ``window`` tasks in flight, so a collection of millions of
names is never held on the client at once.  Outputs are
named as ``sprint-convert --output-dir`` names them (the input's name, its
extension replaced by the format's) and each is written atomically: a file
is either complete or absent, also when a worker is killed while writing.

Two modes:

``shared`` (the default): inputs and output folder are on a file system
    that every worker sees under the same paths; a worker reads the input
    and writes the output itself.  Only names and records cross the
    network.
``transfer``: the workers see no storage of the client.  The client reads
    each input and sends its bytes with the task, the worker converts in
    memory and sends the output back, and the client writes it.  Every
    byte in and out crosses the network twice (client, scheduler or
    worker) and passes through the client, whose disk and network bound
    the run; the client holds at most ``window`` x ``batch`` inputs and
    their outputs at a time.

One Record per input comes back, in the order the tasks finish: a file
that fails is reported with its reason and the others go on.
"""

from __future__ import annotations

import hashlib
import itertools
import os
import uuid
from typing import TYPE_CHECKING, Any, Iterable, Iterator, NamedTuple, Optional, Union

import vs_spt

from . import _core

__all__ = ["Record", "convert", "stream"]

if TYPE_CHECKING:
    from distributed import Client

PathLike = Union[str, "os.PathLike[str]"]


class Record(NamedTuple):
    """What became of one input: ``status`` is "ok" or "failed" (then
    ``error`` says why, and no output was written)."""
    input: str
    output: str
    status: str
    error: Optional[str]
    bytes_in: int
    bytes_out: int


def _failed(input: str, output: str, error: BaseException) -> Record:
    return Record(input, output, "failed", str(error) or type(error).__name__, 0, 0)


# The tasks, run on the workers, each over a batch of files (a task costs
# the scheduler about a millisecond, as much as converting a small file).
# Errors of a document or of the file system are that file's result, not
# the task's: such a task is not retried, and the batch goes on.

_FILE_ERRORS = (vs_spt.Error, OSError, ValueError)


def _convert_shared(jobs: list[tuple[str, str]], to: str, encoding: str, hidden: bool) -> list[Record]:
    records = []
    for input, output in jobs:
        try:
            written = vs_spt.convert_file(input, output, to, encoding=encoding, hidden=hidden)
        except _FILE_ERRORS as e:
            records.append(_failed(input, output, e))
        else:
            records.append(Record(input, output, "ok", None, written.bytes_in, written.bytes_out))
    return records


def _convert_bytes(jobs: list[tuple[str, bytes]], to: str, encoding: str,
                   hidden: bool) -> list[tuple[Optional[bytes], Optional[str]]]:
    results: list[tuple[Optional[bytes], Optional[str]]] = []
    filter = vs_spt.load_filter()
    for input, data in jobs:
        try:
            results.append((_core.convert_to_bytes(filter, data, input, to, encoding, hidden), None))
        except _FILE_ERRORS as e:
            results.append((None, str(e)))
    return results


def _default_window(client: "Client") -> int:
    return max(4, 2 * (sum(client.nthreads().values()) or 1))


def stream(inputs: Iterable[PathLike], output_dir: PathLike, to: str = "text", *,
           client: Optional["Client"] = None, mode: str = "shared", encoding: str = "CP437",
           hidden: bool = False, batch: int = 16, window: Optional[int] = None,
           retries: int = 0) -> Iterator[Record]:
    """Converts every input into ``output_dir`` on the cluster of ``client``
    (default: the current client, ``distributed.get_client()``), yielding
    one Record per input as its task finishes.  A task converts ``batch``
    files; at most ``window`` tasks are in flight (default: twice the
    workers' threads).  ``retries`` re-runs a task that raised; a task whose
    worker was lost is given to another worker by the scheduler itself."""
    import distributed

    if mode not in ("shared", "transfer"):
        raise ValueError(f"mode: 'shared' or 'transfer', not {mode!r}")
    format = next((f for f in vs_spt.formats() if f.name == to), None)
    if format is None:
        raise ValueError(f"unknown format '{to}' (known: {', '.join(f.name for f in vs_spt.formats())})")
    if batch < 1 or (window is not None and window < 1):
        raise ValueError("batch and window: at least 1")
    if client is None:
        client = distributed.get_client()
    window = window or _default_window(client)
    folder = os.fspath(output_dir)
    os.makedirs(folder, exist_ok=True)
    if mode == "shared":
        folder = os.path.abspath(folder)
    run = uuid.uuid4().hex
    # Outputs already given to an input, as 8-byte digests: two inputs of
    # the same name must not overwrite each other's output.
    taken: set[bytes] = set()
    pending: dict[Any, list[tuple[str, str, int]]] = {}   # future -> (input, output, bytes in)
    finished = distributed.as_completed()
    names = iter(inputs)
    tasks = itertools.count()

    def submit() -> tuple[list[Record], bool]:
        """Submits a task of the next inputs: the records of those refused
        on the client, and whether a task was submitted (False: the inputs
        are used up)."""
        refused: list[Record] = []
        files: list[tuple[str, str, int]] = []
        payload: list = []
        for name in names:
            input = os.fspath(name)
            if mode == "shared":
                input = os.path.abspath(input)
            output = _core.output_path(folder, input, format.extension)
            digest = hashlib.blake2b(output.encode("utf-8", "surrogateescape"), digest_size=8).digest()
            if digest in taken:
                refused.append(Record(input, output, "failed",
                                      f"its output {output} is also that of an earlier input", 0, 0))
                continue
            if mode == "shared":
                payload.append((input, output))
                files.append((input, output, 0))
            else:
                try:
                    with open(input, "rb") as f:
                        data = f.read()
                except OSError as e:
                    refused.append(_failed(input, output, e))
                    continue
                payload.append((input, data))
                files.append((input, output, len(data)))
            taken.add(digest)
            if len(files) == batch:
                break
        if not files:
            return refused, False
        function = _convert_shared if mode == "shared" else _convert_bytes
        future = client.submit(function, payload, to, encoding, hidden,
                               key=f"vs_spt-{run}-{next(tasks)}", retries=retries, pure=False)
        pending[future] = files
        finished.add(future)
        return refused, True

    def fill() -> Iterator[Record]:
        while len(pending) < window:
            refused, more = submit()
            yield from refused
            if not more:
                return

    try:
        yield from fill()
        while pending:
            future = next(finished)
            yield from _collect(future, pending.pop(future), mode)
            yield from fill()
    finally:
        for future in pending:
            future.cancel()


def _collect(future: Any, files: list[tuple[str, str, int]], mode: str) -> list[Record]:
    try:
        results = future.result()
    except Exception as e:      # the task failed for good (e.g. KilledWorker)
        return [_failed(input, output, e) for input, output, _ in files]
    finally:
        future.release()
    if mode == "shared":
        return results
    records = []
    for (input, output, bytes_in), (data, error) in zip(files, results):
        if data is None:
            records.append(Record(input, output, "failed", error, 0, 0))
            continue
        try:
            written = _core.write_file(output, data)
        except OSError as e:
            records.append(_failed(input, output, e))
        else:
            records.append(Record(input, output, "ok", None, bytes_in, written))
    return records


def convert(inputs: Iterable[PathLike], output_dir: PathLike, to: str = "text",
            **options: Any) -> list[Record]:
    """stream(), gathered into a list."""
    return list(stream(inputs, output_dir, to, **options))
