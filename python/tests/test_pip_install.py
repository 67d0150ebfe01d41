"""pip install of the source tree into a virtual environment, offline, and
pip uninstall: the package, its extension module and the xarray engine's
entry point come and go with pip."""

import importlib.util
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

for module in ("venv", "ensurepip", "pip", "setuptools"):
    if importlib.util.find_spec(module) is None:
        pytest.skip(f"no {module} for {sys.executable}", allow_module_level=True)
if shutil.which("cmake") is None:
    pytest.skip("no cmake", allow_module_level=True)
np = pytest.importorskip("numpy")
netCDF4 = pytest.importorskip("netCDF4")
pytest.importorskip("distributed")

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


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """(venv, environment, directory) of the Python guide's pip install, run
    as printed in the source tree, with a home directory of the test's own
    (so that ~/venvs/fields is in it); its last line, the uninstall, is run
    by the last test."""
    tmp_path = tmp_path_factory.mktemp("pip")
    home = tmp_path / "home"
    home.mkdir()
    venv = home / "venvs" / "fields"
    # The module is compiled once per build tree: later runs build only what
    # changed.
    build = pathlib.Path(os.environ.get("TOPBIN_BUILD_ROOT", tmp_path)) / "pip-build"
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PIP_USER")}
    env.update(HOME=str(home), FIELDFILE_BUILD_DIR=str(build), PIP_NO_INDEX="1",
               PIP_DISABLE_PIP_VERSION_CHECK="1", MPLBACKEND="Agg")
    *install, uninstall = install_block().splitlines()
    assert uninstall.startswith("~/venvs/fields/bin/pip uninstall fieldfile "), uninstall
    usage = run("bash", "-e", "-c", "\n".join(install), cwd=ROOT, env=env)
    assert "usage: python3 -m fieldfile" in usage and venv.is_dir()
    return venv, env, tmp_path


def install_block() -> str:
    """The guide's lines of a pip install into a venv."""
    return guide_block("There are two ways to install it", "")


def guide_block(after: str, language: str) -> str:
    """The first ```LANGUAGE block of the Python guide after the line `after`."""
    text = (ROOT / "docs" / "python.md").read_text()
    found = re.search(rf"```{language}\n(.*?)```", text[text.index(after):], re.S)
    assert found is not None
    return found.group(1)


def test_the_guide_cluster_recipe_runs_from_the_venv(installed, tmp_path):
    """The scheduler, two worker processes and the script, as the Python guide
    prints them, with the venv's interpreter; the maxima against numpy's."""
    venv, env, _ = installed
    steps, width, height = 35, 6, 4
    values = np.arange(steps * width * height, dtype=np.float64).reshape(steps, height, width)
    values = np.sin(values * 0.7) * 50.0
    values[3:5, 0, 0] = 1e38  # missing in part of the first chunk
    values[10:20, 1, 2] = 1e38  # and in all of the second at another point
    script = (f"import fieldfile, numpy\n"
              f"v = numpy.frombuffer({values.tobytes()!r}).reshape({values.shape})\n"
              f"fieldfile.write('run.fld', [fieldfile.Field(fieldfile.Label("
              f"'GRID', t + 1, 'TEMP', 500, {width}, {height}, 0, 1), v[t]) "
              f"for t in range({steps})])\n")
    run(venv / "bin" / "python", "-c", script, cwd=tmp_path, env=env)
    (tmp_path / "maxima.py").write_text(guide_block("where `maxima.py` is", "python"))
    recipe = guide_block("On a cluster of worker processes", "sh")
    recipe = recipe.replace("~/venvs/fields", str(venv))
    shell = subprocess.Popen(["bash", "-c", recipe], cwd=tmp_path, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True)
    try:
        out, err = shell.communicate(timeout=240)
    finally:
        # The scheduler and the workers, whatever became of the recipe.
        try:
            os.killpg(shell.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        shell.wait()
    assert shell.returncode == 0, err[-3000:]
    # No warning, no traceback: the logs of the scheduler and the workers
    # go to their files, and the script stops them in order.
    assert (out, err) == ("", ""), err[-3000:]
    chunks = [values[i:i + 10] for i in range(0, steps, 10)]
    masked = [np.ma.masked_equal(c, 1e38) for c in chunks]
    want = np.ma.stack([m.max(axis=0) for m in masked]).filled(np.nan)
    with netCDF4.Dataset(tmp_path / "maxima.nc") as nc:
        got = np.ma.filled(nc.variables["TEMP"][:], np.nan).reshape(want.shape)
        assert nc.variables["time"][:].tolist() == [10, 20, 30, 35]
    assert np.isnan(got[1, 1, 2]) and not np.isnan(got[0, 0, 0])
    assert np.array_equal(got, want, equal_nan=True)


def test_pip_installs_the_command_and_uninstalls_it_all(installed):
    venv, env, tmp_path = installed
    assert run(venv / "bin" / "fieldfile", "--help", cwd=tmp_path, env=env).startswith(
        "usage: ")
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

    assert run(venv / "bin" / "fieldfile", "--version", cwd=tmp_path,
               env=env).strip() == f"fieldfile {version}"

    # The guide's uninstall line, as printed, answered yes.
    uninstall = install_block().splitlines()[-1]
    done = subprocess.run(["bash", "-c", uninstall], cwd=tmp_path, env=env, input="y\n",
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    assert not (venv / "bin" / "fieldfile").exists()
    left = [str(p) for p in venv.rglob("*fieldfile*")]
    assert left == []
    origin, entry = probe(venv, tmp_path, env)
    assert not origin.startswith(str(venv)) and not entry.startswith(str(venv))
