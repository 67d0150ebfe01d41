"""Time axes that are not "UNITS since DATE": the absolute forms.

CDO writes absolute time axes (its option -a, and files joined from files
without a time axis) with the units "day as %Y%m%d.%f", "month as %Y%m.%f" or
"year as %Y.%f": the value itself spells the date, 20000101.5 being noon of
2000-01-01.  Such values are not amounts of time; they are decoded into
dates here and only then counted in the units a step is measured in.  A
day's fraction is a time of day, rounded to the second as CDO rounds it;
a month or a year value must be whole, since no fraction of it names a
time.
"""

from __future__ import annotations

import math
import re
from typing import List, Optional

import numpy as np

# The unit word, "as", and the date pattern it must come with.
_ABSOLUTE = re.compile(r"^\s*(day|month|year)s?\s+as\s+(%Y%m%d|%Y%m|%Y)(\.%f)?\s*$",
                       re.IGNORECASE)
_PATTERN_OF = {"day": "%Y%m%d", "month": "%Y%m", "year": "%Y"}


def absolute_unit(units) -> Optional[str]:
    """"day", "month" or "year" for units of an absolute time axis, else None.
    ValueError for units that say "as" with a pattern that does not go with
    their unit word ("day as %Y%m.%f")."""
    if not isinstance(units, str):
        return None
    found = _ABSOLUTE.match(units)
    if found is None:
        if re.match(r"^\s*\w+\s+as\s+%", units):
            raise ValueError(f"time units {units!r}: an absolute time axis is one of "
                             "'day as %Y%m%d.%f', 'month as %Y%m.%f', 'year as %Y.%f'")
        return None
    unit = found.group(1).lower()
    if found.group(2) != _PATTERN_OF[unit]:
        raise ValueError(f"time units {units!r}: a {unit} axis is written as "
                         f"'{unit} as {_PATTERN_OF[unit]}.%f'")
    return unit


def _date_of(value: float, unit: str, calendar: str):
    import cftime

    if not math.isfinite(value):
        raise ValueError(f"absolute time {value!r} is not a date")
    whole = math.floor(value)
    fraction = value - whole
    if unit == "day":
        year, month, day = whole // 10000, whole // 100 % 100, whole % 100
        seconds = round(fraction * 86400.0)
    elif unit == "month":
        year, month, day, seconds = whole // 100, whole % 100, 1, 0
    else:
        year, month, day, seconds = whole, 1, 1, 0
    if unit != "day" and fraction != 0.0:
        raise ValueError(f"absolute time {value!r} ({unit} as ...) is not a whole {unit}")
    try:
        date = cftime.datetime(year, month, day, calendar=calendar)
    except ValueError:
        raise ValueError(f"absolute time {value!r} is not a date of the {calendar} "
                         "calendar") from None
    return date + _seconds(seconds)


def _seconds(seconds: int):
    import datetime

    return datetime.timedelta(seconds=seconds)


def decode_absolute(values, unit: str, calendar: str) -> List:
    """The cftime dates that the values of an absolute axis of `unit` spell,
    in `calendar`.  ValueError, in one line, for a value that is no date."""
    return [_date_of(float(v), unit, calendar)
            for v in np.asarray(values, dtype=np.float64).reshape(-1)]


def in_units(values, own_units: str, units: str, calendar: str) -> np.ndarray:
    """The values of an absolute axis in `own_units`, as numbers of the CF
    units `units` ("days since 1999-12-31") of `calendar`."""
    import cftime

    dates = decode_absolute(values, absolute_unit(own_units), calendar)
    return np.asarray(cftime.date2num(dates, units, calendar), dtype=np.float64)
