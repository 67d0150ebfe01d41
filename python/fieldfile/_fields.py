"""Labels and fields of the field file package (its errors, in _errors,
are named here too)."""

from __future__ import annotations

import dataclasses
import functools
import os
from typing import Literal, Union

import numpy as np

from . import _core
from ._errors import DamagedFile, FieldError

#: The missing value, and the distance from it within which a value is missing.
SPVAL = _core.SPVAL
SPVALT = _core.SPVALT
#: Values a field may hold.
MAX_VALUES = _core.MAX_VALUES

MISSING_MODES = ("raw", "nan", "mask")

__all__ = ["MAX_VALUES", "SPVAL", "SPVALT", "DamagedFile", "Field", "FieldError", "Label",
           "Missing", "PathLike", "check_missing_mode", "missing_band", "shape_values"]

#: How missing values are read: as stored, as NaN, or masked.
Missing = Literal["raw", "nan", "mask"]
#: A file name: a str, bytes, or a path object.
PathLike = Union[str, bytes, os.PathLike]

_INT64_MIN = -(2**63)
_INT64_MAX = 2**63 - 1


@dataclasses.dataclass(frozen=True)
class Label:
    """The 8 label words.  `kind` and `name` are up to four characters,
    without their blank padding; a word read from a file whose padding holds
    other bytes keeps them (up to 8 characters), and is written back so."""

    kind: str
    step: int
    name: str
    level: int
    dim1: int
    dim2: int
    extra: int = 0
    density: int = 1

    def words(self) -> tuple:
        """The label as the C++ layer takes it; ValueError for what a label
        cannot hold."""
        return (
            _four_chars("kind", self.kind),
            _int64("step", self.step),
            _four_chars("name", self.name),
            _int64("level", self.level),
            _int64("dim1", self.dim1),
            _int64("dim2", self.dim2),
            _int64("extra", self.extra),
            _int64("density", self.density),
        )

    @classmethod
    def from_words(cls, words: tuple) -> "Label":
        kind, step, name, level, dim1, dim2, extra, density = words
        return cls(
            kind.decode("latin-1").rstrip(" "),
            step,
            name.decode("latin-1").rstrip(" "),
            level,
            dim1,
            dim2,
            extra,
            density,
        )

    @property
    def is_text(self) -> bool:
        """A "LABL" or "CHAR" record, as the core reads the kind word."""
        return _kind_meaning(self.kind)[0]

    @property
    def is_complex(self) -> bool:
        """A "SPEC" or "FOUR" field, as the core reads the kind word."""
        return _kind_meaning(self.kind)[1]


Values = Union[np.ndarray, np.ma.MaskedArray, str]


@dataclasses.dataclass(eq=False)
class Field:
    """One field: its label and its values.

    `values` is a float64 array shaped (dim2, dim1) for a grid, flat with
    2 * dim1 * dim2 items for "SPEC" and "FOUR" (real and imaginary parts in
    turn), empty for zero or negative dimensions, and a str for the text
    records "LABL" and "CHAR".
    """

    label: Label
    values: Values

    def __eq__(self, other) -> bool:
        """Equal labels and equal values: the same shape, the same numbers
        (NaN equal to NaN) at the same masked points, whatever a masked
        point holds, or the same text."""
        if not isinstance(other, Field):
            return NotImplemented
        if self.label != other.label:
            return False
        a, b = self.values, other.values
        if isinstance(a, str) or isinstance(b, str):
            return isinstance(a, str) and isinstance(b, str) and a == b
        if np.shape(a) != np.shape(b) or np.ma.isMaskedArray(a) != np.ma.isMaskedArray(b):
            return False
        mask = np.ma.getmaskarray(a)
        if not np.array_equal(mask, np.ma.getmaskarray(b)):
            return False
        return np.array_equal(np.ma.getdata(a)[~mask], np.ma.getdata(b)[~mask], equal_nan=True)

    @classmethod
    def grid(
        cls,
        values,
        name: str,
        step: int = 0,
        level: int = 0,
        kind: str = "GRID",
        extra: int = 0,
        density: int = 1,
    ) -> "Field":
        """A grid field whose dimensions come from a 2-D array (rows are
        the second dimension)."""
        array = values if np.ma.isMaskedArray(values) else np.asarray(values, dtype=np.float64)
        if array.ndim != 2:
            raise ValueError(f"a grid takes a 2-D array, not one of shape {array.shape}")
        dim2, dim1 = array.shape
        return cls(Label(kind, step, name, level, dim1, dim2, extra, density), array)


@functools.lru_cache(maxsize=1024)
def _kind_meaning(kind: str) -> tuple:
    """(text, complex) of a kind, as the core decides them from its word."""
    word = kind.encode("latin-1")
    return _core.is_text_kind(word), _core.is_complex_kind(word)


def _four_chars(what: str, text: str) -> bytes:
    """The characters of a kind or name word: at most 4, or up to 8 for a
    word read from a file whose padding held bytes other than blanks (a
    character past the fourth that is not printable)."""
    if not isinstance(text, str):
        raise ValueError(f"label {what} must be a str, not {type(text).__name__}")
    try:
        chars = text.encode("latin-1")
    except UnicodeEncodeError:
        raise ValueError(f"label {what} {text!r} has characters outside Latin-1") from None
    stored = len(chars) <= 8 and any(not 0x20 <= c < 0x7f for c in chars[4:])
    if len(chars) > 4 and not stored:
        raise ValueError(f"label {what} {text!r} is longer than 4 characters")
    return chars


def _int64(what: str, value) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise ValueError(f"label {what} must be an integer, not {value!r}")
    value = int(value)
    if not _INT64_MIN <= value <= _INT64_MAX:
        raise ValueError(f"label {what} {value} does not fit in 64 bits")
    return value


def missing_band(values: np.ndarray) -> np.ndarray:
    """Where `values` are missing: |x - 1e38| < 1e32, as the core tests."""
    return _core.missing_mask(values)


def check_missing_mode(missing: str) -> None:
    if missing not in MISSING_MODES:
        raise ValueError(f"missing= takes one of {', '.join(MISSING_MODES)}, not {missing!r}")


def shape_values(label: Label, words: tuple, values: np.ndarray, missing: Missing) -> Values:
    """The values of a numeric field as read: shaped as its grid (complex
    values stay flat), the missing band turned into NaN or a mask when
    asked.  `words` are the label's words as the core gave them."""
    if not label.is_complex:
        grid = _core.grid_shape(words)
        if grid is not None and values.size and values.size == grid[0] * grid[1]:
            values = values.reshape(grid)
    if missing == "nan":
        values[missing_band(values)] = np.nan
    elif missing == "mask":
        values = np.ma.masked_array(values, mask=missing_band(values), fill_value=SPVAL)
    return values
