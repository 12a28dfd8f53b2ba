# SPDX-License-Identifier: Apache-2.0
"""The exceptions of vs_spt.  Failures of the file system (a missing input,
a folder that cannot take the output) are OSError, as everywhere in Python."""

from __future__ import annotations

from typing import Optional


class Error(Exception):
    """A document could not be converted: ``file`` names what failed (the
    document, the filter library, the code page) and ``reason`` says why."""

    def __init__(self, file: Optional[str], reason: str) -> None:
        super().__init__(file, reason)
        self.file = file
        self.reason = reason

    def __str__(self) -> str:
        return f"{self.file}: {self.reason}" if self.file else self.reason


class FilterError(Error):
    """The filter library was not found, or is not the filter of this format."""


class DocumentError(Error):
    """The document cannot be read to its end: empty, too large for the
    format's 32-bit positions, a read error, a filter that stood still."""


class EncodingError(Error, ValueError):
    """The code page is not known (CP437 or a name that iconv knows)."""
