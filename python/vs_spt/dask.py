"""Converting a collection of documents on a Dask cluster.

    from distributed import Client
    import vs_spt.dask
    with Client("tcp://scheduler:8786") as client:
        for record in vs_spt.dask.stream(paths, "out/", to="html", client=client):
            print(record)

Each document is one task; the scheduler spreads them over the workers and
gives a task whose worker died to another one.  The inputs are taken from
the iterable as tasks finish, at most ``window`` in flight, so a collection
of millions of names is never held on the client at once.  Outputs are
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
    the run; the window bounds the client's memory at ``window`` inputs
    and outputs.

One Record per input comes back, in the order the tasks finish: a file
that fails is reported with its reason and the others go on.
"""

from __future__ import annotations

import hashlib
import itertools
import os
import uuid
from typing import Iterable, Iterator, NamedTuple, Optional, Union

import vs_spt

from . import _core

__all__ = ["Record", "convert", "stream"]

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


# The tasks, run on the workers.  Errors of the document and of the file
# system are the file's result, not the task's: such a task is not retried.

def _convert_shared(input: str, output: str, to: str, encoding: str, hidden: bool) -> Record:
    try:
        written = vs_spt.convert_file(input, output, to, encoding=encoding, hidden=hidden)
    except (vs_spt.Error, OSError, ValueError) as e:
        return _failed(input, output, e)
    return Record(input, output, "ok", None, written.bytes_in, written.bytes_out)


def _convert_bytes(data: bytes, input: str, to: str, encoding: str,
                   hidden: bool) -> tuple[Optional[bytes], Optional[str]]:
    try:
        return _core.convert_to_bytes(vs_spt.load_filter(), data, input, to, encoding, hidden), None
    except (vs_spt.Error, OSError, ValueError) as e:
        return None, str(e)


def _default_window(client) -> int:
    threads = sum(client.nthreads().values()) or 1
    return max(16, 4 * threads)


def stream(inputs: Iterable[PathLike], output_dir: PathLike, to: str = "text", *,
           client=None, mode: str = "shared", encoding: str = "CP437", hidden: bool = False,
           window: Optional[int] = None, retries: int = 0) -> Iterator[Record]:
    """Converts every input into ``output_dir`` on the cluster of ``client``
    (default: the current client, ``distributed.get_client()``), yielding
    one Record per input as its task finishes.  ``retries`` re-runs a task
    that raised (a lost worker is handled by the scheduler itself, which
    gives the task to another worker)."""
    import distributed

    if mode not in ("shared", "transfer"):
        raise ValueError(f"mode: 'shared' or 'transfer', not {mode!r}")
    format = next((f for f in vs_spt.formats() if f.name == to), None)
    if format is None:
        raise ValueError(f"unknown format '{to}' (known: {', '.join(f.name for f in vs_spt.formats())})")
    if client is None:
        client = distributed.get_client()
    window = window or _default_window(client)
    if window < 1:
        raise ValueError("window: at least 1")
    folder = os.fspath(output_dir)
    os.makedirs(folder, exist_ok=True)
    if mode == "shared":
        folder = os.path.abspath(folder)
    run = uuid.uuid4().hex
    # Outputs already given to an input, as 8-byte digests: two inputs of
    # the same name must not overwrite each other's output.
    taken: set[bytes] = set()
    pending: dict = {}      # future -> (input, output)
    finished = distributed.as_completed()
    names = iter(inputs)

    def submit_next() -> Optional[Record]:
        """Submits the next input; a Record when it failed on the client."""
        for number, name in zip(itertools.count(), names):
            input = os.fspath(name)
            if mode == "shared":
                input = os.path.abspath(input)
            output = _core.output_path(folder, input, format.extension)
            digest = hashlib.blake2b(output.encode("utf-8", "surrogateescape"), digest_size=8).digest()
            if digest in taken:
                return Record(input, output, "failed", f"its output {output} is also that of an earlier input", 0, 0)
            taken.add(digest)
            key = f"vs_spt-{run}-{len(taken)}"
            if mode == "shared":
                future = client.submit(_convert_shared, input, output, to, encoding, hidden,
                                       key=key, retries=retries, pure=False)
            else:
                try:
                    with open(input, "rb") as f:
                        data = f.read()
                except OSError as e:
                    return _failed(input, output, e)
                future = client.submit(_convert_bytes, data, input, to, encoding, hidden,
                                       key=key, retries=retries, pure=False)
            pending[future] = (input, output)
            finished.add(future)
            return None
        return None

    def fill() -> Iterator[Record]:
        while len(pending) < window:
            before = len(pending)
            record = submit_next()
            if record is not None:
                yield record
            elif len(pending) == before:
                return      # the inputs are used up

    try:
        yield from fill()
        while pending:
            future = next(finished)
            input, output = pending.pop(future)
            yield _collect(future, input, output, mode)
            yield from fill()
    finally:
        for future in pending:
            future.cancel()


def _collect(future, input: str, output: str, mode: str) -> Record:
    try:
        result = future.result()
    except Exception as e:      # the task failed for good (e.g. KilledWorker)
        return _failed(input, output, e)
    finally:
        future.release()
    if mode == "shared":
        return result
    data, error = result
    if data is None:
        return Record(input, output, "failed", error, 0, 0)
    try:
        written = _core.write_file(output, data)
    except OSError as e:
        return _failed(input, output, e)
    return Record(input, output, "ok", None, os.path.getsize(input), written)


def convert(inputs: Iterable[PathLike], output_dir: PathLike, to: str = "text", **options) -> list[Record]:
    """stream(), gathered into a list."""
    return list(stream(inputs, output_dir, to, **options))
