"""NetCDF there and back, through the command line."""

import subprocess

import netCDF4
import numpy as np
import pytest

import fieldfile
from conftest import field_bytes, reals, run_fieldfile

SPVAL = 1e38


@pytest.fixture
def generated(tmp_path, fieldgen_exe):
    path = tmp_path / "gen.fld"
    subprocess.run([str(fieldgen_exe), str(path), "--grid", "12x5", "--records", "6",
                    "--density", "1", "--missing", "0.2", "--seed", "3"], check=True)
    return path


def raw_fields(path):
    """(label, values) of a density-1 grid file, decoded here with numpy."""
    data = path.read_bytes()
    out, at = [], 0
    while at < len(data):
        label = np.frombuffer(data, "<i8", 8, at + 4)
        at += 72
        n = int(np.frombuffer(data, "<u4", 1, at)[0])
        out.append((label, np.frombuffer(data, "<f8", n // 8, at + 4)))
        at += n + 8
    return out


def test_to_netcdf_lays_out_time_y_x(tmp_path, generated):
    nc_path = tmp_path / "gen.nc"
    run_fieldfile("to-netcdf", generated, nc_path)
    fields = raw_fields(generated)
    with netCDF4.Dataset(nc_path) as nc:
        var = nc.variables["TEMP"]
        var.set_auto_maskandscale(False)
        assert var.dimensions == ("time", "y", "x")
        assert var.shape == (6, 5, 12)
        assert var._FillValue == SPVAL and var.missing_value == SPVAL
        assert var.kind == "GRID" and var.density == 1 and var.extra == 0
        assert nc.variables["time"][:].tolist() == [int(l[1]) for l, _ in fields]
        assert nc.variables[var.coordinates][...].item() == 500
        stored = var[:]
    expected = np.stack([v.reshape(5, 12) for _, v in fields])
    assert (expected == SPVAL).any()
    assert stored.tobytes() == expected.tobytes()


def test_field_file_to_netcdf_and_back_is_the_same_bytes(tmp_path, generated):
    nc_path, back = tmp_path / "gen.nc", tmp_path / "back.fld"
    run_fieldfile("to-netcdf", generated, nc_path)
    run_fieldfile("from-netcdf", nc_path, "TEMP", back)
    assert back.read_bytes() == generated.read_bytes()


def test_levels_make_a_level_dimension(tmp_path):
    fields = b"".join(
        field_bytes(("GRID", step, "T", level, 2, 1, 0, 1), reals(step, level))
        for step in (10, 20) for level in (850, 500))
    src, nc_path, back = tmp_path / "lv.fld", tmp_path / "lv.nc", tmp_path / "back.fld"
    src.write_bytes(fields)
    run_fieldfile("to-netcdf", src, nc_path)
    with netCDF4.Dataset(nc_path) as nc:
        var = nc.variables["T"]
        assert var.dimensions == ("time", "level", "y", "x")
        assert nc.variables["level"][:].tolist() == [500, 850]
        assert nc.variables["time"][:].tolist() == [10, 20]
        assert np.ma.getdata(var[1, 1, 0]).tolist() == [20.0, 850.0]
    run_fieldfile("from-netcdf", nc_path, "T", back, "--first-step", "10")
    got = [(f.label.step, f.label.level, f.values.tolist()) for f in fieldfile.read(back)]
    assert got == [(10, 500, [[10, 500]]), (10, 850, [[10, 850]]),
                   (11, 500, [[20, 500]]), (11, 850, [[20, 850]])]


@pytest.mark.parametrize("attributes", [
    {"_FillValue": -999.0},
    {"missing_value": -999.0},
    {"_FillValue": -999.0, "missing_value": -999.0},
])
def test_from_netcdf_turns_fill_and_nan_into_spval(tmp_path, attributes):
    nc_path, out = tmp_path / "in.nc", tmp_path / "out.fld"
    with netCDF4.Dataset(nc_path, "w") as nc:
        nc.createDimension("t", 2)
        nc.createDimension("lat", 2)
        nc.createDimension("lon", 3)
        var = nc.createVariable("temperature", "f8", ("t", "lat", "lon"),
                                fill_value=attributes.get("_FillValue"))
        if "missing_value" in attributes:
            var.missing_value = attributes["missing_value"]
        var.set_auto_maskandscale(False)
        var[:] = np.array([[[1, -999, 3], [np.nan, 5, 6]], [[7, 8, 9], [10, 11, -999]]])
    run_fieldfile("from-netcdf", nc_path, "temperature", out, "--name", "TAIR",
                  "--first-step", "100", "--kind", "ZONL")
    assert out.read_bytes() == (
        field_bytes(("ZONL", 100, "TAIR", 0, 3, 2, 0, 1), reals(1, SPVAL, 3, SPVAL, 5, 6))
        + field_bytes(("ZONL", 101, "TAIR", 0, 3, 2, 0, 1), reals(7, 8, 9, 10, 11, SPVAL)))


def test_from_netcdf_names_and_densities(tmp_path):
    nc_path, out = tmp_path / "in.nc", tmp_path / "out.fld"
    with netCDF4.Dataset(nc_path, "w") as nc:
        for d, n in (("time", 1), ("y", 1), ("x", 2)):
            nc.createDimension(d, n)
        nc.createVariable("precip", "f4", ("time", "y", "x"))[:] = [[[0.5, 2.0]]]
    run_fieldfile("from-netcdf", nc_path, "precip", out, "--density", "0")
    assert out.read_bytes() == field_bytes(("GRID", 1, "prec", 0, 2, 1, 0, 0), reals(0.5, 2.0))


@pytest.mark.parametrize("args,message", [
    (["nosuch"], "no variable"),
    (["v", "--name", "LONGER"], "longer than 4"),
    (["v", "--density", "7"], "density 7"),
])
def test_from_netcdf_refusals(tmp_path, args, message):
    nc_path = tmp_path / "in.nc"
    with netCDF4.Dataset(nc_path, "w") as nc:
        for d, n in (("time", 1), ("y", 1), ("x", 1)):
            nc.createDimension(d, n)
        nc.createVariable("v", "f8", ("time", "y", "x"))[:] = [[[1.0]]]
    done = run_fieldfile("from-netcdf", nc_path, args[0], tmp_path / "o.fld", *args[1:],
                         check=False)
    assert done.returncode == 1
    assert message in done.stderr.decode()
    assert done.stdout == b""
