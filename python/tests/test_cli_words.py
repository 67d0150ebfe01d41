"""What the command line says: the target rather than its temporary file, no
traceback when Ctrl-C comes while the command is still loading, counts in
words that agree with their number, and images too small to read refused."""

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
# from an import hook, then runs the command line as `python -m fieldfile`.
INTERRUPTED = """
import importlib.abc, os, runpy, signal, sys

class Stop(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name == "numpy":
            sys.meta_path.remove(self)
            os.kill(os.getpid(), signal.SIGINT)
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
