"""The README's Python example, run as printed on the demo's output."""

import re
import shutil
import subprocess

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
