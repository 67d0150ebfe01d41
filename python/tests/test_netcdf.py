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
    # --first-step counts on by the spacing of the times (10), not by 1.
    run_fieldfile("from-netcdf", nc_path, "T", back, "--first-step", "10")
    got = [(f.label.step, f.label.level, f.values.tolist()) for f in fieldfile.read(back)]
    assert got == [(10, 500, [[10, 500]]), (10, 850, [[10, 850]]),
                   (20, 500, [[20, 500]]), (20, 850, [[20, 850]])]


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


def test_from_netcdf_caps_a_density_above_4_with_the_writers_warning(tmp_path):
    nc_path, out = tmp_path / "in.nc", tmp_path / "out.fld"
    with netCDF4.Dataset(nc_path, "w") as nc:
        for d, n in (("time", 1), ("y", 1), ("x", 2)):
            nc.createDimension(d, n)
        nc.createVariable("v", "f8", ("time", "y", "x"))[:] = [[[1.0, 2.0]]]
    done = run_fieldfile("from-netcdf", nc_path, "v", out, "--density", "7", check=False)
    assert done.returncode == 0
    assert done.stderr.decode().splitlines() == [
        "fieldfile from-netcdf: warning: RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS "
        "ENFORCED ON ALL WRITTEN RECORDS."]
    assert [f.label.density for f in fieldfile.read(out)] == [4]


@pytest.mark.parametrize("args,message", [
    (["nosuch"], "no variable"),
    (["v", "--name", "LONGER"], "longer than 4"),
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


def grid_fields(name, steps, levels, level_major=False, start=0):
    """Density-1 fields of 2 x 1 points whose first value numbers them from
    `start` in file order."""
    order = ([(s, lv) for lv in levels for s in steps] if level_major
             else [(s, lv) for s in steps for lv in levels])
    return [field_bytes(("GRID", s, name, lv, 2, 1, 0, 1), reals(start + n, lv))
            for n, (s, lv) in enumerate(order)]


def cells(nc_path):
    """{(variable, first value): (time step, level)} of every filled cell."""
    found = {}
    with netCDF4.Dataset(nc_path) as nc:
        for var in nc.variables.values():
            if not hasattr(var, "field_name"):
                continue
            var.set_auto_mask(False)
            data = var[:]
            time = nc.variables[var.dimensions[0]][:]
            stacked = len(var.dimensions) == 4
            levels = nc.variables[var.dimensions[1] if stacked else var.coordinates][...]
            for index in np.ndindex(data.shape[:-2]):
                value = data[index][0, 0]
                if value != SPVAL:
                    level = levels[index[1]] if stacked else levels.item()
                    found[(var.name, value)] = (int(time[index[0]]), int(level))
    return found


@pytest.mark.parametrize("level_major", [False, True])
def test_every_field_lands_in_one_cell_when_steps_start_again(tmp_path, level_major):
    # Two "years" of 3 steps and 2 levels joined, then a name of 2 steps.
    year1 = grid_fields("T", [1, 2, 3], [500, 850], level_major, start=0)
    year2 = grid_fields("T", [1, 2, 3], [500, 850], level_major, start=6)
    gz = grid_fields("GZ", [1, 2], [500], start=100)
    src, nc_path = tmp_path / "both.fld", tmp_path / "both.nc"
    src.write_bytes(b"".join(year1 + year2 + gz))
    run_fieldfile("to-netcdf", src, nc_path)
    found = cells(nc_path)
    labels = [(l[1], l[3], v[0]) for l, v in
              ((np.frombuffer(f, "<i8", 8, 4), np.frombuffer(f, "<f8", 2, 76))
               for f in year1 + year2 + gz)]
    assert len(found) == len(labels) == 14
    for step, level, value in labels:
        assert found[("T" if value < 100 else "GZ", value)] == (step, level)
    with netCDF4.Dataset(nc_path) as nc:
        assert nc.variables["time"][:].tolist() == [1, 2, 3, 1, 2, 3]
        assert nc.variables["GZ"].dimensions[0] == "time2"
        assert nc.variables["time2"][:].tolist() == [1, 2]
        # Field n of a year sits in the same cell of its slots in both orders.
        t = nc.variables["T"][:]
        assert t[3:, :, 0, 0].tolist() == (t[:3, :, 0, 0] + 6).tolist()


def test_time_and_level_orders_give_the_same_file(tmp_path):
    outs = []
    for level_major in (False, True):
        src, nc_path = tmp_path / f"{level_major}.fld", tmp_path / f"{level_major}.nc"
        src.write_bytes(b"".join(grid_fields("T", [4, 5], [1, 2, 3], level_major)))
        run_fieldfile("to-netcdf", src, nc_path)
        with netCDF4.Dataset(nc_path) as nc:
            var = nc.variables["T"]
            outs.append((nc.variables["time"][:].tolist(), np.ma.getdata(var[:, :, 0, 1])))
    assert outs[0][0] == outs[1][0] == [4, 5]
    assert outs[0][1].tolist() == outs[1][1].tolist() == [[1, 2, 3]] * 2


def test_names_of_dimensions_and_coordinates_get_a_suffix(tmp_path):
    src, nc_path = tmp_path / "clash.fld", tmp_path / "clash.nc"
    src.write_bytes(b"".join(
        field_bytes(("GRID", 1, name, 0, 2, 1, 0, 1), reals(n, n))
        for n, name in enumerate(["x", "y", "time", "lev", "leve", "a/b"])))
    run_fieldfile("to-netcdf", src, nc_path)
    with netCDF4.Dataset(nc_path) as nc:
        named = {v.field_name: name for name, v in nc.variables.items()
                 if hasattr(v, "field_name")}
        assert named == {"x": "x_2", "y": "y_2", "time": "time_2", "lev": "lev",
                         "leve": "leve", "a/b": "a_b"}
        assert nc.variables["time"].dimensions == ("time",)
        assert nc.variables["x_2"][0, 0].tolist() == [0, 0]


BIG = 2**31


@pytest.mark.parametrize("fmt", ["NETCDF4", "NETCDF4_CLASSIC", "NETCDF3_64BIT_OFFSET",
                                 "NETCDF3_CLASSIC"])
@pytest.mark.parametrize("label,refused", [
    (("GRID", 7, "T", -3, 2, 1, -5, 1), None),
    (("GRID", BIG, "T", 0, 2, 1, 0, 1), "step 2147483648"),
    (("GRID", 1, "T", -BIG - 1, 2, 1, 0, 1), "level -2147483649"),
    (("GRID", 1, "T", 0, 2, 1, BIG, 1), "extra 2147483648"),
])
def test_every_format(tmp_path, fmt, label, refused):
    src, nc_path = tmp_path / "f.fld", tmp_path / "f.nc"
    src.write_bytes(field_bytes(label, reals(1.5, SPVAL)))
    nc_path.write_bytes(b"old")
    done = run_fieldfile("to-netcdf", src, nc_path, "--format", fmt, check=False)
    if refused and fmt != "NETCDF4":
        assert done.returncode == 1
        assert done.stderr.decode().count("\n") == 1
        assert refused in done.stderr.decode() and "NETCDF4" in done.stderr.decode()
        assert nc_path.read_bytes() == b"old"
        assert sorted(p.name for p in tmp_path.iterdir()) == ["f.fld", "f.nc"]
        return
    assert done.returncode == 0, done.stderr
    with netCDF4.Dataset(nc_path) as nc:
        assert nc.data_model == fmt
        var = nc.variables["T"]
        assert var._FillValue.dtype == var.dtype == np.float64
        assert var[0, 0].mask.tolist() == [False, True]
        assert nc.variables["time"][:].tolist() == [label[1]]
        assert nc.variables[var.coordinates][...].item() == label[3]
        assert int(var.extra) == label[6]
    back = tmp_path / "back.fld"
    run_fieldfile("from-netcdf", nc_path, "T", back, "--first-step", str(label[1]))
    got = next(iter(fieldfile.read(back)))
    assert (got.label.step, got.label.level, got.values.tolist()) == (
        label[1], label[3], [[1.5, SPVAL]])


def masked_nc(path):
    with netCDF4.Dataset(path, "w") as nc:
        for d, n in (("time", 2), ("y", 1), ("x", 3)):
            nc.createDimension(d, n)
        var = nc.createVariable("t2m", "f8", ("time", "y", "x"), fill_value=-1.0)
        var[:] = np.ma.masked_equal([[[280.0, -1.0, 290.0]], [[1.0, 2.0, 3.0]]], -1.0)


@pytest.mark.parametrize("density,refused", [(4, True), (-2, True), (1, False), (0, False)])
def test_from_netcdf_refuses_range_packing_of_missing_points(tmp_path, density, refused):
    nc_path, out = tmp_path / "era.nc", tmp_path / "keep.fld"
    masked_nc(nc_path)
    out.write_bytes(b"old")
    done = run_fieldfile("from-netcdf", nc_path, "t2m", out, "--density", str(density),
                         check=False)
    if refused:
        assert done.returncode == 1
        err = done.stderr.decode()
        assert err.count("\n") == 1 and "t2m" in err and "density 1" in err
        assert out.read_bytes() == b"old"
        assert sorted(p.name for p in tmp_path.iterdir()) == ["era.nc", "keep.fld"]
    else:
        assert done.returncode == 0
        assert [f.label.name for f in fieldfile.read(out)] == ["t2m", "t2m"]


def test_interrupted_to_netcdf_leaves_the_old_target(tmp_path, fieldgen_exe):
    import signal
    import sys
    import time

    src, nc_path = tmp_path / "long.fld", tmp_path / "out.nc"
    subprocess.run([str(fieldgen_exe), str(src), "--grid", "3x2", "--records", "200000"],
                   check=True)
    nc_path.write_bytes(b"old target")
    run = subprocess.Popen([sys.executable, "-m", "fieldfile", "to-netcdf", str(src),
                            str(nc_path)], stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not any(p.name.endswith(".part") for p in tmp_path.iterdir()):
        assert run.poll() is None and time.monotonic() < deadline
        time.sleep(0.02)
    run.send_signal(signal.SIGINT)
    _, err = run.communicate(timeout=60)
    assert run.returncode == -signal.SIGINT
    assert err.decode() == f"fieldfile to-netcdf: stopped by SIGINT; {nc_path} unchanged\n"
    assert nc_path.read_bytes() == b"old target"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["long.fld", "out.nc"]
