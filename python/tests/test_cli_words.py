"""What the command line says: the target rather than its temporary file, no
traceback when Ctrl-C comes while the command is still loading, counts in
words that agree with their number, and images too small to read refused;
files named as typed, a hint for files of other formats, the command as
typed in `history`, and the fate of the output after a stop."""

import errno
import os
import signal
import subprocess
import sys

import pytest

from conftest import field_bytes, reals, run_fieldfile
from fieldfile._replace import replacing


def one_field(path):
    path.write_bytes(field_bytes(("GRID", 1, "T", 1, 2, 1, 0, 1), reals(1.0, 2.0)))
    return path


# Each row: the error raised while the temporary file is written, given the
# temporary file's path, and the message expected, given the target's.
RAISED = [
    (lambda temp: OSError(errno.EIO, "Input/output error", temp),
     lambda target: f"[Errno 5] Input/output error: '{target}'"),
    (lambda temp: PermissionError(errno.EACCES, "Permission denied", temp.encode()),
     lambda target: f"[Errno 13] Permission denied: '{target}'"),
    (lambda temp: RuntimeError(f"NetCDF: HDF error in {temp}"),
     lambda target: f"NetCDF: HDF error in {target}"),
    (lambda temp: ValueError("no file named at all"),
     lambda target: "no file named at all"),
]


@pytest.mark.parametrize("raised,expected", RAISED)
def test_a_failed_replacement_names_the_target(tmp_path, raised, expected):
    target = tmp_path / "out.nc"
    with pytest.raises(Exception) as caught:
        with replacing(target) as temp:
            raise raised(str(temp))
    assert str(caught.value) == expected(str(target))
    assert list(tmp_path.iterdir()) == []


def test_a_target_in_no_directory_is_named_itself(tmp_path):
    one_field(tmp_path / "in.fld")
    done = run_fieldfile("to-netcdf", "in.fld", "nodir/out.nc", check=False, cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.decode() == ("fieldfile to-netcdf: nodir/out.nc: No such file or "
                                    "directory\n")


# A Ctrl-C at the moment numpy starts to load: the child sends itself SIGINT
# (or the signal STOP_SIGNAL names) from an import hook at the first import
# of numpy (or of the module STOP_AT names), then runs the command line as
# `python -m fieldfile`.
INTERRUPTED = """
import importlib.abc, os, runpy, signal, sys

AT = os.environ.get("STOP_AT", "numpy")
SIG = signal.Signals[os.environ.get("STOP_SIGNAL", "SIGINT")]

class Stop(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name == AT:
            sys.meta_path.remove(self)
            os.kill(os.getpid(), SIG)
        return None

sys.meta_path.insert(0, Stop())
sys.argv = ["fieldfile"] + sys.argv[1:]
runpy.run_module("fieldfile", run_name="__main__", alter_sys=True)
"""


@pytest.mark.parametrize("command", [["info", "in.fld"],
                                     ["to-netcdf", "in.fld", "out.nc"],
                                     ["plot", "in.fld", "--field", "1", "-o", "out.png"]])
def test_ctrl_c_while_numpy_loads_ends_by_sigint_without_traceback(tmp_path, command):
    one_field(tmp_path / "in.fld")
    (tmp_path / "out.nc").write_bytes(b"old")
    (tmp_path / "out.png").write_bytes(b"old")
    done = subprocess.run([sys.executable, "-c", INTERRUPTED, *command], cwd=tmp_path,
                          capture_output=True, env=dict(os.environ, MPLBACKEND="Agg"))
    err = done.stderr.decode()
    assert done.returncode == -signal.SIGINT, err
    assert "Traceback" not in err and err.count("\n") == 1 and "stopped by SIGINT" in err
    assert (tmp_path / "out.nc").read_bytes() == b"old"
    assert (tmp_path / "out.png").read_bytes() == b"old"


@pytest.mark.parametrize("count,words", [(1, "holds 1 field, no field 5"),
                                         (2, "holds 2 fields, no field 5")])
def test_field_counts_agree_with_their_number(tmp_path, count, words):
    src = tmp_path / "in.fld"
    src.write_bytes(b"".join(field_bytes(("GRID", s, "T", 1, 2, 1, 0, 1), reals(1.0, 2.0))
                             for s in range(count)))
    done = run_fieldfile("plot", src, "--field", "5", "-o", tmp_path / "p.png", check=False)
    assert done.returncode == 1 and words in done.stderr.decode()


@pytest.mark.parametrize("size,refused", [("199x150", True), ("200x149", True),
                                          ("100x80", True), ("200x150", False)])
def test_plot_sizes_below_the_readable_minimum_are_refused(tmp_path, size, refused):
    one_field(tmp_path / "in.fld")
    done = run_fieldfile("plot", "in.fld", "--field", "1", "-o", "p.png", "--size", size,
                         check=False, cwd=tmp_path)
    if refused:
        assert done.returncode == 2
        assert "an image needs at least 200 x 150" in done.stderr.decode()
        assert not (tmp_path / "p.png").exists()
    else:
        assert done.returncode == 0 and (tmp_path / "p.png").read_bytes()[:4] == b"\x89PNG"


def test_plot_field_refuses_a_size_below_the_minimum(tmp_path):
    import fieldfile
    from fieldfile.plot import plot_field

    field = fieldfile.read_all(one_field(tmp_path / "in.fld"))[0]
    with pytest.raises(ValueError, match="at least 200 x 150"):
        plot_field(field, tmp_path / "p.png", width=150, height=150)
    assert not (tmp_path / "p.png").exists()


@pytest.mark.parametrize("message,field,line", [
    ("record 1 is cut short", 1, "record 1 is cut short (field 1)"),
    ("record 1 is cut short\nit is compressed with gzip: decompress it", 1,
     "record 1 is cut short (field 1)\nit is compressed with gzip: decompress it"),
    ("no such field\n", 0, "no such field"),
])
def test_a_readers_whole_message_is_printed(message, field, line):
    from fieldfile import DamagedFile
    from fieldfile._process import describe

    assert describe(DamagedFile(message, field)) == line


# --- What the command line says, case by case ------------------------------

def netcdf_file(format):
    """A NetCDF file of one variable in `format` (the NETCDF3 formats are
    classic ones, CDF 1, 2 and 5; NETCDF4 is HDF5)."""
    def make(path):
        netCDF4 = pytest.importorskip("netCDF4")
        with netCDF4.Dataset(path, "w", format=format) as nc:
            nc.createDimension("x", 2)
            nc.createVariable("v", "f8", ("x",))[:] = [1.0, 2.0]
    return make


def zarr_store(entry):
    """A directory holding the Zarr metadata entry `entry` (None: nothing)."""
    def make(path):
        path.mkdir()
        if entry is not None:
            (path / entry).write_text("{}")
    return make


def field_file(path):
    one_field(path)


# The `fieldfile` command as pip writes it: the interpreter runs the
# package's console entry point.
CONSOLE_SCRIPT = f"""#!{sys.executable}
from fieldfile.cli import console_main

console_main()
"""


def run_as(how, args, cwd):
    """Runs the command line `args` in `cwd`: "module" as `python3 -m
    fieldfile` (python3 found on PATH), "script" as `fieldfile` found on
    PATH, "script path" as `bin/fieldfile` typed with its directory, and
    "stopped at MODULE by SIGNAL" as `python -m fieldfile` that sends itself
    SIGNAL at the first import of MODULE."""
    env = dict(os.environ, MPLBACKEND="Agg")
    bin_dir = cwd / "bin"
    bin_dir.mkdir()
    script = bin_dir / "fieldfile"
    script.write_text(CONSOLE_SCRIPT)
    script.chmod(0o755)
    path = env.get("PATH", "")
    if how == "module":
        env["PATH"] = os.pathsep.join([os.path.dirname(sys.executable), path])
        command = [os.path.basename(sys.executable), "-m", "fieldfile", *args]
    elif how == "script":
        env["PATH"] = os.pathsep.join([str(bin_dir), path])
        command = ["fieldfile", *args]
    elif how == "script path":
        command = ["bin/fieldfile", *args]
    else:
        _, _, module, _, sig = how.split()
        env.update(STOP_AT=module, STOP_SIGNAL=sig)
        command = [sys.executable, "-c", INTERRUPTED, *args]
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, timeout=120)
    script.unlink()
    bin_dir.rmdir()
    return done


PYTHON = os.path.basename(sys.executable)
NETCDF_HINT = "; the file seems to be a NetCDF file: convert it with fieldfile from-netcdf"
HDF5_HINT = ("; the file seems to be an HDF5 file, as NetCDF-4 files are: convert a NetCDF-4 "
             "file with fieldfile from-netcdf")
ZARR_HINT = "; it seems to be a Zarr store: read it with xarray.open_zarr"
DAMAGED = "damaged or truncated field file {} record 1 is incomplete or malformed"

# Each row: what the directory holds (name: maker), how the command is run,
# its arguments, the exit status (negative: the signal it died of), the whole
# of standard error, and the command `history` records in out.nc (None: no
# out.nc is looked at).
WORDS = [
    ("from-netcdf names a missing file as typed", {}, "module",
     ["from-netcdf", "nosuch.nc", "v", "o.fld"], 1,
     "fieldfile from-netcdf: nosuch.nc: No such file or directory\n", None),
    ("from-netcdf names a field file as typed", {"sub/in.fld": field_file}, "module",
     ["from-netcdf", "sub/in.fld", "v", "o.fld"], 1,
     "fieldfile from-netcdf: sub/in.fld: NetCDF: Unknown file format\n", None),
    ("to-netcdf of a classic NetCDF file", {"in.nc": netcdf_file("NETCDF3_CLASSIC")}, "module",
     ["to-netcdf", "in.nc", "out.nc"], 1,
     f"fieldfile to-netcdf: {DAMAGED.format('in.nc:')}{NETCDF_HINT} (field 1)\n", None),
    ("info of a 64-bit offset NetCDF file", {"in.nc": netcdf_file("NETCDF3_64BIT_OFFSET")},
     "module", ["info", "in.nc"], 134,
     f"fieldfile info: {DAMAGED.format('in.nc:')}{NETCDF_HINT}\n", None),
    ("plot of a 64-bit data NetCDF file", {"in.nc": netcdf_file("NETCDF3_64BIT_DATA")},
     "module", ["plot", "in.nc", "--field", "1", "-o", "p.png"], 1,
     f"fieldfile plot: {DAMAGED.format('in.nc:')}{NETCDF_HINT} (field 1)\n", None),
    ("to-netcdf of a NetCDF-4 file", {"in.nc": netcdf_file("NETCDF4")}, "module",
     ["to-netcdf", "in.nc", "out.nc"], 1,
     f"fieldfile to-netcdf: {DAMAGED.format('in.nc:')}{HDF5_HINT} (field 1)\n", None),
    ("info of a NetCDF-4 file", {"in.nc": netcdf_file("NETCDF4")}, "module",
     ["info", "in.nc"], 134, f"fieldfile info: {DAMAGED.format('in.nc:')}{HDF5_HINT}\n", None),
    ("to-netcdf of a Zarr group", {"in.zarr": zarr_store(".zgroup")}, "module",
     ["to-netcdf", "in.zarr", "out.nc"], 1,
     f"fieldfile to-netcdf: in.zarr: Is a directory{ZARR_HINT}\n", None),
    ("info of a Zarr 3 store", {"in.zarr": zarr_store("zarr.json")}, "module",
     ["info", "in.zarr"], 2, f"fieldfile info: cannot open in.zarr: Is a directory{ZARR_HINT}\n",
     None),
    ("plot of a Zarr array", {"in.zarr": zarr_store(".zarray")}, "module",
     ["plot", "in.zarr", "--field", "1", "-o", "p.png"], 1,
     f"fieldfile plot: in.zarr: Is a directory{ZARR_HINT}\n", None),
    ("to-netcdf of a directory of nothing known", {"in.d": zarr_store(None)}, "module",
     ["to-netcdf", "in.d", "out.nc"], 1, "fieldfile to-netcdf: in.d: Is a directory\n", None),
    ("history of python3 -m fieldfile", {"in.fld": field_file}, "module",
     ["to-netcdf", "--cell-methods", "time: maximum", "in.fld", "out.nc"], 0, "",
     f"{PYTHON} -m fieldfile to-netcdf --cell-methods 'time: maximum' in.fld out.nc"),
    ("history of fieldfile found on PATH", {"in.fld": field_file}, "script",
     ["to-netcdf", "in.fld", "out.nc", "--cell-methods", "time: maximum"], 0, "",
     "fieldfile to-netcdf in.fld out.nc --cell-methods 'time: maximum'"),
    ("history of fieldfile typed with its directory", {"my in.fld": field_file},
     "script path", ["to-netcdf", "my in.fld", "out.nc", "--chunk-length", "1"], 0, "",
     "bin/fieldfile to-netcdf 'my in.fld' out.nc --chunk-length 1"),
    ("a stop before a new output is written", {"in.fld": field_file},
     "stopped at netCDF4 by SIGTERM", ["to-netcdf", "in.fld", "new.nc"], -signal.SIGTERM,
     "fieldfile to-netcdf: stopped by SIGTERM; new.nc not written\n", None),
    ("a stop before an old output is replaced", {"in.fld": field_file, "out.nc": b"old"},
     "stopped at netCDF4 by SIGTERM", ["to-netcdf", "in.fld", "out.nc"], -signal.SIGTERM,
     "fieldfile to-netcdf: stopped by SIGTERM; out.nc unchanged\n", None),
]


@pytest.mark.parametrize("files,how,args,status,stderr,history",
                         [row[1:] for row in WORDS], ids=[row[0] for row in WORDS])
def test_what_the_command_line_says(tmp_path, files, how, args, status, stderr, history):
    for name, make in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(make, bytes):
            path.write_bytes(make)
        else:
            make(path)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    done = run_as(how, args, tmp_path)
    assert (done.returncode, done.stderr.decode()) == (status, stderr)
    if history is not None:
        netCDF4 = pytest.importorskip("netCDF4")
        with netCDF4.Dataset(tmp_path / "out.nc") as nc:
            assert nc.history.split(": ", 1)[1] == history
    else:
        # A refused or stopped command leaves the directory as it was.
        after = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
        assert after == before
