"""CF grids, dates and level units; from-netcdf by meaning; the round trip;
CDO reading what to-netcdf writes."""

import shutil
import subprocess

import netCDF4
import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import fieldfile  # noqa: E402
from conftest import field_bytes, reals, run_fieldfile  # noqa: E402

SPVAL = 1e38


def grid_file(path, nx=4, ny=3, steps=(6, 12), levels=(500,), name="TEMP"):
    """Fields whose values number the points: 1000 * step + 100 * level
    index + 10 * row + column."""
    parts = []
    for step in steps:
        for k, level in enumerate(levels):
            values = [1000 * step + 100 * k + 10 * j + i for j in range(ny) for i in range(nx)]
            parts.append(field_bytes(("GRID", step, name, level, nx, ny, 0, 1), reals(*values)))
    path.write_bytes(b"".join(parts))
    return path


# Latitudes and longitudes worked out by hand: cell centres of 3 bands from
# the south pole; rows from pole to pole 90 and 45 degrees apart; the
# Gauss-Legendre nodes of 2 and 4 rows are +-1/sqrt(3) and +-0.3399810436,
# +-0.8611363116.
@pytest.mark.parametrize("grid,ny,lat", [
    ("regular", 3, [-60.0, 0.0, 60.0]),
    ("regular-poles", 3, [-90.0, 0.0, 90.0]),
    ("regular-poles", 5, [-90.0, -45.0, 0.0, 45.0, 90.0]),
    ("regular-poles", 2, [-90.0, 90.0]),
    ("gaussian", 2, [-35.26438968, 35.26438968]),
    ("gaussian", 4, [-59.44440828, -19.87571915, 19.87571915, 59.44440828]),
])
def test_grid_keywords(tmp_path, grid, ny, lat):
    src = grid_file(tmp_path / "g.fld", ny=ny)
    ds = fieldfile.open_dataset(src, grid=grid)
    assert ds["TEMP"].dims == ("time", "lat", "lon")
    assert np.allclose(ds["lat"].values, lat, atol=1e-8)
    assert ds["lon"].values.tolist() == [0.0, 90.0, 180.0, 270.0]
    assert ds["lat"].attrs == {"standard_name": "latitude", "long_name": "latitude",
                               "units": "degrees_north", "axis": "Y"}
    assert ds["lon"].attrs["units"] == "degrees_east" and ds["lon"].attrs["axis"] == "X"
    plain = fieldfile.open_dataset(src)
    assert plain["TEMP"].dims == ("time", "y", "x") and "y" not in plain.coords


def test_a_pole_to_pole_grid_of_one_row_is_refused(tmp_path):
    src = grid_file(tmp_path / "g.fld", ny=1)
    message = ("grid regular-poles has the poles as its first and last rows, and the fields "
               "have 1 row; it needs 2 at least")
    with pytest.raises(ValueError) as raised:
        fieldfile.open_dataset(src, grid="regular-poles")
    assert str(raised.value) == message
    done = run_fieldfile("to-netcdf", src, tmp_path / "o.nc", "--grid", "regular-poles",
                         check=False)
    assert (done.returncode, done.stderr.decode()) == (1, f"fieldfile to-netcdf: {message}\n")


def write_grid_nc(path, lat, lon):
    with netCDF4.Dataset(path, "w") as nc:
        nc.createDimension("latitude", len(lat))
        nc.createDimension("longitude", len(lon))
        nc.createVariable("latitude", "f8", ("latitude",))[:] = lat
        nc.createVariable("longitude", "f8", ("longitude",))[:] = lon


def test_a_grid_file_north_to_south_is_reversed_and_said_so(tmp_path):
    src, grid = grid_file(tmp_path / "g.fld"), tmp_path / "grid.nc"
    write_grid_nc(grid, [90.0, 0.0, -90.0], [-10.0, 0.0, 10.0, 20.0])
    ds = fieldfile.open_dataset(src, grid=str(grid))
    assert ds["lat"].values.tolist() == [-90.0, 0.0, 90.0]
    assert ds["lon"].values.tolist() == [-10.0, 0.0, 10.0, 20.0]
    assert "reversed" in ds.attrs["history"]
    nc = tmp_path / "o.nc"
    run_fieldfile("to-netcdf", src, nc, "--grid", grid)
    with netCDF4.Dataset(nc) as out:
        assert out.variables["lat"][:].tolist() == [-90.0, 0.0, 90.0]
        assert "reversed" in out.history and "to-netcdf" in out.history
        assert out.Conventions == "CF-1.8"


def test_a_grid_file_that_does_not_fit_is_refused(tmp_path):
    src, grid = grid_file(tmp_path / "g.fld"), tmp_path / "grid.nc"
    write_grid_nc(grid, [0.0, 1.0], [0.0, 1.0, 2.0, 3.0])
    done = run_fieldfile("to-netcdf", src, tmp_path / "o.nc", "--grid", grid, check=False)
    assert done.returncode == 1
    err = done.stderr.decode()
    assert err.count("\n") == 1 and "4 x 2" in err and "4 x 3" in err
    assert not (tmp_path / "o.nc").exists()


def test_time_units_give_dates(tmp_path):
    src = grid_file(tmp_path / "g.fld")
    ds = fieldfile.open_dataset(src, time_units="hours since 2000-01-01", step_scale=0.5,
                                calendar="360_day")
    assert [str(t) for t in ds["time"].values] == ["2000-01-01 03:00:00",
                                                   "2000-01-01 06:00:00"]
    raw = fieldfile.open_dataset(src, time_units="days since 1990-1-1", decode_times=False)
    assert raw["time"].values.tolist() == [6, 12]
    assert raw["time"].attrs["units"] == "days since 1990-1-1"
    plain = fieldfile.open_dataset(src)
    assert plain["time"].attrs["long_name"] == "time step"
    assert plain["time"].values.tolist() == [6, 12]


@pytest.mark.parametrize("units,attrs", [
    ("hPa", {"units": "hPa", "positive": "down", "standard_name": "air_pressure"}),
    ("m", {"units": "m"}),
])
def test_level_units(tmp_path, units, attrs):
    src = grid_file(tmp_path / "g.fld", levels=(500, 850))
    ds = fieldfile.open_dataset(src, level_units=units)
    got = {k: ds["level"].attrs.get(k) for k in ("units", "positive", "standard_name")}
    assert got == {"units": None, "positive": None, "standard_name": None} | attrs


@pytest.mark.parametrize("options,message", [
    (dict(grid="mercator"), "neither 'regular', 'regular-poles', 'gaussian' nor a NetCDF file"),
    (dict(step_scale=6), "needs time units"),
    (dict(time_units="hours"), "UNITS since DATE"),
    (dict(time_units="hours since 2000-01-01", calendar="martian"), "no calendar"),
    (dict(time_units="hours since 2000-01-01", step_scale=-1.0), "not a positive number"),
])
def test_options_refused_in_one_line(tmp_path, options, message):
    src = grid_file(tmp_path / "g.fld")
    with pytest.raises(ValueError, match=message):
        fieldfile.open_dataset(src, **options)
    args = []
    for keyword, value in options.items():
        args += ["--" + keyword.replace("_", "-"), str(value)]
    done = run_fieldfile("to-netcdf", src, tmp_path / "o.nc", *args, check=False)
    assert done.returncode == 1 and done.stderr.decode().count("\n") == 1
    assert message in done.stderr.decode()


@pytest.mark.parametrize("options", [
    [],
    ["--time-units", "hours since 1999-12-31 18:00", "--step-scale", "6"],
    ["--time-units", "days since 2000-01-01", "--step-scale", "0.25", "--calendar", "noleap",
     "--grid", "gaussian", "--level-units", "hPa"],
])
def test_round_trip_keeps_steps_levels_and_values(tmp_path, options):
    src = grid_file(tmp_path / "g.fld", steps=(4, 8, 12), levels=(850, 500, 250))
    nc, back = tmp_path / "g.nc", tmp_path / "back.fld"
    run_fieldfile("to-netcdf", src, nc, *options)
    run_fieldfile("from-netcdf", nc, "TEMP", back)
    assert back.read_bytes() == fieldfile_sorted_by_time(src)


def fieldfile_sorted_by_time(src):
    """The bytes of `src` with each time's levels in ascending order, as
    to-netcdf orders its level coordinate."""
    fields = sorted(fieldfile.read_all(src), key=lambda f: (f.label.step, f.label.level))
    out = src.with_suffix(".sorted")
    fieldfile.write(out, fields)
    return out.read_bytes()


def test_from_netcdf_by_meaning_north_to_south_and_any_order(tmp_path):
    nc, out = tmp_path / "n2s.nc", tmp_path / "o.fld"
    with netCDF4.Dataset(nc, "w") as ds:
        for name, size in (("lat", 2), ("lon", 3), ("time", 2)):
            ds.createDimension(name, size)
        lat = ds.createVariable("lat", "f8", ("lat",))
        lat.units = "degrees_north"
        lat[:] = [45.0, -45.0]
        lon = ds.createVariable("lon", "f8", ("lon",))
        lon.units = "degrees_east"
        lon[:] = [0.0, 120.0, 240.0]
        time = ds.createVariable("time", "f8", ("time",))
        time.units = "hours since 2001-01-01"
        time[:] = [6.0, 12.0]
        var = ds.createVariable("tas", "f8", ("lat", "lon", "time"), fill_value=-1.0)
        # tas[lat, lon, time]: 100 * time + 10 * (north row) + lon index.
        var[:] = np.array([[[10 * r + i + 100 * t for t in range(2)] for i in range(3)]
                           for r in range(2)], dtype=float)
        var[0, 1, 1] = np.ma.masked
    run_fieldfile("from-netcdf", nc, "tas", out, "--time-units", "hours since 2001-01-01",
                  "--step-scale", "6")
    assert out.read_bytes() == (
        field_bytes(("GRID", 1, "tas", 0, 3, 2, 0, 1), reals(10, 11, 12, 0, 1, 2))
        + field_bytes(("GRID", 2, "tas", 0, 3, 2, 0, 1), reals(110, 111, 112, 100, SPVAL, 102)))
    # Whole-number times are the steps when nothing else is said.
    run_fieldfile("from-netcdf", nc, "tas", out)
    assert [f.label.step for f in fieldfile.read(out)] == [6, 12]


def make_nc(path, dims, sizes, coords=None, attrs=None):
    with netCDF4.Dataset(path, "w") as ds:
        for name, size in zip(dims, sizes):
            ds.createDimension(name, size)
        for name, (values, coord_attrs) in (coords or {}).items():
            c = ds.createVariable(name, "f8", (name,))
            c.setncatts(coord_attrs)
            c[:] = values
        v = ds.createVariable("v", "f8", dims)
        v.setncatts(attrs or {})
        v[:] = np.arange(np.prod(sizes), dtype=float).reshape(sizes)


@pytest.mark.parametrize("dims,sizes,coords,args,message", [
    (("time", "member", "y", "x"), (1, 2, 1, 1), None, [], "dimension 'member'"),
    (("time", "level", "x"), (1, 1, 2), None, [], "no latitude and longitude"),
    (("lat", "y", "x"), (1, 1, 2), None, [], "both lat"),
    (("time", "y", "x"), (2, 1, 1), {"time": ([0.0, 1.5], {"units": "days since 2000-1-1"})},
     ["--time-units", "days since 2000-1-1"], "step 1.5 is not a whole number"),
    (("time", "level", "y", "x"), (1, 1, 1, 1), {"level": ([2.5], {})}, [],
     "level of 'level' 2.5 is not a whole number"),
])
def test_from_netcdf_refuses_what_it_cannot_place(tmp_path, dims, sizes, coords, args,
                                                   message):
    nc, out = tmp_path / "in.nc", tmp_path / "o.fld"
    make_nc(nc, dims, sizes, coords)
    done = run_fieldfile("from-netcdf", nc, "v", out, *args, check=False)
    assert done.returncode == 1
    err = done.stderr.decode()
    assert err.count("\n") == 1 and message in err, err
    assert not out.exists()


def test_from_netcdf_takes_the_dimension_names_to_netcdf_writes(tmp_path):
    parts = [field_bytes(("GRID", s, "T", lv, 2, 1, 0, 1), reals(s, lv))
             for s in (1, 2, 3) for lv in (1, 2)]
    parts += [field_bytes(("GRID", s, "Q", lv, 3, 2, 0, 1), reals(*[s * lv] * 6))
              for s in (5, 6) for lv in (7, 8, 9)]
    src, nc = tmp_path / "t.fld", tmp_path / "t.nc"
    src.write_bytes(b"".join(parts))
    run_fieldfile("to-netcdf", src, nc)
    with netCDF4.Dataset(nc) as ds:
        assert ds.variables["Q"].dimensions == ("time2", "level2", "y2", "x2")
    back = tmp_path / "q.fld"
    run_fieldfile("from-netcdf", nc, "Q", back)
    assert back.read_bytes() == b"".join(parts[6:])


cdo = shutil.which("cdo")


@pytest.mark.skipif(cdo is None, reason="cdo not installed")
@pytest.mark.parametrize("grid,ny,gridtype", [("regular", 3, "lonlat"),
                                              ("gaussian", 4, "gaussian")])
def test_cdo_reads_dates_and_grids(tmp_path, grid, ny, gridtype):
    src, nc = grid_file(tmp_path / "g.fld", ny=ny), tmp_path / "g.nc"
    run_fieldfile("to-netcdf", src, nc, "--grid", grid, "--time-units",
                  "hours since 2000-01-01 00:00:00", "--level-units", "hPa")
    stamps = subprocess.run([cdo, "-s", "showtimestamp", str(nc)], capture_output=True,
                            check=True, text=True).stdout.split()
    assert stamps == ["2000-01-01T06:00:00", "2000-01-01T12:00:00"]
    description = subprocess.run([cdo, "-s", "griddes", str(nc)], capture_output=True,
                                 check=True, text=True).stdout
    found = {key.strip(): value.strip() for key, value in
             (line.split("=", 1) for line in description.splitlines() if "=" in line)}
    assert found["gridtype"] == gridtype
    assert (int(found["xsize"]), int(found["ysize"])) == (4, ny)


@pytest.mark.skipif(cdo is None, reason="cdo not installed")
def test_cdo_reads_the_pole_to_pole_grid_as_lonlat_from_minus_90(tmp_path):
    src, nc = grid_file(tmp_path / "g.fld", nx=144, ny=73), tmp_path / "g.nc"
    run_fieldfile("to-netcdf", src, nc, "--grid", "regular-poles")
    description = subprocess.run([cdo, "-s", "griddes", str(nc)], capture_output=True,
                                 check=True, text=True).stdout
    found = {key.strip(): value.strip() for key, value in
             (line.split("=", 1) for line in description.splitlines() if "=" in line)}
    assert {k: found[k] for k in ("gridtype", "xsize", "ysize", "xfirst", "xinc", "yfirst",
                                  "yinc")} == {
        "gridtype": "lonlat", "xsize": "144", "ysize": "73", "xfirst": "0", "xinc": "2.5",
        "yfirst": "-90", "yinc": "2.5"}
