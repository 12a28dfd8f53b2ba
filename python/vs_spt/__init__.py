# SPDX-License-Identifier: Apache-2.0
"""vs_spt: read documents of the "Sprint" format from Python.

The conversions are those of ``sprint-convert``, made by the same host core
and renderers (the extension module ``vs_spt._core``) through the same
filter library, ``libvs_spt.so``::

    import vs_spt
    text = vs_spt.convert("letter.spt")                   # str
    vs_spt.convert_file("letter.spt", "letter.html", to="html")
    with vs_spt.Batch() as batch:                         # committed in groups
        for path in paths:
            batch.convert_file(path, path + ".txt")
    doc = vs_spt.Document("letter.spt")
    for chunk in doc.chunks(): ...

Paths and contents: a str or an ``os.PathLike`` is always a path (a name
that is not UTF-8 comes as a str with surrogate escapes, as from
``os.fsdecode``, or as a path-like); bytes, a bytearray or a memoryview
given as the document are always its contents, and so is a binary file
object.  Where only a path is meant (targets, ``filter=``, the inputs of
``vs_spt.dask``), bytes are a path too, as in ``os`` and ``open``.

The filter is found as ``sprint-convert`` finds it: the ``filter=`` argument,
else the environment variable ``VS_SPT_FILTER``, else the copy installed
beside the module; it must answer as the filter of this format.  The
conversions release the interpreter's lock, so threads convert in parallel.
``vs_spt.dask`` converts collections on a Dask cluster.
"""

from __future__ import annotations

import functools
import os
import threading
from typing import (Any, BinaryIO, Iterator, List, Literal, NamedTuple, Optional, Tuple,
                    Union, overload)

from . import _core
from ._errors import DocumentError, EncodingError, Error, FilterError

__all__ = [
    "Batch", "Call", "Chunk", "Document", "DocumentError", "EncodingError", "Error", "Filter",
    "FilterError", "Format", "Written", "convert", "convert_file", "fonts", "formats", "load_filter",
    "__version__",
]

__version__: str = _core.__version__

StrPath = Union[str, "os.PathLike[str]", "os.PathLike[bytes]"]
AnyPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Contents = Union[bytes, bytearray, memoryview]
Source = Union[StrPath, Contents, BinaryIO]
TextFormat = Literal["text", "html", "trace", "json"]
BinaryFormat = Literal["odt", "docx"]
Filter = _core.Filter
_HERE = os.path.dirname(os.path.abspath(__file__))
_filters: dict = {}
_filters_lock = threading.Lock()


class Format(NamedTuple):
    """An output format: its name (``to=``), the extension of its files, and
    whether it is binary (``convert`` then returns bytes, else str)."""
    name: str
    extension: str
    binary: bool


class Chunk(NamedTuple):
    """One entry of the chunk index: number (from 0), file position of the
    chunk's first byte, and the 36-byte save area it is read again from."""
    number: int
    position: int
    save: bytes


class Written(NamedTuple):
    """What ``convert_file`` wrote: bytes of the document and of the output."""
    bytes_in: int
    bytes_out: int


def formats() -> Tuple[Format, ...]:
    """Every output format, as ``sprint-convert --to`` knows them."""
    return tuple(Format(*f) for f in _core.formats())


def fonts() -> Tuple[str, ...]:
    """The values of ``font=``, as ``sprint-convert --font`` knows them."""
    return tuple(_core.fonts())


def _type_error(function: str, argument: str, expected: str, value: Any) -> TypeError:
    return TypeError(f"{function}() argument '{argument}' must be {expected}, not {type(value).__name__}")


def fs_path(value: Any, function: str, argument: str) -> bytes:
    """A path meant as a path (str, bytes or os.PathLike), as the file
    system's bytes; TypeError for anything else."""
    if isinstance(value, (str, bytes, os.PathLike)):
        path = os.fspath(value)
        if isinstance(path, (str, bytes)):
            return os.fsencode(path)
    raise _type_error(function, argument, "str, bytes or os.PathLike", value)


def load_filter(path: Optional[AnyPath] = None) -> Filter:
    """The filter library: at ``path``, else ``$VS_SPT_FILTER``, else the copy
    beside this module.  Loaded and checked once per path; raises
    FilterError when it is missing or not the filter of this format."""
    explicit = b"" if path is None else fs_path(path, "load_filter", "path")
    key = explicit or os.environb.get(b"VS_SPT_FILTER") or b""
    with _filters_lock:
        found = _filters.get(key)
        if found is None:
            candidates = [os.fsencode(os.path.join(_HERE, name)) for name in ("libvs_spt.so", "libvs_spt.so.1")]
            found = _core.load_filter(explicit, candidates)
            _filters[key] = found
        return found


def _filter(filter: Optional[AnyPath], function: str) -> Filter:
    if filter is not None and not isinstance(filter, (str, bytes, os.PathLike)):
        raise _type_error(function, "filter", "str, bytes, os.PathLike or None", filter)
    return load_filter(filter)


def _source(source: Any, function: str) -> Tuple[Optional[bytes], Any, bytes]:
    """(path, None, name) for a path, (None, contents, name) for contents:
    str and path-likes are paths, buffers and binary file objects contents."""
    if isinstance(source, (str, os.PathLike)):
        path = fs_path(source, function, "source")
        return path, None, path
    if isinstance(source, (bytes, bytearray, memoryview)):
        return None, source, b"<bytes>"
    read = getattr(source, "read", None)
    if read is None:
        raise _type_error(function, "source", "a path (str or os.PathLike), the document's bytes "
                          "or a binary file object", source)
    data = read()
    if not isinstance(data, (bytes, bytearray)):
        raise TypeError(f"{function}() argument 'source': the file object must be opened in binary "
                        f"mode ('rb'), its read() gave {type(data).__name__}")
    name = getattr(source, "name", None)
    return None, data, os.fsencode(name) if isinstance(name, (str, bytes)) else b"<bytes>"


@functools.lru_cache(maxsize=64)
def _checked_options(to: str, encoding: str, hidden: bool, output_encoding: Optional[str],
                     font: str, width: int) -> Any:
    return _core.Options(to, encoding, hidden, output_encoding, font, width)


def options(function: str, to: Any, encoding: Any, hidden: Any, output_encoding: Any, font: Any,
            width: Any = None) -> Any:
    """The conversion options, their types and values checked (ValueError
    for an unknown format or font, a width out of range or with another
    format than text, EncodingError for an unknown code page)."""
    for name, value in (("to", to), ("encoding", encoding), ("font", font)):
        if not isinstance(value, str):
            raise _type_error(function, name, "str", value)
    if not isinstance(hidden, bool):
        raise _type_error(function, "hidden", "bool", hidden)
    if output_encoding is not None and not isinstance(output_encoding, str):
        raise _type_error(function, "output_encoding", "str or None", output_encoding)
    if width is not None and (not isinstance(width, int) or isinstance(width, bool)):
        raise _type_error(function, "width", "int or None", width)
    if width is not None and not _core.MIN_WIDTH <= width <= _core.MAX_WIDTH:
        raise ValueError(f"{function}() argument 'width': {width} is not a number of columns from "
                         f"{_core.MIN_WIDTH} to {_core.MAX_WIDTH}")
    return _checked_options(to, encoding, hidden, output_encoding, font, 0 if width is None else width)


@overload
def convert(source: Source, to: TextFormat = ..., *, encoding: str = ..., hidden: bool = ...,
            output_encoding: None = ..., font: str = ..., width: Optional[int] = ...,
            filter: Optional[AnyPath] = ...) -> str: ...
@overload
def convert(source: Source, to: BinaryFormat, *, encoding: str = ..., hidden: bool = ...,
            output_encoding: None = ..., font: str = ..., width: Optional[int] = ...,
            filter: Optional[AnyPath] = ...) -> bytes: ...
@overload
def convert(source: Source, to: str = ..., *, encoding: str = ..., hidden: bool = ...,
            output_encoding: str, font: str = ..., width: Optional[int] = ...,
            filter: Optional[AnyPath] = ...) -> bytes: ...
@overload
def convert(source: Source, to: str = ..., *, encoding: str = ..., hidden: bool = ...,
            output_encoding: Optional[str] = ..., font: str = ..., width: Optional[int] = ...,
            filter: Optional[AnyPath] = ...) -> Union[str, bytes]: ...


def convert(source: Source, to: str = "text", *, encoding: str = "CP437", hidden: bool = False,
            output_encoding: Optional[str] = None, font: str = "columns",
            width: Optional[int] = None, filter: Optional[AnyPath] = None) -> Union[str, bytes]:
    """Converts a document (a path, its bytes or a binary file object) to
    format ``to``: str for the text formats, bytes for the binary ones and
    for a text in another ``output_encoding`` than UTF-8.  ``encoding`` is
    the documents' code page, ``hidden`` includes hidden text and the text
    of ruler records, ``font`` sets the pages' font, ``width`` fills the
    text into lines of that many columns, as the options of
    ``sprint-convert`` of those names."""
    checked = options("convert", to, encoding, hidden, output_encoding, font, width)
    path, data, name = _source(source, "convert")
    return _core.convert(_filter(filter, "convert"), path, data, name, checked, False)


class Batch:
    """Outputs committed together: ``convert_file`` and ``write`` of a batch
    write complete temporary files, and every ``group`` of them (and the
    rest at ``commit()`` or at the end of a ``with`` block) is put in place
    with each file synced (several at once), then the names, then one sync per
    folder, as ``sprint-convert`` commits its outputs.  ``sync=False``
    leaves the syncs out, for scratch runs: an output is still complete or
    absent if the program dies, but a crash of the machine may lose it.

    Threads may share a batch.  An output becomes visible, and durable,
    when its group is committed;
    ``commit()`` returns the outputs that could not be committed, as
    OSError with the file's name.  A ``with`` block commits what was
    written, also when it ends by an exception, and raises the first
    failure of the commit."""

    def __init__(self, *, sync: bool = True, group: int = 64) -> None:
        if not isinstance(sync, bool):
            raise _type_error("Batch", "sync", "bool", sync)
        if not isinstance(group, int) or isinstance(group, bool):
            raise _type_error("Batch", "group", "int", group)
        if group < 1:
            raise ValueError("Batch() argument 'group': at least 1")
        self._batch = _core.Batch(sync)
        self._sync = sync
        self._group = group
        self._failed: List[OSError] = []
        self._lock = threading.Lock()

    @property
    def sync(self) -> bool:
        return self._sync

    def convert_file(self, source: Source, target: AnyPath, to: str = "text", *, encoding: str = "CP437",
                     hidden: bool = False, output_encoding: Optional[str] = None, font: str = "columns",
                     width: Optional[int] = None, filter: Optional[AnyPath] = None) -> Written:
        """As ``vs_spt.convert_file``, committed with the batch."""
        checked = options("convert_file", to, encoding, hidden, output_encoding, font, width)
        path, data, name = _source(source, "convert_file")
        destination = fs_path(target, "convert_file", "target")
        written = _core.convert_file(_filter(filter, "convert_file"), path, data, name, destination, checked,
                                     self._batch)
        self._commit_full()
        return Written(*written)

    def write(self, target: AnyPath, data: Contents) -> int:
        """Writes data into the file target, committed with the batch."""
        destination = fs_path(target, "write", "target")
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise _type_error("write", "data", "bytes, bytearray or memoryview", data)
        writer = _core.FileWriter(destination, self._batch)
        try:
            writer.write(data)
        except BaseException:
            writer.abandon()
            raise
        size = writer.close()
        self._commit_full()
        return size

    def writer(self, target: AnyPath) -> Any:
        """A file written piece by piece (``write(data)``, then ``close()``,
        or ``abandon()``), committed with the batch."""
        return _core.FileWriter(fs_path(target, "writer", "target"), self._batch)

    @property
    def core_batch(self) -> Any:
        """The module's batch (for vs_spt.dask)."""
        return self._batch

    def commit_full(self) -> None:
        """Commits the pending outputs once they fill a group."""
        self._commit_full()

    def _commit_full(self) -> None:
        if len(self._batch) >= self._group:
            failed = _os_errors(self._batch.commit())
            with self._lock:
                self._failed.extend(failed)

    def commit(self) -> List[OSError]:
        """Commits what is pending; the outputs that failed since the last
        commit(), as OSError naming the file (their targets are as they were,
        or in place but perhaps not on disk should only a folder's sync have
        failed)."""
        failed = _os_errors(self._batch.commit())
        with self._lock:
            failed, self._failed = self._failed + failed, []
        return failed

    def abandon(self) -> None:
        """Gives up what is pending: those targets stay as they were."""
        self._batch.abandon()

    def __len__(self) -> int:
        return len(self._batch)

    def __enter__(self) -> "Batch":
        return self

    def __exit__(self, kind: Any, error: Any, trace: Any) -> None:
        failed = self.commit()
        if failed and error is None:
            raise failed[0]


def _os_errors(failures: List[Tuple[bytes, int, str]]) -> List[OSError]:
    return [OSError(number, reason, os.fsdecode(target)) for target, number, reason in failures]


def convert_file(source: Source, target: AnyPath, to: str = "text", *, encoding: str = "CP437",
                 hidden: bool = False, output_encoding: Optional[str] = None, font: str = "columns",
                 width: Optional[int] = None, filter: Optional[AnyPath] = None,
                 sync: bool = True) -> Written:
    """Converts a document into the file ``target``, which is replaced only
    once the output is complete: on any error it is left as it was.  The
    file and its folder are synced before it returns (``sync=False``: not at
    all, for scratch runs); many files cost far fewer syncs through a
    ``Batch``."""
    if not isinstance(sync, bool):
        raise _type_error("convert_file", "sync", "bool", sync)
    checked = options("convert_file", to, encoding, hidden, output_encoding, font, width)
    path, data, name = _source(source, "convert_file")
    destination = fs_path(target, "convert_file", "target")
    if sync:
        written = _core.convert_file(_filter(filter, "convert_file"), path, data, name, destination, checked, None)
        return Written(*written)
    batch = _core.Batch(False)
    written = _core.convert_file(_filter(filter, "convert_file"), path, data, name, destination, checked, batch)
    failed = _os_errors(batch.commit())
    if failed:
        raise failed[0]
    return Written(*written)


class Call(NamedTuple):
    """One output call of the filter: the routine's name (``SOCharOut`` ...),
    the chunk it was made in, and its arguments as the filter passed them;
    ``SOTabStopAdd`` gives (type, character, fill, position), ``SOBreakOut``
    (type, argument, the host's answer)."""
    routine: str
    chunk: int
    args: Tuple[int, ...]


_ROUTINE_NAMES = {number: name for name, number in _core.ROUTINES.items()}


class Document:
    """A document kept open for random access: its chunk index, any chunk
    rendered alone from its save area, and the filter's calls one by one.
    A Document may be shared between threads; its readings take turns."""

    def __init__(self, source: Source, *, filter: Optional[AnyPath] = None) -> None:
        path, data, name = _source(source, "Document")
        self._doc = _core.Document(_filter(filter, "Document"), path, data, name)

    @property
    def path(self) -> str:
        """The document as named (``<bytes>`` for one given as bytes)."""
        return self._doc.path

    @property
    def size(self) -> int:
        return self._doc.size

    def chunks(self) -> List[Chunk]:
        """The chunk index, built by one reading of the document."""
        return [Chunk(*c) for c in self._doc.chunks()]

    @overload
    def read_chunk(self, number: int, to: TextFormat = ..., *, encoding: str = ..., hidden: bool = ...,
                   output_encoding: None = ..., font: str = ...,
                   width: Optional[int] = ...) -> str: ...
    @overload
    def read_chunk(self, number: int, to: BinaryFormat, *, encoding: str = ..., hidden: bool = ...,
                   output_encoding: None = ..., font: str = ...,
                   width: Optional[int] = ...) -> bytes: ...
    @overload
    def read_chunk(self, number: int, to: str = ..., *, encoding: str = ..., hidden: bool = ...,
                   output_encoding: Optional[str] = ..., font: str = ...,
                   width: Optional[int] = ...) -> Union[str, bytes]: ...

    def read_chunk(self, number: int, to: str = "text", *, encoding: str = "CP437", hidden: bool = False,
                   output_encoding: Optional[str] = None, font: str = "columns",
                   width: Optional[int] = None) -> Union[str, bytes]:
        """Chunk ``number`` alone, read again from its save area and
        rendered as ``sprint-convert --chunk N`` renders it.  IndexError
        when the document has no such chunk."""
        if not isinstance(number, int) or isinstance(number, bool):
            raise _type_error("read_chunk", "number", "int", number)
        checked = options("read_chunk", to, encoding, hidden, output_encoding, font, width)
        if not 0 <= number < 1 << 32:
            raise IndexError(f"no chunk {number}: chunks count from 0")
        return self._doc.read_chunk(number, checked)

    def calls(self) -> Iterator[Call]:
        """The filter's output calls, one reading of the whole document.
        The reading runs on a thread of its own, a batch of calls ahead of
        the caller, so memory stays bounded whatever the document's size;
        leaving the loop early ends the reading there."""
        names = _ROUTINE_NAMES
        stream = self._doc.calls()
        try:
            while True:
                batch = stream.next_batch()
                if not batch:
                    return
                for routine, chunk, *args in batch:
                    yield Call(names[routine], chunk, tuple(args))
        finally:
            stream.close()

    def __repr__(self) -> str:
        return f"<vs_spt.Document {self.path!r}, {self.size} bytes>"
