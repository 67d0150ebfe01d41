"""Field files as xarray data sets: the engine "fieldfile".

Opening a file reads its labels only (see _index) and lays the fields out
as to-netcdf does, through the same layout and the same CF description
(_grid.describe): one variable per field name, dims (time, [level,]
lat/y, lon/x).  Values are read when asked for, field by field, with
positioned reads, so a variable is as lazy as a NetCDF one, and with
`chunks=` it becomes a Dask array whose tasks open the file themselves.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, Iterable, Optional

import numpy as np

from . import _options, _remote
from ._fields import SPVAL, PathLike
from ._grid import CONVENTIONS, describe, history_line
from ._index import FieldSource, open_source, source_from_bytes, starts_like_a_field_file

try:
    from xarray.backends import BackendArray, BackendEntrypoint
except ImportError:  # pragma: no cover - xarray is optional for the rest of the package
    BackendArray = BackendEntrypoint = object

if TYPE_CHECKING:
    import xarray


class FieldArray(BackendArray):
    """The values of one variable: cells[t, l] is the field (an index into
    the source) of time slot t and level l, or -1 for a cell no field fills,
    which reads as missing.  Basic and outer indexing read just the fields
    the time and level keys select."""

    def __init__(self, source: FieldSource, cells: np.ndarray, has_level: bool,
                 field_shape: tuple, nan: bool):
        self.source = source
        self.cells = cells
        self.has_level = has_level
        self.field_shape = field_shape
        self.nan = nan
        self.shape = cells.shape[:1] + (cells.shape[1:] if has_level else ()) + field_shape
        self.dtype = np.dtype(np.float64)

    def __getitem__(self, key):
        from xarray.core import indexing

        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER, self._read)

    def _read(self, key: tuple) -> np.ndarray:
        lead = 2 if self.has_level else 1
        times = np.arange(self.cells.shape[0])[key[0]]
        levels = np.arange(self.cells.shape[1])[key[1] if self.has_level else 0]
        t, lv = np.atleast_1d(times), np.atleast_1d(levels)
        out = np.empty((t.size, lv.size) + self.field_shape)
        # All the cells in one call: a cell no field fills (-1) reads as
        # missing values.
        self.source.read_many(self.cells[np.ix_(t, lv)].ravel(), out, self.nan)
        out = out[(0 if np.ndim(times) == 0 else slice(None),
                   0 if np.ndim(levels) == 0 else slice(None))]
        # The grid keys, applied one axis at a time (outer indexing), from
        # the last so that the earlier axes keep their places.
        first = out.ndim - len(self.field_shape)
        for axis in reversed(range(len(key) - lead)):
            k = key[lead + axis]
            if not (isinstance(k, slice) and k == slice(None)):
                out = out[(slice(None),) * (first + axis) + (k,)]
        return out


def _uniform_or_list(items):
    if all(x == items[0] for x in items):
        return items[0]
    return np.array(items)


def _variables(source: FieldSource, desc, nan: bool, table=None):
    """(name, dims, FieldArray, attrs) of every variable of the layout."""
    labels = source.labels
    for v in desc.plan.variables:
        ntime = len(v.steps)
        cells = np.full((ntime, len(v.levels)), -1, dtype=np.int64)
        for field, (slot, level) in zip(v.fields, v.cells):
            cells[slot, level] = field
        field_shape = v.shape + ((2,) if v.is_complex else ())
        dims = (v.time_dim,) + ((v.level_dim,) if v.level_dim else ()) + (v.y_dim, v.x_dim)
        dims += ("ri",) if v.is_complex else ()
        group = [labels[i] for i in v.fields]
        kinds = [f.kind for f in group]
        attrs = {"field_name": v.field_name,
                 "kind": kinds[0] if len(set(kinds)) == 1 else ",".join(kinds),
                 "extra": _uniform_or_list([f.extra for f in group]),
                 "density": _uniform_or_list([f.density for f in group])}
        if v.level_dim is None:
            attrs["coordinates"] = v.level_coord
        if table:
            attrs.update(table.get(v.field_name, {}))
        yield v, dims, FieldArray(source, cells, v.level_dim is not None, field_shape, nan), attrs


def dataset(source: FieldSource, *, mask_and_scale: bool = True, decode_times: bool = True,
            use_cftime=None, decode_timedelta=None, drop_variables=None, grid=None,
            time_units=None, step_scale=None, calendar=None, level_units=None,
            attributes=None):
    """The xarray Dataset of an indexed field file; see open_dataset."""
    import xarray as xr
    from xarray.core import indexing

    from . import _attributes

    _options.check(_options.OPEN_DATASET, grid=grid, time_units=time_units,
                   step_scale=step_scale, calendar=calendar, level_units=level_units)
    table = _attributes.load(attributes)
    labels = source.labels
    desc = describe(labels, grid, time_units, step_scale, calendar, level_units)
    _attributes.warn_unknown(table, (v.field_name for v in desc.plan.variables), source.path,
                             _attributes.table_name(attributes))
    variables = {}
    for name, (dims, values, attrs) in desc.coords.items():
        variables[name] = xr.Variable(dims, values, attrs)
    masked = []
    for v, dims, array, attrs in _variables(source, desc, mask_and_scale, table):
        if not mask_and_scale:
            attrs["_FillValue"] = SPVAL
            attrs["missing_value"] = SPVAL
        else:
            masked.append(v.var_name)
        variables[v.var_name] = xr.Variable(dims, indexing.LazilyIndexedArray(array), attrs)
    attrs = {"Conventions": CONVENTIONS,
             "history": history_line(f"fieldfile.open_dataset {source.path}", desc.notes),
             "source": f"field file {os.path.basename(source.path)}"}
    for i, index in enumerate(desc.plan.texts, start=1):
        attrs[f"text_record_{i}"] = source.text(index)
        attrs[f"text_record_{i}_kind"] = labels[index].kind
    ds = xr.Dataset(variables, attrs=attrs)
    ds = xr.decode_cf(ds, mask_and_scale=False, decode_times=decode_times,
                      use_cftime=use_cftime, decode_timedelta=decode_timedelta,
                      drop_variables=drop_variables)
    for name in masked:
        if name in ds.variables:
            ds[name].encoding.update({"_FillValue": SPVAL, "missing_value": SPVAL})
    ds.set_close(source.close)
    return ds


def _source(filename_or_obj, storage_options=None) -> FieldSource:
    if _remote.is_remote(filename_or_obj):
        return _remote.open_remote_source(filename_or_obj, storage_options)
    if hasattr(filename_or_obj, "read"):
        name = getattr(filename_or_obj, "name", "<file object>")
        return source_from_bytes(name if isinstance(name, str) else "<file object>",
                                 filename_or_obj.read())
    return open_source(filename_or_obj)


class FieldfileBackendEntrypoint(BackendEntrypoint):
    """xarray's engine "fieldfile": xr.open_dataset(path, engine="fieldfile")."""

    description = "Field files of the topbin suite, read lazily from their labels"
    url = ""

    def open_dataset(self, filename_or_obj, *, drop_variables: Optional[Iterable[str]] = None,
                     mask_and_scale: bool = True, decode_times: bool = True, use_cftime=None,
                     decode_timedelta=None, grid=None, time_units=None, step_scale=None,
                     calendar=None, level_units=None, attributes=None, storage_options=None):
        from . import _attributes

        # A malformed table is refused before the file is opened.
        _attributes.load(attributes)
        return dataset(_source(filename_or_obj, storage_options), mask_and_scale=mask_and_scale,
                       decode_times=decode_times, use_cftime=use_cftime,
                       decode_timedelta=decode_timedelta, drop_variables=drop_variables,
                       grid=grid, time_units=time_units, step_scale=step_scale,
                       calendar=calendar, level_units=level_units, attributes=attributes)

    def guess_can_open(self, filename_or_obj) -> bool:
        if not isinstance(filename_or_obj, (str, bytes, os.PathLike)):
            return False
        return starts_like_a_field_file(filename_or_obj)


def open_dataset(path: PathLike, **options: Any) -> xarray.Dataset:
    """The field file `path` as a lazily read xarray Dataset.

    Options: those of xarray.open_dataset (chunks= for Dask arrays,
    mask_and_scale=False for the stored values instead of NaN at missing
    points, decode_times ...), and grid=, time_units=, step_scale=,
    calendar=, level_units=, attributes= (see the table of options in
    docs/python.md).
    DamagedFile and FieldError when the file cannot be read whole, at open.
    """
    import xarray as xr

    return xr.open_dataset(path, engine=FieldfileBackendEntrypoint, **options)



def open_mfdataset(paths, storage_options: Optional[dict] = None,
                   **options: Any) -> xarray.Dataset:
    """Field files as one Dataset through xarray.open_mfdataset.  A string
    with wild cards is expanded by glob, and a URL by its filesystem where
    that filesystem lists (an HTTP server's index page, an object store);
    FileNotFoundError when nothing matches."""
    import xarray as xr

    if isinstance(paths, str) and _remote.is_remote(paths):
        paths = _remote.expand(paths, storage_options)
    if storage_options is not None:
        options["storage_options"] = storage_options
    return xr.open_mfdataset(paths, engine=FieldfileBackendEntrypoint, **options)
