"""The summary the fldinfo program prints, built from the same C++ code, with
the same output and the same exit status for every file: damaged ones, fields
too large, labels that cannot be sized, and values the program traps on."""

from __future__ import annotations

import os
from typing import BinaryIO, Callable, Iterable

from . import _core
from ._fields import Label

#: Exit statuses of fldinfo.
EXIT_NORMAL = 0
EXIT_STREAM_FAILURE = 2
EXIT_ABNORMAL = 134
EXIT_FLOATING_POINT = 136


def summarise(paths: Iterable, out: BinaryIO, complain: Callable[[str], None]) -> int:
    """Writes to `out` the bytes fldinfo writes to its standard output for
    the files `paths`, and returns the exit status fldinfo ends with.  When it
    would stop, the reason goes to `complain` as one line, and the files
    after are not read."""
    paths = list(paths)
    for path in paths:
        name = os.fsdecode(path)
        try:
            file = open(path, "rb", buffering=0)
        except OSError as error:
            complain(f"cannot open {name}: {error.strerror}")
            return EXIT_STREAM_FAILURE
        with file:
            status = _summarise_file(file, name, len(paths) > 1, out, complain)
        if status != EXIT_NORMAL:
            return status
    return EXIT_NORMAL


def _summarise_file(file, name: str, name_it: bool, out: BinaryIO, complain) -> int:
    reader = _core.Reader(file.fileno(), name)
    first = True
    while True:
        outcome, field, _, reason, words, values = reader.next(traps=True)
        if outcome == "end":
            return EXIT_NORMAL
        if outcome == "read_failed":
            complain(reason)
            return EXIT_STREAM_FAILURE
        if outcome == "trap":
            # fldinfo traps while unpacking, before the field's lines.
            complain(f"{reason} in input field {field} of {name}")
            return EXIT_FLOATING_POINT
        if outcome != "ok":
            out.write(_core.inspector_stop_lines(outcome, words, os.fsencode(name), field))
            complain(reason)
            return EXIT_ABNORMAL
        if first and name_it:
            out.write(b"==> " + os.fsencode(name) + b" <==\n")
        first = False
        out.write(_core.label_line(words) + b"\n")
        if Label.from_words(words).is_text:
            out.write(_core.text_lines(values))
            continue
        line, trap = _core.checked_stats_line(values)
        if trap:
            complain(f"{trap} in input field {field} of {name}")
            return EXIT_FLOATING_POINT
        out.write(line.encode("ascii") + b"\n")
