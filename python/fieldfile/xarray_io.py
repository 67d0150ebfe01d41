"""xarray objects to field files, by meaning rather than position.

The dimensions of a variable are recognised as time, level, latitude and
longitude from their CF `axis`, `standard_name` and units, and from the
usual names (those to-netcdf writes included: time2, level2, y2 ...), in
any order; what cannot be placed is refused.  Rows are written from south
to north.  Fields go out time by time (every name and level of a time before
the next), the order in which the slot rule of the layout reads them back
into the same cells.
"""

from __future__ import annotations

import re
from typing import TYPE_CHECKING, Callable, Dict, Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _options, _times
from ._fields import SPVAL, Field, Label, PathLike
from ._grid import LAT_UNITS, LON_UNITS
from ._io import write

if TYPE_CHECKING:
    import xarray

TIME, LEVEL, LAT, LON, RI = "time", "level", "lat", "lon", "ri"

_NAMES = {
    TIME: re.compile(r"^(time\d*|t|times|date|valid_time)$"),
    LEVEL: re.compile(r"^(level\d*|lev|levels|plev|pressure|pres|z|depth|height|alt|altitude|"
                      r"lvl|isobaric\w*|model_level_number)$"),
    LAT: re.compile(r"^(lat|latitude|y\d*|rlat|nlat|lats)$"),
    LON: re.compile(r"^(lon|longitude|x\d*|rlon|nlon|lons)$"),
}
_STANDARD_NAMES = {
    TIME: ("time",),
    LEVEL: ("air_pressure", "height", "altitude", "depth", "model_level_number",
            "atmosphere_hybrid_sigma_pressure_coordinate", "atmosphere_sigma_coordinate",
            "geopotential_height", "height_above_reference_ellipsoid"),
    LAT: ("latitude", "grid_latitude", "projection_y_coordinate"),
    LON: ("longitude", "grid_longitude", "projection_x_coordinate"),
}
_AXES = {"T": TIME, "Z": LEVEL, "Y": LAT, "X": LON}


def _role_of(dim: str, coord) -> Optional[str]:
    """What the dimension `dim`, with its coordinate variable `coord` (or
    None), stands for."""
    attrs = coord.attrs if coord is not None else {}
    encoding = coord.encoding if coord is not None else {}
    axis = str(attrs.get("axis", "")).upper()
    if axis in _AXES:
        return _AXES[axis]
    standard = str(attrs.get("standard_name", "")).lower()
    for role, names in _STANDARD_NAMES.items():
        if standard in names:
            return role
    units = str(attrs.get("units", encoding.get("units", ""))).lower()
    if " since " in units or (coord is not None and coord.dtype.kind == "M") \
            or re.match(r"^\s*(day|month|year)s?\s+as\s+%Y", units):
        return TIME
    if units in LAT_UNITS:
        return LAT
    if units in LON_UNITS:
        return LON
    if "positive" in attrs or _options.is_pressure(units):
        return LEVEL
    if dim == "ri":
        return RI
    for role, pattern in _NAMES.items():
        if pattern.match(dim.lower()):
            return role
    return None


def roles(var, what: str) -> Dict[str, str]:
    """{role: dimension} of the DataArray `var`; ValueError, in one line, for
    a dimension that cannot be placed, a role given twice, or no grid."""
    found: Dict[str, str] = {}
    for dim in var.dims:
        coord = var.coords[dim] if dim in var.coords else None
        role = _role_of(str(dim), coord)
        if role is None:
            raise ValueError(f"{what}: cannot tell what dimension {dim!r} is (time, level, "
                             "latitude or longitude); give it a CF axis or standard_name")
        if role in found:
            raise ValueError(f"{what}: dimensions {found[role]!r} and {dim!r} are both {role}")
        found[role] = str(dim)
    if LAT not in found or LON not in found:
        raise ValueError(f"{what}: dimensions {tuple(var.dims)} hold no latitude and longitude "
                         "(or y and x)")
    return found


def _whole(values: np.ndarray, what: str, why=None) -> List[int]:
    """Values that are whole numbers, as ints (within rounding of a product
    of floats); ValueError otherwise, its reason completed by why(index of
    the first value that is not whole) when given."""
    values = np.asarray(values, dtype=np.float64).reshape(-1)
    rounded = np.round(values)
    close = np.abs(values - rounded) <= 1e-9 * np.maximum(1.0, np.abs(values))
    if not np.isfinite(values).all() or not close.all():
        at = int(np.nonzero(~(np.isfinite(values) & close))[0][0])
        reason = f": {why(at)}" if why is not None else ""
        raise ValueError(f"{what} {values[at]!r} is not a whole number{reason}")
    return [int(x) for x in rounded]


#: The encoding key that marks a time coordinate whose values were taken
#: from the ends of its bounds (its value: the bounds variable's name).
BOUND_ENDS = "fieldfile_bound_ends"


def at_bound_ends(ds, var):
    """`var` with its time coordinate at the end of each time's bounds, when
    the time of `var` in the Dataset `ds` names bounds (its `bounds`
    attribute) that `ds` holds: a chunk's statistic (CDO's timselmax, say)
    stands at its middle, while its step is that of its last record.
    ValueError for bounds that are not two per time."""
    dim = next((d for d in var.dims if d in ds.coords
                and _role_of(str(d), ds.coords[d]) == TIME), None)
    if dim is None:
        return var
    coord = ds.coords[dim]
    bounds_name = coord.attrs.get("bounds")
    if not isinstance(bounds_name, str) or bounds_name not in ds.variables:
        return var
    bounds = ds.variables[bounds_name]
    if bounds.ndim != 2 or bounds.shape != (coord.size, 2):
        raise ValueError(f"time bounds {bounds_name!r} have the shape {bounds.shape}, not "
                         f"({coord.size}, 2)")
    import xarray as xr

    # Numbers, or dates when the times were decoded.
    ends = np.asarray(bounds.values).max(axis=1)
    at_ends = xr.Variable((dim,), ends, dict(coord.attrs))
    at_ends.encoding = dict(coord.encoding, **{BOUND_ENDS: bounds_name})
    return var.assign_coords({dim: at_ends})


def _bounds_variables(ds) -> set:
    """The names of the bounds variables that coordinates of `ds` name."""
    return {c.attrs["bounds"] for c in ds.coords.values()
            if isinstance(c.attrs.get("bounds"), str)}


def _time_numbers(coord, units: Optional[str], calendar: Optional[str]):
    """The values of a time coordinate as numbers: in `units` when given
    (converted from dates or from the coordinate's own units), else in its
    own.  Returns (numbers, the coordinate's step_scale attribute or None)."""
    import cftime
    from xarray.coding.times import encode_cf_datetime

    values = coord.values
    own_units = coord.attrs.get("units", coord.encoding.get("units"))
    own_calendar = coord.attrs.get("calendar", coord.encoding.get("calendar", "standard"))
    scale = coord.attrs.get("step_scale")
    dated = values.dtype.kind == "M" or values.dtype == object
    absolute = None if dated else _times.absolute_unit(own_units)
    if units is not None:
        if dated:
            numbers, _, _ = encode_cf_datetime(values, units, calendar or own_calendar)
            return np.asarray(numbers, dtype=np.float64), scale
        if absolute is not None:
            return _times.in_units(values, own_units, units, calendar or own_calendar), scale
        if not own_units or " since " not in str(own_units):
            # Numbers without a date to count from are no times in `units`.
            said = f"units {own_units!r}" if own_units else "no units"
            raise ValueError(f"time coordinate {coord.name!r} has {said}, not 'UNITS since "
                             f"DATE' or an absolute axis: it cannot be counted in {units!r}; "
                             "leave out the time units to take its values as steps")
        if own_units != units:
            dates = cftime.num2date(values, own_units, own_calendar)
            return np.asarray(cftime.date2num(dates, units, calendar or own_calendar),
                              dtype=np.float64), scale
        return np.asarray(values, dtype=np.float64), scale
    if absolute is not None:
        raise ValueError(f"time coordinate {coord.name!r} holds dates ({own_units!r}), not "
                         "steps: give time units to count them in (--time-units), or "
                         "--first-step")
    if dated:
        if not own_units:
            raise ValueError("times are dates without units: give --time-units")
        numbers, _, _ = encode_cf_datetime(values, own_units, own_calendar)
        return np.asarray(numbers, dtype=np.float64), scale
    return np.asarray(values, dtype=np.float64), scale


def _no_step_reason(coord, numbers: np.ndarray, units: Optional[str],
                    scale) -> Callable[[int], str]:
    """why() for _whole: what the time at an index was, in which units and
    over which step scale, and where it came from (the end of its bounds, or
    the time itself, there being no bounds to take a step from)."""
    def why(at: int) -> str:
        said = f"{numbers[at]!r}" + (f" {units}" if units else "")
        over = f" over a step scale of {float(scale):g}" if scale is not None else ""
        if coord is not None and BOUND_ENDS in coord.encoding:
            return (f"the end of its bounds ({coord.encoding[BOUND_ENDS]}) is {said}{over}, "
                    "no whole step")
        return (f"the time is {said}{over}, and it has no bounds (time_bnds) whose end "
                "gives the step")
    return why


def _first_step_offsets(coord, numbers_of, time_units, step_scale) -> List[int]:
    """The whole steps of each time after the first, as the times' own
    spacing counts them: the difference of the times over the step scale
    (`step_scale`, else the coordinate's step_scale attribute, else 1); an
    absolute axis without time units counts its own unit (days, months or
    years)."""
    own_units = coord.attrs.get("units", coord.encoding.get("units"))
    absolute = None if coord.dtype.kind == "M" or coord.dtype == object \
        else _times.absolute_unit(own_units)
    if absolute is not None and time_units is None:
        own_calendar = coord.attrs.get("calendar", "standard")
        dates = _times.decode_absolute(coord.values, absolute, own_calendar)
        if absolute == "day":
            numbers = np.array([(d - dates[0]).total_seconds() / 86400.0 for d in dates])
        else:
            months = np.array([d.year * 12 + d.month - 1 for d in dates], dtype=np.float64)
            numbers = months - months[0] if absolute == "month" else (months - months[0]) / 12
        scale, units = step_scale, f"{absolute}s"
    else:
        numbers, own_scale = numbers_of()
        scale = step_scale if step_scale is not None else own_scale
        numbers = numbers - numbers[0]
        units = time_units or own_units
    offsets = numbers / (1.0 if scale is None else float(scale))
    rounded = np.round(offsets)
    close = np.abs(offsets - rounded) <= 1e-9 * np.maximum(1.0, np.abs(offsets))
    if np.isfinite(offsets).all() and close.all():
        return [int(x) for x in rounded]
    at = int(np.nonzero(~(np.isfinite(offsets) & close))[0][0])
    unit = f" {units}" if isinstance(units, str) and units else ""
    over = f" over a step scale of {float(scale):g}" if scale is not None else ""
    ended = " (the end of its bounds)" if BOUND_ENDS in coord.encoding else ""
    raise ValueError(
        f"time {at + 1}{ended} is {numbers[at]!r}{unit} after the first, "
        f"{offsets[at]!r} steps{over}: --first-step counts steps by the spacing of the times, "
        "which must be whole steps (give the step scale, --step-scale)")


def steps_of(var, time_dim: Optional[str], count: int, first_step=None, time_units=None,
             step_scale=None, calendar=None) -> List[int]:
    """The steps of `count` times, by the first rule that applies:
    first_step and the times' spacing (first_step + each time's distance
    from the first, over the step scale; first_step + index without a time
    coordinate); time in time_units / step_scale (an absolute axis,
    "day as %Y%m%d.%f", decoded into dates first); time / the coordinate's
    step_scale attribute; whole-number times; 1 + index without a time
    coordinate.  ValueError, in one line, for times that none of these
    turns into whole steps (dates of an absolute axis without time units
    among them), with the reason."""
    coord = None
    if time_dim is not None and time_dim in var.coords:
        coord = var.coords[time_dim]
    elif time_dim is None:
        for c in var.coords.values():
            if c.ndim == 0 and _role_of(str(c.name), c) == TIME:
                coord = c
    if first_step is not None:
        if coord is None or coord.ndim == 0 or count < 2:
            return [first_step + i for i in range(count)]
        offsets = _first_step_offsets(
            coord, lambda: _time_numbers(coord, time_units, calendar), time_units, step_scale)
        return [first_step + offset for offset in offsets]
    if time_units is not None or step_scale is not None:
        if coord is None:
            raise ValueError("the time has no coordinate to take steps from")
        numbers, _ = _time_numbers(coord, time_units, calendar)
        return _whole(numbers / (1.0 if step_scale is None else step_scale), "step",
                      _no_step_reason(coord, numbers, time_units, step_scale))
    if coord is None:
        return [1 + i for i in range(count)]
    numbers, scale = _time_numbers(coord, None, None)
    if scale is not None:
        own_units = coord.attrs.get("units")
        return _whole(numbers / float(scale), "step",
                      _no_step_reason(coord, numbers, own_units, scale))
    rounded = np.round(numbers)
    if np.isfinite(numbers).all() and (np.abs(numbers - rounded) <= 0).all():
        return [int(x) for x in rounded]
    at = int(np.nonzero(~(np.isfinite(numbers) & (numbers == rounded)))[0][0])
    reason = _no_step_reason(coord, numbers, coord.attrs.get("units"), None)(at)
    raise ValueError(f"time {numbers[at]!r} is not a whole step ({reason}): give time units "
                     "and a step scale that make whole steps (--time-units, --step-scale), "
                     "or --first-step")


def _levels_of(var, level_dim: Optional[str], count: int) -> List[int]:
    if level_dim is not None:
        if level_dim in var.coords:
            return _whole(var.coords[level_dim].values, f"level of {level_dim!r}")
        return list(range(1, count + 1))
    for c in var.coords.values():
        if c.ndim == 0 and _role_of(str(c.name), c) == LEVEL:
            return _whole(c.values, f"level of {c.name!r}")
    return [0]


def field_name_of(var, name: Optional[str]) -> str:
    """The field name the fields of `var` get: `name`, else its
    `field_name` attribute (4 characters at most), else its name cut to 4."""
    if name is not None:
        return name
    given = var.attrs.get("field_name")
    if isinstance(given, str) and len(given) <= 4:
        return given
    return str(var.name)[:4]


def _label_word(var, attr: str, default):
    value = var.attrs.get(attr)
    if isinstance(value, (int, np.integer)) and not isinstance(value, bool):
        return int(value)
    return default


class _Plan:
    """How one DataArray becomes fields: its dims in order (time, level, lat,
    lon, ri), whether rows run north to south, steps, levels and label words."""

    def __init__(self, var, what: str, options: dict):
        found = roles(var, what)
        self.var = var
        self.time_dim, self.level_dim = found.get(TIME), found.get(LEVEL)
        order = [found[r] for r in (TIME, LEVEL, LAT, LON, RI) if r in found]
        self.data = var.transpose(*order)
        lat = found[LAT]
        self.flip = False
        if lat in var.coords and var.sizes[lat] > 1:
            values = np.asarray(var.coords[lat].values, dtype=np.float64)
            self.flip = bool(values[0] > values[-1])
        ntime = var.sizes[self.time_dim] if self.time_dim else 1
        nlevel = var.sizes[self.level_dim] if self.level_dim else 1
        self.steps = steps_of(var, self.time_dim, ntime, options.get("first_step"),
                              options.get("time_units"), options.get("step_scale"),
                              options.get("calendar"))
        self.levels = _levels_of(var, self.level_dim, nlevel)
        self.name = field_name_of(var, options.get("name"))
        kind = options.get("kind")
        if kind is None:
            given = var.attrs.get("kind")
            kind = given if isinstance(given, str) and "," not in given else "GRID"
        self.kind = kind
        self.complex = RI in found
        if self.complex and kind not in ("SPEC", "FOUR"):
            raise ValueError(f"{what}: a dimension 'ri' of real and imaginary parts needs the "
                             f"kind SPEC or FOUR, not {kind!r}")
        if self.complex and var.sizes[found[RI]] != 2:
            raise ValueError(f"{what}: dimension 'ri' has {var.sizes[found[RI]]} items, not 2")
        self.extra = _label_word(var, "extra", 0)
        self.density = options.get("density", 1)
        self.ny, self.nx = var.sizes[lat], var.sizes[found[LON]]
        # Label words are checked before any field is written.
        Label(self.kind, self.steps[0] if self.steps else 0, self.name, 0, self.nx, self.ny,
              self.extra, self.density).words()

    @property
    def ntime(self) -> int:
        return len(self.steps)

    def fields_at(self, t: int) -> Iterator[Field]:
        """The fields of time index t, level by level."""
        data = self.data.isel({self.time_dim: t}) if self.time_dim else self.data
        values = np.array(data.values, dtype=np.float64)
        if not self.level_dim:
            values = values[np.newaxis]
        for i, level in enumerate(self.levels):
            grid = values[i]
            if self.flip:
                grid = grid[::-1]
            grid = np.where(np.isnan(grid), SPVAL, grid).reshape(-1)
            label = Label(self.kind, self.steps[t], self.name, level, self.nx, self.ny,
                          self.extra, self.density)
            yield Field(label, grid)


def _arrays(obj) -> List[Tuple[str, object]]:
    import xarray as xr

    if isinstance(obj, xr.DataArray):
        return [(str(obj.name) if obj.name is not None else "field", obj)]
    if isinstance(obj, xr.Dataset):
        # A bounds variable is no field: the times it bounds stand at its ends.
        bounds = _bounds_variables(obj)
        return [(str(name), at_bound_ends(obj, obj[name])) for name in obj.data_vars
                if name not in bounds]
    raise ValueError(f"write_xarray takes an xarray DataArray or Dataset, not "
                     f"{type(obj).__name__}")


def plans(obj, **options) -> List[_Plan]:
    """The plan of every variable of `obj`; ValueError, in one line, for a
    variable that cannot be placed and for two that would get one name."""
    import xarray as xr

    arrays = _arrays(obj)
    if options.get("name") is not None and isinstance(obj, xr.Dataset) and len(arrays) > 1:
        raise ValueError("name= names the fields of one variable, not of a data set of "
                         f"{len(arrays)}")
    result, seen = [], {}
    for var_name, var in arrays:
        if var.name is None:
            var = var.rename(var_name)
        plan = _Plan(var, f"variable {var_name!r}", options)
        if plan.name in seen:
            raise ValueError(f"variables {seen[plan.name]!r} and {var_name!r} both become "
                             f"fields named {plan.name!r}; give them distinct field_name "
                             "attributes or names")
        seen[plan.name] = var_name
        result.append(plan)
    return result


def write_xarray(obj: Union[xarray.DataArray, xarray.Dataset], path: PathLike,
                 density: int = 1, kind: Optional[str] = None,
                 name: Optional[str] = None, first_step: Optional[int] = None,
                 time_units: Optional[str] = None, step_scale: Optional[float] = None,
                 calendar: Optional[str] = None) -> int:
    """Writes the DataArray or Dataset `obj` to the field file `path`,
    replacing it, and returns the count of fields written.

    Each variable's dimensions are found by meaning (time, level, latitude,
    longitude, in any order; a 2-D variable is one field) and its rows written
    from south to north.  Fields go out time by time: at each time index,
    every variable's levels in turn.  NaN becomes 1e38.  The field name is the
    variable's `field_name` attribute, else its name cut to 4 characters (or
    `name` for a single variable); two variables that would share a name are
    refused.  Steps follow the first rule that applies: `first_step` + index;
    time in `time_units` divided by `step_scale`; time divided by the time
    coordinate's `step_scale` attribute; whole-number times; 1 + index.  The
    kind is `kind`, else the variable's `kind` attribute, else GRID; extra
    comes from the `extra` attribute.  ValueError, in one line, for what
    cannot be placed, before `path` is touched.
    """
    options = dict(density=density, kind=kind, name=name, first_step=first_step,
                   time_units=time_units, step_scale=step_scale, calendar=calendar)
    _options.check(_options.WRITE_XARRAY,
                   **{k: v for k, v in options.items() if k not in ("density",)})
    if isinstance(density, bool) or not isinstance(density, (int, np.integer)):
        raise ValueError(f"packing density {density!r} is not an integer")
    every = plans(obj, **options)

    def fields() -> Iterator[Field]:
        for t in range(max((p.ntime for p in every), default=0)):
            for plan in every:
                if t < plan.ntime:
                    yield from plan.fields_at(t)

    return write(path, fields())
