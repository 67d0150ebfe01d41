"""The summary the fldinfo program prints, built from the same C++ code."""

from __future__ import annotations

import os
from typing import Iterable, TextIO

import numpy as np

from . import _core
from ._io import Reader


def field_lines(field) -> str:
    """The lines fldinfo prints for one field read raw (missing='raw'): the
    label line, then the statistics line or the text of a text record."""
    label = field.label
    lines = _core.label_line(label.words()) + "\n"
    if label.is_text:
        return lines + _core.text_lines(field.values.encode("latin-1"))
    values = np.ascontiguousarray(np.ma.getdata(field.values), dtype=np.float64).reshape(-1)
    if np.isnan(values).any():
        raise ValueError(f"{label.kind} {label.step} {label.name}: a NaN among the values")
    return lines + _core.stats_line(values) + "\n"


def summarise(paths: Iterable, out: TextIO) -> None:
    """Writes the summary of every file to `out`, each file's fields after a
    line "==> FILE <==" when there are several files.  Raises what read()
    raises; the lines of the fields before a failure are written."""
    paths = list(paths)
    for path in paths:
        first = True
        with Reader(path) as reader:
            for field in reader:
                if first and len(paths) > 1:
                    out.write(f"==> {os.fsdecode(path)} <==\n")
                first = False
                out.write(field_lines(field))
