"""pip install of the source tree into a virtual environment, offline, and
pip uninstall: the package, its extension module and the xarray engine's
entry point come and go with pip."""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

for module in ("venv", "ensurepip", "pip", "setuptools"):
    if importlib.util.find_spec(module) is None:
        pytest.skip(f"no {module} for {sys.executable}", allow_module_level=True)
if shutil.which("cmake") is None:
    pytest.skip("no cmake", allow_module_level=True)

# What the interpreter of the venv reports about fieldfile: where the package
# is, its version, whether xarray knows the engine and where the entry point
# comes from.
PROBE = """
import importlib.metadata, importlib.util, sys
spec = importlib.util.find_spec("fieldfile")
print(spec.origin if spec else "none")
points = [p for p in importlib.metadata.entry_points(group="xarray.backends")
          if p.name == "fieldfile"]
print(",".join(str(p.dist.locate_file("")) for p in points) or "none")
"""


def run(*args, cwd, env):
    done = subprocess.run([str(a) for a in args], cwd=cwd, env=env, capture_output=True,
                          text=True)
    assert done.returncode == 0, (args, done.stdout[-2000:], done.stderr[-2000:])
    return done.stdout


def probe(venv, cwd, env):
    return run(venv / "bin" / "python", "-c", PROBE, cwd=cwd, env=env).splitlines()


def test_pip_installs_and_uninstalls_in_a_venv(tmp_path):
    venv = tmp_path / "v"
    # The module is compiled once per build tree: later runs build only what
    # changed.
    build = pathlib.Path(os.environ.get("TOPBIN_BUILD_ROOT", tmp_path)) / "pip-build"
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PIP_USER")}
    env.update(FIELDFILE_BUILD_DIR=str(build), PIP_NO_INDEX="1",
               PIP_DISABLE_PIP_VERSION_CHECK="1", MPLBACKEND="Agg")
    run(sys.executable, "-m", "venv", "--system-site-packages", venv, cwd=tmp_path, env=env)
    run(venv / "bin" / "pip", "install", "--no-build-isolation", "--no-cache-dir", ROOT,
        cwd=tmp_path, env=env)

    origin, entry = probe(venv, tmp_path, env)
    assert origin.startswith(str(venv)), origin
    assert entry.startswith(str(venv)), entry
    sample = tmp_path / "s.fld"
    script = (f"import fieldfile, numpy, xarray\n"
              f"fieldfile.write({str(sample)!r}, [fieldfile.Field(fieldfile.Label("
              f"'GRID', 3, 'T', 500, 2, 1, 0, 1), numpy.array([1.5, 2.5]))])\n"
              f"ds = xarray.open_dataset({str(sample)!r}, engine='fieldfile')\n"
              f"print(fieldfile.__version__, ds['T'].values.tolist())\n")
    version, values = run(venv / "bin" / "python", "-c", script, cwd=tmp_path,
                          env=env).strip().split(" ", 1)
    assert values == "[[[1.5, 2.5]]]"
    assert run(venv / "bin" / "python", "-m", "fieldfile", "--version", cwd=tmp_path,
               env=env).strip() == f"fieldfile {version}"

    run(venv / "bin" / "pip", "uninstall", "-y", "fieldfile", cwd=tmp_path, env=env)
    left = [str(p) for p in venv.rglob("*fieldfile*")]
    assert left == []
    origin, entry = probe(venv, tmp_path, env)
    assert not origin.startswith(str(venv)) and not entry.startswith(str(venv))
