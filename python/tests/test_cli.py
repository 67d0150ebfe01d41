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


@pytest.mark.parametrize("data", HAND_MADE.values(), ids=HAND_MADE.keys())
def test_info_prints_what_fldinfo_prints(tmp_path, fldinfo_exe, data):
    path = tmp_path / "f.fld"
    path.write_bytes(data)
    expected = subprocess.run([str(fldinfo_exe), str(path)], capture_output=True, check=True)
    ours = run_fieldfile("info", path)
    assert ours.stdout == expected.stdout


@pytest.mark.parametrize("density", [1, 4])
def test_info_of_several_generated_files(tmp_path, fldinfo_exe, fieldgen_exe, density):
    paths = []
    for seed in (1, 2):
        path = tmp_path / f"gen{seed}.fld"
        subprocess.run([str(fieldgen_exe), str(path), "--grid", "30x7", "--records", "3",
                        "--density", str(density), "--missing", "0.1", "--seed", str(seed)],
                       check=True)
        paths.append(path)
    expected = subprocess.run([str(fldinfo_exe), *map(str, paths)], capture_output=True,
                              check=True)
    assert run_fieldfile("info", *paths).stdout == expected.stdout


def test_info_of_a_damaged_file_fails_after_the_whole_fields(tmp_path):
    path = tmp_path / "cut.fld"
    path.write_bytes(HAND_MADE["all missing"] + HAND_MADE["zero dims"][:-2])
    done = run_fieldfile("info", path, check=False)
    assert done.returncode == 1
    assert done.stdout.decode().splitlines()[0].startswith(" GRID         1  M")
    assert "(field 2)" in done.stderr.decode()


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
    assert done.returncode == 1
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
