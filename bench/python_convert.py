"""The timings of bench/python-convert, which checks its arguments and runs
this file in the data directory: python_convert.py BUILD RUNS."""

import os
import shutil
import statistics
import subprocess
import sys
import time

import fieldfile
import xarray as xr

build, runs = sys.argv[1], int(sys.argv[2])
fieldgen = os.path.join(build, "tools", "fieldgen")
python = sys.executable
cdo = shutil.which("cdo")
env = dict(os.environ, PYTHONPATH=build)
MIB = 1024  # /usr/bin/time gives the peak in KiB


def load() -> str:
    return "load average " + ", ".join(f"{x:.2f}" for x in os.getloadavg())


def made(name: str, grid: str, records: int, seed: int) -> str:
    """The field file `name`, written by fieldgen unless it is there."""
    if not os.path.exists(name):
        subprocess.run([fieldgen, name + ".tmp", "--grid", grid, "--records", str(records),
                        "--density", "1", "--missing", "0.05", "--seed", str(seed)], check=True)
        os.replace(name + ".tmp", name)
    return name


def prepare(out):
    if out is not None and os.path.exists(out):
        os.remove(out)
    subprocess.run(["sync"], check=True)


def process(argv, out=None):
    """(wall s, peak KiB, CPU s) of one run of argv, its standard output
    thrown away; `out` is removed and synced before, outside the timing.
    The peak and the CPU time are those /usr/bin/time reports: a process
    spawned straight from this one would inherit the high-water mark of
    this interpreter's memory (the fields read_all holds)."""
    prepare(out)
    report = "time.out"
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    timed_argv = ["/usr/bin/time", "-o", report, "-f", "%M %U %S"] + argv
    t0 = time.perf_counter()
    pid = os.posix_spawn(timed_argv[0], timed_argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    t = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"python-convert: {' '.join(argv)} failed ({status})")
    with open(report) as f:
        peak, user, system = f.read().split()[-3:]
    os.remove(report)
    return t, int(peak), float(user) + float(system)


def inside(action):
    """(wall s, None, None) of `action` run in this interpreter."""
    def timed():
        t0 = time.perf_counter()
        action()
        return time.perf_counter() - t0, None, None
    return timed


def compare(name, a, b, target, memory_target=None):
    """Runs a and b once each to warm up, then RUNS pairs, and prints the
    median times, the median ratio with its range, and for processes the
    median ratio of the CPU times and the largest peak memory of each."""
    a(), b()
    got_a, got_b = [], []
    for _ in range(runs):
        got_a.append(a())
        got_b.append(b())
    ta, tb = [x[0] for x in got_a], [x[0] for x in got_b]
    ratios = [x / y for x, y in zip(ta, tb)]
    median = statistics.median(ratios)
    verdict = "met" if median <= target else "MISSED"
    line = (f"  {name:<44} {statistics.median(ta):8.3f} s / {statistics.median(tb):8.3f} s"
            f"   ratio {median:.3f} ({min(ratios):.3f} .. {max(ratios):.3f})"
            f"   target <= {target}: {verdict}")
    if got_a[0][1] is not None:
        cpu = statistics.median(x[2] / y[2] for x, y in zip(got_a, got_b))
        peak_a = max(x[1] for x in got_a) / MIB
        peak_b = max(x[1] for x in got_b) / MIB
        line += f"\n  {'':<44} cpu ratio {cpu:.3f}   peak {peak_a:.0f} MiB / {peak_b:.0f} MiB"
        if memory_target is not None:
            line += (f"   peak target <= {memory_target} MiB: "
                     f"{'met' if peak_a <= memory_target else 'MISSED'}")
    print(line + f"   [{load()}]", flush=True)


def conversions(fld: str, what: str) -> None:
    nc = fld[:-4] + ".nc"
    ours = [python, "-m", "fieldfile", "to-netcdf", fld, "ours.nc"]
    zipped = ours[:-1] + ["--compress", "1", "ours-z.nc"]
    if not os.path.exists(nc):
        process(ours[:-1] + [nc + ".tmp"])
        os.replace(nc + ".tmp", nc)
    print(f"{what}: {fld} ({os.path.getsize(fld) / 1e6:.0f} MB); cdo copies {nc}, "
          "which to-netcdf made", flush=True)
    compare("to-netcdf / cdo -f nc4 copy:", lambda: process(ours, "ours.nc"),
            lambda: process([cdo, "-s", "-f", "nc4", "copy", nc, "cdo.nc"], "cdo.nc"), 1.0, 100)
    compare("to-netcdf --compress 1 / cdo -f nc4 -z zip_1 copy:",
            lambda: process(zipped, "ours-z.nc"),
            lambda: process([cdo, "-s", "-f", "nc4", "-z", "zip_1", "copy", nc, "cdo-z.nc"],
                            "cdo-z.nc"), 1.0, 100)
    for name in ("ours.nc", "cdo.nc", "ours-z.nc", "cdo-z.nc"):
        print(f"  size of {name}: {os.path.getsize(name) / 1e6:.0f} MB")
        os.remove(name)


def main():
    print(f"python-convert: {runs} pairs after one warm-up each; ratio: median of the "
          f"pairwise ratios A_i / B_i (range); {os.cpu_count()} CPUs; {load()}", flush=True)
    big = made("d1-2000.fld", "256x128", 2000, 1)
    quarter = made("q-40.fld", "1440x721", 40, 3)
    small = made("d1-400.fld", "256x128", 400, 4)

    print(f"read_all: {big} ({os.path.getsize(big) / 1e6:.0f} MB)", flush=True)
    compare("read_all / cat:", inside(lambda: fieldfile.read_all(big)),
            lambda: process(["/bin/cat", big]), 2)

    print(f"lazy open: {small} ({os.path.getsize(small) / 1e6:.0f} MB)", flush=True)

    def opened():
        xr.open_dataset(small, engine="fieldfile").close()

    def one_field():
        with xr.open_dataset(small, engine="fieldfile") as ds:
            assert ds["TEMP"].isel(time=200).values.shape == (128, 256)

    whole = inside(lambda: fieldfile.read_all(small))
    compare("open_dataset / read_all:", inside(opened), whole, 0.3)
    compare("open_dataset + one field / read_all:", inside(one_field), whole, 0.35)

    conversions(big, "benchmark file, 2000 fields of 256 x 128")
    conversions(quarter, "0.25-degree file, 40 fields of 1440 x 721")
    print(f"done; {load()}")


if __name__ == "__main__":
    main()
