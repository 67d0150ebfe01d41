import os
import sys

from .cli import main

status = main()
if "fieldfile.netcdf" in sys.modules and sys.modules["fieldfile.netcdf"].library_left_a_file_open():
    # The NetCDF library could not close a file after a failed write, and its
    # exit handler would crash on it: the run ends without that handler, its
    # one line already on standard error.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)
sys.exit(status)
