"""Conversion between field files and NetCDF files.

A field file becomes one NetCDF variable per field name, of dimensions
(time, [level,] y, x), laid out as _layout.layout() says: each name's fields
fill time slots in file order, so that no field is dropped or overwritten
(steps that start again, as in files joined one after the other, open new
slots); names whose slots have the same steps share the dimension `time`,
the others get `time2`, `time3` ..., each with its coordinate variable of
steps.  The levels of a variable make its level coordinate (a level dimension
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

import errno
import os
from typing import List, Optional

import numpy as np

from ._fields import SPVAL, Field, Label, PathLike, missing_band
from ._io import read_all
from ._replace import replacing

FORMATS = ("NETCDF4", "NETCDF4_CLASSIC", "NETCDF3_64BIT_OFFSET", "NETCDF3_CLASSIC")
CLASSIC_FORMATS = FORMATS[1:]


def _integer_type(fields: List[Field], format: str) -> np.dtype:
    """int64 for NETCDF4; int32 for the classic formats, after checking that
    every step, level, extra and density word fits."""
    if format not in CLASSIC_FORMATS:
        return np.dtype(np.int64)
    small = np.iinfo(np.int32)
    for number, field in enumerate(fields, start=1):
        label = field.label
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


def to_netcdf(in_path: PathLike, out_path: PathLike, format: str = "NETCDF4", grid=None,
              time_units=None,
              step_scale=None, calendar=None, level_units=None) -> None:
    """Writes the fields of the field file `in_path` to the NetCDF file
    `out_path`, which is replaced only once it is complete.  The options are
    those of open_dataset: `grid` gives lat/lon coordinates, `time_units`
    (with `step_scale` and `calendar`) dates, `level_units` the units of the
    levels.  ValueError for an unknown format, fields of one name on
    different grids, a grid that does not fit, and a value that the format's
    integers cannot hold."""
    import netCDF4

    from . import _options
    from ._grid import describe

    if format not in FORMATS:
        raise ValueError(f"no NetCDF format {format!r} (one of {', '.join(FORMATS)})")
    _options.check(_options.TO_NETCDF, grid=grid, time_units=time_units, step_scale=step_scale,
                   calendar=calendar, level_units=level_units)
    fields = read_all(in_path)
    desc = describe([f.label for f in fields], grid, time_units, step_scale, calendar,
                    level_units)
    integers = _integer_type(fields, format)

    with replacing(out_path) as target:
        nc = None
        try:
            with netCDF4.Dataset(target, "w", format=format) as nc:
                _write_dataset(nc, fields, desc, integers, format, in_path, out_path,
                               dict(grid=grid, time_units=time_units, step_scale=step_scale,
                                    calendar=calendar, level_units=level_units))
        except RuntimeError as error:
            # The NetCDF library reports a failed write as its own error ("HDF
            # error"); the system's reason is found by asking the file system
            # for the room the file needs.
            if nc is not None and nc.isopen():
                _left_open.append(nc)
            needed = sum(8 * np.size(f.values) for f in fields if not f.label.is_text)
            raise _with_system_reason(error, target, needed, out_path) from None


#: Data sets whose close failed: the NetCDF library keeps them, and its own
#: exit handler then fails on them (a segmentation fault in HDF5's), so the
#: command line ends without running that handler (see __main__).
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


def _write_dataset(nc, fields: List[Field], desc, integers: np.dtype, format: str,
                   in_path: PathLike, out_path: PathLike, options: dict) -> None:
    from ._grid import CONVENTIONS, history_line

    plan = desc.plan
    nc.setncattr("Conventions", CONVENTIONS)
    command = " ".join(["python3 -m fieldfile to-netcdf", os.fsdecode(in_path),
                        os.fsdecode(out_path)] + _option_words(**options))
    nc.setncattr("history", history_line(command, desc.notes))
    nc.setncattr("source", f"field file {os.path.basename(os.fsdecode(in_path))}")
    for i, index in enumerate(plan.texts, start=1):
        nc.setncattr(f"text_record_{i}", fields[index].values)
        nc.setncattr(f"text_record_{i}_kind", fields[index].label.kind)
    for name, size in plan.grids.items():
        nc.createDimension(name, size)
    if any(v.is_complex for v in plan.variables):
        nc.createDimension("ri", 2)
    for name, steps in plan.times.items():
        nc.createDimension(name, len(steps))
    for name, levels in plan.levels.items():
        if len(levels) > 1:
            nc.createDimension(name, len(levels))
    for name, (dims, values, attrs) in desc.coords.items():
        values = _stored(values, integers, format, name)
        coord = nc.createVariable(name, values.dtype, dims)
        coord.setncatts(attrs)
        coord[...] = values
    for variable in plan.variables:
        _write_variable(nc, variable, fields, integers)


def _option_words(**options) -> List[str]:
    from ._options import BY_KEYWORD

    words = []
    for keyword, value in options.items():
        if value is not None:
            words += [BY_KEYWORD[keyword].flag, str(value)]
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


def _write_variable(nc, variable, fields: List[Field], integers: np.dtype) -> None:
    group = [fields[i] for i in variable.fields]
    first = group[0].label
    dims = [variable.time_dim] + ([variable.level_dim] if variable.level_dim else [])
    dims += [variable.y_dim, variable.x_dim] + (["ri"] if variable.is_complex else [])
    var = nc.createVariable(variable.var_name, "f8", tuple(dims), fill_value=np.float64(SPVAL))
    var.missing_value = np.float64(SPVAL)
    var.field_name = variable.field_name
    if variable.level_dim is None:
        var.coordinates = variable.level_coord
    var.kind = first.kind if all(f.label.kind == first.kind for f in group) else ",".join(
        f.label.kind for f in group)
    var.extra = _uniform_or_list([f.label.extra for f in group], integers)
    var.density = _uniform_or_list([f.label.density for f in group], integers)

    cell_shape = var.shape[2 if variable.level_dim else 1:]
    for f, (slot, level) in zip(group, variable.cells):
        values = np.array(np.ma.getdata(f.values), dtype=np.float64).reshape(cell_shape)
        values[np.isnan(values) | missing_band(values)] = SPVAL
        if np.ma.isMaskedArray(f.values):
            values[np.ma.getmaskarray(f.values).reshape(cell_shape)] = SPVAL
        if variable.level_dim:
            var[slot, level] = values
        else:
            var[slot] = values


def check_from_netcdf(variable: str, density: int = 1, kind: Optional[str] = None,
                      first_step: Optional[int] = None, name: Optional[str] = None,
                      time_units=None, step_scale=None, calendar=None) -> None:
    """The checks of from_netcdf's arguments that need no file: ValueError
    for a density outside -4..4, a kind or name that a label cannot hold, a
    first step that is not a 64-bit integer, time units, step scale or
    calendar that cannot be used."""
    from . import _options

    if isinstance(density, bool) or not isinstance(density, (int, np.integer)) \
            or not -4 <= density <= 4:
        raise ValueError(f"packing density {density} is outside -4..4")
    _options.check(_options.FROM_NETCDF, first_step=first_step, time_units=time_units,
                   step_scale=step_scale, calendar=calendar)
    Label(kind or "GRID", 1 if first_step is None else first_step,
          variable[:4] if name is None else name, 0, 1, 1, 0, density).words()


def from_netcdf(
    in_path: PathLike,
    variable: str,
    out_path: PathLike,
    density: int = 1,
    kind: Optional[str] = None,
    first_step: Optional[int] = None,
    name: Optional[str] = None,
    time_units: Optional[str] = None,
    step_scale: Optional[float] = None,
    calendar: Optional[str] = None,
) -> int:
    """Writes the NetCDF variable `variable` to the field file `out_path`
    with write_xarray: its dimensions are found by meaning (time, level,
    latitude, longitude in any order; a 2-D variable is one field), rows
    go from south to north, and the steps follow write_xarray's rules.
    Points masked by `_FillValue`, `missing_value` or the valid range, and
    NaN, become 1e38.  The name is the variable's `field_name` attribute,
    else its name cut to 4 characters, unless `name` is given.  Returns the
    fields written.  Every argument is checked before `out_path` is written,
    and `out_path` is replaced only once every field is written (see write(),
    which also refuses range packing of fields with missing points)."""
    import xarray as xr

    from .xarray_io import write_xarray

    check_from_netcdf(variable, density, kind, first_step, name, time_units, step_scale,
                      calendar)
    with xr.open_dataset(os.fspath(in_path), engine="netcdf4", decode_times=False,
                         mask_and_scale=True) as ds:
        if variable not in ds.data_vars:
            raise ValueError(f"{os.fsdecode(in_path)} has no variable {variable!r}")
        var = _valid_only(ds[variable])
        if name is None and "field_name" not in var.attrs:
            name = variable[:4]
        return write_xarray(var, out_path, density=density, kind=kind, name=name,
                            first_step=first_step, time_units=time_units,
                            step_scale=step_scale, calendar=calendar)


def _valid_only(var):
    """The variable with values outside its valid range (valid_min,
    valid_max, valid_range) masked, as NetCDF readers mask them."""
    low, high = var.attrs.get("valid_min"), var.attrs.get("valid_max")
    if "valid_range" in var.attrs:
        low, high = np.asarray(var.attrs["valid_range"]).reshape(-1)[:2]
    if low is None and high is None:
        return var
    keep = True
    if low is not None:
        keep = var >= low
    if high is not None:
        keep = keep & (var <= high)
    return var.where(keep)
