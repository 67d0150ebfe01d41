"""Reading and writing field files through the C++ reader and writer."""

from __future__ import annotations

import contextlib
import os
import threading
import warnings
from typing import BinaryIO, Iterable, Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _core, _remote
from ._errors import error_of
from ._replace import replacing
from ._fields import (
    MAX_VALUES,
    SPVAL,
    Field,
    Label,
    Missing,
    PathLike,
    check_missing_mode,
    missing_band,
    shape_values,
)

#: What a field file is read from: a file name, or a binary file object.
Source = Union[PathLike, BinaryIO]


def _field_of(read: tuple, missing: Missing, path: str,
              feeder: Optional["_Feeder"]) -> Optional[Field]:
    """The field of a core read (status, label, values, trap), or None at
    the clean end of the file.  Raises the error that stopped a feeding
    thread first, as the cause of any read that did not succeed, else the
    status's error."""
    status, words, values, _ = read
    if not status.ok:
        if feeder is not None and feeder.error is not None:
            raise feeder.error
        if status.code == _core.Code.end:
            return None
        raise error_of(status, path)
    label = Label.from_words(words)
    if label.is_text:
        return Field(label, values.decode("latin-1"))
    return Field(label, shape_values(label, words, values, missing))


class _Feeder:
    """Copies a binary file object (a gzip.open() file, io.BytesIO ...) into
    a pipe from a thread, so that the C++ reader reads it as it reads any
    pipe.  The error that ended the copy, if any, is kept for the reader."""

    def __init__(self, source):
        read_end, self._write_end = os.pipe()
        self.file = open(read_end, "rb", buffering=0)
        self.error: Optional[BaseException] = None
        self._source = source
        self._thread = threading.Thread(target=self._copy, daemon=True)
        self._thread.start()

    def _copy(self) -> None:
        try:
            while True:
                chunk = self._source.read(1 << 20)
                if not chunk:
                    break
                view = memoryview(chunk)
                while view:
                    view = view[os.write(self._write_end, view):]
        except BrokenPipeError:
            pass  # the reader stopped before the end
        except BaseException as error:  # reported by the reader
            self.error = error
        finally:
            os.close(self._write_end)

    def close(self) -> None:
        self.file.close()
        self._thread.join()


def _name_of(source) -> str:
    name = getattr(source, "name", None)
    if isinstance(name, (str, bytes)):
        return os.fsdecode(name)
    return f"<{type(source).__name__}>"


@contextlib.contextmanager
def _opened(source: Source) -> Iterator[Tuple[object, str, Optional[_Feeder]]]:
    """(file, name, feeder) of a path, a URL or a binary file object."""
    if _remote.is_remote(source):
        stream = _remote.RemoteStream(source)
        try:
            with _opened(stream) as opened:
                yield opened
        finally:
            stream.close()
        return
    if hasattr(source, "read"):
        feeder = _Feeder(source)
        try:
            yield feeder.file, _name_of(source), feeder
        finally:
            feeder.close()
        return
    with open(source, "rb", buffering=0) as file:
        yield file, os.fsdecode(source), None


class Reader:
    """The fields of one file in order; an iterator and a context manager.

    The file is read sequentially and never positioned, so a pipe, a FIFO or
    /dev/stdin serves as well as a regular file, and so does a binary file
    object (gzip.open(path), say), read as it is iterated.

    Threads may share a Reader: each field goes to one of them, in the
    file's order, one read at a time.
    """

    def __init__(self, path: Source, missing: Missing = "raw") -> None:
        check_missing_mode(missing)
        self._missing = missing
        self._lock = threading.Lock()
        self._context = _opened(path)
        self._file, self._path, self._feeder = self._context.__enter__()
        self._core: Optional[_core.Reader] = _core.Reader(self._file.fileno(), self._path)
        self._fields = 0

    def __repr__(self) -> str:
        state = "closed" if self._core is None else "open"
        return (f"<fieldfile.Reader {self._path!r} {self._fields} fields read, {state}, "
                f"missing={self._missing!r}>")

    def __iter__(self) -> "Reader":
        return self

    def __next__(self) -> Field:
        core = self._core
        if core is None:
            raise StopIteration
        read = core.next()
        if not read[0].ok:
            # Closing joins a feeding thread, whose error is then known.
            self.close()
        field = _field_of(read, self._missing, self._path, self._feeder)
        if field is None:
            raise StopIteration
        with self._lock:
            self._fields += 1
        return field

    def close(self) -> None:
        with self._lock:
            core, self._core = self._core, None
            context, self._context = self._context, None
        # A read under way in another thread ends before the file is closed;
        # reads after it find the end.
        if core is not None:
            core.close()
        if context is not None:
            context.__exit__(None, None, None)

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def read(path: Source, missing: Missing = "raw") -> Reader:
    """Iterates over the fields of the field file `path` (a path, or a
    binary file object such as gzip.open(path)).

    missing: 'raw' leaves values as stored, 'nan' turns the missing band
    (|x - 1e38| < 1e32) into NaN, 'mask' gives numpy masked arrays.
    Raises OSError when the file cannot be opened or read, DamagedFile when
    its framing is broken, FieldError for a field it cannot hold.
    """
    return Reader(path, missing)


def read_all(path: Source, missing: Missing = "raw") -> List[Field]:
    """The fields of `path` as a list; see read().  Each field's values own
    their memory: a field kept from the list holds its own pages only."""
    check_missing_mode(missing)
    fields: List[Field] = []
    with _opened(path) as (file, name, feeder):
        core = _core.Reader(file.fileno(), name)
        blocks = _core.PageBlocks()
        while True:
            field = _field_of(blocks.next(core), missing, name, feeder)
            if field is None:
                return fields
            fields.append(field)


def write(path: PathLike, fields: Iterable[Field], density: Optional[int] = None) -> int:
    """Writes `fields` to the field file `path`, replacing it; returns the
    count of fields written.

    Each field is packed at its label's density, or at `density` when given
    (negative keeps the sign in the label as the programs do), exactly as the
    C++ writer packs it: a density above 4 is written at 4, with the writer's
    warning (a UserWarning, once per call).  Missing values (NaN, masked, or
    within the missing band) are written as exactly 1e38.  ValueError for what
    the format cannot hold: a field of more values than a data record holds
    (MAX_VALUES), a label word of more than 64 bits, a name of more than 4
    characters, values of the wrong shape, and a field that range packing would spoil
    (missing points beside present values that differ, an infinity or a NaN,
    or a range wider than the largest real, at a density of 2 or more).
    MemoryError when the memory for a field cannot be had.

    The file is replaced whole: the fields go to a temporary file beside it
    that is renamed over `path` once all are written, so that on any failure
    `path` is left as it was, and `write(p, read(p))` rewrites a file.  A pipe
    or a device is written directly.
    """
    name = os.fsdecode(path)
    written = 0
    warned = False
    with replacing(path) as target, _written_through(target) as fd:
        writer = _core.Writer(fd, name, replacing=target.fd is not None)
        for field in fields:
            label, words, payload, warning = _prepare(field, density, written + 1)
            if warning is not None and not warned:
                warnings.warn(warning, stacklevel=2)
                warned = True
            if label.is_text:
                status = writer.write_text(words, payload)
            else:
                status = writer.write(words, payload)
            if not status.ok:
                raise error_of(status, name, field=written + 1)
            written += 1
    return written


@contextlib.contextmanager
def _written_through(target) -> Iterator[int]:
    """The descriptor to write `target` through: the temporary file's own,
    or the pipe or device opened for writing."""
    if target.fd is not None:
        yield target.fd
        return
    with open(target, "wb", buffering=0) as out:
        yield out.fileno()


def _prepare(field: Field, density: Optional[int], number: int):
    """The label as written (its density settled by the core), its words,
    the values or text bytes of one field to write, after every check the
    format asks for, and the writer's warning about the density, if any."""
    if not isinstance(field, Field):
        raise ValueError(f"field {number}: expected a fieldfile.Field, not {type(field).__name__}")
    label = field.label
    if density is not None:
        label = Label(label.kind, label.step, label.name, label.level, label.dim1, label.dim2,
                      label.extra, density)
    words, warning = _core.settle_density(label.words())
    label = Label.from_words(words)
    count = _core.value_count(words)
    if count < 0:
        raise ValueError(f"field {number}: dimensions {label.dim1} x {label.dim2} are too large")
    if count > MAX_VALUES:
        raise ValueError(
            f"field {number}: {label.kind} {label.dim1} x {label.dim2} holds {count} values, "
            f"more than the {MAX_VALUES} a field may hold")
    count = max(count, 0)
    if label.is_text:
        return label, words, _text_bytes(field.values, number), warning
    return label, words, _numbers(label, words, field.values, count, number), warning


def _text_bytes(text, number: int) -> bytes:
    """The characters of a text record; the core pads them to the label's
    words, and refuses more than those hold."""
    if isinstance(text, str):
        try:
            text = text.encode("latin-1")
        except UnicodeEncodeError:
            raise ValueError(f"field {number}: text has characters outside Latin-1") from None
    elif not isinstance(text, (bytes, bytearray)):
        raise ValueError(f"field {number}: a text record takes a str, not {type(text).__name__}")
    return bytes(text)


def _numbers(label: Label, words: tuple, values, count: int, number: int) -> np.ndarray:
    """The values as a flat float64 array of `count` items, missing points
    set to exactly 1e38.  Complex values go as the pairs of reals a complex
    number is made of; a grid as the core lays it out."""
    mask = None
    if np.ma.isMaskedArray(values):
        mask = np.ma.getmaskarray(values)
        values = np.ma.getdata(values)
    values = np.asarray(values)
    if np.iscomplexobj(values):
        if not label.is_complex:
            raise ValueError(f"field {number}: complex values for a {label.kind!r} label")
        if values.ndim == 0:
            raise ValueError(f"field {number}: a single complex value is not a field")
        points = values.shape[-1]
        values = np.ascontiguousarray(values, dtype=np.complex128).view(np.float64)
        if mask is not None and points:
            mask = np.repeat(mask, values.shape[-1] // points, axis=-1)
    if values.dtype.kind not in "fiub":
        raise ValueError(f"field {number}: values of type {values.dtype} are not numbers")
    if values.shape != (count,) and values.shape != _core.grid_shape(words):
        raise ValueError(
            f"field {number}: values of shape {values.shape} do not fit a {label.kind!r} "
            f"label of {label.dim1} x {label.dim2} ({count} values)")
    flat = np.ascontiguousarray(values, dtype=np.float64).reshape(count)
    missing = np.isnan(flat) | missing_band(flat)
    if mask is not None:
        missing |= mask.reshape(count)
    if missing.any():
        flat = np.where(missing, SPVAL, flat)
    _refuse_lossy_packing(label, words, flat, number)
    return flat


def _refuse_lossy_packing(label: Label, words: tuple, flat: np.ndarray, number: int) -> None:
    """Range packing spans the smallest to the largest value, 1e38 included:
    beside a missing point, present values that differ all decode to about
    the smallest.  The core says which fields it packs so and which of them
    lose values; those are refused."""
    if not _core.range_packing_loses_values(words, flat):
        return
    raise ValueError(
        f"field {number} ({label.kind} {label.name} step {label.step} level {label.level}) "
        f"holds missing points and present values that differ: range packing at density "
        f"{label.density} would turn every present value into the smallest; write fields "
        "with missing points at density 1")
