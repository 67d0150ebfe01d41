"""Field files of the topbin suite: read, write, convert to and from NetCDF,
plot and summarise, through the suite's own C++ reader and writer."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Optional, Union

from ._fields import (
    MAX_VALUES,
    SPVAL,
    SPVALT,
    DamagedFile,
    Field,
    FieldError,
    Label,
    PathLike,
)
from ._io import Reader, read, read_all, write

if TYPE_CHECKING:
    import xarray

try:
    from ._version import __version__
except ImportError:  # the source tree, before a build has written the version
    __version__ = "0+unknown"


def open_dataset(path: PathLike, **options: Any) -> xarray.Dataset:
    """The field file `path` as a lazily read xarray Dataset; see
    fieldfile.backend.open_dataset.  Also xr.open_dataset(path,
    engine="fieldfile")."""
    from .backend import open_dataset as opened

    return opened(path, **options)


def open_mfdataset(paths, **options: Any) -> xarray.Dataset:
    """Many field files (a list, or a pattern: a URL's is expanded by its
    filesystem) as one lazily read xarray Dataset; see
    fieldfile.backend.open_mfdataset."""
    from .backend import open_mfdataset as opened

    return opened(paths, **options)


def write_xarray(obj: Union[xarray.DataArray, xarray.Dataset], path: PathLike,
                 density: int = 1, kind: Optional[str] = None, **options: Any) -> int:
    """Writes an xarray DataArray or Dataset to the field file `path`; see
    fieldfile.xarray_io.write_xarray."""
    from .xarray_io import write_xarray as written

    return written(obj, path, density=density, kind=kind, **options)

__all__ = [
    "MAX_VALUES",
    "SPVAL",
    "SPVALT",
    "DamagedFile",
    "Field",
    "FieldError",
    "Label",
    "Reader",
    "__version__",
    "open_dataset",
    "open_mfdataset",
    "read",
    "read_all",
    "write",
    "write_xarray",
]
