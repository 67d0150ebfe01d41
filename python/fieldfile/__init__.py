"""Field files of the topbin suite: read, write, convert to and from NetCDF,
plot and summarise, through the suite's own C++ reader and writer."""

from __future__ import annotations

import importlib
import importlib.util
from typing import TYPE_CHECKING, Any, Optional, Union

if TYPE_CHECKING:
    import xarray

    from ._errors import DamagedFile, FieldError
    from ._fields import MAX_VALUES, SPVAL, SPVALT, Field, Label, PathLike
    from ._io import Reader, read, read_all, write

# The names are imported when first used, so that `import fieldfile` (and the
# start of the command line, which may be stopped at once) loads neither
# numpy nor the extension module.
_LAZY = {name: "._fields" for name in ("MAX_VALUES", "SPVAL", "SPVALT", "Field", "Label",
                                        "PathLike")}
_LAZY.update({name: "._errors" for name in ("DamagedFile", "FieldError")})
_LAZY.update({name: "._io" for name in ("Reader", "read", "read_all", "write")})


def __getattr__(name: str) -> Any:
    module = _LAZY.get(name)
    if module is not None:
        value = getattr(importlib.import_module(module, __name__), name)
    elif name.startswith("_") and importlib.util.find_spec(f"{__name__}.{name}") is not None:
        value = importlib.import_module(f".{name}", __name__)
    else:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = value
    return value


def __dir__():
    # The public names, and the module's own dunders; not the helpers this
    # module imports for itself (importlib, typing's names).
    return sorted(set(__all__) | {name for name in globals()
                                  if name.startswith("__") and name.endswith("__")})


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
