"""Attribute tables: to-netcdf --attributes and open_dataset(attributes=)
give variables the CF attributes a field file has no room for, from-netcdf
--attributes-out keeps them, and a malformed table is refused in one line."""

import shutil
import subprocess
import warnings

import netCDF4
import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import fieldfile  # noqa: E402
from conftest import field_bytes, reals, run_fieldfile  # noqa: E402

TABLE = """name,units,long_name,standard_name,comment
TEMP,K,air temperature,air_temperature,
PRES,hPa,surface pressure,surface_air_pressure,"at the ground, not the sea"
"""


def two_names(path):
    path.write_bytes(b"".join(
        field_bytes(("GRID", step, name, 0, 3, 2, 0, 1), reals(*range(step, step + 6)))
        for step in (1, 2) for name in ("TEMP", "PRES")))
    return path


def header(path):
    return subprocess.run(["ncdump", "-h", str(path)], capture_output=True, text=True,
                          check=True).stdout


@pytest.mark.skipif(shutil.which("ncdump") is None, reason="no ncdump")
def test_to_netcdf_puts_the_table_on_the_variables(tmp_path):
    src, table, nc = two_names(tmp_path / "in.fld"), tmp_path / "attrs.csv", tmp_path / "o.nc"
    table.write_text(TABLE)
    done = run_fieldfile("to-netcdf", src, nc, "--attributes", table)
    assert done.stderr == b""
    text = header(nc)
    for line in ('TEMP:units = "K" ;', 'TEMP:long_name = "air temperature" ;',
                 'TEMP:standard_name = "air_temperature" ;', 'PRES:units = "hPa" ;',
                 'PRES:standard_name = "surface_air_pressure" ;',
                 'PRES:comment = "at the ground, not the sea" ;'):
        assert line in text, text
    # An empty cell sets nothing.
    assert "TEMP:comment" not in text
    with xr.open_dataset(nc) as ds:
        assert ds["TEMP"].attrs["standard_name"] == "air_temperature"
        assert ds["PRES"].attrs["long_name"] == "surface pressure"
        assert ds["TEMP"].attrs["field_name"] == "TEMP"
    if shutil.which("cdo"):
        for variable, units in (("TEMP", "K"), ("PRES", "hPa")):
            shown = subprocess.run(["cdo", "-s", f"showattribute,{variable}@units", str(nc)],
                                   capture_output=True, text=True)
            assert shown.returncode == 0, shown.stderr
            assert f'units = "{units}"' in shown.stdout
        sinfo = subprocess.run(["cdo", "-s", "sinfon", str(nc)], capture_output=True,
                               text=True)
        assert sinfo.returncode == 0 and "PRES" in sinfo.stdout and "TEMP" in sinfo.stdout


def test_without_a_table_the_file_is_as_before(tmp_path):
    src = two_names(tmp_path / "in.fld")
    run_fieldfile("to-netcdf", src, tmp_path / "o.nc")
    with netCDF4.Dataset(tmp_path / "o.nc") as nc:
        assert "units" not in nc.variables["TEMP"].ncattrs()


def test_names_the_file_does_not_hold_are_one_warning(tmp_path):
    src, table, nc = two_names(tmp_path / "in.fld"), tmp_path / "t.csv", tmp_path / "o.nc"
    table.write_text("name,units\nTEMP,K\nQ,kg kg-1\nZ500,m\n")
    done = run_fieldfile("to-netcdf", src, nc, "--attributes", table)
    assert done.stderr.decode() == (f"fieldfile to-netcdf: warning: {table}: {src} holds no "
                                    "field named Q, Z500; those rows are not used\n")
    with netCDF4.Dataset(nc) as out:
        assert out.variables["TEMP"].units == "K"
    with pytest.warns(UserWarning, match=r"holds no field named Q, Z500"):
        fieldfile.open_dataset(src, attributes=table).close()


def test_open_dataset_takes_a_table_or_a_mapping(tmp_path):
    src, table = two_names(tmp_path / "in.fld"), tmp_path / "t.csv"
    table.write_text(TABLE)
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        with fieldfile.open_dataset(src, attributes=str(table)) as ds:
            assert ds["TEMP"].attrs["units"] == "K"
            assert ds["PRES"].attrs["comment"] == "at the ground, not the sea"
            assert "comment" not in ds["TEMP"].attrs
        with xr.open_dataset(src, engine="fieldfile", attributes=table, chunks={}) as ds:
            assert ds["PRES"].attrs["units"] == "hPa"
            assert float(ds["PRES"].max()) == 7.0
        with fieldfile.open_dataset(src, attributes={"TEMP": {"units": "degC"}}) as ds:
            assert ds["TEMP"].attrs["units"] == "degC" and "units" not in ds["PRES"].attrs


# Each row: the table's text, then the one line that refuses it (after
# "fieldfile to-netcdf: t.csv").
MALFORMED = [
    ("units,long_name\nTEMP,K\n",
     ", line 1: the header names no column 'name' (it names 'units', 'long_name')"),
    ("name,units\nTEMP,K\nPRES,hPa\nTEMP,degC\n",
     ", line 4: 'TEMP' again (first on line 2); give each field name one row"),
    ("name,units,units\nTEMP,K,K\n", ", line 1: column 'units' twice"),
    ("name,_FillValue\nTEMP,0\n",
     ", line 1: '_FillValue' is written by the converter, not taken from a table"),
    ("name,scale_factor\nTEMP,2\n",
     ", line 1: 'scale_factor' is written by the converter, not taken from a table"),
    ("name,long name\nTEMP,x\n", ", line 1: 'long name' is not an attribute name"),
    ("name,units\nTEMP,K,x\n", ", line 2: 3 cells, the header names 2 columns"),
    ("name,units\n,K\n", ", line 2: no name in the column 'name'"),
    ("", ": empty; an attribute table starts with a header row naming the column 'name' and "
         "the attributes"),
    ('name,units\nTEMP,"K\n', ", line 2: unexpected end of data"),
]


@pytest.mark.parametrize("text,message", MALFORMED, ids=[m for _, m in MALFORMED])
def test_a_malformed_table_is_refused_in_one_line(tmp_path, text, message):
    src, table, nc = two_names(tmp_path / "in.fld"), tmp_path / "t.csv", tmp_path / "o.nc"
    table.write_text(text)
    done = run_fieldfile("to-netcdf", src, nc, "--attributes", table, check=False)
    assert (done.returncode, done.stderr.decode()) == (
        1, f"fieldfile to-netcdf: {table}{message}\n")
    assert not nc.exists()
    with pytest.raises(ValueError) as raised:
        fieldfile.open_dataset(src, attributes=table)
    assert str(raised.value) == f"{table}{message}"


def test_a_missing_table_is_the_systems_reason(tmp_path):
    src = two_names(tmp_path / "in.fld")
    done = run_fieldfile("to-netcdf", src, tmp_path / "o.nc", "--attributes", "nosuch.csv",
                         check=False, cwd=tmp_path)
    assert (done.returncode, done.stderr.decode()) == (
        1, "fieldfile to-netcdf: nosuch.csv: No such file or directory\n")


def cf_nc(path, name="tas", attrs=None):
    with netCDF4.Dataset(path, "w") as nc:
        for d, n in (("time", 2), ("lat", 2), ("lon", 3)):
            nc.createDimension(d, n)
        time = nc.createVariable("time", "f8", ("time",))
        time.setncatts({"units": "days since 2000-01-01", "axis": "T"})
        time[:] = [1, 2]
        var = nc.createVariable(name, "f4", ("time", "lat", "lon"), fill_value=-9e33)
        var.setncatts(attrs if attrs is not None else {
            "units": "K", "long_name": "Near-Surface Air Temperature",
            "standard_name": "air_temperature", "cell_methods": "time: mean",
            "valid_range": np.array([100.0, 400.0], dtype=np.float32), "height": 2.0})
        var[:] = np.full((2, 2, 3), 280.0, dtype=np.float32)
    return path


def test_from_netcdf_writes_the_table_and_to_netcdf_gives_it_back(tmp_path):
    src, fld, table = cf_nc(tmp_path / "in.nc"), tmp_path / "o.fld", tmp_path / "t.csv"
    done = run_fieldfile("from-netcdf", src, "tas", fld, "--attributes-out", table)
    # The units and names are in the table: no warning is left.
    assert done.stderr == b""
    assert table.read_text() == (
        "name,units,long_name,standard_name,cell_methods,height\n"
        "tas,K,Near-Surface Air Temperature,air_temperature,time: mean,2.0\n")
    back = tmp_path / "back.nc"
    run_fieldfile("to-netcdf", fld, back, "--attributes", table)
    with netCDF4.Dataset(back) as nc:
        var = nc.variables["tas"]
        assert (var.units, var.long_name, var.standard_name, var.cell_methods, var.height) == (
            "K", "Near-Surface Air Temperature", "air_temperature", "time: mean", "2.0")


def test_an_existing_table_keeps_its_other_rows(tmp_path):
    table = tmp_path / "t.csv"
    table.write_text("name,units,comment\nPRES,hPa,kept\ntas,wrong,\n")
    src = cf_nc(tmp_path / "in.nc", attrs={"units": "K", "long_name": "temperature"})
    run_fieldfile("from-netcdf", src, "tas", tmp_path / "o.fld", "--attributes-out", table)
    assert table.read_text() == ("name,units,long_name,comment\n"
                                 "PRES,hPa,,kept\n"
                                 "tas,K,temperature,\n")


def test_without_attributes_out_the_warning_names_the_units(tmp_path):
    src = cf_nc(tmp_path / "in.nc", attrs={"units": "K"})
    done = run_fieldfile("from-netcdf", src, "tas", tmp_path / "o.fld")
    assert done.stderr.decode() == ("fieldfile from-netcdf: warning: a field file keeps no "
                                    "units ('K' of tas)\n")


def test_a_malformed_table_to_write_into_is_refused_before_anything_is_written(tmp_path):
    table, out = tmp_path / "t.csv", tmp_path / "o.fld"
    table.write_text("units\nK\n")
    src = cf_nc(tmp_path / "in.nc")
    done = run_fieldfile("from-netcdf", src, "tas", out, "--attributes-out", table,
                         check=False)
    assert (done.returncode, done.stderr.decode()) == (
        1, f"fieldfile from-netcdf: {table}, line 1: the header names no column 'name' (it "
           "names 'units')\n")
    assert not out.exists() and table.read_text() == "units\nK\n"


@pytest.mark.parametrize("command", ["to-netcdf", "from-netcdf"])
def test_a_table_that_is_an_input_or_the_output_is_refused(tmp_path, command):
    src = two_names(tmp_path / "in.fld") if command == "to-netcdf" else cf_nc(
        tmp_path / "in.nc")
    table = tmp_path / "t.csv"
    table.write_text("name,units\nTEMP,K\n")
    if command == "to-netcdf":
        args = [src, table, "--attributes", table]
        message = f"{table} and {table} name the same file; the output would replace the input"
    else:
        args = [src, "tas", tmp_path / "o.fld", "--attributes-out", src]
        message = (f"{src} and {src} name the same file; the attribute table would replace "
                   "it")
    done = run_fieldfile(command, *args, check=False)
    assert (done.returncode, done.stderr.decode()) == (1, f"fieldfile {command}: {message}\n")
