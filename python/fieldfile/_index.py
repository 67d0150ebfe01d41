"""The label index of a field file: every field's label and where its data
record starts, found without reading a value.

A regular file is indexed by the core (_core.index_file, index_bytes) with
positioned reads of the labels and the length markers alone, each framing
case decided by the code the sequential reader uses, so that a damaged or
cut file is refused when it is opened, with the field where the reader
would stop and its reason, and never later on a worker that reads one
field.  A pipe or a FIFO cannot be read by position: it is read whole into
memory and indexed there.

A FieldSource pickles as its path and index (or its bytes, for a pipe), so
that processes on other machines open the file themselves.
"""

from __future__ import annotations

import os
import stat
import threading
import zlib
from typing import List, Optional, Tuple

import numpy as np

from . import _core
from ._errors import FieldError, changed, directory_error, error_of
from ._fields import Label


def _indexed(name: str, found) -> Tuple[np.ndarray, np.ndarray]:
    """The offsets and the label table of what the core's index found, or
    the exception for where it stopped."""
    offsets, table, status = found
    if status.code == _core.Code.changed:
        raise FieldError(f"{name} changed while it was being indexed: open it again", 0)
    if not status.ok:
        raise error_of(status, name)
    return offsets, table


class FieldSource:
    """The fields of one field file, read by index.

    `table` holds each field's label words (a row of 8, as the core keeps a
    label) and `offsets` where its data record's values start; `words` are
    the label tuples of the rows.

    A source owns what it opened: the descriptor that was indexed stays open
    until close(), which waits for the reads in flight; a read after it
    raises FieldError.  Reads are positioned, so threads may share a source.
    A source pickles as its absolute path, the file's identity (device,
    inode, size, modification time) and its index (or its bytes, for a pipe):
    a process that unpickles it opens the file again by that path and refuses
    a file whose identity changed.
    """

    def __init__(self, path, table: np.ndarray, offsets: np.ndarray, size: int,
                 data: Optional[bytes] = None, file: Optional[_core.IndexedFile] = None,
                 identity: Optional[tuple] = None, where: Optional[str] = None):
        self.path = os.fsdecode(path)
        # The absolute path, by which another process opens the file again.
        self.where = where if where is not None else os.path.abspath(self.path)
        self.table = table
        self.offsets = offsets
        self.size = size
        self._data = data
        self._file = file
        self._identity = tuple(file.identity) if file is not None else identity
        self._closed = False
        self._words: Optional[List[tuple]] = None
        self._labels: Optional[List[Label]] = None
        self._lock = threading.Lock()

    @property
    def words(self) -> List[tuple]:
        if self._words is None:
            self._words = _core.label_tuples(self.table)
        return self._words

    @property
    def labels(self) -> List[Label]:
        if self._labels is None:
            # As Label.from_words, each distinct kind and name decoded once.
            decoded = {}

            def text(chars: bytes) -> str:
                s = decoded.get(chars)
                if s is None:
                    s = decoded[chars] = chars.decode("latin-1").rstrip(" ")
                return s

            self._labels = [Label(text(kind), step, text(name), level, dim1, dim2, extra, density)
                            for kind, step, name, level, dim1, dim2, extra, density in self.words]
        return self._labels

    def __getstate__(self):
        # The index as compressed bytes: the label words of a file repeat
        # from field to field, and a pickle goes to every task of a graph.
        index = np.concatenate([self.offsets, self.table.ravel()]).astype("<i8")
        return {"path": self.path, "count": len(self.offsets),
                "index": zlib.compress(index.tobytes(), 1), "size": self.size,
                "data": self._data, "identity": self._identity, "where": self.where}

    def __setstate__(self, state):
        count = state["count"]
        index = np.frombuffer(zlib.decompress(state["index"]), dtype="<i8").astype(np.int64)
        self.__init__(state["path"], index[count:].reshape(count, 8), index[:count],
                      state["size"], state["data"], identity=state["identity"],
                      where=state["where"])

    def _opened(self) -> _core.IndexedFile:
        """The open file, opened again by its path (in a process that
        unpickled the source) when its identity is still the one indexed."""
        with self._lock:
            if self._closed:
                raise FieldError(f"{self.path} is closed: its data set was closed", 0)
            if self._file is None:
                self._file = _reopen(self.where, self._identity)
            return self._file

    def read_into(self, index: int, out: np.ndarray, nan: bool) -> None:
        """Decodes field `index` (from 0) into `out`, a C-contiguous float64
        array of at least its values; missing values become NaN with `nan`."""
        self.read_many(np.array([index], dtype=np.int64), out, nan)

    def read_many(self, fields: np.ndarray, out: np.ndarray, nan: bool) -> None:
        """Decodes the fields `fields` (indices from 0; -1 for a field of
        missing values only) into the rows of `out`, a C-contiguous float64
        array of one row a field, in one call that releases the GIL."""
        if fields.size == 0:
            return
        fields = np.ascontiguousarray(fields, dtype=np.int64)
        if self._data is not None:
            if self._closed:
                raise FieldError(f"{self.path} is closed: its data set was closed", 0)
            status = _core.decode_fields_at(self._data, self.offsets, self.table, fields, out,
                                            nan, self.path)
        else:
            status = self._opened().read_fields(self.offsets, self.table, fields, out, nan,
                                                self.path)
        if not status.ok:
            raise error_of(status, self.path)

    def text(self, index: int) -> str:
        """The text of the "LABL" or "CHAR" record `index`."""
        count = max(_core.value_count(self.words[index]), 0)
        out = np.zeros(max(count, 1))
        self.read_into(index, out, False)
        return out[:count].tobytes().decode("latin-1")

    def close(self) -> None:
        """Closes the file once the reads in flight are done; reads after it
        raise FieldError."""
        with self._lock:
            self._closed = True
            file, self._file = self._file, None
        if file is not None:
            file.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


def _reopen(path: str, identity: Optional[tuple]) -> _core.IndexedFile:
    """The file `path` opened again, when it is the file that was indexed:
    the same device, inode, size and modification time."""
    fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    try:
        st = os.fstat(fd)
        now = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
        if identity is None or now != tuple(identity):
            raise changed(path)
        file = _core.IndexedFile(fd)
    except BaseException:
        os.close(fd)
        raise
    return file


def _read_whole(fd: int) -> bytes:
    chunks = []
    while True:
        chunk = os.read(fd, 1 << 20)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def open_source(path) -> FieldSource:
    """Indexes the field file `path` and keeps it open.  OSError when it
    cannot be opened or read, IsADirectoryError for a directory; DamagedFile
    and FieldError as the reader would raise them for the first field it
    could not read."""
    name = os.fsdecode(path)
    fd = os.open(name, os.O_RDONLY | os.O_CLOEXEC)
    try:
        st = os.fstat(fd)
        if stat.S_ISDIR(st.st_mode):
            raise directory_error(name)
        if stat.S_ISREG(st.st_mode):
            # The identity is taken first and the index read through it, so
            # that a file rewritten meanwhile is not indexed old and
            # identified new.
            file = _core.IndexedFile(fd)
            fd = -1  # the file owns it now
            try:
                offsets, table = _indexed(name, file.index(name))
            except BaseException:
                file.close()
                raise
            return FieldSource(name, table, offsets, file.identity[2], file=file,
                               where=os.path.abspath(name))
        # A pipe, a FIFO or a device: read once, whole, and indexed in memory.
        data = _read_whole(fd)
    finally:
        if fd >= 0:
            os.close(fd)
    return source_from_bytes(name, data)


def source_from_bytes(name: str, data: bytes) -> FieldSource:
    """Indexes the bytes of a whole field file, held in memory."""
    offsets, table = _indexed(name, _core.index_bytes(data, name))
    return FieldSource(name, table, offsets, len(data), data)


def starts_like_a_field_file(path) -> bool:
    """Whether the regular file `path` begins with a label record that
    frames."""
    try:
        name = os.fsdecode(path)
        with open(name, "rb") as file:
            if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                return False
            head = file.read(_core.HEAD_BYTES)
    except (OSError, TypeError, ValueError):
        return False
    return _core.starts_like_a_field_file(head)
