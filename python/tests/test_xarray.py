"""Field files in xarray: the engine, lazy reads, values, the shared layout,
damage found at open, pipes, and writing xarray objects back."""

import os
import pickle
import subprocess
import threading

import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import fieldfile  # noqa: E402
from conftest import field_bytes, reals, run_fieldfile  # noqa: E402

SPVAL = 1e38


def hand_file(path):
    """Two steps of T at two levels and one field of GZ, density 1, values
    chosen by hand; GZ's second point is missing."""
    fields = [
        (("GRID", 6, "T", 500, 3, 2, 0, 1), (1, 2, 3, 4, 5, 6)),
        (("GRID", 6, "T", 850, 3, 2, 0, 1), (11, 12, 13, 14, 15, 16)),
        (("GRID", 12, "T", 500, 3, 2, 0, 1), (21, 22, 23, 24, 25, 26)),
        (("GRID", 12, "T", 850, 3, 2, 0, 1), (31, 32, 33, 34, 35, 36)),
        (("GRID", 6, "GZ", 0, 2, 1, 0, 1), (7.5, SPVAL)),
    ]
    path.write_bytes(b"".join(field_bytes(label, reals(*values)) for label, values in fields))
    return path


def test_the_engine_is_found_by_name_and_guessed(tmp_path):
    from xarray.backends.plugins import list_engines

    from fieldfile.backend import FieldfileBackendEntrypoint

    assert isinstance(list_engines()["fieldfile"], FieldfileBackendEntrypoint)
    src = hand_file(tmp_path / "h.fld")
    by_name = xr.open_dataset(src, engine="fieldfile")
    guessed = xr.open_dataset(src)
    assert by_name.identical(guessed.assign_attrs(history=by_name.history))
    nc = tmp_path / "h.nc"
    run_fieldfile("to-netcdf", src, nc)
    entry = FieldfileBackendEntrypoint()
    assert entry.guess_can_open(str(src)) and not entry.guess_can_open(str(nc))


def test_values_dims_and_missing_points(tmp_path):
    src = hand_file(tmp_path / "h.fld")
    ds = fieldfile.open_dataset(src)
    assert ds["T"].dims == ("time", "level", "y", "x")
    assert ds["time"].values.tolist() == [6, 12]
    assert ds["level"].values.tolist() == [500, 850]
    assert ds["T"].sel(time=12, level=850).values.tolist() == [[31, 32, 33], [34, 35, 36]]
    assert ds["GZ"].dims == ("time2", "y2", "x2")
    assert ds["GZ"].values[0, 0, 0] == 7.5 and np.isnan(ds["GZ"].values[0, 0, 1])
    assert ds["GZ"].encoding["_FillValue"] == SPVAL and "_FillValue" not in ds["GZ"].attrs
    raw = fieldfile.open_dataset(src, mask_and_scale=False)
    assert raw["GZ"].values.tolist() == [[[7.5, SPVAL]]]
    assert raw["GZ"].attrs["_FillValue"] == SPVAL
    assert ds.attrs["Conventions"] == "CF-1.8" and "open_dataset" in ds.attrs["history"]


def test_lazy_values_are_the_readers_bit_for_bit(tmp_path):
    # Negative zeros, the edges of the missing band, a NaN stored, and a cell
    # no field fills (level 850 of step 2).
    stored = (-0.0, 0.0, 1e38, 1e38 + 0.9e32, 1e38 - 1.1e32, float("nan"), -2.5, 3e-300)
    src = tmp_path / "v.fld"
    src.write_bytes(field_bytes(("GRID", 1, "T", 500, 4, 2, 0, 1), reals(*stored))
                    + field_bytes(("GRID", 1, "T", 850, 4, 2, 0, 1), reals(*stored[::-1]))
                    + field_bytes(("GRID", 2, "T", 500, 4, 2, 0, 1), reals(*stored)))
    for mode, mask_and_scale in (("nan", True), ("raw", False)):
        want = [f.values for f in fieldfile.read_all(src, missing=mode)]
        fill = np.nan if mask_and_scale else SPVAL
        want.append(np.full((2, 4), fill))
        got = fieldfile.open_dataset(src, mask_and_scale=mask_and_scale)["T"].values
        for have, expected in zip([got[0, 0], got[0, 1], got[1, 0], got[1, 1]], want):
            assert have.tobytes() == np.asarray(expected, dtype=np.float64).tobytes()


@pytest.mark.parametrize("key", [
    dict(time=1),
    dict(time=[1, 0], level=1),
    dict(time=slice(None), level=0, y=1, x=[2, 0]),
    dict(x=slice(1, 3)),
    dict(y=-1, x=-1),
])
def test_indexing_matches_numpy(tmp_path, key):
    src = hand_file(tmp_path / "h.fld")
    every = np.array([[[[1, 2, 3], [4, 5, 6]], [[11, 12, 13], [14, 15, 16]]],
                      [[[21, 22, 23], [24, 25, 26]], [[31, 32, 33], [34, 35, 36]]]], float)
    lazy = fieldfile.open_dataset(src)["T"]
    expected = xr.DataArray(every, dims=lazy.dims).isel(key)
    assert lazy.isel(key).values.tolist() == expected.values.tolist()


def read_bytes_of_this_process():
    with open("/proc/self/io") as io:
        return int(next(line for line in io if line.startswith("rchar:")).split()[1])


def test_open_reads_labels_only_and_isel_one_field(tmp_path, fieldgen_exe):
    src = tmp_path / "big.fld"
    subprocess.run([str(fieldgen_exe), str(src), "--grid", "64x32", "--records", "200"],
                   check=True)
    size, field_bytes_ = src.stat().st_size, 64 * 32 * 8
    before = read_bytes_of_this_process()
    ds = fieldfile.open_dataset(src)
    opened = read_bytes_of_this_process()
    one = ds["TEMP"].isel(time=150).values
    after = read_bytes_of_this_process()
    assert opened - before < size / 100
    assert field_bytes_ <= after - opened < 2 * field_bytes_
    fields = fieldfile.read_all(src, missing="nan")
    assert np.array_equal(one, fields[150].values, equal_nan=True)


def test_chunks_give_dask_arrays_that_pickle_as_path_and_index(tmp_path, fieldgen_exe):
    src = tmp_path / "g.fld"
    subprocess.run([str(fieldgen_exe), str(src), "--grid", "12x5", "--records", "9",
                    "--missing", "0.2"], check=True)
    ds = fieldfile.open_dataset(src, chunks={"time": 4})
    data = ds["TEMP"].data
    assert type(data).__module__.startswith("dask") and data.chunks[0] == (4, 4, 1)
    # The lazy variable pickles as the path and the index, not the values.
    blob = pickle.dumps(fieldfile.open_dataset(src)["TEMP"].variable._data)
    assert len(blob) < src.stat().st_size / 4
    expected = np.stack([f.values for f in fieldfile.read_all(src, missing="nan")])
    assert np.array_equal(np.asarray(pickle.loads(blob)), expected, equal_nan=True)
    assert np.array_equal(data.compute(scheduler="threads"), expected, equal_nan=True)


def test_open_dataset_and_to_netcdf_share_the_layout(tmp_path):
    # Two "years" of steps 1..3 joined, a name whose steps differ, and a name
    # that is also a dimension's.
    parts = []
    for year in range(2):
        for step in (1, 2, 3):
            for level in (500, 850):
                parts.append(field_bytes(("GRID", step, "T", level, 2, 1, 0, 1),
                                         reals(100 * year + step, level)))
    parts += [field_bytes(("GRID", s, "time", 0, 2, 1, 0, 1), reals(s, -s)) for s in (5, 7)]
    src, nc = tmp_path / "j.fld", tmp_path / "j.nc"
    src.write_bytes(b"".join(parts))
    run_fieldfile("to-netcdf", src, nc)
    ours = fieldfile.open_dataset(src, mask_and_scale=False)
    theirs = xr.open_dataset(nc, mask_and_scale=False)
    assert set(ours.data_vars) == set(theirs.data_vars) == {"T", "time_2"}
    for name in ours.data_vars:
        assert ours[name].dims == theirs[name].dims
        assert ours[name].values.tolist() == theirs[name].values.tolist()
    assert ours["time"].values.tolist() == [1, 2, 3, 1, 2, 3]
    assert ours["time2"].values.tolist() == [5, 7]


def fields_read_in_order(path):
    """What the sequential reader gives: the field count, or the field where
    it stops and the exception type."""
    try:
        return len(fieldfile.read_all(path)), None
    except fieldfile.FieldError as error:
        return error.field, type(error)


def test_every_cut_and_flipped_marker_is_decided_at_open_as_the_reader_decides(tmp_path):
    whole = b"".join(field_bytes(("GRID", s, "T", 0, 2, 1, 0, 1), reals(s, s)) for s in (1, 2, 3))
    path = tmp_path / "cut.fld"
    damaged = [whole[:n] for n in range(len(whole))]
    for at in (0, 72, 80, 100, 104):
        flipped = bytearray(whole)
        flipped[at] ^= 0x10
        damaged.append(bytes(flipped))
    damaged.append(whole + b"\0\0")
    for data in damaged:
        path.write_bytes(data)
        count, refused = fields_read_in_order(path)
        if refused is None:
            ds = fieldfile.open_dataset(path)
            assert (ds["T"].sizes["time"] if count else len(ds.data_vars)) == count
            continue
        with pytest.raises(refused) as caught:
            fieldfile.open_dataset(path)
        assert caught.value.field == count, (len(data), str(caught.value))
        assert caught.value.field >= 1 and "record" in str(caught.value)


def test_a_fifo_is_read_whole(tmp_path):
    src = hand_file(tmp_path / "h.fld")
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)

    def feed():
        with open(fifo, "wb") as out:
            out.write(src.read_bytes())

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        ds = fieldfile.open_dataset(fifo)
    finally:
        feeder.join(timeout=30)
    assert ds["T"].values.tolist() == fieldfile.open_dataset(src)["T"].values.tolist()
    copy = pickle.loads(pickle.dumps(ds["GZ"].variable._data))
    assert np.asarray(copy)[0, 0, 0] == 7.5


def test_a_file_changed_after_open_is_not_read_by_the_old_index(tmp_path):
    src = hand_file(tmp_path / "h.fld")
    ds = fieldfile.open_dataset(src)
    with open(src, "ab") as more:
        more.write(field_bytes(("GRID", 1, "Q", 0, 1, 1, 0, 1), reals(1)))
    with pytest.raises(fieldfile.FieldError, match="changed since it was opened"):
        ds["T"].values


# --- Writing xarray objects --------------------------------------------------

def test_write_xarray_of_what_open_dataset_read_gives_the_same_bytes(tmp_path, fieldgen_exe):
    src, back = tmp_path / "g.fld", tmp_path / "back.fld"
    subprocess.run([str(fieldgen_exe), str(src), "--grid", "12x5", "--records", "6",
                    "--missing", "0.2"], check=True)
    hand = hand_file(tmp_path / "h.fld")
    for path in (src, hand):
        assert fieldfile.write_xarray(fieldfile.open_dataset(path), back) > 0
        got = [(f.label, f.values.tolist()) for f in fieldfile.read(back)]
        want = [(f.label, f.values.tolist()) for f in fieldfile.read(path)]
        # The hand file has GZ after every T: written back time by time it
        # comes after T's first time, and is read back into the same cells.
        assert sorted(got, key=repr) == sorted(want, key=repr)
        if path == src:
            assert back.read_bytes() == src.read_bytes()
    order = [(f.label.name, f.label.step, f.label.level) for f in fieldfile.read(back)]
    assert order == [("T", 6, 500), ("T", 6, 850), ("GZ", 6, 0), ("T", 12, 500),
                     ("T", 12, 850)]


@pytest.mark.parametrize("names,message", [
    (("TEMPA", "TEMPB"), "both become fields named 'TEMP'"),
    (("temp", "temperature"), "both become fields named 'temp'"),
])
def test_names_cut_to_four_characters_must_not_collide(tmp_path, names, message):
    grid = np.zeros((1, 2, 3))
    ds = xr.Dataset({n: (("time", "lat", "lon"), grid) for n in names})
    out = tmp_path / "o.fld"
    with pytest.raises(ValueError, match=message):
        fieldfile.write_xarray(ds, out)
    assert not out.exists()


def test_a_2d_variable_is_one_field_and_dims_go_by_meaning(tmp_path):
    values = np.arange(6.0).reshape(2, 3)
    da = xr.DataArray(values, dims=("latitude", "longitude"), name="orog",
                      coords={"latitude": [10.0, -10.0], "longitude": [0, 120, 240]})
    out = tmp_path / "o.fld"
    assert fieldfile.write_xarray(da, out) == 1
    (field,) = fieldfile.read_all(out)
    assert (field.label.step, field.label.name, field.label.dim1, field.label.dim2) == (
        1, "orog", 3, 2)
    # North to south in, south to north out.
    assert field.values.tolist() == [[3, 4, 5], [0, 1, 2]]
