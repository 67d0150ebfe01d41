"""The Python tools replace a file durably and only when they may: the new
file is flushed before the rename and the directory after it, a target the
user may not write is refused before anything is written, and a write that
fails under a file size limit leaves the target unchanged and says so."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import fieldfile

WRITE_TWO = ("import sys, numpy as np, fieldfile\n"
             "fields = [fieldfile.Field.grid(np.full((50, 50), float(n)), 'T', step=n)"
             " for n in range(2)]\n"
             "fieldfile.write(sys.argv[1], fields)\n")


def run_python(script, *args, **options):
    return subprocess.run([sys.executable, "-c", script, *map(str, args)],
                          capture_output=True, **options)


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace is not installed")
def test_strace_shows_fsync_before_the_rename_and_of_the_directory_after(tmp_path):
    target = tmp_path / "out.fld"
    target.write_bytes(b"old")
    trace = tmp_path / "trace"
    run = subprocess.run(["strace", "-f", "-o", str(trace), "-e",
                          "trace=fsync,fdatasync,rename,renameat,renameat2,openat",
                          sys.executable, "-c", WRITE_TWO, str(target)], capture_output=True)
    if run.returncode != 0 and b"ptrace" in run.stderr:
        pytest.skip("ptrace is not permitted here")
    assert run.returncode == 0, run.stderr
    calls = [line.split(None, 1)[1] for line in trace.read_text().splitlines()
             if "(" in line and "resumed" not in line and "ENOENT" not in line]
    rename = next(i for i, c in enumerate(calls) if c.startswith("rename"))
    assert str(target) in calls[rename]
    # The temporary file is flushed before the rename ...
    assert any(c.startswith(("fsync", "fdatasync")) for c in calls[:rename])
    # ... and the directory, opened as such, after it.
    after = calls[rename + 1:]
    opened = next(i for i, c in enumerate(after)
                  if c.startswith("openat") and "O_DIRECTORY" in c and str(tmp_path) in c)
    assert any(c.startswith("fsync") for c in after[opened + 1:])
    assert len(fieldfile.read_all(target)) == 2


def test_fsync_comes_before_the_rename_and_the_directorys_after(tmp_path, monkeypatch):
    from fieldfile import _replace

    events = []
    real_fsync, real_replace = os.fsync, os.replace
    monkeypatch.setattr(_replace.os, "fsync",
                        lambda fd: (events.append(("fsync", os.path.isdir(f"/proc/self/fd/{fd}"))),
                                    real_fsync(fd))[1])
    monkeypatch.setattr(_replace.os, "replace",
                        lambda a, b: (events.append(("rename", None)), real_replace(a, b))[1])
    fieldfile.write(tmp_path / "out.fld", [fieldfile.Field.grid([[1.0]], "T")])
    assert events == [("fsync", False), ("rename", None), ("fsync", True)]


NOBODY = 65534


def as_nobody():
    os.setgid(NOBODY)
    os.setgroups([])
    os.setuid(NOBODY)


def world_dir(mode):
    """A new directory with `mode`, under the system's temporary directory
    (pytest's own are the owner's only)."""
    import tempfile

    path = pathlib.Path(tempfile.mkdtemp(prefix="fieldfile-"))
    path.chmod(mode)
    return path


@pytest.fixture
def open_dir():
    """A directory that any user may enter and write."""
    path = world_dir(0o777)
    yield path
    shutil.rmtree(path)


@pytest.fixture
def other_user():
    """How to run a child as a user that file permissions hold for: as
    uid 65534 when the tests run as root (root may write any file), else as
    the caller.  Yields (preexec_fn, env): the child imports a copy of the
    built package in a directory that the user may read, since the build
    tree may lie where only its owner may enter (a clone under /root or a
    mktemp -d directory).  Skips, saying why, when the user cannot be set
    up."""
    demote = as_nobody if os.geteuid() == 0 else None
    package = pathlib.Path(fieldfile.__file__).parent
    shared = world_dir(0o755)
    try:
        shutil.copytree(package, shared / "fieldfile",
                        ignore=shutil.ignore_patterns("__pycache__"))
        for path in [shared, *shared.rglob("*")]:
            path.chmod(0o755 if path.is_dir() else 0o644)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": str(shared),
               "HOME": str(shared), "LANG": "C.UTF-8", "PYTHONDONTWRITEBYTECODE": "1"}
        try:
            probe = subprocess.run([sys.executable, "-c", "import fieldfile._core"],
                                   capture_output=True, preexec_fn=demote, env=env, cwd=shared)
        except subprocess.SubprocessError as error:
            pytest.skip(f"cannot run a child as uid {NOBODY}: {error}")
        if probe.returncode != 0:
            pytest.skip(f"uid {NOBODY} cannot import the package copied to {shared}: "
                        f"{probe.stderr.decode().strip().splitlines()[-1:]}")
        yield demote, env
    finally:
        shutil.rmtree(shared)


@pytest.mark.parametrize("command", ["write", "cli"])
def test_a_target_the_user_may_not_write_is_refused_and_left_as_it_was(open_dir, other_user,
                                                                        command):
    tmp_path = open_dir
    demote, env = other_user
    target = tmp_path / "locked.fld"
    target.write_bytes(b"old contents")
    target.chmod(0o444)
    if command == "write":
        run = run_python(WRITE_TWO, target, preexec_fn=demote, env=env, cwd=tmp_path)
        assert f"PermissionError: [Errno 13] Permission denied: '{target}'" in (
            run.stderr.decode())
    else:
        source = tmp_path / "in.nc"
        pytest.importorskip("netCDF4")
        import netCDF4
        import numpy as np

        with netCDF4.Dataset(source, "w") as nc:
            nc.createDimension("lat", 2)
            nc.createDimension("lon", 3)
            nc.createVariable("v", "f8", ("lat", "lon"))[:] = np.ones((2, 3))
        source.chmod(0o644)
        run = subprocess.run([sys.executable, "-m", "fieldfile", "from-netcdf", str(source), "v",
                              str(target)], capture_output=True, preexec_fn=demote, env=env,
                             cwd=tmp_path)
        assert run.stderr.decode().strip() == (
            f"fieldfile from-netcdf: {target}: Permission denied")
    assert run.returncode != 0
    assert target.read_bytes() == b"old contents"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["locked.fld"] + (["in.nc"] if command == "cli" else []))


def test_a_write_stopped_by_the_size_limit_says_the_target_is_unchanged(tmp_path):
    target = tmp_path / "out.fld"
    target.write_bytes(b"old contents")
    script = ("import resource, signal, sys, numpy as np, fieldfile\n"
              "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
              "resource.setrlimit(resource.RLIMIT_FSIZE, (30000, 30000))\n"
              "fields = [fieldfile.Field.grid(np.full((50, 50), 1.0), 'T', step=n)"
              " for n in range(3)]\n"
              "try:\n"
              "    fieldfile.write(sys.argv[1], fields)\n"
              "except OSError as error:\n"
              "    print(error)\n")
    run = run_python(script, target, check=True)
    message = run.stdout.decode()
    assert "File too large" in message and f"{target} could not be written" in message
    assert "; it is unchanged" in message, message
    assert "written before" not in message
    assert target.read_bytes() == b"old contents"
    assert [p.name for p in tmp_path.iterdir()] == ["out.fld"]
