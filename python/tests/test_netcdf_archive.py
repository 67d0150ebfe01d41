"""to-netcdf and from-netcdf as CDO and NCO users expect them: a record
dimension that ncra works on, compression, 32-bit values, cell methods and
time bounds, streamed conversion in bounded memory, and what a field file
cannot keep said in one line."""

import gzip
import shlex
import shutil
import subprocess
import sys

import netCDF4
import numpy as np
import pytest

import fieldfile
from conftest import field_bytes, reals, run_fieldfile

SPVAL = 1e38


def fieldgen(exe, path, grid="12x5", records=40, missing="0.2", seed=3, density=1):
    subprocess.run([str(exe), str(path), "--grid", grid, "--records", str(records),
                    "--density", str(density), "--missing", missing, "--seed", str(seed)],
                   check=True)
    return path


def raw_fields(path):
    """(label words, values) of each field of a density-1 file, read here
    with numpy from the bytes (a memory map, so a large file is not held)."""
    data = np.memmap(path, dtype=np.uint8, mode="r")
    at = 0
    while at < data.size:
        label = np.frombuffer(data, "<i8", 8, at + 4)
        at += 72
        n = int(np.frombuffer(data, "<u4", 1, at)[0])
        yield label, np.frombuffer(data, "<f8", n // 8, at + 4)
        at += n + 8


def topbin_maxima(topbin, infile, workdir, length):
    cards = workdir / "cards"
    cards.write_text(f"{'TOPBIN':<10}{length:>10}\n")
    out = workdir / "max.fld"
    subprocess.run([str(topbin), str(infile), str(out), str(cards)], cwd=workdir,
                   capture_output=True, check=True)
    return out


def need(tool):
    if shutil.which(tool) is None:
        pytest.skip(f"no {tool} on PATH")


def test_ncra_takes_the_record_dimension_and_gives_topbins_maxima(tmp_path, fieldgen_exe,
                                                                  topbin_exe):
    need("ncra")
    need("ncdump")
    # Most points missing, so that some are missing in a whole chunk.
    src = fieldgen(fieldgen_exe, tmp_path / "in.fld", missing="0.7")
    nc_path, max_nc = tmp_path / "in.nc", tmp_path / "max.nc"
    run_fieldfile("to-netcdf", src, nc_path)
    header = subprocess.run(["ncdump", "-h", str(nc_path)], capture_output=True, text=True,
                            check=True).stdout
    assert "time = UNLIMITED ; // (40 currently)" in header
    # No ncks --mk_rec_dmn first: time is already the record dimension.
    subprocess.run(["ncra", "-O", "-y", "max", "--mro", "-d", "time,,,10,10", str(nc_path),
                    str(max_nc)], check=True, capture_output=True)
    expected = [values for _, values in raw_fields(
        topbin_maxima(topbin_exe, src, tmp_path, 10))]
    with netCDF4.Dataset(max_nc) as nc:
        var = nc.variables["TEMP"]
        var.set_auto_maskandscale(False)
        got = var[:]
    assert len(expected) == 4 and got.shape == (4, 5, 12)
    assert (got == SPVAL).any()
    assert got.reshape(4, -1).tobytes() == np.stack(expected).tobytes()


# Each row: to-netcdf options, then what the file says: the stored type, the
# deflate level (None: not compressed), the time bounds (None: none).
STORAGE = [
    ([], "f8", None, None),
    (["--compress", "4"], "f8", 4, None),
    (["--float32", "--compress", "1", "--format", "NETCDF4_CLASSIC"], "f4", 1, None),
    (["--cell-methods", "time: maximum", "--chunk-length", "10"], "f8", None,
     [[1, 10], [11, 20], [21, 30], [31, 40]]),
    (["--cell-methods", "time: maximum", "--chunk-length", "-10", "--time-units",
      "hours since 2000-01-01", "--step-scale", "6"], "f8", None,
     [[6, 60], [66, 120], [126, 180], [186, 240]]),
    (["--chunk-length", "10", "--format", "NETCDF3_64BIT_OFFSET"], "f8", None,
     [[1, 10], [11, 20], [21, 30], [31, 40]]),
]


@pytest.mark.parametrize("options,dtype,deflate,bounds", STORAGE,
                         ids=[" ".join(o) or "plain" for o, _, _, _ in STORAGE])
def test_storage_options_and_bounds(tmp_path, fieldgen_exe, topbin_exe, options, dtype,
                                    deflate, bounds):
    import xarray as xr

    src = fieldgen(fieldgen_exe, tmp_path / "in.fld")
    maxima = topbin_maxima(topbin_exe, src, tmp_path, 10)
    nc_path = tmp_path / "max.nc"
    done = run_fieldfile("to-netcdf", maxima, nc_path, *options)
    assert done.stderr == b""
    expected = np.stack([v.reshape(5, 12) for _, v in raw_fields(maxima)])
    with netCDF4.Dataset(nc_path) as nc:
        var = nc.variables["TEMP"]
        var.set_auto_maskandscale(False)
        assert var.dtype == np.dtype(dtype)
        assert var._FillValue == np.dtype(dtype).type(SPVAL)
        if nc.data_model.startswith("NETCDF4"):
            assert var.chunking() == [1, 5, 12]
            filters = var.filters()
            assert filters["zlib"] == (deflate is not None)
            assert filters["shuffle"] == (deflate is not None)
            if deflate is not None:
                assert filters["complevel"] == deflate
        assert nc.dimensions["time"].isunlimited()
        assert getattr(var, "cell_methods", None) == (
            "time: maximum" if "--cell-methods" in options else None)
        if bounds is None:
            assert "time_bnds" not in nc.variables
        else:
            assert nc.variables["time"].bounds == "time_bnds"
            assert nc.variables["time_bnds"].dimensions == ("time", "bnds")
            assert nc.variables["time_bnds"][:].tolist() == bounds
        assert var[:].tobytes() == expected.astype(dtype).tobytes()
    with xr.open_dataset(nc_path) as ds:
        np.testing.assert_array_equal(
            ds["TEMP"].values, np.where(expected == SPVAL, np.nan, expected).astype(dtype))
    if shutil.which("cdo"):
        sinfo = subprocess.run(["cdo", "-s", "sinfo", str(nc_path)], capture_output=True,
                               text=True)
        assert sinfo.returncode == 0, sinfo.stderr
        assert ("F32" if dtype == "f4" else "F64") in sinfo.stdout


def hand_file(path, values):
    path.write_bytes(b"".join(field_bytes(("GRID", step, "T", 1, 2, 1, 0, 1), reals(*v))
                              for step, v in enumerate(values, start=1)))
    return path


# Each row: the arguments after IN.fld OUT.nc, a part of the one error line.
REFUSED = [
    (["--compress", "0"], "outside 1..9"),
    (["--compress", "10"], "outside 1..9"),
    (["--compress", "5", "--format", "NETCDF3_CLASSIC"], "NETCDF3_CLASSIC has no compression"),
    (["--cell-methods", "maximum"], "'NAME: METHOD'"),
    (["--chunk-length", "0"], "chunk length 0"),
    (["--float32"], "field 2 holds 1e+39, beyond the range of 32-bit floats"),
]


@pytest.mark.parametrize("args,message", REFUSED, ids=[" ".join(a) for a, _ in REFUSED])
def test_refused_options_leave_the_target(tmp_path, args, message):
    src = hand_file(tmp_path / "in.fld", [[1.0, 2.0], [1e39, SPVAL]])
    target = tmp_path / "old.nc"
    target.write_bytes(b"old")
    done = run_fieldfile("to-netcdf", src, target, *args, check=False)
    err = done.stderr.decode()
    assert done.returncode == 1 and err.count("\n") == 1 and message in err, err
    assert target.read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.fld", "old.nc"]


def test_gzip_input_converts_and_plots_as_the_plain_file(tmp_path, fieldgen_exe):
    src = fieldgen(fieldgen_exe, tmp_path / "in.fld", records=3)
    packed = tmp_path / "in.fld.gz"
    with gzip.open(packed, "wb") as out:
        out.write(src.read_bytes())
    run_fieldfile("to-netcdf", src, tmp_path / "plain.nc")
    run_fieldfile("to-netcdf", packed, tmp_path / "packed.nc")
    with netCDF4.Dataset(tmp_path / "plain.nc") as a, \
            netCDF4.Dataset(tmp_path / "packed.nc") as b:
        assert a["TEMP"][:].tobytes() == b["TEMP"][:].tobytes()
        # The command as run_fieldfile typed it.
        assert b.history.split(": ", 1)[1] == shlex.join(
            [sys.executable, "-m", "fieldfile", "to-netcdf", str(packed),
             str(tmp_path / "packed.nc")])
    run_fieldfile("plot", packed, "--field", "3", "-o", tmp_path / "p.png")
    assert (tmp_path / "p.png").read_bytes().startswith(b"\x89PNG")
    # A cut archive is damage of the archive named, not of a copy of it.
    with gzip.open(tmp_path / "cut.fld.gz", "wb") as out:
        out.write(src.read_bytes()[:-20])
    done = run_fieldfile("to-netcdf", tmp_path / "cut.fld.gz", tmp_path / "cut.nc", check=False)
    err = done.stderr.decode()
    assert done.returncode == 1 and "(field 3)" in err and "fieldfile." not in err, err
    assert not (tmp_path / "cut.nc").exists()


# A child that converts under an address-space limit of its own: the limit is
# what the interpreter holds once numpy, netCDF4 and the package are loaded,
# plus BUDGET bytes.
BOUNDED = """
import resource, sys
import numpy, netCDF4, xarray
import fieldfile.netcdf as n
from fieldfile import _index, _inputs, xarray_io  # noqa: F401
size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
budget = size + int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_AS, (budget, budget))
if sys.argv[2] == "to":
    n.to_netcdf(sys.argv[3], sys.argv[4])
else:
    n.from_netcdf(sys.argv[3], "TEMP", sys.argv[4])
"""
BUDGET = 200 << 20


def test_a_file_larger_than_the_memory_allowed_converts_both_ways(tmp_path, fieldgen_exe):
    # 52 fields of a 0.25 degree grid at density 1: 432 MB, twice the budget.
    src = fieldgen(fieldgen_exe, tmp_path / "big.fld", grid="1440x721", records=52,
                   missing="0.05")
    assert src.stat().st_size > 2 * BUDGET
    nc_path, back = tmp_path / "big.nc", tmp_path / "back.fld"
    for way, a, b in (("to", src, nc_path), ("from", nc_path, back)):
        done = subprocess.run([sys.executable, "-c", BOUNDED, str(BUDGET), way, str(a),
                               str(b)], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr[-2000:]
    with netCDF4.Dataset(nc_path) as nc:
        var = nc.variables["TEMP"]
        var.set_auto_maskandscale(False)
        assert var.shape == (52, 721, 1440)
        for t, (label, values) in enumerate(raw_fields(src)):
            assert nc.variables["time"][t] == label[1]
            assert var[t].tobytes() == values.tobytes(), t
    assert back.read_bytes() == src.read_bytes()
    # The same conversion without room for the whole file fails: the limit
    # is real.
    hungry = BOUNDED.replace("n.to_netcdf(sys.argv[3], sys.argv[4])",
                             "fieldfile.read_all(sys.argv[3])").replace(
        "import fieldfile.netcdf as n", "import fieldfile, fieldfile.netcdf as n")
    done = subprocess.run([sys.executable, "-c", hungry, str(BUDGET), "to", str(src),
                           str(nc_path)], capture_output=True, text=True)
    assert done.returncode != 0 and "MemoryError" in done.stderr


NC_WITH_LONG_NAMES = """
import sys, netCDF4, numpy
with netCDF4.Dataset(sys.argv[1], "w") as nc:
    for d, n in (("time", 2), ("lat", 2), ("lon", 3)):
        nc.createDimension(d, n)
    t = nc.createVariable("time", "f8", ("time",))
    t.units, t.calendar = "days since 2000-01-01", sys.argv[2]
    t[:] = [1, 2]
    nc.createVariable("lat", "f8", ("lat",))[:] = [-45, 45]
    nc.variables["lat"].units = "degrees_north"
    nc.createVariable("lon", "f8", ("lon",))[:] = [0, 120, 240]
    nc.variables["lon"].units = "degrees_east"
    v = nc.createVariable(sys.argv[3], "f8", ("time", "lat", "lon"))
    for k, value in zip(sys.argv[4::2], sys.argv[5::2]):
        v.setncattr(k, value)
    v[:] = numpy.arange(12.0).reshape(2, 2, 3)
"""

# Each row: calendar, variable name, attributes; what the warning says (None:
# no warning).
NOT_KEPT = [
    ("standard", "tas", [], None),
    ("proleptic_gregorian", "tas", [],
     "calendar (the steps count in proleptic_gregorian; give to-netcdf --calendar "
     "proleptic_gregorian to have it back)"),
    ("standard", "tasmax", ["long_name", "Daily Maximum Temperature", "units", "K"],
     "name over 4 characters: 'tasmax' is written as 'tasm' (ncrename -v tasm,tasmax after "
     "to-netcdf gives it back); no long name ('Daily Maximum Temperature' of tasmax); no "
     "units ('K' of tasmax)"),
]


@pytest.mark.parametrize("calendar,name,attrs,warning", NOT_KEPT,
                         ids=[f"{c} {n}" for c, n, _, _ in NOT_KEPT])
def test_from_netcdf_says_what_the_field_file_cannot_keep(tmp_path, calendar, name, attrs,
                                                          warning):
    nc_path, out = tmp_path / "in.nc", tmp_path / "out.fld"
    subprocess.run([sys.executable, "-c", NC_WITH_LONG_NAMES, str(nc_path), calendar, name,
                    *attrs], check=True)
    done = run_fieldfile("from-netcdf", nc_path, name, out)
    err = done.stderr.decode()
    if warning is None:
        assert err == ""
    else:
        assert err == f"fieldfile from-netcdf: warning: a field file keeps no {warning}\n"
    fields = fieldfile.read_all(out)
    assert [f.label.name for f in fields] == [name[:4]] * 2
    assert [f.label.step for f in fields] == [1, 2]
