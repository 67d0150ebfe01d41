"""The timings of bench/python-speed, which builds the package and the data
and runs this file: python_speed.py FLD SRV RUNS HAVE_CDO TOPBIN."""

import mmap
import os
import statistics
import subprocess
import sys
import tempfile
import time

import fieldfile
import numpy as np
import xarray as xr

env = dict(os.environ)


def prepare(out):
    if out and os.path.exists(out):
        os.remove(out)
    subprocess.run(["sync"], check=True)


def timed_process(cmd, out=None):
    prepare(out)
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, env=env)
    return time.perf_counter() - t0


def timed_read_all():
    prepare(None)
    t0 = time.perf_counter()
    fields = fieldfile.read_all(fld)
    t = time.perf_counter() - t0
    assert len(fields) == 2000
    del fields
    return t


def timed_fresh_pages():
    """A floor under read_all that no reader of the values avoids: fresh
    memory of the result's size (numpy asks for large arrays in huge pages,
    as read_all asks for its blocks) and a byte written on every page, so
    that the kernel finds and clears each page once."""
    t0 = time.perf_counter()
    pages = np.empty(os.path.getsize(fld), dtype=np.uint8)
    pages[::mmap.PAGESIZE] = 1
    t = time.perf_counter() - t0
    del pages
    return t


def compare(name, a, b, target):
    a(), b()
    ta, tb = [], []
    for _ in range(runs):
        ta.append(a())
        tb.append(b())
    ratios = [x / y for x, y in zip(ta, tb)]
    print(f"  {name:<34} {statistics.median(ta):8.4f} s / {statistics.median(tb):8.4f} s   "
          f"ratio {statistics.median(ratios):.3f} ({min(ratios):.3f} .. {max(ratios):.3f})   "
          + (f"(target <= {target})" if not isinstance(target, str) else f"({target}ed)"),
          flush=True)


def timed_open():
    t0 = time.perf_counter()
    ds = xr.open_dataset(fld, engine="fieldfile")
    t = time.perf_counter() - t0
    ds.close()
    return t


def timed_isel():
    ds = xr.open_dataset(fld, engine="fieldfile")
    t0 = time.perf_counter()
    one = ds["TEMP"].isel(time=1234).values
    t = time.perf_counter() - t0
    assert one.shape == (128, 256)
    ds.close()
    return t


def timed_load():
    ds = xr.open_dataset(fld, engine="fieldfile")
    t0 = time.perf_counter()
    values = ds["TEMP"].load()
    t = time.perf_counter() - t0
    assert values.shape == (2000, 128, 256)
    del values
    ds.close()
    return t


def main():
    global fld, srv, runs, have_cdo, topbin
    fld, srv, runs, have_cdo = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
    topbin = sys.argv[5]
    size = os.path.getsize(fld)
    print(f"input: {fld} ({size / 1e6:.0f} MB, 2000 fields of 256 x 128, density 1)")
    print(f"each ratio: median of {runs} pairwise ratios A_i / B_i after one warm-up each")
    cat = lambda: timed_process(["sh", "-c", f"cat '{fld}' > /dev/null"])
    compare("read_all / cat:", timed_read_all, cat, 2)
    compare("fresh pages of that size / cat:", timed_fresh_pages, cat, "report")
    compare("open_dataset / cat:", timed_open, cat, 0.1)
    compare("isel one field / cat:", timed_isel, cat, 0.05)
    compare("load of the variable / cat:", timed_load, cat, 2.5)
    if have_cdo:
        ours = lambda: timed_process(  # noqa: E731
            [sys.executable, "-m", "fieldfile", "to-netcdf", fld, "ours.nc"], "ours.nc")
        cdo = lambda: timed_process(["cdo", "-s", "-f", "nc4", "copy", srv, "cdo.nc"], "cdo.nc")
        compare("to-netcdf / cdo -f nc4 copy:", ours, cdo, 1.5)
        for f in ("ours.nc", "cdo.nc"):
            print(f"  size of {f}: {os.path.getsize(f) / 1e6:.0f} MB")
    else:
        print("cdo not installed: no comparison of to-netcdf with cdo")

    from dask.distributed import Client, LocalCluster

    workdir = tempfile.mkdtemp(prefix="python-speed-")
    cards = os.path.join(workdir, "cards")
    with open(cards, "w") as deck:
        deck.write(f"{'TOPBIN':<10}{10:>10}\n")
    maxima = os.path.join(workdir, "maxima.fld")

    def timed_topbin():
        prepare(maxima)
        t0 = time.perf_counter()
        subprocess.run([topbin, fld, maxima, cards], check=True, cwd=workdir,
                       stdout=subprocess.DEVNULL)
        return time.perf_counter() - t0

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        def timed_dask():
            t0 = time.perf_counter()
            ds = xr.open_dataset(fld, engine="fieldfile", chunks={"time": 100})
            result = ds["TEMP"].coarsen(time=10, boundary="pad",
                                        coord_func={"time": "max"}).max()
            result = client.compute(result).result()
            t = time.perf_counter() - t0
            assert result.sizes["time"] == 200
            return t

        compare("dask coarsen max (2 processes) / topbin:", timed_dask, timed_topbin, "report")
    for name in os.listdir(workdir):
        os.remove(os.path.join(workdir, name))
    os.rmdir(workdir)


if __name__ == "__main__":
    main()
