"""The chunk maxima of topbin, computed by Dask on a cluster of two worker
processes from a lazily opened field file, against topbin itself."""

import subprocess

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
distributed = pytest.importorskip("distributed")

import fieldfile  # noqa: E402

SPVAL = 1e38


def topbin_maxima(topbin, infile, workdir, length):
    cards = workdir / "cards"
    cards.write_text(f"{'TOPBIN':<10}{length:>10}\n")
    out = workdir / "maxima.fld"
    subprocess.run([str(topbin), str(infile), str(out), str(cards)], cwd=workdir,
                   capture_output=True, check=True, timeout=120)
    return fieldfile.read_all(out)


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=40) as c, \
            distributed.Client(c, timeout=60) as client:
        yield client


@pytest.mark.parametrize("boundary,length", [("pad", 10), ("trim", -10)])
def test_coarsen_max_on_a_local_cluster_is_topbins_answer(tmp_path, fieldgen_exe, topbin_exe,
                                                           cluster, boundary, length):
    src = tmp_path / "in.fld"
    # 37 records: three whole chunks of 10 and one of 7; half of the points
    # missing, so that some are missing in a whole chunk.
    subprocess.run([str(fieldgen_exe), str(src), "--grid", "16x8", "--records", "37",
                    "--missing", "0.5", "--seed", "7"], check=True)
    expected = topbin_maxima(topbin_exe, src, tmp_path, length)
    ds = xr.open_dataset(src, engine="fieldfile", chunks={"time": 10})
    maxima = ds["TEMP"].coarsen(time=10, boundary=boundary,
                                coord_func={"time": "max"}).max()
    got = cluster.compute(maxima).result(timeout=120)
    assert got.sizes["time"] == len(expected) == (4 if boundary == "pad" else 3)
    assert got["time"].values.tolist() == [f.label.step for f in expected]
    want = np.stack([f.values for f in expected])
    assert (want == SPVAL).any()
    assert np.array_equal(np.isnan(got.values), want == SPVAL)
    assert np.array_equal(np.nan_to_num(got.values, nan=SPVAL), want)


def test_the_guide_local_cluster_recipe_is_topbins_answer_without_a_word(
        tmp_path, fieldgen_exe, topbin_exe):
    """The Python guide's chunk-maxima script, run as printed on a file of
    one name and one level: nothing on standard output or standard error
    (no warning), steps that stay integers, topbin's maxima."""
    import os
    import re
    import sys

    import netCDF4

    from conftest import ROOT

    text = (ROOT / "docs" / "python.md").read_text()
    start = text.index("topbin's chunk maxima on a Dask cluster")
    script = re.search(r"```python\n(.*?)```", text[start:], re.S).group(1)
    (tmp_path / "maxima_local.py").write_text(script)
    subprocess.run([str(fieldgen_exe), str(tmp_path / "run.fld"), "--grid", "8x4",
                    "--records", "35", "--missing", "0.5", "--seed", "3"], check=True)
    # The dashboard moves to another port when 8787 is taken (by a cluster
    # of another test run, say), with a warning that is not the script's.
    done = subprocess.run([sys.executable, "maxima_local.py"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, MPLBACKEND="Agg",
                                   PYTHONWARNINGS="ignore:Port 8787 is already in use"))
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    expected = topbin_maxima(topbin_exe, tmp_path / "run.fld", tmp_path, 10)
    with netCDF4.Dataset(tmp_path / "maxima.nc") as nc:
        assert nc["time"].dtype == np.int64
        assert nc["time"][:].tolist() == [f.label.step for f in expected] == [10, 20, 30, 35]
        got = np.ma.filled(nc["TEMP"][:], np.nan)
    want = np.stack([f.values for f in expected])
    assert np.array_equal(np.isnan(got), want == SPVAL)
    assert np.array_equal(np.nan_to_num(got, nan=SPVAL), want)
