"""The command line: info against the fldinfo program, plot, help."""

import subprocess

import matplotlib.image
import numpy as np
import pytest

from conftest import field_bytes, reals, run_fieldfile, text_data

HAND_MADE = {
    "grid with missing": field_bytes(("GRID", 12345, "TEMP", -1, 3, 1, 0, 1),
                                     reals(1e38, -2.5, 1e38 - 1e31)),
    "all missing": field_bytes(("GRID", 1, "M", 0, 2, 1, 0, 1), reals(1e38, 1e38)),
    "spectral": field_bytes(("SPEC", 2, "VORT", 1, 2, 1, 5000, 1), reals(1, 0, -3, 0.5)),
    "text": field_bytes(("LABL", 0, "INFO", 0, 10, 1, 0, 1), text_data(b"RUN 42 " * 12, 10))
    + field_bytes(("CHAR", 0, "HIST", 0, 12, 1, 0, 1), text_data(b"ABCDEFGHIJ" * 9, 12)),
    "zero dims": field_bytes(("GRID", 3, "EMPT", 0, 0, 4, 0, 1), b""),
    "wide numbers": field_bytes(("GRID", 12345678901, "W", 2**40, 1, 1, -123456789, 1),
                                reals(-1e-300)),
    "empty file": b"",
}


INF, NAN = float("inf"), float("nan")
DAMAGED_OR_ODD = {
    "nan": field_bytes(("GRID", 1, "T", 0, 3, 1, 0, 1), reals(1, NAN, 3)),
    "inf": field_bytes(("GRID", 1, "T", 0, 3, 1, 0, 1), reals(1, INF, 3)),
    "minus inf": field_bytes(("GRID", 1, "T", 0, 3, 1, 0, 1), reals(-INF, 2, 3)),
    "inf and minus inf": field_bytes(("GRID", 1, "T", 0, 2, 1, 0, 1), reals(INF, -INF)),
    "sum overflows": field_bytes(("GRID", 1, "T", 0, 2, 1, 0, 1), reals(1.7e308, 1.7e308)),
    "cut short": HAND_MADE["all missing"] + HAND_MADE["zero dims"][:-2],
    "stray tail": HAND_MADE["all missing"] + b"\0\0",
    "label only": HAND_MADE["all missing"] + HAND_MADE["zero dims"][:76],
    "record too long": field_bytes(("GRID", 1, "T", 0, 300, 300, 0, 1), reals(1.0)),
    "too many values": field_bytes(("GRID", 1, "T", 0, 300, 300, 0, 4), bytes(8 * 30000)),
    "density out of range": field_bytes(("GRID", 1, "T", 0, 2, 1, 0, 99), reals(1, 2)),
    "dimensions overflow": field_bytes(("GRID", 1, "T", 0, 2**62, 2**62, 0, 1), reals(1)),
}


@pytest.mark.parametrize("files", [
    *([data] for data in HAND_MADE.values()),
    *([HAND_MADE["grid with missing"], data] for data in DAMAGED_OR_ODD.values()),
    [HAND_MADE["spectral"], None, HAND_MADE["text"]],
    [HAND_MADE["text"], "directory"],
    [None],
], ids=[*HAND_MADE, *DAMAGED_OR_ODD, "absent second file", "directory", "absent file"])
def test_info_prints_and_ends_as_fldinfo(tmp_path, fldinfo_exe, files):
    # The second file of a pair follows one that fldinfo reads to its end.
    paths = []
    for n, data in enumerate(files):
        path = tmp_path / f"f{n}.fld"
        if data == "directory":
            path.mkdir()
        elif data is not None:
            path.write_bytes(data)
        paths.append(path.name)
    expected = subprocess.run([str(fldinfo_exe), *paths], capture_output=True, cwd=tmp_path)
    ours = run_fieldfile("info", *paths, check=False, cwd=tmp_path)
    assert (ours.stdout, ours.returncode) == (expected.stdout, expected.returncode)
    assert (ours.stderr == b"") == (expected.returncode == 0)
    assert b"Traceback" not in ours.stderr and ours.stderr.count(b"\n") <= 1


@pytest.mark.parametrize("density,options", [(1, ["--missing", "0.1"]),
                                             (4, ["--missing", "0.1", "--lossy-packing"])])
def test_info_of_several_generated_files(tmp_path, fldinfo_exe, fieldgen_exe, density, options):
    paths = []
    for seed in (1, 2):
        path = tmp_path / f"gen{seed}.fld"
        subprocess.run([str(fieldgen_exe), str(path), "--grid", "30x7", "--records", "3",
                        "--density", str(density), "--seed", str(seed), *options],
                       check=True)
        paths.append(path)
    expected = subprocess.run([str(fldinfo_exe), *map(str, paths)], capture_output=True,
                              check=True)
    assert run_fieldfile("info", *paths).stdout == expected.stdout


def test_info_into_a_closed_pipe_ends_quietly(tmp_path, fieldgen_exe):
    import signal
    import sys

    path = tmp_path / "many.fld"
    subprocess.run([str(fieldgen_exe), str(path), "--grid", "2x2", "--records", "20000"],
                   check=True)
    info = subprocess.Popen([sys.executable, "-m", "fieldfile", "info", str(path)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = info.stdout.readline()
    info.stdout.close()
    _, err = info.communicate(timeout=60)
    assert first.startswith(b" GRID         1  TEMP")
    assert err == b""
    assert info.returncode == -signal.SIGPIPE


def test_plot_writes_a_png_of_the_size_asked(tmp_path, fieldgen_exe):
    src, png = tmp_path / "gen.fld", tmp_path / "map.png"
    subprocess.run([str(fieldgen_exe), str(src), "--grid", "40x20", "--records", "2",
                    "--missing", "0.1"], check=True)
    run_fieldfile("plot", src, "--field", "2", "-o", png, "--size", "640x400")
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    image = matplotlib.image.imread(png)
    assert image.shape[:2] == (400, 640)
    # A map and a colour bar, not a blank canvas: many distinct colours.
    colours = np.unique(image.reshape(-1, image.shape[2]), axis=0)
    assert len(colours) > 50


@pytest.mark.parametrize("data,args,message", [
    (HAND_MADE["text"], ["--field", "1"], "holds text"),
    (HAND_MADE["all missing"], ["--field", "2"], "no field 2"),
    (HAND_MADE["zero dims"], ["--field", "1"], "nothing to plot"),
])
def test_plot_refusals(tmp_path, data, args, message):
    src, png = tmp_path / "f.fld", tmp_path / "map.png"
    src.write_bytes(data)
    done = run_fieldfile("plot", src, *args, "-o", png, check=False)
    assert done.returncode == 1
    assert message in done.stderr.decode()
    assert not png.exists()


@pytest.mark.parametrize("args", [["--help"], ["info", "--help"], ["from-netcdf", "--help"]])
def test_help(args):
    done = run_fieldfile(*args)
    assert done.stdout.decode().startswith("usage: python3 -m fieldfile")


def test_missing_input_is_an_error_naming_it(tmp_path):
    done = run_fieldfile("info", tmp_path / "absent.fld", check=False)
    assert done.returncode == 2
    assert "absent.fld" in done.stderr.decode()


def test_installed_package_runs_from_the_prefix(tmp_path):
    import os

    build = os.environ.get("TOPBIN_BUILD_ROOT")
    if not build:
        pytest.skip("TOPBIN_BUILD_ROOT not set")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    package = prefix / "lib" / "python3" / "dist-packages"
    assert (package / "fieldfile" / "__init__.py").is_file()
    env = dict(os.environ, PYTHONPATH=str(package))
    done = subprocess.run(["/usr/bin/python3", "-m", "fieldfile", "--help"], env=env,
                          capture_output=True, cwd=tmp_path, check=True)
    assert done.stdout.startswith(b"usage: python3 -m fieldfile")
