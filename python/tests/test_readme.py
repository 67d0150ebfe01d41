"""The README's Python example, run as printed on the demo's output."""

import re
import shlex
import shutil
import subprocess
import sys

import numpy as np
import pytest

import fieldfile
from conftest import ROOT


def readme_example(after: str) -> str:
    """The first ```python block of the README after the line `after`."""
    text = (ROOT / "README.md").read_text()
    start = text.index(after)
    found = re.search(r"```python\n(.*?)```", text[start:], re.S)
    assert found is not None
    return found.group(1)


def test_the_first_python_example_works_on_the_demo_output(tmp_path, topbin_exe,
                                                          monkeypatch):
    pytest.importorskip("matplotlib")
    for name in ("in.fld", "Input_Cards"):
        shutil.copy(ROOT / "examples" / name, tmp_path / name)
    subprocess.run([str(topbin_exe), "in.fld", "out.fld"], cwd=tmp_path, check=True,
                   capture_output=True)
    out = fieldfile.read_all(tmp_path / "out.fld", missing="mask")
    assert any(np.ma.getmaskarray(f.values).any() for f in out)  # what density=4 refuses

    monkeypatch.chdir(tmp_path)
    exec(compile(readme_example("Reading a topbin output and plotting its first field"),
                 "README.md", "exec"), {})
    assert (tmp_path / "first.png").stat().st_size > 0
    for copy in ("copy.fld", "copy1.fld"):
        assert fieldfile.read_all(tmp_path / copy, missing="mask") == out
    assert (tmp_path / "copy.fld").read_bytes() == (tmp_path / "out.fld").read_bytes()


def test_the_attribute_table_example_works_on_the_demo_output(tmp_path, topbin_exe):
    import netCDF4

    for name in ("in.fld", "Input_Cards"):
        shutil.copy(ROOT / "examples" / name, tmp_path / name)
    subprocess.run([str(topbin_exe), "in.fld", "out.fld"], cwd=tmp_path, check=True,
                   capture_output=True)
    text = (ROOT / "README.md").read_text()
    text = text[text.index("an attribute table, a CSV"):]
    table, command = re.findall(r"```\n(.*?)```", text, re.S)[:2]
    (tmp_path / "attrs.csv").write_text(table)
    words = shlex.split(command.replace("\\\n", " "))
    assert words[:3] == ["python3", "-m", "fieldfile"]
    done = subprocess.run([sys.executable, *words[1:]], cwd=tmp_path, capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ("fieldfile to-netcdf: warning: attrs.csv: out.fld holds no field "
                           "named PRES, PREC; those rows are not used\n")
    with netCDF4.Dataset(tmp_path / "out.nc") as nc:
        temp = nc.variables["TEMP"]
        assert (temp.units, temp.long_name, temp.standard_name, temp.cell_methods) == (
            "K", "air temperature", "air_temperature", "time: maximum")
        assert nc.variables["time_bnds"][:].tolist() == [[6, 18], [24, 36], [42, 42]]
