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
    # Where Debian's interpreter looks under a prefix such as /usr/local.
    version = subprocess.run(
        ["/usr/bin/python3", "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
        capture_output=True, check=True, text=True).stdout.strip()
    package = prefix / "lib" / f"python{version}" / "dist-packages"
    assert (package / "fieldfile" / "__init__.py").is_file()
    env = dict(os.environ, PYTHONPATH=str(package))
    done = subprocess.run(["/usr/bin/python3", "-m", "fieldfile", "--help"], env=env,
                          capture_output=True, cwd=tmp_path, check=True)
    assert done.stdout.startswith(b"usage: python3 -m fieldfile")
    # The command, run by the interpreter the package was built for.
    done = subprocess.run([str(prefix / "bin" / "fieldfile"), "--version"], env=env,
                          capture_output=True, cwd=tmp_path, check=True, text=True)
    assert done.stdout.startswith("fieldfile ")
    # The engine is found by its entry point in the installed metadata.
    find = ("import xarray.backends.plugins as p, fieldfile; "
            "e = p.list_engines()['fieldfile']; "
            "print(type(e).__module__, fieldfile.__file__)")
    done = subprocess.run(["/usr/bin/python3", "-c", find], env=env, capture_output=True,
                          cwd=tmp_path, check=True, text=True)
    module, location = done.stdout.split()
    assert module == "fieldfile.backend"
    assert location == str(package / "fieldfile" / "__init__.py")


def make_nc(path):
    import netCDF4

    with netCDF4.Dataset(path, "w") as nc:
        for d, n in (("time", 1), ("y", 1), ("x", 2)):
            nc.createDimension(d, n)
        nc.createVariable("v", "f8", ("time", "y", "x"))[:] = [[[1.0, 2.0]]]


# Each row: the arguments (in.fld, in.nc, keep.fld, keep.nc and keep.png
# exist; new.* do not), the exit status, a part of the one error line.
BAD_INVOCATIONS = [
    ([], 2, "required"),
    (["frobnicate"], 2, "invalid choice"),
    (["to-netcdf", "in.fld"], 2, "required"),
    (["to-netcdf", "in.fld", "new.nc", "--format", "HDF5"], 2, "invalid choice"),
    (["from-netcdf", "in.nc", "v", "keep.fld", "--density", "x"], 2, "invalid int"),
    (["plot", "in.fld", "-o", "new.png"], 2, "--field"),
    (["plot", "in.fld", "--field", "1", "-o", "new.png", "--size", "10x10"], 2, "200 x 150"),
    (["from-netcdf", "in.nc", "v", "keep.fld", "--name", "TOOLONG"], 1, "longer than 4"),
    (["from-netcdf", "in.nc", "v", "keep.fld", "--kind", "SPECTRAL"], 1, "longer than 4"),
    (["from-netcdf", "in.nc", "nosuch", "keep.fld"], 1, "no variable"),
    (["from-netcdf", "in.fld", "v", "keep.fld"], 1, "in.fld"),
    (["from-netcdf", "absent.nc", "v", "new.fld"], 1, "absent.nc"),
    (["to-netcdf", "absent.fld", "keep.nc"], 1, "absent.fld: No such file"),
    (["to-netcdf", "in.nc", "keep.nc"], 1, "in.nc"),
    (["to-netcdf", "in.fld", "nodir/new.nc"], 1, "No such file"),
    (["to-netcdf", "in.fld", "."], 1, "Is a directory"),
    (["plot", "in.fld", "--field", "0", "-o", "keep.png"], 1, "counts from 1"),
    (["plot", "in.fld", "--field", "9", "-o", "keep.png"], 1, "no field 9"),
    (["plot", "in.fld", "--field", "1", "-o", "new.xyz"], 1, "no image format 'xyz'"),
    # The same file twice, however it is named.
    (["to-netcdf", "keep.nc", "keep.nc"], 1, "name the same file"),
    (["to-netcdf", "in.fld", "./in.fld"], 1, "name the same file"),
    (["to-netcdf", "in.fld", "link.fld"], 1, "name the same file"),
    (["to-netcdf", "in.fld", "hard.fld"], 1, "name the same file"),
    (["from-netcdf", "in.nc", "v", "in.nc"], 1, "name the same file"),
    (["plot", "in.fld", "--field", "1", "-o", "in.fld"], 1, "name the same file"),
]


@pytest.mark.parametrize("args,status,message", BAD_INVOCATIONS,
                         ids=[" ".join(a) for a, _, _ in BAD_INVOCATIONS])
def test_bad_invocations_change_nothing(tmp_path, args, status, message):
    import os

    (tmp_path / "in.fld").write_bytes(HAND_MADE["grid with missing"])
    make_nc(tmp_path / "in.nc")
    for name in ("keep.fld", "keep.nc", "keep.png"):
        (tmp_path / name).write_bytes(b"old " + name.encode())
    (tmp_path / "link.fld").symlink_to("in.fld")
    os.link(tmp_path / "in.fld", tmp_path / "hard.fld")
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    done = run_fieldfile(*args, check=False, cwd=tmp_path)
    err = done.stderr.decode()
    assert done.returncode == status
    assert "Traceback" not in err and message in err
    if status == 2:
        # argparse's usage (wrapped when long) and one line.
        assert err.startswith("usage: python3 -m fieldfile")
        assert err.splitlines()[-1].startswith("python3 -m fieldfile")
    else:
        assert err.count("\n") == 1
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


@pytest.mark.parametrize("output,kind", [("noext", "png"), ("map.png", "png"),
                                         ("map.PDF", "pdf"), ("dir.d/map", "png")])
def test_plot_writes_exactly_the_path_given(tmp_path, output, kind):
    src = tmp_path / "f.fld"
    src.write_bytes(HAND_MADE["grid with missing"])
    (tmp_path / "dir.d").mkdir()
    done = run_fieldfile("plot", src, "--field", "1", "-o", output, "--size", "200x150",
                         cwd=tmp_path)
    assert done.stderr == b""
    magic = {"png": b"\x89PNG", "pdf": b"%PDF"}[kind]
    assert (tmp_path / output).read_bytes().startswith(magic)
    names = {p.name for p in tmp_path.rglob("*")}
    assert names == {"f.fld", "dir.d", output.split("/")[-1]}


@pytest.mark.parametrize("size", [(800, 500), (160, 100), (60, 50)])
def test_plot_title_fits_and_missing_points_are_marked(size):
    import fieldfile
    from fieldfile.plot import MISSING_COLOUR, figure_of

    values = np.ma.masked_array(np.arange(12.0).reshape(3, 4), mask=np.eye(3, 4))
    field = fieldfile.Field.grid(values, "TEMP", step=123456, level=850)
    fig = figure_of(field, *size)
    try:
        renderer = fig.canvas.get_renderer()
        title = fig._suptitle.get_window_extent(renderer)
        assert 0 <= title.x0 and title.x1 <= size[0]
        ax, bar_ax = fig.axes
        assert bar_ax.get_ylabel() == "TEMP  level 850"
        legend = ax.get_legend()
        assert [t.get_text() for t in legend.get_texts()] == ["missing (3 of 12 points)"]
        fig.canvas.draw()
        image = np.asarray(fig.canvas.buffer_rgba())[..., :3]
        grey = tuple(int(MISSING_COLOUR[i:i + 2], 16) for i in (1, 3, 5))
        assert (image == grey).all(axis=-1).sum() > 0
        background = tuple(image[0, 0])
        assert background != grey
    finally:
        import matplotlib.pyplot as plt

        plt.close(fig)


def drawn_boxes(fig):
    """The window extents of everything drawn around the image, after a
    draw: the title, each axes, its axis labels, its tick labels (each
    one), its legend and its texts."""
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    boxes = [("title", fig._suptitle.get_window_extent(renderer))]
    for n, ax in enumerate(fig.axes):
        boxes.append((f"axes {n}", ax.get_window_extent(renderer)))
        texts = [("x label", ax.xaxis.label), ("y label", ax.yaxis.label)]
        for what, axis in (("x tick", ax.xaxis), ("y tick", ax.yaxis)):
            # Only the ticks within the axis's view are drawn.
            low, high = sorted(axis.get_view_interval())
            texts += [(what, label) for tick, label in
                      zip(axis.get_ticklocs(), axis.get_ticklabels())
                      if low - 1e-9 * abs(high - low) <= tick <= high + 1e-9 * abs(high - low)]
        for what, text in texts:
            if text.get_visible() and text.get_text():
                boxes.append((f"{what} {text.get_text()!r} of axes {n}",
                              text.get_window_extent(renderer)))
        if ax.get_legend() is not None:
            boxes.append((f"legend of axes {n}", ax.get_legend().get_window_extent(renderer)))
    return boxes


def overlapping(boxes):
    found = []
    for i, (a, box) in enumerate(boxes):
        for b, other in boxes[i + 1:]:
            if "tick" in a and "tick" in b and a.split()[-1] == b.split()[-1] \
                    and a.split()[0] == b.split()[0]:
                continue  # ticks of one axis: matplotlib spaces them itself
            if (min(box.x1, other.x1) - max(box.x0, other.x0) > 0.5
                    and min(box.y1, other.y1) - max(box.y0, other.y0) > 0.5):
                found.append((a, b))
    return found


@pytest.mark.parametrize("size", [(200, 150), (300, 200), (400, 300), (600, 300), (800, 500),
                                  (1200, 400), (2000, 1200)])
@pytest.mark.parametrize("on_grid", [False, True])
def test_plots_hold_at_any_size(size, on_grid):
    import matplotlib.pyplot as plt

    import fieldfile
    from fieldfile._grid import load_grid
    from fieldfile.plot import figure_of

    values = np.ma.masked_array(np.arange(64.0 * 32).reshape(32, 64),
                                mask=np.arange(64 * 32).reshape(32, 64) % 7 == 0)
    field = fieldfile.Field.grid(values, "TEMP", step=1234567, level=850)
    fig = figure_of(field, *size, grid=load_grid("regular") if on_grid else None)
    try:
        boxes = drawn_boxes(fig)
        assert overlapping(boxes) == []
        outside = [what for what, box in boxes
                   if box.x0 < -0.5 or box.y0 < -0.5 or box.x1 > size[0] + 0.5
                   or box.y1 > size[1] + 0.5]
        assert outside == []
        assert [t.get_text() for t in fig.axes[0].get_legend().get_texts()] == \
            ["missing (293 of 2048 points)"]
    finally:
        plt.close(fig)


def test_an_all_missing_field_says_so_without_a_colour_bar():
    import matplotlib.pyplot as plt

    import fieldfile
    from fieldfile.plot import figure_of

    field = fieldfile.Field.grid(np.full((3, 4), 1e38), "TEMP")
    fig = figure_of(field, 400, 300)
    try:
        assert len(fig.axes) == 1
        assert [t.get_text() for t in fig.axes[0].texts] == ["all 12 points missing"]
        assert overlapping(drawn_boxes(fig)) == []
    finally:
        plt.close(fig)


def test_a_complex_field_is_drawn_as_the_magnitude_of_each_point():
    import matplotlib.pyplot as plt

    import fieldfile
    from fieldfile.plot import figure_of

    # dim1 2, dim2 3: three rows of two points, each a real and an imaginary
    # part; the second point of the first row is missing in its imaginary part.
    label = fieldfile.Label("FOUR", 1, "U", 0, 2, 3, 0, 1)
    values = np.array([3.0, 4.0, 1.0, 1e38, 0.0, -2.0, 6.0, 8.0, 5.0, 12.0, 0.0, 0.0])
    fig = figure_of(fieldfile.Field(label, values), 400, 300)
    try:
        image = fig.axes[0].images[0].get_array()
        assert image.mask.tolist() == [[False, True], [False, False], [False, False]]
        assert image.filled(-1).tolist() == [[5.0, -1], [2.0, 10.0], [13.0, 0.0]]
    finally:
        plt.close(fig)
