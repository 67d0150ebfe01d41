"""A stop signal at any moment of the command's start: while the command
line itself loads, while its options load, while numpy loads and while the
extension module loads, plainly or turned by the module into an ImportError
of its own.  Each run dies of that signal after one line, the output file as
it was."""

import os
import re
import signal
import subprocess
import sys

import pytest

from conftest import field_bytes, reals

# The child sends itself the signal from an import hook at the first import
# of module AT, then runs the command line as `python -m fieldfile`.  With
# CONVERT the hook turns whatever the signal raised into an ImportError with
# no text, as an extension module's initialisation does.
CUT = """
import importlib.abc, os, runpy, signal, sys, time

AT, SIG, CONVERT = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"

class Cut(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name == AT:
            sys.meta_path.remove(self)
            if CONVERT:
                try:
                    os.kill(os.getpid(), SIG)
                    time.sleep(5)
                except BaseException:
                    raise ImportError("") from None
            else:
                os.kill(os.getpid(), SIG)
                time.sleep(5)
        return None

sys.meta_path.insert(0, Cut())
sys.argv = ["fieldfile"] + sys.argv[4:]
runpy.run_module("fieldfile", run_name="__main__", alter_sys=True)
"""

CASES = [
    # module where the signal comes, turned into an ImportError, signal
    ("fieldfile.cli", False, signal.SIGINT),
    ("fieldfile.cli", False, signal.SIGTERM),
    ("fieldfile._options", False, signal.SIGHUP),
    ("numpy", False, signal.SIGTERM),
    ("numpy", True, signal.SIGINT),
    ("fieldfile._core", True, signal.SIGTERM),
    ("fieldfile._core", True, signal.SIGHUP),
    ("fieldfile._core", False, signal.SIGINT),
]


@pytest.mark.parametrize("at,convert,sig", CASES,
                         ids=[f"{a}-{'importerror' if c else 'plain'}-{signal.Signals(s).name}"
                              for a, c, s in CASES])
def test_a_signal_while_the_command_starts_ends_it_by_the_signal_in_one_line(
        tmp_path, at, convert, sig):
    (tmp_path / "in.fld").write_bytes(field_bytes(("GRID", 1, "T", 1, 2, 1, 0, 1),
                                                  reals(1.0, 2.0)))
    (tmp_path / "out.nc").write_bytes(b"old")
    done = subprocess.run(
        [sys.executable, "-c", CUT, at, str(int(sig)), "1" if convert else "0", "to-netcdf",
         "in.fld", "out.nc"], cwd=tmp_path, capture_output=True, timeout=120,
        env=dict(os.environ, MPLBACKEND="Agg"))
    err = done.stderr.decode()
    name = signal.Signals(sig).name
    assert done.returncode == -sig, err
    assert re.fullmatch(rf"fieldfile( to-netcdf)?: stopped by {name}(; out\.nc unchanged)?\n",
                        err), err
    assert (tmp_path / "out.nc").read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.fld", "out.nc"]
