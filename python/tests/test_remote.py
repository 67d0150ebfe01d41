"""Field files read over HTTP from a server of the test's own on 127.0.0.1:
lazily by byte range, on a Dask cluster, and through servers that fail."""

import os
import pickle
import re
import subprocess
import time

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("fsspec")
pytest.importorskip("aiohttp")

import fieldfile  # noqa: E402
from fieldfile import _remote  # noqa: E402

SPVAL = 1e38


def generate(fieldgen, path, grid, records, *more):
    subprocess.run([str(fieldgen), str(path), "--grid", grid, "--records", str(records),
                    "--missing", "0.5", "--seed", "7", *more], check=True, timeout=120)
    return path


def local_values(path, name="TEMP"):
    with xr.open_dataset(path, engine="fieldfile") as ds:
        return ds[name].values


def test_open_and_one_field_fetch_under_one_percent(tmp_path, serve, fieldgen_exe):
    # 2000 fields of 128 x 64 values at density 1: 64 KiB a field.
    src = generate(fieldgen_exe, tmp_path / "big.fld", "128x64", 2000)
    server = serve()
    ds = xr.open_dataset(server.url("big.fld"), engine="fieldfile")
    assert ds.sizes["time"] == 2000
    one = ds["TEMP"].isel(time=1234).values
    fetched = server.sent
    assert 0 < fetched < 0.01 * os.path.getsize(src)
    with xr.open_dataset(src, engine="fieldfile") as local:
        want = local["TEMP"].isel(time=1234).values
    assert np.array_equal(one, want, equal_nan=True)
    ds.close()


# Over a server that waits before every answer, as a store far away does,
# opening costs a few round trips however many fields the file has, one
# field a request, and contiguous fields a few large ranges; a memory://
# store is asked as few times.
@pytest.mark.parametrize("store", ["http", "memory"])
def test_round_trips_of_a_store_far_away(tmp_path, serve, fieldgen_exe, store, monkeypatch):
    import fsspec
    from fsspec.implementations.memory import MemoryFileSystem

    src = generate(fieldgen_exe, tmp_path / "far.fld", "64x32", 600)
    delay = 0.05
    if store == "http":
        server = serve()
        server.delay = delay
        url = server.url("far.fld")

        def requests():
            with server.lock:
                n, server.requests = server.requests, 0
            return n
    else:
        fsspec.filesystem("memory").pipe("/far-test/far.fld", src.read_bytes())
        url = "memory://far-test/far.fld"
        asked = []
        cat_file = MemoryFileSystem.cat_file

        def counted(self, *args, **kwargs):
            asked.append(1)
            return cat_file(self, *args, **kwargs)

        monkeypatch.setattr(MemoryFileSystem, "cat_file", counted)

        def requests():
            n = len(asked)
            asked.clear()
            return n
    try:
        began = time.monotonic()
        ds = fieldfile.open_dataset(url)
        opened = time.monotonic() - began
        requests()
        one = ds["TEMP"].isel(time=321).values
        assert requests() <= 2
        many = ds["TEMP"].isel(time=slice(100, 300)).values
        assert requests() <= 4
        ds.close()
    finally:
        if store == "memory":
            fsspec.filesystem("memory").rm("/far-test", recursive=True)
    # One request after another, 600 fields would take 30 s over HTTP.
    assert store != "http" or opened < 8 * delay * 10
    with xr.open_dataset(src, engine="fieldfile") as local:
        assert np.array_equal(one, local["TEMP"].isel(time=321).values, equal_nan=True)
        assert np.array_equal(many, local["TEMP"].isel(time=slice(100, 300)).values,
                              equal_nan=True)


@pytest.fixture
def small(tmp_path, fieldgen_exe):
    return generate(fieldgen_exe, tmp_path / "in.fld", "16x8", 37)


@pytest.fixture
def memory_url(small):
    """The file in fsspec's memory filesystem: a store other than HTTP."""
    import fsspec

    fs = fsspec.filesystem("memory")
    fs.pipe("/remote-test/in.fld", small.read_bytes())
    yield "memory://remote-test/in.fld"
    fs.rm("/remote-test", recursive=True)


@pytest.mark.parametrize("store", ["http", "memory", "fsspec file"])
def test_remote_values_and_reads_equal_the_local_file(small, serve, memory_url, store):
    import fsspec

    url = {"http": lambda: serve().url("in.fld"), "memory": lambda: memory_url,
           "fsspec file": lambda: fsspec.open(memory_url)}[store]()
    with fieldfile.open_dataset(url) as ds:
        got = ds["TEMP"].values
        assert ds.attrs["source"] == "field file in.fld"
    assert np.array_equal(got, local_values(small), equal_nan=True)
    local = fieldfile.read_all(small)
    for remote in (fieldfile.read_all(url), list(fieldfile.read(url))):
        assert [f.label for f in remote] == [f.label for f in local]
        assert all(np.array_equal(a.values, b.values) for a, b in zip(remote, local))


def test_a_pickled_remote_data_set_fetches_its_own_ranges(small, serve):
    server = serve()
    ds = xr.open_dataset(server.url("in.fld"), engine="fieldfile")
    copy = pickle.loads(pickle.dumps(ds))
    before = server.sent
    assert np.array_equal(copy["TEMP"].isel(time=[3, 30]).values,
                          local_values(small)[[3, 30]], equal_nan=True)
    assert server.sent > before
    ds.close()


def test_glob_over_a_listing(tmp_path, serve, fieldgen_exe):
    for i in range(3):
        generate(fieldgen_exe, tmp_path / f"part{i}.fld", "8x4", 4, "--seed", str(10 + i))
    generate(fieldgen_exe, tmp_path / "other.fld", "8x4", 4)
    server = serve()
    with fieldfile.open_mfdataset(server.url("part*.fld"), combine="nested",
                                  concat_dim="time") as ds:
        assert ds.sizes["time"] == 12
        want = np.concatenate([local_values(tmp_path / f"part{i}.fld") for i in range(3)])
        assert np.array_equal(ds["TEMP"].values, want, equal_nan=True)


def test_a_changed_object_is_refused(small, serve):
    server = serve()
    ds = xr.open_dataset(server.url("in.fld"), engine="fieldfile")
    os.utime(small, ns=(1, 1))  # the same bytes, another modification time
    with pytest.raises(fieldfile.FieldError, match="changed since it was opened"):
        ds["TEMP"].isel(time=0).values
    ds.close()


def test_an_unreachable_server(small, serve):
    server = serve()
    url = server.url("in.fld")
    server.shutdown()
    server.server_close()
    with pytest.raises(OSError, match=re.escape(url)):
        fieldfile.open_dataset(url)


def test_a_missing_object(small, serve):
    url = serve().url("nothere.fld")
    with pytest.raises(FileNotFoundError, match=re.escape(url)):
        fieldfile.open_dataset(url)
    with pytest.raises(FileNotFoundError, match=re.escape(url)):
        fieldfile.read_all(url)


def test_a_connection_cut_mid_field(tmp_path, fieldgen_exe, serve):
    # Fields of 16 KiB: the index asks for labels and markers only, which
    # come whole.
    generate(fieldgen_exe, tmp_path / "wide.fld", "64x32", 37)
    url = serve("cut").url("wide.fld")
    ds = fieldfile.open_dataset(url)
    with pytest.raises(OSError) as failed:
        ds["TEMP"].isel(time=5).values
    assert url in str(failed.value) and "field 6" in str(failed.value)
    with pytest.raises(OSError, match=re.escape(url)):
        fieldfile.read_all(url)
    ds.close()


def test_a_server_that_ignores_ranges(small, serve, monkeypatch):
    url = serve("ignore").url("in.fld")
    with pytest.warns(_remote.RangesIgnoredWarning, match="read whole"):
        ds = fieldfile.open_dataset(url)
    assert np.array_equal(ds["TEMP"].values, local_values(small), equal_nan=True)
    monkeypatch.setattr(_remote, "WHOLE_LIMIT", os.path.getsize(small) - 1)
    with pytest.raises(_remote.RangesIgnoredError, match="ignores range requests"):
        fieldfile.open_dataset(url)
    # Read in order, the object needs no range at all.
    assert len(fieldfile.read_all(url)) == 37


def test_to_zarr_recipe_reads_back_equal(small, serve, tmp_path):
    pytest.importorskip("zarr")
    url = serve().url("in.fld")
    with fieldfile.open_dataset(url, chunks={"time": 5}) as ds:
        ds.to_zarr(tmp_path / "in.zarr")
    with xr.open_zarr(tmp_path / "in.zarr") as back:
        assert np.array_equal(back["TEMP"].values, local_values(small), equal_nan=True)
        with xr.open_dataset(small, engine="fieldfile") as local:
            assert np.array_equal(back["time"].values, local["time"].values)


def test_chunk_maxima_of_a_remote_file_on_worker_processes_are_topbins(small, serve, tmp_path,
                                                                      topbin_exe):
    distributed = pytest.importorskip("distributed")
    cards = tmp_path / "cards"
    cards.write_text(f"{'TOPBIN':<10}{10:>10}\n")
    out = tmp_path / "maxima.fld"
    subprocess.run([str(topbin_exe), str(small), str(out), str(cards)], cwd=tmp_path,
                   capture_output=True, check=True, timeout=120)
    expected = fieldfile.read_all(out)
    server = serve()
    ds = xr.open_dataset(server.url("in.fld"), engine="fieldfile", chunks={"time": 10})
    maxima = ds["TEMP"].coarsen(time=10, boundary="pad", coord_func={"time": "max"}).max()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        before = server.sent
        got = client.compute(maxima).result(timeout=120)
        assert server.sent > before  # the workers fetched the values themselves
    assert got["time"].values.tolist() == [f.label.step for f in expected]
    want = np.stack([f.values for f in expected])
    assert (want == SPVAL).any()
    assert np.array_equal(np.nan_to_num(got.values, nan=SPVAL), want)
    assert np.array_equal(np.isnan(got.values), want == SPVAL)
    ds.close()


@pytest.mark.parametrize("source,remote", [
    ("http://127.0.0.1:1/a.fld", True),
    ("memory://a.fld", True),
    ("simplecache::s3://bucket/a.fld", True),
    (b"https://127.0.0.1:1/a.fld", True),
    ("file:///tmp/a.fld", False),
    ("/tmp/a.fld", False),
    ("C:/a.fld", False),
    ("./http://a.fld", False),
])
def test_what_is_remote(source, remote):
    assert _remote.is_remote(source) == remote


@pytest.mark.parametrize("mode", ["ranges", "cut"])
def test_info_of_a_url(small, serve, mode):
    from conftest import run_fieldfile

    url = serve(mode).url("in.fld")
    want = run_fieldfile("info", small)
    got = run_fieldfile("info", url, check=False)
    if mode == "ranges":
        # Not on a terminal: no progress, nothing on standard error.
        assert got.returncode == 0 and got.stdout == want.stdout and got.stderr == b""
    else:
        # Streamed whole, the answer is cut halfway: the fields before the
        # cut are listed as they are, then one line naming the URL.
        assert got.returncode != 0
        assert want.stdout.startswith(got.stdout)
        lines = got.stderr.decode().splitlines()
        assert len(lines) == 1 and url in lines[0]


def _ranges_of(answer):
    """A fetch of ranges whose every range is answered by answer(at, n),
    returned for the core to copy into place."""
    def fetch(starts, lengths, into=None):
        got = []
        for at, n in zip(starts, lengths):
            try:
                got.append(answer(at, n))
            except Exception as error:
                got.append(error)
        return got
    return fetch


@pytest.mark.parametrize("answer,message", [
    (lambda data, at, n: data[at:at + n - 1], "bytes came of the"),
    (lambda data, at, n: data[at:at + n + 1], "bytes came of the"),
    (lambda data, at, n: 1 / 0, "division by zero"),
    (lambda data, at, n: "text", "no bytes came of the"),
])
def test_the_core_takes_only_the_bytes_it_asked_for(small, answer, message):
    from fieldfile import _core

    data = small.read_bytes()
    offsets, table, status, cause = _core.index_fetched(
        _ranges_of(lambda at, n: data[at:at + n]), len(data), "x")
    assert status.ok and cause is None and len(offsets) == 37
    want_offsets, want_table, _ = _core.index_bytes(data, "x")
    assert np.array_equal(offsets, want_offsets) and np.array_equal(table, want_table)
    out = np.full((2, 128), -1.0)
    status, cause = _core.read_fetched(_ranges_of(lambda at, n: answer(data, at, n)), len(data),
                                       offsets, table, np.array([9, 4]), out, False)
    # The fields are fetched in the object's order: field 5 fails first.
    assert status.code == _core.Code.read_failed and status.field == 5
    assert message in status.reason
    # The exception a fetch met comes back as the cause; a wrong answer has none.
    assert (type(cause).__name__ == "ZeroDivisionError") == (message == "division by zero")
    assert (out == -1.0).all()
    _, _, status, cause = _core.index_fetched(_ranges_of(lambda at, n: answer(data, at, n)),
                                              len(data), "x")
    assert status.code == _core.Code.read_failed and status.field == 1


class _Fetches:
    """A fetch of ranges of `data` that puts them in place, one after the
    other, and counts its calls (round trips), the ranges and bytes asked
    for, and the longest range."""

    def __init__(self, data):
        self.data = data
        self.calls = self.ranges = self.bytes = self.longest = 0

    def __call__(self, starts, lengths, into):
        self.calls += 1
        self.ranges += len(starts)
        self.bytes += sum(lengths)
        self.longest = max([self.longest, *lengths])
        view = memoryview(into)
        assert len(view) == sum(lengths)
        at = 0
        for start, n in zip(starts, lengths):
            view[at:at + n] = self.data[start:start + n]
            at += n
        return [None] * len(starts)


def _layouts(tmp_path, fieldgen, runs):
    """A file of runs of fields of several grids, one after another: its
    fields change size at every run."""
    data = b""
    for i, (grid, records) in enumerate(runs):
        part = generate(fieldgen, tmp_path / f"run{i}.fld", grid, records, "--seed", str(i))
        data += part.read_bytes()
    return data


# Round trips of the index: fields of one layout cost a few batches however
# many they are; a file whose fields change size still indexes exactly, with
# about a batch a change.
@pytest.mark.parametrize("runs,most_calls", [
    ([("64x32", 2000)], 10),
    ([("16x8", 500)], 6),
    ([("64x32", 3), ("32x16", 3), ("64x32", 2), ("8x4", 5)] * 10, 3 * 40 + 2),
    ([("64x32", 1)], 2),
])
def test_the_index_guesses_labels_ahead_and_confirms_each(tmp_path, fieldgen_exe, runs,
                                                          most_calls):
    from fieldfile import _core

    data = _layouts(tmp_path, fieldgen_exe, runs)
    fetch = _Fetches(data)
    offsets, table, status, cause = _core.index_fetched(fetch, len(data), "x")
    want_offsets, want_table, want = _core.index_bytes(data, "x")
    assert status.ok and want.ok and cause is None
    assert np.array_equal(offsets, want_offsets) and np.array_equal(table, want_table)
    assert fetch.calls <= most_calls, fetch.calls
    # Labels and markers only: never the values of fields of 2 KiB or more.
    fields = sum(records for _, records in runs)
    assert fetch.ranges <= 2 * fields + 64
    if runs == [("64x32", 2000)]:
        assert fetch.bytes < 0.01 * len(data)


# A cut or damaged file met by guesses stops where the sequential reader
# stops, with its code and field.
@pytest.mark.parametrize("cut", [1, 100, 4096 + 50, 16 * 4096 + 9])
def test_a_cut_object_indexes_as_the_local_reader_stops(tmp_path, fieldgen_exe, cut):
    from fieldfile import _core

    data = _layouts(tmp_path, fieldgen_exe, [("16x8", 200)])
    data = data[:len(data) - cut]
    offsets, table, status, _ = _core.index_fetched(_Fetches(data), len(data), "x")
    want_offsets, want_table, want = _core.index_bytes(data, "x")
    assert (status.code, status.field, status.reason) == (want.code, want.field, want.reason)
    assert np.array_equal(offsets, want_offsets)


@pytest.fixture(scope="module")
def many(tmp_path_factory, fieldgen_exe):
    """2000 fields of 64 x 32 values (16 KiB each)."""
    path = tmp_path_factory.mktemp("many") / "many.fld"
    return generate(fieldgen_exe, path, "64x32", 2000).read_bytes()


# Reads of many fields: contiguous fields in a few large ranges (of at most
# 16 MiB) fetched at once, scattered ones in one call, each row the field
# asked for.
@pytest.mark.parametrize("fields,most_ranges", [
    (list(range(200)), 1),
    ([5], 1),
    ([1500, 3, 3, 999, -1, 42], 4),
    (list(range(1999, 1799, -1)), 1),
    (list(range(2000)), 3),
])
def test_reads_fetch_few_large_ranges(many, fields, most_ranges):
    from fieldfile import _core

    data = many
    offsets, table, _ = _core.index_bytes(data, "x")
    fetch = _Fetches(data)
    asked = np.array(fields, dtype=np.int64)
    out = np.empty((len(fields), 64 * 32))
    status, cause = _core.read_fetched(fetch, len(data), offsets, table, asked, out, True)
    assert status.ok and cause is None
    assert fetch.ranges <= most_ranges and fetch.calls == 1, (fetch.ranges, fetch.calls)
    assert fetch.longest <= 16 << 20
    want = np.empty_like(out)
    assert _core.decode_fields_at(data, offsets, table, asked, want, True).ok
    assert np.array_equal(out, want, equal_nan=True)


# A read that fails names the exception of its own range, not one that
# another range of the same batch met.
@pytest.mark.parametrize("near,far,cause", [
    ("short", "raise", None),
    ("raise", "short", "ZeroDivisionError"),
    ("raise", "whole", "ZeroDivisionError"),
])
def test_a_failed_read_names_the_cause_of_its_own_range(many, near, far, cause):
    from fieldfile import _core

    data = many
    offsets, table, _ = _core.index_bytes(data, "x")

    def answer(how, at, n):
        if how == "raise":
            return ZeroDivisionError("no bytes today")
        return data[at:at + n - (how == "short")]

    def fetch(starts, lengths, into=None):
        return [answer(near if at < offsets[1000] else far, at, n)
                for at, n in zip(starts, lengths)]

    out = np.empty((2, 64 * 32))
    status, got = _core.read_fetched(fetch, len(data), offsets, table, np.array([1500, 4]), out,
                                     False)
    assert status.code == _core.Code.read_failed and status.field == 5
    assert (type(got).__name__ if got is not None else None) == cause


def _rewrite_in_place(path, data):
    """Writes `data` over the file in place (the same size, another
    content), as a server's disk sees an object replaced."""
    fd = os.open(path, os.O_WRONLY)
    try:
        os.pwrite(fd, data, 0)
    finally:
        os.close(fd)


@pytest.fixture
def other_content(tmp_path, fieldgen_exe, small):
    """Bytes of the size of `small` with other values."""
    other = generate(fieldgen_exe, tmp_path / "other.bin", "16x8", 37, "--seed", "99")
    data = other.read_bytes()
    assert len(data) == os.path.getsize(small) and data != small.read_bytes()
    return data


# What the server says of the object, and whether a same-size change after the
# open is refused (a strong ETag, sent back in If-Match) or cannot be seen, in
# which case the open says so once.
@pytest.mark.parametrize("validators,detected", [
    ("etag", True),
    ("etag-head", True),
    ("last-modified", False),
    ("mtime-size", False),
    ("none", False),
])
def test_a_change_after_the_open_is_refused_or_the_open_warns(small, serve, other_content,
                                                              validators, detected):
    import warnings

    url = serve("ranges", validators).url("in.fld")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ds = fieldfile.open_dataset(url)
    unverifiable = [w for w in caught if issubclass(w.category, _remote.UnverifiableObjectWarning)]
    assert len(unverifiable) == (0 if detected else 1), [str(w.message) for w in caught]
    if not detected:
        assert url in str(unverifiable[0].message)
        ds.close()
        return
    _rewrite_in_place(small, other_content)
    with pytest.raises(_remote.ObjectChangedError, match="changed since it was opened") as e:
        ds["TEMP"].values
    assert isinstance(e.value, fieldfile.FieldError) and "412" in str(e.value)
    ds.close()


def _field_bytes(path):
    return os.path.getsize(path) // 37


# Answers that are not what was asked for, each refused with its own words
# and a public exception class naming the URL; `after_open` switches the
# server to the fault once the data set is open, so that a load meets it.
@pytest.mark.parametrize("mode,declared,error,words", [
    ("huge", 2**62, _remote.RemoteAnswerError,
     f"declares {2**62} bytes to HEAD but [0-9]+ in its ranged answers"),
    ("huge", 10**19, _remote.RemoteAnswerError,
     f"declares a size of {10**19} bytes, more than a file can hold"),
])
def test_a_huge_declared_size_is_refused_in_its_own_words(small, serve, mode, declared, error,
                                                          words):
    server = serve(mode)
    server.declared = declared
    url = server.url("in.fld")
    with pytest.raises(error, match=words) as failed:
        fieldfile.open_dataset(url)
    assert url in str(failed.value)


@pytest.mark.parametrize("mode,after_open,error,words", [
    ("shifted", True, _remote.RemoteAnswerError, r"answered bytes \d+-\d+ to the range"),
    ("ignore", True, _remote.ObjectChangedError, "no longer honours range requests"),
    ("long", False, _remote.RemoteAnswerError, r"declares \d+ bytes for the \d+ of bytes"),
])
def test_answers_other_than_asked_are_refused_in_their_own_words(small, serve, mode,
                                                                 after_open, error, words):
    server = serve("ranges" if after_open else mode)
    url = server.url("in.fld")
    with pytest.raises(error, match=words) as failed:
        ds = fieldfile.open_dataset(url)
        server.mode = mode
        try:
            ds["TEMP"].values
        finally:
            ds.close()
    assert url in str(failed.value)
    if after_open:
        assert "field " in str(failed.value)
    assert type(failed.value).__name__ in dir(_remote) and \
        not type(failed.value).__name__.startswith("_")


# A whole answer that ends early, at a field boundary, while HEAD declared the
# whole size: read_all and `fieldfile info` fail, naming the URL and the byte.
@pytest.mark.parametrize("mode", ["cut-close", "cut-chunked"])
def test_a_streamed_answer_cut_at_a_field_boundary_is_refused(small, serve, mode):
    from conftest import run_fieldfile

    server = serve(mode)
    server.field_bytes = _field_bytes(small)
    url = server.url("in.fld")
    size = os.path.getsize(small)
    with pytest.raises(_remote.RemoteAnswerError,
                       match=f"ended at byte {2 * server.field_bytes} of the {size}"):
        fieldfile.read_all(url)
    got = run_fieldfile("info", url, check=False)
    assert got.returncode != 0
    lines = got.stderr.decode().splitlines()
    assert len(lines) == 1 and url in lines[0] and "ended at byte" in lines[0], lines


# A server that accepts the connection and never answers is given up after
# the timeout of storage_options, with an error that names the URL and the
# field, not after minutes.
def test_a_stalled_server_is_given_up_after_the_timeout(small, serve):
    import time

    server = serve("ranges")
    url = server.url("in.fld")
    ds = fieldfile.open_dataset(url, storage_options={"timeout": 1})
    server.mode = "stall"
    began = time.monotonic()
    with pytest.raises(TimeoutError) as failed:
        ds["TEMP"].isel(time=4).values
    assert time.monotonic() - began < 10
    assert url in str(failed.value) and "field 5" in str(failed.value)
    assert "did not answer within 1 s" in str(failed.value)
    ds.close()
    assert _remote.DEFAULT_TIMEOUT >= 10


class _Terminal:
    """A standard error that says whether it is a terminal and keeps what
    is written to it."""

    def __init__(self, tty):
        self.tty = tty
        self.text = ""

    def isatty(self):
        return self.tty

    def write(self, text):
        self.text += text

    def flush(self):
        pass


# Progress is drawn on a terminal once the work has taken DELAY seconds, and
# never elsewhere.
@pytest.mark.parametrize("tty,delay,shown", [
    (True, 0.0, True),
    (False, 0.0, False),
    (True, 60.0, False),
])
def test_progress_shows_on_a_terminal_only(monkeypatch, tty, delay, shown):
    pytest.importorskip("tqdm")
    import sys

    from fieldfile import _progress

    terminal = _Terminal(tty)
    monkeypatch.setattr(sys, "stderr", terminal)
    monkeypatch.setattr(_progress, "DELAY", delay)
    progress = _progress.Progress(10 << 20, "big.fld")
    for _ in range(10):
        progress.update(1 << 20)
    progress.close()
    assert ("big.fld" in terminal.text) == shown, terminal.text
    if not shown:
        assert terminal.text == ""


def test_a_pass_over_a_remote_file_shows_its_progress(memory_url, small, monkeypatch):
    pytest.importorskip("tqdm")
    import sys

    from fieldfile import _progress

    terminal = _Terminal(True)
    monkeypatch.setattr(sys, "stderr", terminal)
    monkeypatch.setattr(_progress, "DELAY", 0.0)
    source = _remote.open_remote_source(memory_url)
    source.show_progress()
    out = np.empty((37, 128))
    source.read_many(np.arange(37), out, False)
    source.close()
    assert "in.fld" in terminal.text
    assert np.array_equal(out, np.stack([f.values.ravel() for f in fieldfile.read_all(small)]))


def _down(serve):
    """The URL of an object on a server that has stopped: nothing listens."""
    server = serve()
    url = server.url("in.fld")
    server.shutdown()
    server.server_close()
    return url


# Each row: the command (URL standing for the object's URL), the server
# ("up", "missing": the object is not there, "down": nothing listens), and
# the exit status.  A command that fails says one line naming the URL.
URL_COMMANDS = [
    (["to-netcdf", "URL", "out.nc"], "up", 0),
    (["plot", "URL", "--field", "2", "-o", "p.png"], "up", 0),
    (["info", "URL"], "up", 0),
    (["to-netcdf", "URL", "out.nc"], "missing", 1),
    (["plot", "URL", "--field", "2", "-o", "p.png"], "missing", 1),
    (["info", "URL"], "missing", 2),
    (["to-netcdf", "URL", "out.nc"], "down", 1),
    (["plot", "URL", "--field", "2", "-o", "p.png"], "down", 1),
    (["info", "URL"], "down", 2),
]


@pytest.mark.parametrize("args,server,status", URL_COMMANDS,
                         ids=[f"{a[0]}-{s}" for a, s, _ in URL_COMMANDS])
def test_every_command_takes_a_url(small, serve, tmp_path, args, server, status):
    from conftest import run_fieldfile

    url = {"up": lambda: serve().url("in.fld"), "missing": lambda: serve().url("nothere.fld"),
           "down": lambda: _down(serve)}[server]()
    work = tmp_path / "work"
    work.mkdir()
    done = run_fieldfile(*[url if a == "URL" else a for a in args], check=False, cwd=work)
    err = done.stderr.decode()
    assert done.returncode == status, err
    if status == 0:
        assert err == ""
    else:
        assert err.startswith(f"fieldfile {args[0]}: ") and err.count("\n") == 1, err
        assert err.count(url) == 1 and "Traceback" not in err, err
        # A server that does not answer is not an object that is not there.
        assert (server == "down") != ("not found" in err or "No such file" in err), err
        assert sorted(p.name for p in work.iterdir()) == []
        return
    if args[0] == "to-netcdf":
        run_fieldfile("to-netcdf", small, work / "local.nc")
        import netCDF4

        with netCDF4.Dataset(work / "out.nc") as got, \
                netCDF4.Dataset(work / "local.nc") as want:
            assert got.variables.keys() == want.variables.keys()
            for name, var in want.variables.items():
                assert got[name][:].tobytes() == var[:].tobytes(), name
            assert got.source == want.source == "field file in.fld"
    elif args[0] == "plot":
        assert (work / "p.png").read_bytes().startswith(b"\x89PNG")


@pytest.mark.parametrize("read", [fieldfile.read_all, lambda url: list(fieldfile.read(url)),
                                  fieldfile.open_dataset],
                         ids=["read_all", "read", "open_dataset"])
def test_an_unreachable_server_is_no_missing_object(small, serve, read):
    url = _down(serve)
    with pytest.raises(OSError, match=re.escape(url)) as failed:
        read(url)
    assert not isinstance(failed.value, FileNotFoundError), failed.value
    missing = serve().url("nothere.fld")
    with pytest.raises(FileNotFoundError, match=re.escape(missing)):
        read(missing)


def _plain_netcdf(path):
    import netCDF4

    with netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC") as nc:
        nc.createDimension("x", 2)
        nc.createVariable("v", "f8", ("x",))[:] = [1.0, 2.0]


# from-netcdf hands an http(s) URL to the NetCDF library, which reads DAP
# data sets; a plain file on a web server is not one, and the library's own
# messages (its DAP parser's, its transfer library's) stay unprinted.
FROM_URL = [
    ("plain file", lambda serve, d: serve().url("in.nc"),
     "fieldfile from-netcdf: {url}: no DAP data set there; from-netcdf reads local NetCDF "
     "files and DAP (OPeNDAP) URLs only\n"),
    ("missing file", lambda serve, d: serve().url("nothere.nc"),
     "fieldfile from-netcdf: {url}: no DAP data set there; from-netcdf reads local NetCDF "
     "files and DAP (OPeNDAP) URLs only\n"),
    ("server down", lambda serve, d: _down(serve).replace("in.fld", "in.nc"),
     "fieldfile from-netcdf: {url}: cannot be reached or read by the NetCDF library "
     "(NetCDF: I/O failure)\n"),
    ("another protocol", lambda serve, d: "memory://somewhere/in.nc",
     "fieldfile from-netcdf: {url}: from-netcdf reads local NetCDF files and DAP (OPeNDAP) "
     "URLs only\n"),
]


@pytest.mark.parametrize("where,expected", [row[1:] for row in FROM_URL],
                         ids=[row[0] for row in FROM_URL])
def test_from_netcdf_of_a_url_it_cannot_read_says_so_in_one_line(tmp_path, serve, where,
                                                                  expected):
    from conftest import run_fieldfile

    pytest.importorskip("netCDF4")
    _plain_netcdf(tmp_path / "in.nc")
    url = where(serve, tmp_path)
    done = run_fieldfile("from-netcdf", url, "v", "out.fld", check=False, cwd=tmp_path)
    assert (done.returncode, done.stderr.decode()) == (1, expected.format(url=url))
    assert not (tmp_path / "out.fld").exists()
