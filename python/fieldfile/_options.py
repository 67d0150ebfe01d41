"""The one table of options shared by the command line (to-netcdf,
from-netcdf) and the Python calls (open_dataset, write_xarray): each option
has one keyword and one command-line spelling, and is checked in one place."""

from __future__ import annotations

import dataclasses
import math
import os
from typing import Callable, Dict, Optional, Tuple

TO_NETCDF, FROM_NETCDF, OPEN_DATASET, WRITE_XARRAY = (
    "to-netcdf", "from-netcdf", "open_dataset", "write_xarray")
READERS = (TO_NETCDF, OPEN_DATASET)
WRITERS = (FROM_NETCDF, WRITE_XARRAY)

GRID_KEYWORDS = ("regular", "gaussian")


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
    Option("grid", "--grid", "regular|gaussian|FILE.nc", str, None,
           "latitudes and longitudes of the grid: 'regular' (longitudes from 0 by 360/dim1, "
           "latitudes at cell centres from south to north), 'gaussian' (Gauss-Legendre "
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
           "step of the first time; later times count up by 1", WRITERS),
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
           "time spanning the N records that end at it", (TO_NETCDF,)),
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
    grid = values.get("grid")
    if grid is not None and grid not in GRID_KEYWORDS and not os.path.isfile(grid):
        raise ValueError(f"grid {grid!r} is neither 'regular', 'gaussian' nor a NetCDF file")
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
    first = values.get("first_step")
    if first is not None and (isinstance(first, bool) or not isinstance(first, int)):
        raise ValueError(f"first step {first!r} is not an integer")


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
