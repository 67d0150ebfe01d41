"""A lazily opened data set owns the file it indexed: reads racing close()
never read another file, a file replaced after open is not read with the
old index, and a source reopened elsewhere (pickled, a Dask worker in
another directory) finds its file by its absolute path and checks that it
is the same file."""

import os
import pickle
import subprocess
import sys
import threading

import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import fieldfile  # noqa: E402
from conftest import field_bytes, reals  # noqa: E402

FIELDS = 1500


def constant_file(path, value, fields=FIELDS):
    """`fields` fields of T, a 4 x 2 grid each, every value `value`."""
    one = lambda step: field_bytes(("GRID", step, "T", 0, 4, 2, 0, 1), reals(*[value] * 8))
    path.write_bytes(b"".join(one(step) for step in range(1, fields + 1)))
    return path


def test_a_load_racing_close_never_sees_another_files_values(tmp_path):
    first = constant_file(tmp_path / "a.fld", 1.0)
    second = constant_file(tmp_path / "b.fld", 2.0)
    seen = []
    for _ in range(20):
        ds = fieldfile.open_dataset(first)
        started = threading.Event()

        def load():
            started.set()
            try:
                seen.append(np.unique(ds["T"].values).tolist())
            except fieldfile.FieldError as error:
                seen.append(str(error))

        loader = threading.Thread(target=load)
        loader.start()
        started.wait()
        ds.close()
        # The descriptor number just freed goes to the other file.
        other = fieldfile.open_dataset(second)
        fd = os.open(second, os.O_RDONLY)
        loader.join(60)
        os.close(fd)
        assert np.unique(other["T"].values).tolist() == [2.0]
        other.close()
    assert len(seen) == 20
    for outcome in seen:
        assert outcome == [1.0] or "is closed" in outcome, outcome


def test_reads_after_close_raise_field_error(tmp_path):
    ds = fieldfile.open_dataset(constant_file(tmp_path / "a.fld", 1.0, fields=3))
    ds.close()
    with pytest.raises(fieldfile.FieldError, match="is closed"):
        ds["T"].values


def test_a_file_replaced_after_open_gives_the_opened_files_values(tmp_path):
    path = tmp_path / "a.fld"
    # Same size, the two names in swapped order.
    temp = field_bytes(("GRID", 1, "TEMP", 0, 2, 1, 0, 1), reals(250.0, 260.0))
    pres = field_bytes(("GRID", 1, "PRES", 0, 2, 1, 0, 1), reals(1000.0, 900.0))
    path.write_bytes(temp + pres)
    ds = fieldfile.open_dataset(path)
    # Pickled before any value is read (and cached).
    blob = pickle.dumps(ds["TEMP"].variable._data)
    replacement = tmp_path / "new.fld"
    replacement.write_bytes(pres + temp)
    os.replace(replacement, path)
    assert ds["TEMP"].values.ravel().tolist() == [250.0, 260.0]
    assert ds["PRES"].values.ravel().tolist() == [1000.0, 900.0]
    # A copy of the source opened again by name finds another file there.
    copy = pickle.loads(blob)
    with pytest.raises(fieldfile.FieldError, match="changed since it was opened"):
        np.asarray(copy)


def test_a_relative_path_works_after_chdir_and_after_pickle(tmp_path, monkeypatch):
    data = tmp_path / "data"
    elsewhere = tmp_path / "elsewhere"
    data.mkdir()
    elsewhere.mkdir()
    constant_file(data / "a.fld", 3.0, fields=4)
    monkeypatch.chdir(data)
    ds = fieldfile.open_dataset("a.fld")
    lazy = ds["T"].variable._data
    monkeypatch.chdir(elsewhere)
    assert np.unique(ds["T"].values).tolist() == [3.0]
    assert np.unique(np.asarray(pickle.loads(pickle.dumps(lazy)))).tolist() == [3.0]
    # A worker process that starts in another directory.
    script = ("import pickle, sys, numpy as np\n"
              "print(np.unique(np.asarray(pickle.load(sys.stdin.buffer))).tolist())\n")
    got = subprocess.run([sys.executable, "-c", script], input=pickle.dumps(lazy),
                         cwd=elsewhere, capture_output=True, check=True)
    assert got.stdout.decode().strip() == "[3.0]"


def test_several_threads_reading_one_data_set_get_each_fields_values(tmp_path):
    from conftest import run_in_threads

    path = tmp_path / "steps.fld"
    path.write_bytes(b"".join(
        field_bytes(("GRID", step, "T", 0, 4, 2, 0, 1), reals(*[float(step)] * 8))
        for step in range(1, 301)))
    ds = fieldfile.open_dataset(path)
    wrong = []

    def read(thread):
        for round in range(5):
            for t in range(thread, 300, 4):
                got = np.unique(ds["T"].isel(time=t).values).tolist()
                if got != [float(t + 1)]:
                    wrong.append((thread, t, got))

    assert run_in_threads(read, count=4)
    assert wrong == []
    ds.close()
