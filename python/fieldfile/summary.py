"""The summary the fldinfo program prints, built from the same C++ code, with
the same output and the same exit status for every file: damaged ones, fields
too large, labels that cannot be sized, and values the program traps on."""

from __future__ import annotations

import os
from typing import BinaryIO, Callable, Iterable

from . import _core
from ._fields import PathLike
from ._io import _opened

#: Exit statuses of fldinfo.
EXIT_NORMAL = 0
EXIT_STREAM_FAILURE = 2
EXIT_ABNORMAL = 134
EXIT_FLOATING_POINT = 136


def summarise(paths: Iterable[PathLike], out: BinaryIO, complain: Callable[[str], None]) -> int:
    """Writes to `out` the bytes fldinfo writes to its standard output for
    the files `paths`, and returns the exit status fldinfo ends with.  When it
    would stop, the reason goes to `complain` as one line, and the files
    after are not read."""
    paths = list(paths)
    for path in paths:
        name = os.fsdecode(path)
        try:
            opened = _opened(path)
            file, _, feeder = opened.__enter__()
        except OSError as error:
            complain(f"cannot open {name}: {error.strerror}")
            return EXIT_STREAM_FAILURE
        try:
            status = _summarise_file(file, name, len(paths) > 1, out, complain, feeder)
        finally:
            opened.__exit__(None, None, None)
        if status != EXIT_NORMAL:
            return status
    return EXIT_NORMAL


def _summarise_file(file, name: str, name_it: bool, out: BinaryIO, complain, feeder=None) -> int:
    reader = _core.Reader(file.fileno(), name)
    first = True
    while True:
        status, label, values, trap = reader.next(traps=True)
        if not status.ok and feeder is not None and feeder.error is not None:
            # A remote object whose transfer failed: its error, not what the
            # reader made of the bytes that came.
            complain(f"{name}: input field {status.field}: {feeder.error.strerror or feeder.error}"
                     if isinstance(feeder.error, OSError) else f"{name}: {feeder.error}")
            return EXIT_STREAM_FAILURE
        if status.code == _core.Code.end:
            return EXIT_NORMAL
        if status.code == _core.Code.read_failed:
            complain(status.reason)
            return EXIT_STREAM_FAILURE
        if trap:
            # fldinfo traps while unpacking, before the field's lines.
            complain(f"{trap} in input field {status.field} of {name}")
            return EXIT_FLOATING_POINT
        if not status.ok:
            out.write(_core.stop_lines(status, label, os.fsencode(name)))
            complain(status.reason)
            return EXIT_ABNORMAL
        label_line, lines, trap = _core.summary_lines(label, values)
        if first and name_it:
            out.write(b"==> " + os.fsencode(name) + b" <==\n")
        first = False
        out.write(label_line)
        if trap:
            complain(f"{trap} in input field {status.field} of {name}")
            return EXIT_FLOATING_POINT
        out.write(lines)
