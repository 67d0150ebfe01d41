"""Conversion between field files and NetCDF files.

A field file becomes one NetCDF variable per field name, of dimensions
(time, [level,] y, x): the steps of all fields make the time coordinate, the
levels of a variable its level coordinate (a level dimension only when the
variable has more than one level, else a scalar coordinate variable), dim2
rows of dim1 points the y and x dimensions.  "SPEC" and "FOUR" fields get a
last dimension `ri` of 2 (real and imaginary part).  The label words that
have no NetCDF place are variable attributes: `kind`, `extra` and `density`
(one value when all fields of the variable agree, else one per field in file
order).  Text records ("LABL", "CHAR") become global attributes
`text_record_N`, their kind in `text_record_N_kind`.  Missing points, and
slots of the time and level axes that no field fills, are exactly 1e38, which
is also the `_FillValue` and `missing_value`.
"""

from __future__ import annotations

import os
from typing import Dict, Iterator, List, Optional, Tuple

import numpy as np

from ._fields import SPVAL, Field, Label, missing_band
from ._io import read_all, write


class _Names:
    """Dimension and coordinate names handed out by shape: the first shape
    gets the plain name, the next ones a number after it."""

    def __init__(self, base: str):
        self._base = base
        self._given: Dict[tuple, str] = {}

    def __call__(self, key: tuple) -> Tuple[str, bool]:
        if key in self._given:
            return self._given[key], False
        name = self._base if not self._given else f"{self._base}{len(self._given) + 1}"
        self._given[key] = name
        return name, True


def _uniform_or_list(items: List[int]):
    return items[0] if all(x == items[0] for x in items) else np.array(items, dtype=np.int64)


def to_netcdf(in_path, out_path, format: str = "NETCDF4") -> None:
    """Writes the fields of the field file `in_path` to the NetCDF file
    `out_path` (replaced)."""
    import netCDF4

    fields = read_all(in_path)
    texts = [f for f in fields if f.label.is_text]
    numeric = [f for f in fields if not f.label.is_text]

    by_name: Dict[str, List[Field]] = {}
    for f in numeric:
        by_name.setdefault(f.label.name, []).append(f)
    steps = sorted({f.label.step for f in numeric})
    time_index = {s: i for i, s in enumerate(steps)}

    with netCDF4.Dataset(os.fspath(out_path), "w", format=format) as nc:
        nc.setncattr("source", f"field file {os.path.basename(os.fsdecode(in_path))}")
        for i, f in enumerate(texts, start=1):
            nc.setncattr(f"text_record_{i}", f.values)
            nc.setncattr(f"text_record_{i}_kind", f.label.kind)
        nc.createDimension("time", len(steps))
        time = nc.createVariable("time", "i8", ("time",))
        time.long_name = "time step"
        time.axis = "T"
        time[:] = np.array(steps, dtype=np.int64)

        grids, levels_names = _Names("y"), _Names("level")
        variables = {"time"}
        for name, group in by_name.items():
            _write_variable(nc, name, group, time_index, grids, levels_names, variables)


def _variable_name(name: str, taken: set) -> str:
    base = name.strip() or "field"
    candidate, n = base, 1
    while candidate in taken:
        n += 1
        candidate = f"{base}_{n}"
    taken.add(candidate)
    return candidate


def _write_variable(nc, name, group, time_index, grids, levels_names, taken) -> None:
    first = group[0].label
    complex_kind = first.is_complex
    shape = (first.dim2, first.dim1)
    for f in group:
        if (f.label.dim2, f.label.dim1) != shape or f.label.is_complex != complex_kind:
            raise ValueError(
                f"fields named {name!r} differ in shape: {shape[1]} x {shape[0]} and "
                f"{f.label.dim1} x {f.label.dim2}")
    if shape[0] <= 0 or shape[1] <= 0:
        raise ValueError(f"fields named {name!r} have no grid ({shape[1]} x {shape[0]})")

    ydim, new = grids((shape, complex_kind))
    xdim = "x" + ydim[1:]
    if new:
        nc.createDimension(ydim, shape[0])
        nc.createDimension(xdim, shape[1])
    dims = [ydim, xdim]
    if complex_kind:
        if "ri" not in nc.dimensions:
            nc.createDimension("ri", 2)
        dims.append("ri")

    levels = sorted({f.label.level for f in group})
    level_index = {lv: i for i, lv in enumerate(levels)}
    lname, new = levels_names(tuple(levels))
    if new:
        if len(levels) > 1:
            nc.createDimension(lname, len(levels))
            coord = nc.createVariable(lname, "i8", (lname,))
        else:
            coord = nc.createVariable(lname, "i8", ())
        coord.long_name = "level"
        coord.axis = "Z"
        coord[...] = np.array(levels, dtype=np.int64).reshape(coord.shape)
        taken.add(lname)
    stacked = len(levels) > 1
    dims = ["time"] + ([lname] if stacked else []) + dims

    vname = _variable_name(name, taken)
    var = nc.createVariable(vname, "f8", tuple(dims), fill_value=SPVAL)
    var.missing_value = SPVAL
    var.field_name = first.name
    if not stacked:
        var.coordinates = lname
    var.kind = first.kind if all(f.label.kind == first.kind for f in group) else ",".join(
        f.label.kind for f in group)
    var.extra = _uniform_or_list([f.label.extra for f in group])
    var.density = _uniform_or_list([f.label.density for f in group])

    for f in group:
        values = np.array(np.ma.getdata(f.values), dtype=np.float64).reshape(
            [n for n in var.shape[2 if stacked else 1:]])
        values[np.isnan(values) | missing_band(values)] = SPVAL
        t = time_index[f.label.step]
        if stacked:
            var[t, level_index[f.label.level]] = values
        else:
            var[t] = values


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
    cut to 4 characters unless `name` is given.  Returns the fields written."""
    import netCDF4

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
