"""vs_spt: read documents of the "Sprint" format from Python.

The conversions are those of ``sprint-convert``, made by the same host core
and renderers (the extension module ``vs_spt._core``) through the same
filter library, ``libvs_spt.so``::

    import vs_spt
    text = vs_spt.convert("letter.spt")                   # str
    vs_spt.convert_file("letter.spt", "letter.html", to="html")
    doc = vs_spt.Document("letter.spt")
    for chunk in doc.chunks(): ...

The filter is found as ``sprint-convert`` finds it: the ``filter=`` argument,
else the environment variable ``VS_SPT_FILTER``, else the copy installed
beside the module; it must answer as the filter of this format.  The
conversions release the interpreter's lock, so threads convert in parallel.
``vs_spt.dask`` converts collections on a Dask cluster.
"""

from __future__ import annotations

import os
import threading
from typing import BinaryIO, Iterator, NamedTuple, Optional, Union

from . import _core
from ._errors import DocumentError, EncodingError, Error, FilterError

__all__ = [
    "Call", "Chunk", "Document", "DocumentError", "EncodingError", "Error", "Filter",
    "FilterError", "Format", "Written", "convert", "convert_file", "formats", "load_filter",
]

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]
Filter = _core.Filter
_HERE = os.path.dirname(os.path.abspath(__file__))
_filters: dict[str, Filter] = {}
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


def formats() -> tuple[Format, ...]:
    """Every output format, as ``sprint-convert --to`` knows them."""
    return tuple(Format(*f) for f in _core.formats())


def load_filter(path: Optional[str] = None) -> Filter:
    """The filter library: at ``path``, else ``$VS_SPT_FILTER``, else the copy
    beside this module.  Loaded and checked once per path; raises
    FilterError when it is missing or not the filter of this format."""
    key = path or os.environ.get("VS_SPT_FILTER") or ""
    with _filters_lock:
        found = _filters.get(key)
        if found is None:
            candidates = [os.path.join(_HERE, name) for name in ("libvs_spt.so", "libvs_spt.so.1")]
            found = _core.load_filter(os.fspath(path) if path else "", candidates)
            _filters[key] = found
        return found


def _source(source: Source) -> tuple[Union[str, bytes, bytearray, memoryview], str]:
    """The source as the module takes it, and the name outputs show for it."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if not isinstance(path, str):
            path = os.fsdecode(path)
        return path, path
    if isinstance(source, (bytes, bytearray, memoryview)):
        return source, "<bytes>"
    read = getattr(source, "read", None)
    if read is None:
        raise TypeError(f"source: a path, bytes or a binary file object is needed, not {type(source).__name__}")
    data = read()
    if not isinstance(data, (bytes, bytearray)):
        raise TypeError("source: the file object must be opened in binary mode ('rb')")
    name = getattr(source, "name", None)
    return data, name if isinstance(name, str) else "<bytes>"


def convert(source: Source, to: str = "text", *, encoding: str = "CP437", hidden: bool = False,
            filter: Optional[str] = None) -> Union[str, bytes]:
    """Converts a document (a path, bytes or a binary file object) to format
    ``to``: str for the text formats, bytes for the binary ones.
    ``encoding`` is the documents' code page, ``hidden`` includes hidden text
    and the text of ruler records, as ``sprint-convert --hidden``."""
    data, name = _source(source)
    return _core.convert(load_filter(filter), data, name, to, encoding, hidden)


def convert_file(source: Source, target: Union[str, "os.PathLike[str]"], to: str = "text", *,
                 encoding: str = "CP437", hidden: bool = False,
                 filter: Optional[str] = None) -> Written:
    """Converts a document into the file ``target``, which is replaced only
    once the output is complete: on any error it is left as it was."""
    data, name = _source(source)
    written = _core.convert_file(load_filter(filter), data, name, os.fspath(target), to, encoding, hidden)
    return Written(*written)


class Call(NamedTuple):
    """One output call of the filter: the routine's name (``SOCharOut`` ...),
    the chunk it was made in, and its arguments as the filter passed them;
    ``SOTabStopAdd`` gives (type, character, fill, position), ``SOBreakOut``
    (type, argument, the host's answer)."""
    routine: str
    chunk: int
    args: tuple[int, ...]


_ROUTINE_NAMES = {number: name for name, number in _core.ROUTINES.items()}


class Document:
    """A document kept open for random access: its chunk index, any chunk
    rendered alone from its save area, and the filter's calls one by one.
    A Document may be shared between threads; its readings take turns."""

    def __init__(self, source: Source, *, filter: Optional[str] = None) -> None:
        data, name = _source(source)
        self._doc = _core.Document(load_filter(filter), data, name)

    @property
    def path(self) -> str:
        """The document as named (``<bytes>`` for one given as bytes)."""
        return self._doc.path

    @property
    def size(self) -> int:
        return self._doc.size

    def chunks(self) -> list[Chunk]:
        """The chunk index, built by one reading of the document."""
        return [Chunk(*c) for c in self._doc.chunks()]

    def read_chunk(self, number: int, to: str = "text", *, encoding: str = "CP437",
                   hidden: bool = False) -> Union[str, bytes]:
        """Chunk ``number`` alone, read again from its save area and
        rendered as ``sprint-convert --chunk N`` renders it.  IndexError
        when the document has no such chunk."""
        if not 0 <= number < 1 << 32:
            raise IndexError(f"no chunk {number}: chunks count from 0")
        return self._doc.read_chunk(number, to, encoding, hidden)

    def calls(self) -> Iterator[Call]:
        """The filter's output calls, one reading of the whole document.
        The reading runs on a thread of its own, a batch of calls ahead of
        the caller, so memory stays bounded whatever the document's size."""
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
