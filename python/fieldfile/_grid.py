"""The CF description of a field file's axes: latitudes and longitudes of a
grid, dates of the steps, units of the levels, and the global attributes.
open_dataset and to-netcdf take all of them from here, so that both describe
a file the same way.

Field-file rows run from south to north: row 0 is the southernmost."""

from __future__ import annotations

import dataclasses
import os
import time
from typing import Dict, List, Optional, Tuple

import numpy as np

from ._options import GRID_KEYWORDS, is_pressure

CONVENTIONS = "CF-1.8"

LAT_ATTRS = {"standard_name": "latitude", "long_name": "latitude", "units": "degrees_north",
             "axis": "Y"}
LON_ATTRS = {"standard_name": "longitude", "long_name": "longitude", "units": "degrees_east",
             "axis": "X"}

LAT_UNITS = ("degrees_north", "degree_north", "degree_n", "degrees_n", "degreen", "degreesn")
LON_UNITS = ("degrees_east", "degree_east", "degree_e", "degrees_e", "degreee", "degreese")


@dataclasses.dataclass
class Grid:
    """A grid named by a keyword, or the coordinates of a grid file."""

    keyword: Optional[str]
    lat: Optional[np.ndarray] = None
    lon: Optional[np.ndarray] = None
    source: str = ""
    notes: List[str] = dataclasses.field(default_factory=list)

    def coordinates(self, dim2: int, dim1: int) -> Tuple[np.ndarray, np.ndarray]:
        """Latitudes of the dim2 rows (south to north) and longitudes of the
        dim1 points of a row.  ValueError when a grid file does not fit."""
        if self.keyword == "regular":
            return regular_latitudes(dim2), np.arange(dim1) * (360.0 / dim1)
        if self.keyword == "regular-poles":
            if dim2 < 2:
                raise ValueError(f"grid regular-poles has the poles as its first and last "
                                 f"rows, and the fields have {dim2} row; it needs 2 at least")
            return pole_to_pole_latitudes(dim2), np.arange(dim1) * (360.0 / dim1)
        if self.keyword == "gaussian":
            return gaussian_latitudes(dim2), np.arange(dim1) * (360.0 / dim1)
        if (self.lat.size, self.lon.size) != (dim2, dim1):
            raise ValueError(
                f"grid {self.source} has {self.lon.size} x {self.lat.size} points (lon x lat), "
                f"the fields {dim1} x {dim2}")
        return self.lat, self.lon


def regular_latitudes(rows: int) -> np.ndarray:
    """Cell centres of `rows` equal bands from the south pole to the north."""
    return -90.0 + (np.arange(rows) + 0.5) * (180.0 / rows)


def pole_to_pole_latitudes(rows: int) -> np.ndarray:
    """`rows` latitudes evenly spaced from the south pole to the north pole,
    both included (73 rows: -90, -87.5, ... 90)."""
    return np.linspace(-90.0, 90.0, rows)


def gaussian_latitudes(rows: int) -> np.ndarray:
    """The Gauss-Legendre latitudes of `rows` rows, ascending."""
    nodes, _ = np.polynomial.legendre.leggauss(rows)
    return np.degrees(np.arcsin(nodes))


def load_grid(grid) -> Optional[Grid]:
    """The grid that the option `grid` names, or None.  A NetCDF file gives
    its 1-D latitude and longitude coordinates; descending latitudes are
    reversed, since field-file rows run south to north."""
    if grid is None:
        return None
    if grid in GRID_KEYWORDS:
        return Grid(grid)
    import netCDF4

    source = os.fsdecode(grid)
    with netCDF4.Dataset(source) as nc:
        lat = _coordinate(nc, "lat", ("lat", "latitude"), "latitude", LAT_UNITS, source)
        lon = _coordinate(nc, "lon", ("lon", "longitude"), "longitude", LON_UNITS, source)
    notes = []
    if lat.size > 1 and lat[0] > lat[-1]:
        lat = lat[::-1].copy()
        notes.append(f"latitudes of {os.path.basename(source)} reversed to run south to north")
    if lat.size > 1 and not (np.diff(lat) > 0).all():
        raise ValueError(f"the latitudes of {source} are not monotonic")
    return Grid(None, lat, lon, source, notes)


def _coordinate(nc, what, names, standard_name, units, source) -> np.ndarray:
    for var in nc.variables.values():
        if var.ndim != 1:
            continue
        attrs = {k: str(getattr(var, k, "")).lower() for k in ("standard_name", "units")}
        if attrs["standard_name"] == standard_name or attrs["units"] in units \
                or var.name.lower() in names:
            values = np.ma.filled(np.ma.asarray(var[:], dtype=np.float64), np.nan)
            if not np.isfinite(values).all():
                raise ValueError(f"the {what} coordinate of {source} has missing values")
            return values
    raise ValueError(f"{source} has no {what} coordinate")


def time_axis(steps, time_units: Optional[str], step_scale: Optional[float],
              calendar: Optional[str]) -> Tuple[np.ndarray, Dict[str, object]]:
    """The values and attributes of a time coordinate of `steps`: without
    units the steps themselves ("time step"); with units step x step_scale,
    whole numbers kept as integers."""
    steps = np.asarray(steps, dtype=np.int64)
    if time_units is None:
        return steps, {"long_name": "time step", "axis": "T"}
    scale = 1 if step_scale is None else step_scale
    if float(scale).is_integer():
        values = steps * int(scale)
    else:
        values = steps * float(scale)
    attrs = {"standard_name": "time", "long_name": "time", "units": time_units,
             "calendar": calendar or "standard", "axis": "T",
             "step_scale": float(scale) if not float(scale).is_integer() else int(scale)}
    return values, attrs


def level_attrs(level_units: Optional[str]) -> Dict[str, object]:
    attrs: Dict[str, object] = {"long_name": "level", "axis": "Z"}
    if level_units:
        attrs["units"] = level_units
        if is_pressure(level_units):
            attrs["standard_name"] = "air_pressure"
            attrs["positive"] = "down"
    return attrs


def history_line(command: str, notes: List[str] = ()) -> str:
    """A history line as CDO and NCO write them: the date, the command, and
    what was done beyond it."""
    stamp = time.strftime("%a %b %d %H:%M:%S %Y")
    return f"{stamp}: {command}" + "".join(f"; {note}" for note in notes)


@dataclasses.dataclass
class Description:
    """A file's layout and the coordinate variables that go with it: name to
    (dims, values, attributes), times first, then levels, then the grid."""

    plan: object
    coords: Dict[str, Tuple[tuple, np.ndarray, Dict[str, object]]]
    notes: List[str]
    gridded: bool


def describe(labels, grid=None, time_units=None, step_scale=None, calendar=None,
             level_units=None, indices=None) -> Description:
    """The one description of the fields whose labels are `labels` (of the
    fields `indices` alone, when given) that open_dataset and to-netcdf
    both write out."""
    from ._layout import layout

    g = load_grid(grid)
    plan = layout(labels, ("lat", "lon") if g else ("y", "x"), indices)
    coords = {}
    for name, steps in plan.times.items():
        values, attrs = time_axis(steps, time_units, step_scale, calendar)
        coords[name] = ((name,), values, attrs)
    for name, levels in plan.levels.items():
        dims = (name,) if len(levels) > 1 else ()
        values = np.array(levels, dtype=np.int64).reshape(len(levels) if dims else ())
        coords[name] = (dims, values, level_attrs(level_units))
    if g is not None:
        for variable in plan.variables:
            if variable.y_dim in coords:
                continue
            lat, lon = g.coordinates(*variable.shape)
            coords[variable.y_dim] = ((variable.y_dim,), lat, dict(LAT_ATTRS))
            coords[variable.x_dim] = ((variable.x_dim,), lon, dict(LON_ATTRS))
    return Description(plan, coords, list(g.notes) if g else [], g is not None)
