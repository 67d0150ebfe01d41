"""Time axes into steps: absolute axes as CDO writes them decoded into dates,
and every axis that gives no whole steps refused before a file is written."""

import netCDF4
import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import fieldfile  # noqa: E402
from conftest import run_fieldfile  # noqa: E402


def cdo_style_nc(path, times, units, calendar="proleptic_gregorian"):
    """A variable tas(time, lat, lon) of 2 x 3 points per time, with the
    time variable's attributes as CDO writes them."""
    with netCDF4.Dataset(path, "w") as nc:
        nc.createDimension("time", None)
        nc.createDimension("lat", 2)
        nc.createDimension("lon", 3)
        time = nc.createVariable("time", "f8", ("time",))
        time.standard_name = "time"
        time.units = units
        if calendar is not None:
            time.calendar = calendar
        time.axis = "T"
        lat = nc.createVariable("lat", "f8", ("lat",))
        lat.standard_name, lat.units, lat.axis = "latitude", "degrees_north", "Y"
        lat[:] = [-45.0, 45.0]
        lon = nc.createVariable("lon", "f8", ("lon",))
        lon.standard_name, lon.units, lon.axis = "longitude", "degrees_east", "X"
        lon[:] = [0.0, 120.0, 240.0]
        tas = nc.createVariable("tas", "f4", ("time", "lat", "lon"), fill_value=-9e33)
        time[:] = times
        tas[:] = np.arange(len(times) * 6, dtype=np.float32).reshape(len(times), 2, 3)
    return path


# Steps worked out by hand from the calendar: 2000 is a leap year, so
# 2000-03-01 is day 60 and 2001-01-01 day 366 after 2000-01-01.
@pytest.mark.parametrize("units,times,args,steps", [
    ("day as %Y%m%d.%f", [20000101.0, 20000102.0, 20000131.0],
     ["--time-units", "days since 1999-12-31"], [1, 2, 31]),
    ("day as %Y%m%d.%f", [20000101.25, 20000101.5, 20000102.0],
     ["--time-units", "hours since 2000-01-01", "--step-scale", "6"], [1, 2, 4]),
    ("days as %Y%m%d.%f", [19991231.75, 20000301.0],
     ["--time-units", "hours since 1999-12-31 12:00"], [6, 60 * 24 + 12]),
    ("month as %Y%m.%f", [200001.0, 200002.0, 200003.0],
     ["--time-units", "days since 2000-01-01"], [0, 31, 60]),
    ("year as %Y.%f", [2000.0, 2001.0], ["--time-units", "days since 2000-01-01"], [0, 366]),
    ("day as %Y%m%d.%f", [20000101.0, 20000301.0], ["--time-units", "days since 2000-01-01",
                                                     "--calendar", "360_day"], [0, 60]),
    ("day as %Y%m%d.%f", [20000101.0, 20000102.0], ["--first-step", "7"], [7, 8]),
])
def test_absolute_axes_become_steps_in_the_units_asked_for(tmp_path, units, times, args,
                                                           steps):
    src, out = cdo_style_nc(tmp_path / "abs.nc", times, units), tmp_path / "abs.fld"
    run_fieldfile("from-netcdf", src, "tas", out, *args)
    assert [f.label.step for f in fieldfile.read(out)] == steps


def test_an_absolute_axis_goes_round_to_the_same_dates(tmp_path):
    # day as %Y%m%d.%f -> steps in days since 1999-12-31 -> CF dates again.
    src = cdo_style_nc(tmp_path / "abs.nc", [20000101.0, 20000102.0], "day as %Y%m%d.%f")
    fld, nc = tmp_path / "abs.fld", tmp_path / "rel.nc"
    run_fieldfile("from-netcdf", src, "tas", fld, "--time-units", "days since 1999-12-31")
    run_fieldfile("to-netcdf", fld, nc, "--time-units", "days since 1999-12-31")
    with xr.open_dataset(nc) as ds:
        assert [str(t)[:10] for t in ds["time"].values] == ["2000-01-01", "2000-01-02"]


@pytest.mark.parametrize("units,times,args,message", [
    ("day as %Y%m%d.%f", [20000101.0, 20000102.0], [], "holds dates"),
    ("day as %Y%m%d.%f", [20000101.0, 20000101.5],
     ["--time-units", "days since 1999-12-31"], "step 1.5 is not a whole number"),
    ("day as %Y%m%d.%f", [20000101.0, 20000230.0],
     ["--time-units", "days since 1999-12-31"], "20000230.0 is not a date"),
    ("month as %Y%m.%f", [200001.0, 200001.5],
     ["--time-units", "days since 2000-01-01"], "not a whole month"),
    ("month as %Y%m%d.%f", [200001.0], ["--time-units", "days since 2000-01-01"],
     "a month axis is written as 'month as %Y%m.%f'"),
    ("hours", [6.0, 12.0], ["--time-units", "hours since 2000-01-01"],
     "has units 'hours', not 'UNITS since DATE'"),
    (None, [6.0, 12.0], ["--time-units", "hours since 2000-01-01"], "has no units"),
    (None, [0.5, 1.0], [], "time 0.5 is not a whole step"),
    ("days since 2000-01-01", [0.0, 0.25], [], "time 0.25 is not a whole step"),
])
def test_times_that_give_no_whole_steps_are_refused(tmp_path, units, times, args, message):
    src, out = tmp_path / "t.nc", tmp_path / "t.fld"
    cdo_style_nc(src, times, units if units is not None else "x")
    if units is None:
        with netCDF4.Dataset(src, "a") as nc:
            nc.variables["time"].delncattr("units")
            nc.variables["time"].delncattr("calendar")
    out.write_bytes(b"old")
    done = run_fieldfile("from-netcdf", src, "tas", out, *args, check=False)
    err = done.stderr.decode()
    assert done.returncode == 1 and err.count("\n") == 1 and message in err, err
    assert out.read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["t.fld", "t.nc"]


def test_write_xarray_decodes_or_refuses_an_absolute_axis(tmp_path):
    src = cdo_style_nc(tmp_path / "abs.nc", [20000101.5, 20000102.5], "day as %Y%m%d.%f")
    out = tmp_path / "o.fld"
    with xr.open_dataset(src) as ds:
        fieldfile.write_xarray(ds["tas"], out, time_units="hours since 2000-01-01",
                               step_scale=12)
        assert [f.label.step for f in fieldfile.read(out)] == [1, 3]
        out.unlink()
        with pytest.raises(ValueError, match="holds dates"):
            fieldfile.write_xarray(ds["tas"], out)
    assert not out.exists()
