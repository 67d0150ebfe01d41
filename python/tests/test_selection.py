"""to-netcdf --name, --level and --steps: the output holds exactly the
fields asked for, and only those are read."""

import netCDF4
import numpy as np
import pytest

import fieldfile
from fieldfile import _index
from conftest import field_bytes, reals, run_fieldfile

NAMES, LEVELS, STEPS = ("TEMP", "PRES", "Q"), (500, 850), (1, 2, 3, 4)


def value(name, level, step):
    return NAMES.index(name) * 10000 + level * 10 + step


@pytest.fixture
def mixed(tmp_path):
    """Every name at every level and step; each field's value says which."""
    path = tmp_path / "in.fld"
    path.write_bytes(b"".join(
        field_bytes(("GRID", step, name, level, 2, 1, 0, 1),
                    reals(value(name, level, step), -value(name, level, step)))
        for step in STEPS for name in NAMES for level in LEVELS))
    return path


def held(path):
    """(name, level, step, value) of every cell of every variable."""
    cells = set()
    with netCDF4.Dataset(path) as nc:
        for var in nc.variables.values():
            if not hasattr(var, "field_name"):
                continue
            steps = nc.variables[var.dimensions[0]][:].tolist()
            levels = nc.variables["level" if var.ndim == 4 else var.coordinates][:]
            levels = np.atleast_1d(levels).tolist()
            data = var[:].reshape(len(steps), len(levels), -1)
            for t, step in enumerate(steps):
                for k, level in enumerate(levels):
                    cells.add((var.field_name, level, step, float(data[t, k, 0])))
    return cells


def every(names=NAMES, levels=LEVELS, steps=STEPS):
    return {(n, lv, s, float(value(n, lv, s))) for n in names for lv in levels for s in steps}


# Each row: the options, and the names, levels and steps the output holds.
SELECTIONS = [
    ([], every()),
    (["--name", "PRES"], every(names=["PRES"])),
    (["--name", "Q,TEMP"], every(names=["TEMP", "Q"])),
    (["--level", "850"], every(levels=[850])),
    (["--steps", "2:3"], every(steps=[2, 3])),
    (["--steps", "3:"], every(steps=[3, 4])),
    (["--steps", ":1"], every(steps=[1])),
    (["--steps", "4"], every(steps=[4])),
    (["--name", "TEMP", "--level", "500", "--steps", "2:4"],
     every(names=["TEMP"], levels=[500], steps=[2, 3, 4])),
]


@pytest.mark.parametrize("options,cells", SELECTIONS, ids=[" ".join(o) or "all"
                                                          for o, _ in SELECTIONS])
def test_the_output_holds_exactly_what_is_asked(tmp_path, mixed, options, cells):
    out = tmp_path / "o.nc"
    done = run_fieldfile("to-netcdf", mixed, out, *options)
    assert done.stderr == b""
    assert held(out) == cells


def test_only_the_selected_fields_are_read(mixed, tmp_path, monkeypatch):
    read = []
    original = _index.FieldSource.read_many

    def recording(self, fields, out, nan):
        read.extend(int(i) for i in fields)
        return original(self, fields, out, nan)

    monkeypatch.setattr(_index.FieldSource, "read_many", recording)
    from fieldfile.netcdf import to_netcdf

    # numpy's integers are integers too.
    to_netcdf(mixed, tmp_path / "o.nc", names=["PRES"], level=np.int64(850),
              steps=(np.int64(2), 3))
    labels = [f.label for f in fieldfile.read(mixed)]
    assert sorted(read) == [i for i, lb in enumerate(labels)
                            if lb.name == "PRES" and lb.level == 850 and lb.step in (2, 3)]
    assert len(read) == 2


# Each row: the options, and the one line that refuses them.
REFUSED = [
    (["--name", "WIND"], "{src} holds no field of name WIND"),
    (["--name", "TEMP,WIND", "--level", "500"], "{src} holds no field of name WIND, level 500"),
    (["--level", "700"], "{src} holds no field of level 700"),
    (["--steps", "5:9"], "{src} holds no field of steps 5:9"),
    (["--steps", "3:2"], "steps '3:2': the first, 3, comes after the last, 2"),
    (["--steps", "a:2"], "steps 'a:2' are not FIRST:LAST, two whole numbers (either left out "
                         "for an open end)"),
    (["--steps", "1:2:3"], "steps '1:2:3' are not FIRST:LAST, two whole numbers (either left "
                           "out for an open end)"),
    (["--name", "TEMPERATURE"], "field name 'TEMPERATURE' is not a name of 1 to 4 characters "
                                "(--name N[,N...])"),
    (["--name", "TEMP,"], "field name '' is not a name of 1 to 4 characters (--name N[,N...])"),
]


@pytest.mark.parametrize("options,message", REFUSED)
def test_a_selection_of_nothing_is_refused(tmp_path, mixed, options, message):
    out = tmp_path / "o.nc"
    done = run_fieldfile("to-netcdf", mixed, out, *options, check=False)
    assert (done.returncode, done.stderr.decode()) == (
        1, "fieldfile to-netcdf: " + message.format(src=mixed) + "\n")
    assert not out.exists()
