"""The converters under a file size limit: a failed write with the system's
reason in one line and exit status 1, never a kill by SIGXFSZ or a crash; the
old target kept and no temporary file left."""

import os
import resource
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("netCDF4")
pytest.importorskip("xarray")

import fieldfile  # noqa: E402
from conftest import run_fieldfile  # noqa: E402

LIMIT = 256 * 1024


def limited_to(size):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return apply


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """A field file and its NetCDF copy, each about 660 KB: 20 fields of
    64 x 64 points at density 1."""
    where = tmp_path_factory.mktemp("limits")
    fld, nc = where / "in.fld", where / "in.nc"
    values = np.arange(64 * 64, dtype=np.float64).reshape(64, 64)
    fieldfile.write(fld, [fieldfile.Field(fieldfile.Label("GRID", step, "TEMP", 500, 64, 64,
                                                          0, 1), values + step)
                          for step in range(1, 21)])
    run_fieldfile("to-netcdf", fld, nc)
    return {"fld": fld, "nc": nc}


@pytest.mark.parametrize("command,source,args", [
    ("to-netcdf", "fld", []),
    ("to-netcdf", "fld", ["--format", "NETCDF4_CLASSIC"]),
    ("to-netcdf", "fld", ["--format", "NETCDF3_64BIT_OFFSET"]),
    ("from-netcdf", "nc", ["TEMP"]),
])
def test_a_file_size_limit_is_a_failed_write(tmp_path, inputs, command, source, args):
    out = tmp_path / ("out.nc" if command == "to-netcdf" else "out.fld")
    out.write_bytes(b"the old content")
    positional = [inputs[source]] + args[:1] if command == "from-netcdf" else [inputs[source]]
    options = [] if command == "from-netcdf" else args
    env = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, "-m", "fieldfile", command, *map(str, positional),
                           str(out), *options], capture_output=True, env=env,
                          preexec_fn=limited_to(LIMIT))
    err = done.stderr.decode()
    assert done.returncode == 1, (done.returncode, err)
    assert err.count("\n") == 1 and "File too large" in err, err
    assert err.startswith(f"fieldfile {command}: {out}: "), err
    assert out.read_bytes() == b"the old content"
    assert [p.name for p in tmp_path.iterdir()] == [out.name]


def test_the_same_runs_succeed_without_the_limit(tmp_path, inputs):
    # The limit, not the inputs, makes the runs above fail.
    run_fieldfile("to-netcdf", inputs["fld"], tmp_path / "out.nc")
    run_fieldfile("from-netcdf", inputs["nc"], "TEMP", tmp_path / "out.fld")
    assert (tmp_path / "out.fld").read_bytes() == inputs["fld"].read_bytes()
    assert (tmp_path / "out.nc").stat().st_size > LIMIT
