"""Conversion between field files and NetCDF files, one module a direction:
_to_netcdf (a field file as NetCDF variables; its layout is described
there) and _from_netcdf (a NetCDF variable as a field file)."""

from ._from_netcdf import NotKept, check_from_netcdf, from_netcdf
from ._to_netcdf import (
    BLOCK_BYTES,
    CLASSIC_FORMATS,
    FLOAT32_MAX,
    FORMATS,
    check_to_netcdf,
    library_left_a_file_open,
    to_netcdf,
)

__all__ = [
    "BLOCK_BYTES",
    "CLASSIC_FORMATS",
    "FLOAT32_MAX",
    "FORMATS",
    "NotKept",
    "check_from_netcdf",
    "check_to_netcdf",
    "from_netcdf",
    "library_left_a_file_open",
    "to_netcdf",
]
