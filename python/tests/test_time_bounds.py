"""Time both ways: from-netcdf takes a step from the end of a time's bounds
(so CDO's timselmax output lands on topbin's steps), counts --first-step by
the spacing of the times, takes time units from a template file (--like);
to-netcdf checks --chunk-length against the steps before it writes bounds."""

import shutil
import subprocess

import netCDF4
import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import fieldfile  # noqa: E402
from conftest import field_bytes, reals, run_fieldfile  # noqa: E402

SPVAL = 1e38


def steps_file(path, steps, name="TEMP"):
    path.write_bytes(b"".join(field_bytes(("GRID", s, name, 0, 2, 1, 0, 1), reals(s, -s))
                              for s in steps))
    return path


def time_nc(path, times, attrs, bounds=None):
    """A variable v(time, lat, lon) of 1 x 2 points per time; `bounds`, when
    given, are the time's bounds."""
    with netCDF4.Dataset(path, "w") as nc:
        for d, n in (("time", len(times)), ("lat", 1), ("lon", 2), ("bnds", 2)):
            nc.createDimension(d, n)
        time = nc.createVariable("time", "f8", ("time",))
        time.setncatts(dict({"axis": "T"}, **attrs))
        time[:] = times
        if bounds is not None:
            time.bounds = "time_bnds"
            nc.createVariable("time_bnds", "f8", ("time", "bnds"))[:] = bounds
        nc.createVariable("v", "f8", ("time", "lat", "lon"))[:] = np.arange(
            2.0 * len(times)).reshape(-1, 1, 2)
    return path


def steps_back(path, *args):
    out = path.with_suffix(".fld")
    run_fieldfile("from-netcdf", path, "v", out, *args)
    return [f.label.step for f in fieldfile.read(out)]


HOURS = {"units": "hours since 2000-01-01"}

# Each row: the time's values, attributes and bounds, the options, and the
# steps.  The bounds are CDO's: a chunk's time at its middle, its bounds at
# its first and last record.
STEPS = [
    ([33.0, 93.0, 138.0], HOURS, [[6, 60], [66, 120], [126, 150]],
     ["--time-units", "hours since 2000-01-01", "--step-scale", "6"], [10, 20, 25]),
    ([5.5, 15.5], {}, [[1, 10], [11, 20]], [], [10, 20]),
    ([5.5, 15.5], {}, [[10, 1], [20, 11]], [], [10, 20]),
    ([10.0, 20.0, 30.0], {}, None, ["--first-step", "10"], [10, 20, 30]),
    ([10.0, 20.0, 30.0], {}, None, ["--first-step", "1"], [1, 11, 21]),
    ([60.0, 120.0, 150.0], dict(HOURS, step_scale=6), None, ["--first-step", "10"],
     [10, 20, 25]),
    ([60.0, 120.0], HOURS, None, ["--first-step", "10", "--step-scale", "6"], [10, 20]),
    ([33.0, 93.0], HOURS, [[6, 60], [66, 120]], ["--first-step", "100", "--step-scale", "6"],
     [100, 110]),
    ([2.5, 7.5], {"units": "days since 2000-01-01"}, None,
     ["--first-step", "1", "--time-units", "hours since 2000-01-01", "--step-scale", "12"],
     [1, 11]),
]


@pytest.mark.parametrize("times,attrs,bounds,args,steps", STEPS)
def test_steps_from_bounds_and_first_step(tmp_path, times, attrs, bounds, args, steps):
    assert steps_back(time_nc(tmp_path / "t.nc", times, attrs, bounds), *args) == steps


# Each row: the time's values, attributes and bounds, the options, and the
# one line that refuses them.
REFUSED = [
    ([5.5], HOURS, None, ["--time-units", "hours since 2000-01-01"],
     "step 5.5 is not a whole number: the time is 5.5 hours since 2000-01-01, and it has no "
     "bounds (time_bnds) whose end gives the step"),
    ([33.0], HOURS, [[6, 60]], ["--time-units", "hours since 2000-01-01", "--step-scale", "7"],
     "step 8.571428571428571 is not a whole number: the end of its bounds (time_bnds) is 60.0 "
     "hours since 2000-01-01 over a step scale of 7, no whole step"),
    ([0.5, 1.0], {}, None, [],
     "time 0.5 is not a whole step (the time is 0.5, and it has no bounds (time_bnds) whose "
     "end gives the step): give time units and a step scale that make whole steps "
     "(--time-units, --step-scale), or --first-step"),
    ([6.0, 15.0], HOURS, None, ["--first-step", "1", "--step-scale", "6"],
     "time 2 is 9.0 hours since 2000-01-01 after the first, 1.5 steps over a step scale of 6: "
     "--first-step counts steps by the spacing of the times, which must be whole steps (give "
     "the step scale, --step-scale)"),
]


@pytest.mark.parametrize("times,attrs,bounds,args,message", REFUSED)
def test_times_without_whole_steps_are_refused_with_the_reason(tmp_path, times, attrs, bounds,
                                                                args, message):
    src, out = time_nc(tmp_path / "t.nc", times, attrs, bounds), tmp_path / "t.fld"
    done = run_fieldfile("from-netcdf", src, "v", out, *args, check=False)
    assert (done.returncode, done.stderr.decode()) == (1, f"fieldfile from-netcdf: {message}\n")
    assert not out.exists()


def test_without_the_bounds_the_middle_of_a_chunk_is_refused(tmp_path):
    # The same file as the first row of STEPS, its bounds taken away: the
    # middle of a chunk is no step of a record.
    src = time_nc(tmp_path / "t.nc", [33.0, 93.0], HOURS, [[6, 60], [66, 120]])
    assert steps_back(src, "--time-units", "hours since 2000-01-01", "--step-scale", "6") == [
        10, 20]
    with netCDF4.Dataset(src, "a") as nc:
        nc.variables["time"].delncattr("bounds")
    done = run_fieldfile("from-netcdf", src, "v", tmp_path / "o.fld", "--time-units",
                         "hours since 2000-01-01", "--step-scale", "6", check=False)
    assert done.returncode == 1 and "step 5.5 is not a whole number" in done.stderr.decode()


@pytest.mark.parametrize("decoding", [dict(decode_times=False), dict(),
                                      dict(use_cftime=True)])
def test_write_xarray_of_a_dataset_skips_the_bounds_and_uses_their_ends(tmp_path, decoding):
    src = time_nc(tmp_path / "t.nc", [33.0, 93.0], HOURS, [[6, 60], [66, 120]])
    out = tmp_path / "o.fld"
    with xr.open_dataset(src, **decoding) as ds:
        assert fieldfile.write_xarray(ds, out, time_units="hours since 2000-01-01",
                                      step_scale=6) == 2
    assert [(f.label.name, f.label.step) for f in fieldfile.read(out)] == [("v", 10), ("v", 20)]


def test_like_takes_units_scale_and_calendar_from_a_template(tmp_path):
    src = steps_file(tmp_path / "in.fld", [10, 20])
    template = tmp_path / "template.nc"
    run_fieldfile("to-netcdf", src, template, "--time-units", "hours since 2000-01-01",
                  "--step-scale", "6", "--calendar", "360_day")
    # A file as CDO leaves it: the same time units, no step scale.
    cdo_like = time_nc(tmp_path / "c.nc", [60.0, 120.0],
                       {"units": "hours since 2000-01-01", "calendar": "360_day"})
    assert steps_back(cdo_like, "--like", template) == [10, 20]
    assert steps_back(cdo_like, "--like", template, "--step-scale", "12") == [5, 10]
    # to-netcdf --like gives the same time axis as typing the options.
    again = tmp_path / "again.nc"
    run_fieldfile("to-netcdf", src, again, "--like", template)
    with netCDF4.Dataset(again) as nc:
        time = nc.variables["time"]
        assert (time.units, time.calendar, int(time.step_scale), time[:].tolist()) == (
            "hours since 2000-01-01", "360_day", 6, [60, 120])


@pytest.mark.parametrize("make,message", [
    (lambda p: time_nc(p, [1.0], {}), "the time coordinate 'time' of {t} has no units, not "
     "'UNITS since DATE'"),
    (lambda p: time_nc(p, [1.0], {"units": "day as %Y%m%d.%f"}),
     "the time coordinate 'time' of {t} has the units 'day as %Y%m%d.%f', not 'UNITS since "
     "DATE'"),
    (lambda p: p.write_bytes(b"CDF\x01" + bytes(28)) and p,
     "{t} has no time coordinate to take time units from (a variable of its own dimension "
     "with axis T, standard_name time or units 'UNITS since DATE')"),
    (lambda p: None, "{t}: No such file or directory"),
    (lambda p: p.mkdir(), "{t}: Is a directory"),
])
def test_a_template_without_time_units_is_refused(tmp_path, make, message):
    template = tmp_path / "template.nc"
    make(template)
    src = time_nc(tmp_path / "t.nc", [1.0], {})
    done = run_fieldfile("from-netcdf", src, "v", tmp_path / "o.fld", "--like", template,
                         check=False)
    assert (done.returncode, done.stderr.decode()) == (
        1, "fieldfile from-netcdf: " + message.format(t=template) + "\n")


# Each row: the steps of a file of chunk maxima, the chunk length, and the
# time bounds, or the one line that refuses the length.
CHUNKS = [
    ([10, 20, 30, 37], "10", [[1, 10], [11, 20], [21, 30], [31, 37]]),
    ([10, 20, 30], "-10", [[1, 10], [11, 20], [21, 30]]),
    ([20, 40, 60], "10", [[2, 20], [22, 40], [42, 60]]),
    ([10, 15], "10", [[1, 10], [11, 15]]),
    ([7], "7", [[1, 7]]),
    ([10, 20, 30], "7",
     "chunk length 7 does not fit the steps of time (10, 20, 30): they are 10 apart, and "
     "chunks of 7 records cannot be; give the chunk length of the run that made the file"),
    ([10, 20, 30, 37], "-10",
     "chunk length -10: the steps of time (10, 20, 30, 37) are not evenly spaced (10, then 7 "
     "apart), as complete chunks are"),
    ([10, 20, 35, 40], "10",
     "chunk length 10: the steps of time (10, 20, 35, 40) are not evenly spaced (10, then 15 "
     "apart), as complete chunks are"),
    ([20, 40, 45], "10",
     "chunk length 10 does not fit the steps of time (20, 40, 45): the records are 2 steps "
     "apart, chunks 20, and the last time is 5 after the one before it, no short last chunk"),
    ([10, 20, 50], "10",
     "chunk length 10 does not fit the steps of time (10, 20, 50): the records are 1 steps "
     "apart, chunks 10, and the last time is 30 after the one before it, no short last chunk"),
    ([10, 25], "10",
     "chunk length 10 does not fit the steps of time (10, 25): they are 15 apart, and chunks "
     "of 10 records cannot be; give the chunk length of the run that made the file"),
]


@pytest.mark.parametrize("steps,length,bounds", CHUNKS)
def test_chunk_length_is_checked_against_the_steps(tmp_path, steps, length, bounds):
    src, nc_path = steps_file(tmp_path / "m.fld", steps), tmp_path / "m.nc"
    done = run_fieldfile("to-netcdf", src, nc_path, "--chunk-length", length, check=False)
    if isinstance(bounds, str):
        assert (done.returncode, done.stderr.decode()) == (
            1, f"fieldfile to-netcdf: {bounds}\n")
        assert not nc_path.exists()
        return
    assert done.returncode == 0, done.stderr
    with netCDF4.Dataset(nc_path) as nc:
        assert nc.variables["time_bnds"][:].tolist() == bounds


def fieldgen(exe, path, grid, records):
    subprocess.run([str(exe), str(path), "--grid", grid, "--records", str(records),
                    "--missing", "0.6", "--seed", "11"], check=True)
    return path


@pytest.mark.skipif(shutil.which("cdo") is None, reason="cdo not installed")
def test_cdo_timselmax_converts_back_onto_topbins_steps(tmp_path, fieldgen_exe, topbin_exe):
    src = fieldgen(fieldgen_exe, tmp_path / "in.fld", "16x8", 37)
    cards = tmp_path / "cards"
    cards.write_text(f"{'TOPBIN':<10}{10:>10}\n")
    maxima = tmp_path / "max.fld"
    subprocess.run([str(topbin_exe), str(src), str(maxima), str(cards)], cwd=tmp_path,
                   capture_output=True, check=True)
    nc_path, cdo_max, back = tmp_path / "in.nc", tmp_path / "cdo-max.nc", tmp_path / "back.fld"
    run_fieldfile("to-netcdf", src, nc_path, "--time-units", "hours since 2000-01-01",
                  "--step-scale", "6")
    subprocess.run(["cdo", "-s", "timselmax,10", str(nc_path), str(cdo_max)], check=True,
                   capture_output=True)
    with netCDF4.Dataset(cdo_max) as nc:
        # CDO's times stand at the middle of each chunk.
        assert nc.variables["time"][:].tolist() == [33, 93, 153, 204]
    done = run_fieldfile("from-netcdf", cdo_max, "TEMP", back, "--like", nc_path)
    assert done.returncode == 0, done.stderr
    want = fieldfile.read_all(maxima)
    got = fieldfile.read_all(back)
    assert [f.label for f in got] == [f.label for f in want]
    assert [f.label.step for f in got] == [10, 20, 30, 37]
    expected = np.stack([f.values for f in want])
    values = np.stack([f.values for f in got])
    present = expected != SPVAL
    assert (~present).any() and present.any()
    assert values[present].tobytes() == expected[present].tobytes()
