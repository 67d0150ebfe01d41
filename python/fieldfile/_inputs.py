"""Where the tools read a field file from: a path, a URL, a `.gz` path (read
through Python's gzip, decompressed as it is read), a pipe or a binary file
object.

A converter that places every field by its label first (to-netcdf) needs the
labels before the values; a regular file is indexed where it lies, a URL
through ranges of the remote object, and any other source is first copied,
decompressed, into an unnamed temporary file (in TMPDIR), so that memory
never holds more than a block of the file.
"""

from __future__ import annotations

import contextlib
import gzip
import os
import shutil
import stat
import tempfile
from typing import Iterator

from ._errors import directory_error
from ._fields import PathLike
from ._replace import naming


def is_gzip_path(source) -> bool:
    """Whether `source` is a path whose name ends in `.gz`."""
    return not hasattr(source, "read") and os.fsdecode(source).endswith(".gz")


@contextlib.contextmanager
def readable(source) -> Iterator[object]:
    """What fieldfile.read takes for `source`: the path itself, or a gzip
    file object for a `.gz` path."""
    if not is_gzip_path(source):
        yield source
        return
    with gzip.open(os.fsdecode(source), "rb") as file:
        yield file


def _is_regular(path: PathLike) -> bool:
    return stat.S_ISREG(os.stat(path).st_mode)


@contextlib.contextmanager
def indexed(source) -> Iterator[object]:
    """The fields of `source` as an indexed FieldSource (labels at once,
    values by positioned reads), closed when the block ends.  A regular
    file is indexed in place and a URL by ranges; a `.gz` path, a pipe, a
    FIFO or a binary file object is copied into an unnamed temporary file
    first."""
    from ._index import open_source
    from ._remote import is_remote, open_remote_source

    if is_remote(source):
        fields = open_remote_source(source)
        # A pass over the whole object: its progress shows on a terminal.
        fields.show_progress()
        try:
            yield fields
        finally:
            fields.close()
        return
    if not hasattr(source, "read") and os.path.isdir(source):
        raise directory_error(source)
    if not hasattr(source, "read") and not is_gzip_path(source) and _is_regular(source):
        fields = open_source(source)
        try:
            yield fields
        finally:
            fields.close()
        return
    with readable(source) as stream:
        name = getattr(stream, "name", None) if hasattr(source, "read") else os.fsdecode(source)
        display = os.fsdecode(name) if isinstance(name, (str, bytes)) else "<stream>"
        fd, spool = tempfile.mkstemp(prefix="fieldfile.", suffix=".fld")
        try:
            with open(fd, "wb") as out:
                if hasattr(stream, "read"):
                    shutil.copyfileobj(stream, out, 1 << 20)
                else:
                    with open(stream, "rb") as raw:
                        shutil.copyfileobj(raw, out, 1 << 20)
            try:
                fields = open_source(spool)
            except Exception as error:
                # The reader names the file it indexed; the user named another.
                raise naming(error, spool, display) from None
        finally:
            # The index keeps the file open: its name goes at once.
            os.unlink(spool)
    fields.path = display
    try:
        yield fields
    finally:
        fields.close()
