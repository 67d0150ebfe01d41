"""The label index of a field file: every field's label and where its data
record starts, found without reading a value.

A regular file is indexed with positioned reads of the labels and the
length markers alone; each data record is passed over by its length.  The
core (_core.index_file, index_bytes) does this in one call; _index states
the same rules in Python, and the tests hold the two to each other.  Every
framing case is still decided here, as the sequential reader decides it, so
that a damaged or cut file is refused when it is opened, with the field
where the damage starts, and never later on a worker that reads one field.
A pipe or a FIFO cannot be read by position: it is read whole into memory
and indexed there.

A FieldSource pickles as its path and index (or its bytes, for a pipe), so
that processes on other machines open the file themselves.
"""

from __future__ import annotations

import os
import stat
import struct
import threading
import zlib
from typing import List, Optional, Tuple

import numpy as np

from . import _core
from ._fields import MAX_VALUES, DamagedFile, FieldError, Label
from ._io import _failure

_MARKER = struct.Struct("<I")
_LABEL = struct.Struct("<8sq8s5q")
_LABEL_BYTES = _LABEL.size
_LABEL_AND_MARKERS = struct.Struct("<8sq8s5qII")
# A label record and the marker of the data record after it.
_LOOKAHEAD = 2 * _MARKER.size + _LABEL_BYTES + _MARKER.size
# Levels stored as unsigned 32-bit quantities come back negative.
_LARGEST_LEVEL = 2**31 - 1


def _words(raw) -> tuple:
    """The label tuple of the C++ layer from the 8 words of a label record
    as stored: the four-character words are byte-reversed on disk."""
    kind, step, name, level, dim1, dim2, extra, density = raw
    if level > _LARGEST_LEVEL:
        level -= 2**32
    return (kind[::-1][:4], step, name[::-1][:4], level, dim1, dim2, extra, density)


class _Window:
    """Positioned reads of a few bytes at a time, one system call for each
    label record and the markers around it."""

    def __init__(self, read_at):
        self._read_at = read_at
        self._start = 0
        self._bytes = b""

    def get(self, offset: int, count: int) -> bytes:
        at = offset - self._start
        if at < 0 or at + count > len(self._bytes):
            self._bytes = self._read_at(offset, max(count, _LOOKAHEAD + _MARKER.size))
            self._start, at = offset, 0
        return self._bytes[at:at + count]


def _index(read_at, size: int, name: str) -> Tuple[List[tuple], List[int]]:
    """The label tuples and data offsets of the fields of a file of `size`
    bytes.  DamagedFile where the framing does not add up, FieldError for a
    label that the reader would refuse."""
    window = _Window(read_at)
    marker = _MARKER.size
    words_of: List[tuple] = []
    offsets: List[int] = []
    sizes = {}
    at = 0
    while True:
        field = len(offsets) + 1
        left = size - at
        # The file ends where a label would start: a clean end.
        if left == 0:
            return words_of, offsets
        # Fewer than 4 bytes left: a stray tail, not a record.
        if left < marker:
            raise DamagedFile(_reason(name, field), field)
        (lead,) = _MARKER.unpack(window.get(at, marker))
        # A label record shorter than a label, or cut by the end of the file.
        if lead < _LABEL_BYTES or lead > left - 2 * marker:
            raise DamagedFile(_reason(name, field), field)
        if lead == _LABEL_BYTES and left >= _LOOKAHEAD:
            # The usual label record and the data record's marker at once.
            *raw, trail, data_lead = _LABEL_AND_MARKERS.unpack(window.get(at + marker, 72))
        else:
            raw = _LABEL.unpack(window.get(at + marker, _LABEL_BYTES))
            (trail,) = _MARKER.unpack(window.get(at + marker + lead, marker))
            data_lead = None
        # Unequal markers: the framing cannot be trusted from here on.
        if trail != lead:
            raise DamagedFile(_reason(name, field), field)
        words = _words(raw)
        key = (words[0], words[4], words[5], words[6], words[7])
        need = sizes.get(key)
        if need is None:
            need = _core.data_record_words(words)
            # The reader refuses these labels before it reads their data record.
            if need < 0 or need > MAX_VALUES or _core.value_count(words) > MAX_VALUES:
                raise _label_refused(words, field)
            sizes[key] = need
        at += 2 * marker + lead
        left = size - at
        # A label must be followed by its data record: even the end of the
        # file here is damage.
        if left < marker:
            raise DamagedFile(_reason(name, field), field)
        if data_lead is None:
            (data_lead,) = _MARKER.unpack(window.get(at, marker))
        # A data record shorter than its label requires, or cut by the end of
        # the file; a surplus beyond what the label requires is passed over.
        if data_lead < 8 * need or data_lead > left - 2 * marker:
            raise DamagedFile(_reason(name, field), field)
        if _MARKER.unpack(window.get(at + marker + data_lead, marker))[0] != data_lead:
            raise DamagedFile(_reason(name, field), field)
        words_of.append(words)
        offsets.append(at + marker)
        at += 2 * marker + data_lead


def _reason(name: str, field: int) -> str:
    return f"damaged or truncated field file {name}: record {field} is incomplete or malformed"


def _label_refused(words: tuple, field: int) -> FieldError:
    label = Label.from_words(words)
    count = _core.value_count(words)
    if count < 0:
        return FieldError(f"the label of {label.kind} {label.name} step {label.step} cannot be "
                          f"sized (density {label.density}, {label.dim1} x {label.dim2})", field)
    return FieldError(f"{label.kind} {label.dim1} x {label.dim2} holds {count} values, more "
                      f"than the {MAX_VALUES} a field may hold", field)


def _refusal(name: str, result: _core.Result) -> Exception:
    """The exception of an index that stopped short of the end: as _index
    raises it for damage and refused labels."""
    if result.outcome == _core.Outcome.damaged:
        return DamagedFile(_reason(name, result.field), result.field)
    if result.outcome == _core.Outcome.bad_label:
        return _label_refused(result.label, result.field)
    return _failure(result, name)


def _indexed(name: str, found) -> Tuple[np.ndarray, np.ndarray]:
    """The offsets and the label table of what the core's index found, or
    the exception for where it stopped."""
    offsets, table, result = found
    if not result.ok:
        raise _refusal(name, result)
    return offsets, table


class FieldSource:
    """The fields of one field file, read by index.

    `table` holds each field's label words (a row of 8, as the core keeps a
    label) and `offsets` where its data record's values start; `words` are
    the label tuples of the rows.  Reads are positioned (pread), so threads
    may share a source; each process opens the file for itself.
    """

    def __init__(self, path, table: np.ndarray, offsets: np.ndarray, size: int,
                 data: Optional[bytes] = None):
        self.path = os.fsdecode(path)
        self.table = table
        self.offsets = offsets
        self.size = size
        self._data = data
        self._fd: Optional[int] = None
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
                "data": self._data}

    def __setstate__(self, state):
        count = state["count"]
        index = np.frombuffer(zlib.decompress(state["index"]), dtype="<i8").astype(np.int64)
        self.__init__(state["path"], index[count:].reshape(count, 8), index[:count],
                      state["size"], state["data"])

    def _descriptor(self) -> int:
        with self._lock:
            if self._fd is None:
                fd = os.open(self.path, os.O_RDONLY | os.O_CLOEXEC)
                try:
                    size = os.fstat(fd).st_size
                except BaseException:
                    os.close(fd)
                    raise
                # The index holds for the file it was made from; a file cut or
                # grown since is not read by it.
                if size != self.size:
                    os.close(fd)
                    raise OSError(f"{self.path} changed since it was opened: {size} bytes, "
                                  f"not {self.size}")
                self._fd = fd
            return self._fd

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
            result = _core.decode_fields_at(self._data, self.offsets, self.table, fields, out,
                                            nan)
        else:
            result = _core.read_fields_at(self._descriptor(), self.offsets, self.table, fields,
                                          out, nan)
        if not result.ok:
            raise _failure(result, self.path)

    def text(self, index: int) -> str:
        """The text of the "LABL" or "CHAR" record `index`."""
        count = max(_core.value_count(self.words[index]), 0)
        out = np.zeros(max(count, 1))
        self.read_into(index, out, False)
        return out[:count].tobytes().decode("latin-1")

    def close(self) -> None:
        with self._lock:
            if self._fd is not None:
                os.close(self._fd)
                self._fd = None

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


def _read_whole(fd: int) -> bytes:
    chunks = []
    while True:
        chunk = os.read(fd, 1 << 20)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def open_source(path) -> FieldSource:
    """Indexes the field file `path`.  OSError when it cannot be opened or
    read, IsADirectoryError for a directory; DamagedFile and FieldError as
    the reader would raise them for the first field it could not read."""
    name = os.fsdecode(path)
    fd = os.open(name, os.O_RDONLY | os.O_CLOEXEC)
    try:
        st = os.fstat(fd)
        if stat.S_ISDIR(st.st_mode):
            raise IsADirectoryError(21, os.strerror(21), name)
        if stat.S_ISREG(st.st_mode):
            size = st.st_size
            offsets, table = _indexed(name, _core.index_file(fd, size))
            return FieldSource(name, table, offsets, size)
        # A pipe, a FIFO or a device: read once, whole, and indexed in memory.
        data = _read_whole(fd)
    finally:
        os.close(fd)
    return source_from_bytes(name, data)


def source_from_bytes(name: str, data: bytes) -> FieldSource:
    """Indexes the bytes of a whole field file, held in memory."""
    offsets, table = _indexed(name, _core.index_bytes(data))
    return FieldSource(name, table, offsets, len(data), data)


def python_index(name: str, data: bytes) -> Tuple[List[tuple], List[int]]:
    """The label tuples and data offsets of the bytes of a whole file by
    _index, the rules spelled out in Python, against which the core's index
    is checked."""
    view = memoryview(data)
    return _index(lambda at, n: bytes(view[at:at + n]), len(data), name)


def starts_like_a_field_file(path) -> bool:
    """Whether the regular file `path` begins with a framed label record and
    the marker of a data record after it."""
    try:
        name = os.fsdecode(path)
        with open(name, "rb") as file:
            if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
                return False
            head = file.read(_LOOKAHEAD)
    except (OSError, TypeError, ValueError):
        return False
    if len(head) < _LOOKAHEAD:
        return False
    (lead,) = _MARKER.unpack_from(head, 0)
    return lead == _LABEL_BYTES and _MARKER.unpack_from(head, 4 + _LABEL_BYTES)[0] == lead
