"""Field files of the topbin suite: read, write, convert to and from NetCDF,
plot and summarise, through the suite's own C++ reader and writer."""

from ._fields import (
    MAX_VALUES,
    SPVAL,
    SPVALT,
    DamagedFile,
    Field,
    FieldError,
    Label,
)
from ._io import Reader, read, read_all, write

__all__ = [
    "MAX_VALUES",
    "SPVAL",
    "SPVALT",
    "DamagedFile",
    "Field",
    "FieldError",
    "Label",
    "Reader",
    "read",
    "read_all",
    "write",
]
