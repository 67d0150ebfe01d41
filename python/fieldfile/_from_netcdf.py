"""A NetCDF variable written as a field file: its dimensions found by
meaning, its masked points as the missing value, and one warning line for
what a field file cannot keep."""

from __future__ import annotations

import errno
import os
import re
import sys
import tempfile
import warnings
from typing import List, Optional

import numpy as np

from ._fields import Label, PathLike


def check_from_netcdf(variable: str, density: int = 1, kind: Optional[str] = None,
                      first_step: Optional[int] = None, name: Optional[str] = None,
                      time_units=None, step_scale=None, calendar=None,
                      attributes_out=None, like=None) -> None:
    """The checks of from_netcdf's arguments that need no NetCDF file:
    ValueError for a density that is not an integer, a kind or name that a
    label cannot hold, a first step that is not a 64-bit integer, time
    units, step scale or calendar that cannot be used, an attribute table
    to write into that exists and is malformed."""
    from . import _attributes, _options

    if attributes_out is not None:
        try:
            _attributes.read_table(attributes_out)
        except FileNotFoundError:
            pass

    if isinstance(density, bool) or not isinstance(density, (int, np.integer)):
        raise ValueError(f"packing density {density!r} is not an integer")
    _options.check(_options.FROM_NETCDF, first_step=first_step, time_units=time_units,
                   step_scale=step_scale, calendar=calendar, like=like)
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
    attributes_out: Optional[PathLike] = None,
    like: Optional[PathLike] = None,
) -> int:
    """Writes the NetCDF variable `variable` to the field file `out_path`
    with write_xarray: its dimensions are found by meaning (time, level,
    latitude, longitude in any order; a 2-D variable is one field), rows
    go from south to north, and the steps follow write_xarray's rules, the
    time of each taken from the end of its bounds when the time names
    bounds (`time_bnds`) that the file holds: CDO's timselmax puts a chunk's
    time at its middle, its bounds at the chunk's first and last record.
    Points masked by `_FillValue`, `missing_value` or the valid range, and
    NaN, become 1e38.  The name is the variable's `field_name` attribute,
    else its name cut to 4 characters, unless `name` is given.  Returns the
    fields written.  Every argument is checked before `out_path` is written,
    and `out_path` is replaced only once every field is written (see write(),
    which also refuses range packing of fields with missing points).

    `attributes_out` names an attribute table (see _attributes) that gets
    the row of the field name written: the variable's attributes that the
    field file does not keep (units, long_name, standard_name ...), for
    to_netcdf(attributes=) to give back.  An existing table keeps its other
    rows; a malformed one is refused before anything is written.  `like`
    names a NetCDF file whose time coordinate gives the time units, step
    scale and calendar that are not given (see _options.like).

    `in_path` may be a DAP (OPeNDAP) URL, which the NetCDF library reads;
    OSError naming `in_path` as given when it cannot be opened."""
    from . import _attributes
    from .xarray_io import at_bound_ends, field_name_of, write_xarray

    from ._options import like as template_time

    check_from_netcdf(variable, density, kind, first_step, name, time_units, step_scale,
                      calendar, attributes_out, like)
    if like is not None:
        time_units, step_scale, calendar = template_time(like, time_units, step_scale,
                                                         calendar)
    with _open(in_path) as ds:
        if variable not in ds.data_vars:
            raise ValueError(f"{os.fsdecode(in_path)} has no variable {variable!r}")
        var = at_bound_ends(ds, _valid_only(ds[variable]))
        if name is None and "field_name" not in var.attrs:
            name = variable[:4]
        row = None if attributes_out is None else _table_row(var)
        lost = _not_kept(ds, var, variable, name, calendar, row)
        written = write_xarray(var, out_path, density=density, kind=kind, name=name,
                               first_step=first_step, time_units=time_units,
                               step_scale=step_scale, calendar=calendar)
        if row is not None:
            _attributes.write_row(attributes_out, field_name_of(var, name), row)
    if lost:
        warnings.warn(NotKept(f"a field file keeps no {'; no '.join(lost)}"), stacklevel=2)
    return written


def _open(in_path):
    """The NetCDF file `in_path` as an xarray Dataset, its values masked and
    its times left as numbers; OSError naming `in_path` as given (not the
    absolute path the library was handed) when it cannot be opened."""
    import xarray as xr

    from ._remote import is_remote

    name = os.fsdecode(in_path)
    if is_remote(name):
        return _open_url(name)
    try:
        return xr.open_dataset(name, engine="netcdf4", decode_times=False, mask_and_scale=True)
    except OSError as error:
        raise _named(error, name) from None


def _named(error: OSError, name: str) -> OSError:
    if error.strerror:
        return type(error)(error.errno, error.strerror, name)
    return error


#: What from_netcdf reads, said when a URL is not one of them.
_READS = "from-netcdf reads local NetCDF files and DAP (OPeNDAP) URLs only"


def _open_url(url: str):
    """A URL opened by the NetCDF library's own remote support, DAP: a URL
    of another protocol, or one where the library finds no DAP data set
    (a plain HTTP file), is refused in one line.  The library writes its
    own messages on standard error (its DAP parser's, its transfer
    library's) while it opens: they are held meanwhile, and shown only if
    the open succeeds."""
    import xarray as xr

    if not re.match(r"(?i)https?://", url):
        raise OSError(errno.EPROTONOSUPPORT, _READS, url)
    sys.stderr.flush()
    saved = os.dup(2)
    held = tempfile.TemporaryFile()
    try:
        os.dup2(held.fileno(), 2)
        try:
            ds = xr.open_dataset(url, engine="netcdf4", decode_times=False,
                                 mask_and_scale=True)
        finally:
            os.dup2(saved, 2)
    except OSError as error:
        if error.errno == _NC_ENOTFOUND:
            raise OSError(errno.EIO, f"no DAP data set there; {_READS}", url) from None
        raise OSError(errno.EIO, "cannot be reached or read by the NetCDF library "
                      f"({error.strerror or error})", url) from None
    finally:
        os.close(saved)
        with held:
            held.seek(0)
            said = held.read()
    if said:
        sys.stderr.buffer.write(said)
        sys.stderr.flush()
    return ds


#: The NetCDF library's code for a data set not found at a URL.
_NC_ENOTFOUND = -90


class NotKept(UserWarning):
    """What a NetCDF variable says that a field file cannot hold (a name
    over 4 characters, a calendar, a long name, units): the fields are
    written, and the warning names what is left behind and how to give it
    back."""


# Calendars that to-netcdf gives back without being told.
_DEFAULT_CALENDARS = ("standard", "gregorian")


def _table_row(var) -> dict:
    """The attributes of `var` that an attribute table keeps for it: those
    the field file has no room for, as text (an array of several values has
    no cell)."""
    from ._attributes import RESERVED, text_of

    row = {}
    for attr, value in var.attrs.items():
        text = text_of(value)
        if attr not in RESERVED and text is not None and text != "":
            row[attr] = text
    return row


def _not_kept(ds, var, variable: str, name: Optional[str], calendar: Optional[str],
              row: Optional[dict] = None) -> List[str]:
    """What of `var` the field file will not hold, in phrases for one line;
    what the attribute table `row` keeps is not named."""
    from .xarray_io import TIME, roles

    lost = []
    field_name = name if name is not None else var.attrs.get("field_name", variable[:4])
    if field_name != variable and len(variable) > 4:
        lost.append(f"name over 4 characters: {variable!r} is written as {field_name!r} "
                    f"(ncrename -v {field_name},{variable} after to-netcdf gives it back)")
    for attr in ("long_name", "standard_name", "units"):
        if row is not None and attr in row:
            continue
        if isinstance(var.attrs.get(attr), str) and var.attrs[attr].strip():
            lost.append(f"{attr.replace('_', ' ')} ({var.attrs[attr]!r} of {variable})")
    try:
        time_dim = roles(var, f"variable {variable!r}").get(TIME)
    except ValueError:
        return lost  # write_xarray refuses the variable with its own line
    if time_dim is not None and time_dim in ds.coords:
        own = ds.coords[time_dim].attrs.get("calendar")
        used = calendar or own
        if isinstance(used, str) and used.lower() not in _DEFAULT_CALENDARS:
            lost.append(f"calendar (the steps count in {used}; give to-netcdf --calendar "
                        f"{used} to have it back)")
    return lost


def _valid_only(var):
    """The variable with values outside its valid range (valid_min,
    valid_max, valid_range) masked, as NetCDF readers mask them."""
    low, high = var.attrs.get("valid_min"), var.attrs.get("valid_max")
    if "valid_range" in var.attrs:
        low, high = np.asarray(var.attrs["valid_range"]).reshape(-1)[:2]
    if low is None and high is None:
        return var
    if var.ndim > 2:
        # Masked field by field as it is written, not the whole variable at once.
        var = var.chunk({var.dims[0]: 1})
    keep = True
    if low is not None:
        keep = var >= low
    if high is not None:
        keep = keep & (var <= high)
    return var.where(keep)
