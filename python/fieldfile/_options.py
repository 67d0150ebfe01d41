"""The one table of options shared by the command line (to-netcdf,
from-netcdf) and the Python calls (open_dataset, write_xarray): each option
has one keyword and one command-line spelling, and is checked in one place."""

from __future__ import annotations

import dataclasses
import errno
import math
import os
from typing import Callable, Dict, Optional, Tuple

TO_NETCDF, FROM_NETCDF, OPEN_DATASET, WRITE_XARRAY = (
    "to-netcdf", "from-netcdf", "open_dataset", "write_xarray")
READERS = (TO_NETCDF, OPEN_DATASET)
WRITERS = (FROM_NETCDF, WRITE_XARRAY)

GRID_KEYWORDS = ("regular", "regular-poles", "gaussian")


@dataclasses.dataclass(frozen=True)
class Option:
    keyword: str
    flag: str
    metavar: str
    type: Callable
    default: object
    help: str
    used_by: Tuple[str, ...]


OPTIONS = (
    Option("grid", "--grid", "regular|regular-poles|gaussian|FILE.nc", str, None,
           "latitudes and longitudes of the grid: 'regular' (longitudes from 0 by 360/dim1, "
           "latitudes at cell centres from south to north), 'regular-poles' (the same "
           "longitudes, latitudes from -90 to 90 by 180/(dim2-1), the poles the first and "
           "last rows: 73 rows are 2.5 degrees apart), 'gaussian' (Gauss-Legendre "
           "latitudes), or a NetCDF file's lat/lon coordinates", READERS),
    Option("time_units", "--time-units", "UNITS", str, None,
           "CF units of time, e.g. 'hours since 2000-01-01': time = step x step scale "
           "after that date, so with 'days since 2000-01-01' step 1 is 2000-01-02 and "
           "'days since 1999-12-31' makes it 2000-01-01; from-netcdf also decodes "
           "absolute axes ('day as %%Y%%m%%d.%%f', 'month as %%Y%%m.%%f', 'year as "
           "%%Y.%%f') into these units, and refuses times that give no whole steps",
           READERS + WRITERS),
    Option("step_scale", "--step-scale", "F", float, None,
           "time units per step (default 1)", READERS + WRITERS),
    Option("calendar", "--calendar", "C", str, None,
           "CF calendar of the time units (default standard)", READERS + WRITERS),
    Option("level_units", "--level-units", "UNITS", str, None,
           "units of the levels, e.g. hPa (pressure levels get positive = down)", READERS),
    Option("first_step", "--first-step", "N", int, None,
           "step of the first time; later times count on by their distance from the "
           "first over the step scale (by 1 without a time coordinate)", WRITERS),
    Option("name", "--name", "NAME", str, None,
           "field name, at most 4 characters (default: the variable's)", WRITERS),
    Option("density", "--density", "D", int, 1,
           "packing density 0-4 (default 1; above 4 is written at 4, with a warning): 0 and "
           "1 keep every value exactly; 2, 3 and 4 "
           "keep codes of 31, 21 and 16 bits over each field's range, so a value comes "
           "back within 2.3e-10, 2.4e-7 and 7.6e-6 of that range (4.4e-4 over a range of "
           "58 K at density 4); 3 takes as much room as 2; fields with missing points "
           "need 0 or 1", WRITERS),
    Option("kind", "--kind", "K", str, None,
           "label kind (default: the variable's kind attribute, else GRID)", WRITERS),
    Option("compress", "--compress", "LEVEL", int, None,
           "zlib compression level 1-9 with the shuffle filter, one chunk a field "
           "(NETCDF4 and NETCDF4_CLASSIC)", (TO_NETCDF,)),
    Option("float32", "--float32", "", bool, False,
           "store 32-bit floats (about 7 significant digits; 1e38 stays the fill value)",
           (TO_NETCDF,)),
    Option("cell_methods", "--cell-methods", "METHODS", str, None,
           "CF cell_methods of every variable, e.g. 'time: maximum' for topbin's output",
           (TO_NETCDF,)),
    Option("chunk_length", "--chunk-length", "N", int, None,
           "the chunk length of the topbin run that made the file: adds time_bnds, each "
           "time spanning the N records that end at it (refused when the steps do not "
           "fit chunks of N)", (TO_NETCDF,)),
    Option("names", "--name", "N[,N...]", str, None,
           "convert only the fields of these names", (TO_NETCDF,)),
    Option("level", "--level", "L", int, None,
           "convert only the fields of level L", (TO_NETCDF,)),
    Option("steps", "--steps", "A:B", str, None,
           "convert only the fields of steps A to B (A: and :B leave an end open; A alone "
           "is one step)", (TO_NETCDF,)),
    Option("like", "--like", "FILE.nc", str, None,
           "take the time units, calendar and step scale not given from the time "
           "coordinate of this NetCDF file (a to-netcdf output, say)", (TO_NETCDF, FROM_NETCDF)),
    Option("attributes", "--attributes", "TABLE", str, None,
           "CSV table of variable attributes: a header row naming 'name' and attributes "
           "(units, long_name, standard_name ...), one row per field name", READERS),
    Option("attributes_out", "--attributes-out", "TABLE", str, None,
           "CSV table to put the variable's attributes in (units, long_name, "
           "standard_name ...), for to-netcdf --attributes; other rows of an existing "
           "table are kept", (FROM_NETCDF,)),
)

BY_KEYWORD: Dict[str, Option] = {o.keyword: o for o in OPTIONS}

CALENDARS = ("standard", "gregorian", "proleptic_gregorian", "noleap", "365_day", "all_leap",
             "366_day", "360_day", "julian")

PRESSURE_UNITS = ("pa", "hpa", "kpa", "mbar", "millibar", "millibars", "mb", "bar", "atm")


def add_arguments(parser, command: str) -> None:
    """Adds the options that `command` takes to an argparse parser."""
    for option in OPTIONS:
        if command in option.used_by and option.type is bool:
            parser.add_argument(option.flag, dest=option.keyword, action="store_true",
                                help=option.help)
        elif command in option.used_by:
            parser.add_argument(option.flag, dest=option.keyword, type=option.type,
                                default=option.default, metavar=option.metavar,
                                help=option.help)


def of(args, command: str) -> dict:
    """The options of `command` from parsed arguments, as keywords."""
    return {o.keyword: getattr(args, o.keyword) for o in OPTIONS if command in o.used_by}


def check(command: str, **values) -> None:
    """ValueError, in one line, for an option that `command` does not take or
    a value that it cannot use."""
    for keyword, value in values.items():
        option = BY_KEYWORD.get(keyword)
        if option is None or command not in option.used_by:
            raise ValueError(f"{command} takes no option {keyword!r}")
    if values.get("like") is not None:
        values = dict(values, **dict(zip(("time_units", "step_scale", "calendar"), like(
            values["like"], values.get("time_units"), values.get("step_scale"),
            values.get("calendar")))))
    grid = values.get("grid")
    if grid is not None and grid not in GRID_KEYWORDS and not os.path.isfile(grid):
        raise ValueError(f"grid {grid!r} is neither 'regular', 'regular-poles', 'gaussian' "
                         "nor a NetCDF file")
    units, scale, calendar = (values.get(k) for k in ("time_units", "step_scale", "calendar"))
    if scale is not None:
        if isinstance(scale, bool) or not isinstance(scale, (int, float)) \
                or not math.isfinite(scale) or scale <= 0:
            raise ValueError(f"step scale {scale!r} is not a positive number")
        if units is None and command in READERS:
            raise ValueError("a step scale needs time units (--time-units)")
    if calendar is not None:
        if calendar.lower() not in CALENDARS:
            raise ValueError(f"no calendar {calendar!r} (one of {', '.join(CALENDARS)})")
        if units is None:
            raise ValueError("a calendar needs time units (--time-units)")
    if units is not None:
        check_time_units(units, calendar)
    if any(values.get(k) is not None for k in ("names", "level", "steps")):
        from ._layout import selection

        selection(values.get("names"), values.get("level"), values.get("steps"))
    if values.get("attributes") is not None:
        from ._attributes import load

        load(values["attributes"])
    first = values.get("first_step")
    if first is not None and (isinstance(first, bool) or not isinstance(first, int)):
        raise ValueError(f"first step {first!r} is not an integer")


def like(template, time_units: Optional[str], step_scale, calendar: Optional[str]):
    """(time_units, step_scale, calendar), each as given or, when not given,
    as the time coordinate of the NetCDF file `template` has it (its
    `units`, `step_scale` and `calendar` attributes).  ValueError when the
    file has no time coordinate with units 'UNITS since DATE'; OSError,
    naming the file as given, when it cannot be read."""
    import netCDF4

    name = os.fsdecode(template)
    if os.path.isdir(name):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
    try:
        nc = netCDF4.Dataset(name)
    except OSError as error:
        raise type(error)(error.errno, error.strerror or str(error), name) from None
    with nc:
        time = None
        for var in nc.variables.values():
            if var.ndim != 1 or var.dimensions[0] != var.name:
                continue
            attrs = {k: getattr(var, k) for k in var.ncattrs()}
            if str(attrs.get("axis", "")).upper() == "T" or attrs.get("standard_name") == \
                    "time" or " since " in str(attrs.get("units", "")):
                time = (var.name, attrs)
                break
    if time is None:
        raise ValueError(f"{name} has no time coordinate to take time units from (a "
                         "variable of its own dimension with axis T, standard_name time or "
                         "units 'UNITS since DATE')")
    coord, attrs = time
    units = attrs.get("units")
    if not isinstance(units, str) or " since " not in units:
        said = f"the units {units!r}" if units is not None else "no units"
        raise ValueError(f"the time coordinate {coord!r} of {name} has {said}, not 'UNITS "
                         "since DATE'")
    own_calendar = attrs.get("calendar")
    own_scale = attrs.get("step_scale")
    if own_scale is not None:
        own_scale = float(own_scale)
        if own_scale.is_integer():
            own_scale = int(own_scale)
    return (time_units if time_units is not None else units,
            step_scale if step_scale is not None else own_scale,
            calendar if calendar is not None else
            (own_calendar.lower() if isinstance(own_calendar, str) else None))


def check_time_units(units: str, calendar: Optional[str]) -> None:
    import cftime

    if " since " not in units:
        raise ValueError(f"time units {units!r} are not of the form 'UNITS since DATE'")
    try:
        cftime.num2date(0, units, calendar or "standard")
    except (ValueError, TypeError) as error:
        raise ValueError(f"time units {units!r}: {error}") from None


def is_pressure(units: str) -> bool:
    return units.strip().lower() in PRESSURE_UNITS
