"""A field file written as NetCDF.

A field file becomes one NetCDF variable per field name, of dimensions
(time, [level,] y, x), laid out as _layout.layout() says: each name's fields
fill time slots in file order, so that no field is dropped or overwritten
(steps that start again, as in files joined one after the other, open new
slots); names whose slots have the same steps share the dimension `time`,
the others get `time2`, `time3` ..., each with its coordinate variable of
steps.  `time` is the unlimited (record) dimension, as NCO's record
operators expect (in NETCDF4 the other time dimensions too).  The labels
are read first, then the values a block of fields at a time, so a file of
any size converts in the memory of a few fields.  The levels of a variable make its level coordinate (a level dimension
only when the variable has more than one level, else a scalar coordinate
variable); dim2 rows of dim1 points are the y and x dimensions, or lat and
lon with CF coordinates when a grid is given (see _grid.describe, which
open_dataset shares).  With time units the time coordinate holds dates
(step x step scale in those units).  "SPEC" and
"FOUR" fields get a last dimension `ri` of 2 (real and imaginary part).  A
variable is named after its fields, with a suffix when that name is a
dimension's or a coordinate's; `field_name` always holds the name of the
fields.  The label words that have no NetCDF place are variable attributes:
`kind`, `extra` and `density` (one value when all fields of the variable
agree, else one per field in file order).  Text records ("LABL", "CHAR")
become global attributes `text_record_N`, their kind in `text_record_N_kind`.
Missing points, and cells that no field fills, are exactly 1e38, which is
also the `_FillValue` and `missing_value`.  The classic formats have no
64-bit integers: their steps, levels and integer attributes are 32-bit, and
a value that does not fit is refused.
"""

from __future__ import annotations

import contextlib
import errno
import os
import shlex
import threading
from typing import Iterator, List, Optional, Tuple

import numpy as np

from . import _core
from ._fields import SPVAL, Label, PathLike
from ._replace import replacing


FORMATS = ("NETCDF4", "NETCDF4_CLASSIC", "NETCDF3_64BIT_OFFSET", "NETCDF3_CLASSIC")
CLASSIC_FORMATS = FORMATS[1:]


def _integer_type(labels: List[Label], format: str, indices=None) -> np.dtype:
    """int64 for NETCDF4; int32 for the classic formats, after checking that
    every step, level, extra and density word (of the fields `indices`, or
    all) fits."""
    if format not in CLASSIC_FORMATS:
        return np.dtype(np.int64)
    small = np.iinfo(np.int32)
    for index in range(len(labels)) if indices is None else indices:
        number, label = index + 1, labels[index]
        if label.is_text:
            continue
        for what in ("step", "level", "extra", "density"):
            value = getattr(label, what)
            if not small.min <= value <= small.max:
                raise ValueError(
                    f"{what} {value} of field {number} does not fit the 32-bit integers of "
                    f"{format}; write NETCDF4")
    return np.dtype(np.int32)


def _uniform_or_list(items: List[int], integers: np.dtype):
    if all(x == items[0] for x in items):
        return integers.type(items[0])
    return np.array(items, dtype=integers)


#: What one block of fields read at once may hold, in bytes: the converter's
#: memory is two blocks (one written while the next is read) and the NetCDF
#: library's own buffers, whatever the size of the file.
BLOCK_BYTES = 8 << 20

#: The largest magnitude a 32-bit float holds.
FLOAT32_MAX = float(np.finfo(np.float32).max)


def check_to_netcdf(format: str = "NETCDF4", compress=None, float32: bool = False,
                    cell_methods=None, chunk_length=None) -> None:
    """ValueError, in one line, for a format, compression level, cell method
    or chunk length that to-netcdf cannot use."""
    if format not in FORMATS:
        raise ValueError(f"no NetCDF format {format!r} (one of {', '.join(FORMATS)})")
    if compress is not None:
        if isinstance(compress, bool) or not isinstance(compress, (int, np.integer)) \
                or not 1 <= compress <= 9:
            raise ValueError(f"compression level {compress!r} is outside 1..9")
        if format not in ("NETCDF4", "NETCDF4_CLASSIC"):
            raise ValueError(f"{format} has no compression; write NETCDF4 or NETCDF4_CLASSIC")
    if cell_methods is not None and (not isinstance(cell_methods, str)
                                     or ":" not in cell_methods):
        raise ValueError(f"cell methods {cell_methods!r} are not of the form "
                         "'NAME: METHOD', e.g. 'time: maximum'")
    if chunk_length is not None and (isinstance(chunk_length, bool)
                                     or not isinstance(chunk_length, (int, np.integer))
                                     or chunk_length == 0):
        raise ValueError(f"chunk length {chunk_length!r} is not a whole number of "
                         "records other than 0")


def to_netcdf(in_path, out_path: PathLike, format: str = "NETCDF4", grid=None,
              time_units=None, step_scale=None, calendar=None, level_units=None,
              compress: Optional[int] = None, float32: bool = False,
              cell_methods: Optional[str] = None, chunk_length: Optional[int] = None,
              attributes=None, like=None, names=None, level: Optional[int] = None,
              steps=None, command: Optional[str] = None) -> None:
    """Writes the fields of the field file `in_path` (a path, a `.gz` path,
    a pipe or a binary file object) to the NetCDF file `out_path`, which is
    replaced only once it is complete.

    The fields are streamed: the labels are read first to lay the file out,
    then the values a block of fields at a time, so memory holds a few fields
    whatever the size of the file (a source that is not a regular file is
    copied into a temporary file first).  `time` is the unlimited (record)
    dimension, as NCO's record operators want it.

    The options are those of open_dataset: `grid` gives lat/lon coordinates,
    `time_units` (with `step_scale` and `calendar`) dates, `level_units` the
    units of the levels.  `compress` (1..9) stores the variables with zlib
    and the shuffle filter, one chunk a field; `float32` stores 32-bit
    values; `cell_methods` becomes every variable's CF attribute (e.g.
    "time: maximum"), and `chunk_length` N, the chunk length of the run
    that made the file, adds `time_bnds`: each time spans the N steps that
    end at it (ValueError when the steps do not fit chunks of that length).
    `names` ("A,B" or a list), `level` and `steps` ("A:B", either end open,
    or a pair) convert only the fields they select, and only those are read;
    a name with no field selected, or no field at all, is a ValueError.
    `like` names a NetCDF file whose time coordinate gives the time units,
    step scale and calendar not given.  `attributes`, an attribute table (a
    CSV file or a mapping, see _attributes), gives each variable the
    attributes of its field name's row (its `cell_methods` before
    `cell_methods`); a UserWarning names the rows of field names the file
    does not hold.  ValueError for an unknown
    format or option value, a malformed table, fields of one name on
    different grids, a grid that does not fit, a value that the format's
    integers or 32-bit floats cannot hold.  `command` is the command line
    that the `history` attribute records (by default the fieldfile command
    that does the same conversion)."""
    import netCDF4

    from . import _attributes, _options
    from ._grid import describe
    from ._inputs import indexed
    from ._layout import chosen, selection

    check_to_netcdf(format, compress, float32, cell_methods, chunk_length)
    _options.check(_options.TO_NETCDF, grid=grid, time_units=time_units, step_scale=step_scale,
                   calendar=calendar, level_units=level_units, like=like, names=names,
                   level=level, steps=steps)
    taken = selection(names, level, steps)
    # The options as given, in the order `history` names them.
    options = dict(grid=grid, time_units=time_units, step_scale=step_scale,
                   calendar=calendar, level_units=level_units, compress=compress,
                   float32=float32 or None, cell_methods=cell_methods,
                   chunk_length=chunk_length,
                   attributes=os.fsdecode(attributes)
                   if isinstance(attributes, (str, bytes, os.PathLike)) else None,
                   like=None if like is None else os.fsdecode(like),
                   names=names if names is None or isinstance(names, str) else ",".join(names),
                   level=level,
                   steps=steps if steps is None or isinstance(steps, str) else ":".join(
                       "" if s is None else str(s) for s in steps))
    if like is not None:
        time_units, step_scale, calendar = _options.like(like, time_units, step_scale,
                                                         calendar)
    table = _attributes.load(attributes)
    with indexed(in_path) as source:
        labels = source.labels
        indices = chosen(labels, taken, _shown(in_path, source))
        desc = describe(labels, grid, time_units, step_scale, calendar, level_units, indices)
        _attributes.warn_unknown(table, (v.field_name for v in desc.plan.variables),
                                 _shown(in_path, source), _attributes.table_name(attributes))
        spacings = {} if chunk_length is None else {
            name: chunk_spacing(times, chunk_length, name)
            for name, times in desc.plan.times.items()}
        options["used"] = dict(table=table, spacings=spacings, time_units=time_units,
                               step_scale=step_scale, calendar=calendar)
        integers = _integer_type(labels, format, indices)
        with replacing(out_path) as target:
            nc = None
            try:
                with netCDF4.Dataset(target, "w", format=format) as nc:
                    _write_dataset(nc, source, desc, integers, format, in_path, out_path,
                                   options, command, target.fd)
            except RuntimeError as error:
                # The NetCDF library reports a failed write as its own error
                # ("HDF error"); the system's reason is found by asking the
                # file system for the room the file needs.
                if nc is not None and nc.isopen():
                    _left_open.append(nc)
                needed = sum(8 * max(_value_count(words), 0) for words in source.words)
                raise _with_system_reason(error, target, needed, out_path) from None


def _value_count(words: tuple) -> int:
    """The values of a field whose label words (as the index holds them,
    whatever their kind) are `words`."""
    from . import _core

    return _core.value_count(words)


#: Data sets whose close failed: the NetCDF library keeps them, and its own
#: exit handler then fails on them (a segmentation fault in HDF5's), so the
#: command line ends without running that handler (see _process.exit_with).
_left_open: List[object] = []


def library_left_a_file_open() -> bool:
    """Whether a failed write left the NetCDF library holding a file it
    could not close."""
    return bool(_left_open)


def _with_system_reason(error: RuntimeError, temporary: str, needed: int,
                        out_path: PathLike) -> Exception:
    """OSError with the system's reason for a failed NetCDF write when the
    file system refuses the room the file needs (file size limit, full disk,
    quota), checked by reserving that room in the temporary file; else the
    library's error as it is."""
    try:
        fd = os.open(temporary, os.O_WRONLY)
    except OSError:
        return error
    try:
        size = max(needed, os.fstat(fd).st_size + 1)
        try:
            os.posix_fallocate(fd, 0, size)
        except OSError as refused:
            if refused.errno in (errno.EFBIG, errno.ENOSPC, errno.EDQUOT):
                reason = os.strerror(refused.errno)
                if reason not in str(error):
                    reason += f" (the NetCDF library said: {error})"
                return OSError(refused.errno, reason, os.fsdecode(out_path))
    finally:
        os.close(fd)
    return error


def _write_dataset(nc, source, desc, integers: np.dtype, format: str, in_path,
                   out_path: PathLike, options: dict, command: Optional[str],
                   fd: Optional[int] = None) -> None:
    from ._grid import CONVENTIONS, history_line

    plan = desc.plan
    labels = source.labels
    nc.setncattr("Conventions", CONVENTIONS)
    source_name = _shown(in_path, source)
    if command is None:
        command = shlex.join(["python3", "-m", "fieldfile", "to-netcdf", source_name,
                              os.fsdecode(out_path)] + _option_words(**options))
    nc.setncattr("history", history_line(command, desc.notes))
    nc.setncattr("source", f"field file {os.path.basename(source_name)}")
    for i, index in enumerate(plan.texts, start=1):
        nc.setncattr(f"text_record_{i}", source.text(index))
        nc.setncattr(f"text_record_{i}_kind", labels[index].kind)
    for name, size in plan.grids.items():
        nc.createDimension(name, size)
    if any(v.is_complex for v in plan.variables):
        nc.createDimension("ri", 2)
    for number, name in enumerate(plan.times):
        # The first time dimension is the record dimension; NETCDF4 has room
        # for more than one, the classic data model for one.
        unlimited = number == 0 or format == "NETCDF4"
        nc.createDimension(name, None if unlimited else len(plan.times[name]))
    for name, levels in plan.levels.items():
        if len(levels) > 1:
            nc.createDimension(name, len(levels))
    chunk_length = options.get("chunk_length")
    # CDO's name for the two ends of a bound, unless a field already has it.
    ends = "bnds" if all(v.var_name != "bnds" for v in plan.variables) else "nv"
    if chunk_length is not None:
        nc.createDimension(ends, 2)
    for name, (dims, values, attrs) in desc.coords.items():
        values = _stored(values, integers, format, name)
        coord = nc.createVariable(name, values.dtype, dims)
        if chunk_length is not None and name in plan.times:
            attrs = dict(attrs, bounds=f"{name}_bnds")
        coord.setncatts(attrs)
        coord[...] = values
        if chunk_length is not None and name in plan.times:
            bounds = _stored(_time_bounds(plan.times[name], abs(chunk_length),
                                          options["used"]["spacings"][name], options["used"]),
                             integers, format, f"{name}_bnds")
            nc.createVariable(f"{name}_bnds", bounds.dtype, (name, ends))[...] = bounds
    full = all(len(v.cells) == len(v.steps) * len(v.levels) for v in plan.variables)
    if full:
        # Every cell gets a field: filling them first would write the file twice.
        nc.set_fill_off()
    stored = {v.var_name: _create_variable(nc, v, labels, integers, format, options)
              for v in plan.variables}
    _write_values(source, plan, stored, options.get("float32"),
                  options.get("compress") is not None, fd)


def _shown(in_path, source) -> str:
    """The input as messages and `history` name it."""
    return os.fsdecode(in_path) if not hasattr(in_path, "read") else source.path


def chunk_spacing(steps, chunk_length: int, name: str = "time") -> int:
    """The spacing, in steps, of the records of a run whose chunk maxima
    stand at `steps` (each chunk's last record), chunks of abs(chunk_length)
    records (a negative length: complete chunks only).  The steps of
    complete chunks lie the same whole number of records apart; a short last
    chunk (when the length is positive) holds a whole number of records, at
    most a chunk's.  ValueError, with the reason, for steps that chunks of
    that length cannot have ended at; one time gives the spacing 1, and two
    times whose distance the length does not divide are a full chunk and a
    short one of spacing 1."""
    steps = np.asarray(steps, dtype=np.int64)
    length = abs(chunk_length)
    where = f"the steps of {name}"
    shown = ", ".join(str(s) for s in steps[:4]) + (" ..." if steps.size > 4 else "")
    if steps.size < 2:
        return 1
    gaps = np.diff(steps)
    if (gaps <= 0).any():
        at = int(np.nonzero(gaps <= 0)[0][0])
        raise ValueError(f"chunk length {chunk_length}: {where} ({shown}) do not increase "
                         f"({steps[at]} then {steps[at + 1]}), as a run's chunks do")
    full = gaps if chunk_length < 0 or gaps.size == 1 else gaps[:-1]
    span = int(full[0])
    if (full != span).any():
        at = int(np.nonzero(full != span)[0][0])
        raise ValueError(f"chunk length {chunk_length}: {where} ({shown}) are not evenly "
                         f"spaced ({span}, then {int(full[at])} apart), as complete chunks "
                         "are")
    if span % length:
        if chunk_length > 0 and gaps.size == 1 and span < length:
            return 1  # a chunk and a short last one of `span` records
        raise ValueError(f"chunk length {chunk_length} does not fit {where} ({shown}): they "
                         f"are {span} apart, and chunks of {length} records cannot be; give "
                         "the chunk length of the run that made the file")
    spacing = span // length
    last = int(gaps[-1])
    if last % spacing or last > span:
        raise ValueError(f"chunk length {chunk_length} does not fit {where} ({shown}): the "
                         f"records are {spacing} steps apart, chunks {span}, and the last "
                         f"time is {last} after the one before it, no short last chunk")
    return spacing


def _time_bounds(steps, length: int, spacing: int, used: dict) -> np.ndarray:
    """The bounds of chunk maxima at `steps` (each chunk's last step), as
    time values: a chunk spans `length` records `spacing` steps apart that
    end at its step, and never reaches back past the chunk before it, so a
    short last chunk spans only its own records."""
    from ._grid import time_axis

    steps = np.asarray(steps, dtype=np.int64)
    lower = steps - (length - 1) * spacing
    if steps.size > 1:
        lower[1:] = np.maximum(lower[1:], steps[:-1] + spacing)
    pairs = np.stack([lower, steps], axis=-1)
    values, _ = time_axis(pairs.reshape(-1), used["time_units"], used["step_scale"],
                          used["calendar"])
    return np.asarray(values).reshape(-1, 2)


def _option_words(**options) -> List[str]:
    from ._options import BY_KEYWORD

    words = []
    for keyword, value in options.items():
        if value is None or keyword not in BY_KEYWORD:
            continue
        option = BY_KEYWORD[keyword]
        words += [option.flag] if option.type is bool else [option.flag, str(value)]
    return words


def _stored(values: np.ndarray, integers: np.dtype, format: str, name: str) -> np.ndarray:
    """Integer coordinate values in the format's integers, checked to fit."""
    values = np.asarray(values)
    if values.dtype.kind != "i":
        return values.astype(np.float64)
    small = np.iinfo(integers)
    if values.size and (values.min() < small.min or values.max() > small.max):
        raise ValueError(f"{name} value {values.max()} does not fit the 32-bit integers of "
                         f"{format}; write NETCDF4")
    return values.astype(integers)


def _create_variable(nc, variable, labels: List[Label], integers: np.dtype, format: str,
                     options: dict):
    group = [labels[i] for i in variable.fields]
    first = group[0]
    dims = [variable.time_dim] + ([variable.level_dim] if variable.level_dim else [])
    dims += [variable.y_dim, variable.x_dim] + (["ri"] if variable.is_complex else [])
    float32 = bool(options.get("float32"))
    dtype = np.float32 if float32 else np.float64
    settings = {}
    if format in ("NETCDF4", "NETCDF4_CLASSIC"):
        # One chunk a field: a field is written, read and compressed whole.
        settings["chunksizes"] = (1,) * (len(dims) - 2 - variable.is_complex) + tuple(
            nc.dimensions[d].size for d in dims[-2 - variable.is_complex:])
        if options.get("compress") is not None:
            settings.update(zlib=True, complevel=options["compress"], shuffle=True)
    var = nc.createVariable(variable.var_name, dtype, tuple(dims), fill_value=dtype(SPVAL),
                            **settings)
    var.missing_value = dtype(SPVAL)
    var.field_name = variable.field_name
    if variable.level_dim is None:
        var.coordinates = variable.level_coord
    if options.get("cell_methods") is not None:
        var.cell_methods = options["cell_methods"]
    if options["used"]["table"]:
        var.setncatts(options["used"]["table"].get(variable.field_name, {}))
    var.kind = first.kind if all(f.kind == first.kind for f in group) else ",".join(
        f.kind for f in group)
    var.extra = _uniform_or_list([f.extra for f in group], integers)
    var.density = _uniform_or_list([f.density for f in group], integers)
    var.set_auto_maskandscale(False)
    return var


def _block_plan(source, plan) -> List[Tuple[np.ndarray, int]]:
    """(fields, values a field) of the numeric fields in file order, cut
    into blocks: runs of fields of one value count, each block at most
    BLOCK_BYTES (one field at least)."""
    placed = sorted(i for v in plan.variables for i in v.fields)
    counts = [max(_value_count(source.words[i]), 0) for i in placed]
    blocks = []
    at = 0
    while at < len(placed):
        count = counts[at]
        per_block = max(1, BLOCK_BYTES // max(8 * count, 1))
        end = at + 1
        while end < len(placed) and end - at < per_block and counts[end] == count:
            end += 1
        blocks.append((np.array(placed[at:end], dtype=np.int64), count))
        at = end
    return blocks


def _read_block(source, fields: np.ndarray, count: int, buffer: np.ndarray,
                float32: bool) -> np.ndarray:
    """The values of `fields`, one row a field, read into `buffer`, the
    missing band and NaN set to exactly 1e38 (the fill value); as 32-bit
    floats when asked (a new array)."""
    values = buffer[:fields.size * count].reshape(fields.size, count)
    source.read_many(fields, values, False)
    _core.fill_missing(values)
    if float32:
        values = _as_float32(values, fields)
    return values


def _helper_pays(blocks: list, compressed: bool) -> bool:
    """Whether reading the blocks on a helper thread, beside the writing,
    can pay: more than one block, a second CPU for the process (its
    affinity and its control group's CPU quota, as the programs decide),
    and no compression: the library's deflate takes nearly all the time of
    a compressed conversion, and a helper would gain little there for the
    second block it holds."""
    return not compressed and len(blocks) > 1 and _core.available_cpus() > 1


class _ReadAhead:
    """The blocks read on a helper thread ahead of the caller, who writes
    them: the helper decodes the next block (the core lets the GIL go)
    while the NetCDF library writes the last.  Each block is claimed in
    order by whichever thread comes to it first, so a helper that the
    system does not run costs at most the block it is reading: the caller
    reads a block the helper has not claimed itself.  Two buffers pass
    between the threads under one condition, each written by one thread
    between two hand-overs.  A read that fails is raised to the caller when
    it comes to that block, as on one thread; close() stops the helper and
    waits for it."""

    def __init__(self, source, blocks: list, float32: bool, size: int,
                 fd: Optional[int]) -> None:
        self._source, self._blocks, self._float32, self._fd = source, blocks, float32, fd
        self._changed = threading.Condition()
        # Under _changed: blocks claimed so far, the blocks the helper read
        # (number: (values, buffer), or (None, error)), the free buffers.
        self._claimed = 0
        self._read_ahead: dict = {}
        self._free = [np.empty(size), np.empty(size)]
        self._stopped = False
        self._thread = threading.Thread(target=self._read, name="fieldfile read-ahead",
                                        daemon=True)
        self._thread.start()

    def _read_one(self, number: int, buffer: np.ndarray) -> np.ndarray:
        fields, count = self._blocks[number]
        return _read_block(self._source, fields, count, buffer, self._float32)

    def _read(self) -> None:
        while True:
            with self._changed:
                self._changed.wait_for(lambda: self._stopped or (
                    self._free and self._claimed < len(self._blocks)))
                if self._stopped or self._claimed == len(self._blocks):
                    return
                number, buffer = self._claimed, self._free.pop()
                self._claimed += 1
            try:
                if self._fd is not None:
                    # The pages of the output written so far go on to the
                    # disk while the caller writes, so that the flush at the
                    # end waits for less.
                    _core.start_writeback(self._fd)
                done = (self._read_one(number, buffer), buffer)
            except BaseException as error:
                done = (None, error)
            with self._changed:
                self._read_ahead[number] = done
                self._changed.notify_all()
            if done[0] is None:
                return

    def __iter__(self) -> Iterator[Tuple[np.ndarray, np.ndarray]]:
        for number, (fields, _) in enumerate(self._blocks):
            with self._changed:
                mine = self._claimed == number
                if mine:
                    # The helper is late: this block is read here.
                    self._claimed += 1
                    self._changed.wait_for(lambda: self._free)
                    buffer = self._free.pop()
                else:
                    self._changed.wait_for(lambda: number in self._read_ahead)
                    values, buffer = self._read_ahead.pop(number)
            if mine:
                values = self._read_one(number, buffer)
            elif values is None:
                raise buffer
            yield fields, values
            with self._changed:
                self._free.append(buffer)
                self._changed.notify_all()

    def close(self) -> None:
        with self._changed:
            self._stopped = True
            self._changed.notify_all()
        self._thread.join()


@contextlib.contextmanager
def _filled_blocks(source, plan, float32: bool, compressed: bool, fd: Optional[int]) -> Iterator[
        Iterator[Tuple[np.ndarray, np.ndarray]]]:
    """(fields, values) of the numeric fields in file order, a block at a
    time (see _read_block): read by a helper thread one block ahead when
    that pays, else in turn into one buffer reused from block to block.
    Both give the same blocks and raise the same errors at the same block."""
    blocks = _block_plan(source, plan)
    size = max((fields.size * count for fields, count in blocks), default=0)
    ahead = None
    if _helper_pays(blocks, compressed):
        try:
            ahead = _ReadAhead(source, blocks, float32, size, fd)
        except RuntimeError:
            pass  # no thread to be had (a limit on threads or memory): in turn
    if ahead is None:
        buffer = np.empty(size)
        yield ((fields, _read_block(source, fields, count, buffer, float32))
               for fields, count in blocks)
        return
    try:
        yield iter(ahead)
    finally:
        ahead.close()


def _write_values(source, plan, stored: dict, float32: bool, compressed: bool,
                  fd: Optional[int]) -> None:
    """Writes every numeric field into its cell; runs of fields that fill
    successive time slots of one variable go in one call."""
    cell_of = {}
    for variable in plan.variables:
        for index, cell in zip(variable.fields, variable.cells):
            cell_of[index] = (variable, cell)
    with _filled_blocks(source, plan, float32, compressed, fd) as blocks:
        for fields, values in blocks:
            run = 0
            for i in range(1, len(fields) + 1):
                if i < len(fields):
                    (variable, (slot, level)), (before, (last, last_level)) = (
                        cell_of[int(fields[i])], cell_of[int(fields[i - 1])])
                    if variable is before and slot == last + 1 and level == last_level:
                        continue
                variable, (slot, level) = cell_of[int(fields[run])]
                var = stored[variable.var_name]
                cells = values[run:i].reshape((i - run,) + var.shape[-2 - variable.is_complex:])
                if variable.level_dim:
                    var[slot:slot + i - run, level] = cells
                else:
                    var[slot:slot + i - run] = cells
                run = i


def _as_float32(values: np.ndarray, fields: np.ndarray) -> np.ndarray:
    """The values as 32-bit floats; ValueError for a present value beyond
    their range."""
    present = values != SPVAL
    too_large = present & (np.abs(values) > FLOAT32_MAX)
    if too_large.any():
        row = int(np.nonzero(too_large.any(axis=1))[0][0])
        value = values[row][too_large[row]][0]
        raise ValueError(f"field {int(fields[row]) + 1} holds {value!r}, beyond the range of "
                         "32-bit floats; convert without --float32")
    return values.astype(np.float32)
