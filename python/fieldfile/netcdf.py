"""Conversion between field files and NetCDF files.

A field file becomes one NetCDF variable per field name, of dimensions
(time, [level,] y, x), laid out as _layout.layout() says: each name's fields
fill time slots in file order, so that no field is dropped or overwritten
(steps that start again, as in files joined one after the other, open new
slots); names whose slots have the same steps share the dimension `time`,
the others get `time2`, `time3` ..., each with its coordinate variable of
steps.  The levels of a variable make its level coordinate (a level dimension
only when the variable has more than one level, else a scalar coordinate
variable); dim2 rows of dim1 points are the y and x dimensions.  "SPEC" and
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

import os
from typing import Iterator, List, Optional

import numpy as np

from ._fields import SPVAL, Field, Label, missing_band
from ._io import read_all, write
from ._layout import layout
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


def to_netcdf(in_path, out_path, format: str = "NETCDF4") -> None:
    """Writes the fields of the field file `in_path` to the NetCDF file
    `out_path`, which is replaced only once it is complete.  ValueError for
    an unknown format, fields of one name on different grids, and a value
    that the format's integers cannot hold."""
    import netCDF4

    if format not in FORMATS:
        raise ValueError(f"no NetCDF format {format!r} (one of {', '.join(FORMATS)})")
    fields = read_all(in_path)
    plan = layout([f.label for f in fields])
    integers = _integer_type(fields, format)

    with replacing(out_path) as target, netCDF4.Dataset(target, "w", format=format) as nc:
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
            time = nc.createVariable(name, integers, (name,))
            time.long_name = "time step"
            time.axis = "T"
            time[:] = np.array(steps, dtype=integers)
        for name, levels in plan.levels.items():
            if len(levels) > 1:
                nc.createDimension(name, len(levels))
                coord = nc.createVariable(name, integers, (name,))
            else:
                coord = nc.createVariable(name, integers, ())
            coord.long_name = "level"
            coord.axis = "Z"
            coord[...] = np.array(levels, dtype=integers).reshape(coord.shape)
        for variable in plan.variables:
            _write_variable(nc, variable, fields, integers)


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


def check_from_netcdf(variable: str, density: int = 1, kind: str = "GRID",
                      first_step: Optional[int] = None, name: Optional[str] = None) -> None:
    """The checks of from_netcdf's arguments that need no file: ValueError
    for a density outside -4..4, a kind or name that a label cannot hold, a
    first step that is not a 64-bit integer."""
    if isinstance(density, bool) or not isinstance(density, (int, np.integer)) \
            or not -4 <= density <= 4:
        raise ValueError(f"packing density {density} is outside -4..4")
    Label(kind, 1 if first_step is None else first_step,
          variable[:4] if name is None else name, 0, 1, 1, 0, density).words()


def from_netcdf(
    in_path,
    variable: str,
    out_path,
    density: int = 1,
    kind: str = "GRID",
    first_step: Optional[int] = None,
    name: Optional[str] = None,
) -> int:
    """Writes the NetCDF variable `variable`, of dimensions (time, y, x) or
    (time, level, y, x), to the field file `out_path`: one field per time and
    level.  Points masked by `_FillValue`, `missing_value` or the valid range,
    and NaN, become 1e38.  The step is `first_step` (1 when not given) plus the
    time index; the level comes from the level coordinate variable, or the
    scalar coordinate the variable names, else 0.  The name is the variable's
    cut to 4 characters unless `name` is given.  Returns the fields written.
    Every argument is checked before `out_path` is written, and `out_path` is
    replaced only once every field is written (see write(), which also
    refuses range packing of fields with missing points)."""
    import netCDF4

    check_from_netcdf(variable, density, kind, first_step, name)
    if name is None:
        name = variable[:4]
    if first_step is None:
        first_step = 1
    with netCDF4.Dataset(os.fspath(in_path), "r") as nc:
        if variable not in nc.variables:
            raise ValueError(f"{os.fsdecode(in_path)} has no variable {variable!r}")
        var = nc.variables[variable]
        if var.ndim not in (3, 4):
            raise ValueError(
                f"variable {variable!r} has dimensions {var.dimensions}: "
                "(time, y, x) or (time, level, y, x) expected")
        levels = _levels(nc, var)
        return write(out_path, _fields_of(var, levels, kind, name, first_step, density))


def _levels(nc, var) -> List[int]:
    if var.ndim == 4:
        dim = var.dimensions[1]
        if dim in nc.variables:
            return [_whole(v, dim) for v in np.asarray(nc.variables[dim][:]).reshape(-1)]
        return list(range(1, len(nc.dimensions[dim]) + 1))
    for coord in getattr(var, "coordinates", "").split():
        c = nc.variables.get(coord)
        if c is not None and c.ndim == 0 and getattr(c, "axis", "") == "Z":
            return [_whole(np.asarray(c[...]).item(), coord)]
    return [0]


def _whole(value, what: str) -> int:
    if not float(value).is_integer():
        raise ValueError(f"level {value} of {what!r} is not a whole number")
    return int(value)


def _fields_of(var, levels, kind, name, first_step, density) -> Iterator[Field]:
    ny, nx = var.shape[-2:]
    for t in range(var.shape[0]):
        for i, level in enumerate(levels):
            data = var[t, i] if var.ndim == 4 else var[t]
            values = np.ma.filled(np.ma.asarray(data, dtype=np.float64), SPVAL)
            values[np.isnan(values)] = SPVAL
            label = Label(kind, first_step + t, name, level, nx, ny, 0, density)
            yield Field(label, values)
