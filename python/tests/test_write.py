"""Writing: byte for byte what topbin writes for the same labels and values,
the bytes of hand-worked records, and the refusals."""

import subprocess
import warnings

import numpy as np
import pytest

import fieldfile
from conftest import (field_bytes, reals, run_in_threads, run_topbin_chunks_of_one,
                      text_data)

DENSITIES = [0, 1, 2, 3, 4]


# Missing points only where packing keeps the present values; the lossy
# case is a file range packed with missing points in the old way, whose
# present values are all equal and are rewritten as they are.
GENERATED = [(0, ["--missing", "0.1"]), (1, ["--missing", "0.1"]), (2, []), (3, []), (4, []),
             (4, ["--missing", "1"]), (4, ["--missing", "0.1", "--lossy-packing"])]


@pytest.mark.parametrize("density,options", GENERATED)
def test_rewriting_generated_fields_matches_topbin(tmp_path, fieldgen_exe, topbin_exe, density,
                                                   options):
    source = tmp_path / "gen.fld"
    subprocess.run([str(fieldgen_exe), str(source), "--grid", "24x10", "--records", "4",
                    "--density", str(density), "--seed", "7", *options], check=True)
    expected = run_topbin_chunks_of_one(topbin_exe, source, tmp_path)
    ours = tmp_path / "ours.fld"
    assert fieldfile.write(ours, fieldfile.read(source)) == 4
    assert ours.read_bytes() == expected


def hand_values():
    """A grid of 5 x 3 values with a spread of magnitudes, a negative zero
    and missing points given three ways."""
    v = np.array([[0.0, -0.0, 1.5, -2.25, 1e-300],
                  [3.0e5, np.nan, 1e38, -7.0, 0.1],
                  [1e38 + 1e31, 42.0, -1e6, 2.0**-20, 17.0]])
    return np.ma.masked_array(v, mask=[[0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 1, 0]])


@pytest.mark.parametrize("density", DENSITIES + [-1, -2])
def test_written_values_survive_topbin_unchanged(tmp_path, topbin_exe, density):
    # topbin with chunks of one rewrites each record at its label's density
    # after reading it: a record we write must come back the same bytes.
    values = hand_values()
    if abs(density) >= 2:
        # Range packing keeps present values only in fields without missing points.
        values = np.ma.getdata(values).copy()
        values[np.isnan(values) | (values > 1e37)] = 5.0
        values[2, 3] = -2.0
    field = fieldfile.Field.grid(values, "HAND", step=3, level=850, density=density)
    ours = tmp_path / "hand.fld"
    fieldfile.write(ours, [field, field])
    assert run_topbin_chunks_of_one(topbin_exe, ours, tmp_path) == ours.read_bytes()


def test_density_1_bytes_by_hand(tmp_path):
    values = hand_values()
    path = tmp_path / "d1.fld"
    fieldfile.write(path, [fieldfile.Field.grid(values, "HAND", step=3, level=850)])
    expected = field_bytes(
        ("GRID", 3, "HAND", 850, 5, 3, 0, 1),
        reals(0.0, 0.0, 1.5, -2.25, 1e-300,
              3.0e5, 1e38, 1e38, -7.0, 0.1,
              1e38, 42.0, -1e6, 1e38, 17.0))
    assert path.read_bytes() == expected


def test_density_overrides_every_label(tmp_path):
    grid = fieldfile.Field.grid(np.arange(6.0).reshape(2, 3), "A", density=4)
    path = tmp_path / "o.fld"
    fieldfile.write(path, [grid], density=1)
    assert path.read_bytes() == field_bytes(("GRID", 0, "A", 0, 3, 2, 0, 1),
                                            reals(0, 1, 2, 3, 4, 5))


@pytest.mark.parametrize("label,values,data", [
    (fieldfile.Label("LABL", 0, "INFO", 0, 10, 1, 0, 1), "RUN 42 FIXTURE",
     text_data(b"RUN 42 FIXTURE", 10)),
    (fieldfile.Label("CHAR", 5, "HIST", 0, 2, 1, 0, 1), "MADE BY HAND",
     text_data(b"MADE BY HAND", 2)),
    (fieldfile.Label("SPEC", 1, "VORT", 1, 2, 1, 7, 1), np.array([1.0, 0.5, -2.0, 0.25]),
     reals(1.0, 0.5, -2.0, 0.25)),
    (fieldfile.Label("FOUR", 1, "U", 1, 2, 1, 0, 1), np.array([1 + 2j, -3 + 0.5j]),
     reals(1.0, 2.0, -3.0, 0.5)),
    (fieldfile.Label("GRID", 1, "EMPT", 0, 0, 3, 0, 1), np.zeros(0), b""),
    # Complex values as rows of points, as rows of real pairs, and masked
    # points, whose two parts are both missing.
    (fieldfile.Label("FOUR", 1, "U", 1, 2, 2, 0, 1), np.array([[1 + 2j, -3 + 0.5j], [4, -1j]]),
     reals(1.0, 2.0, -3.0, 0.5, 4.0, 0.0, 0.0, -1.0)),
    (fieldfile.Label("SPEC", 1, "VORT", 1, 2, 2, 0, 1), np.arange(8.0).reshape(2, 4),
     reals(0, 1, 2, 3, 4, 5, 6, 7)),
    (fieldfile.Label("FOUR", 1, "U", 1, 2, 1, 0, 1),
     np.ma.masked_array([1 + 2j, 5 + 5j], mask=[False, True]), reals(1.0, 2.0, 1e38, 1e38)),
    # A text shorter than its label's words is padded with blanks to them.
    (fieldfile.Label("CHAR", 5, "HIST", 0, 3, 1, 0, 1), "AB", text_data(b"AB", 3)),
])
def test_other_kinds_by_hand(tmp_path, label, values, data):
    path = tmp_path / "k.fld"
    fieldfile.write(path, [fieldfile.Field(label, values)])
    assert path.read_bytes() == field_bytes(
        (label.kind, label.step, label.name, label.level, label.dim1, label.dim2, label.extra,
         label.density), data)


def test_read_write_round_trip_of_every_kind(tmp_path):
    fields = [
        fieldfile.Field(fieldfile.Label("LABL", 0, "INFO", 0, 10, 1, 0, 1), "X".ljust(80)),
        fieldfile.Field.grid(np.arange(12.0).reshape(3, 4), "G", step=2),
        fieldfile.Field(fieldfile.Label("SPEC", 3, "S", 0, 2, 2, 0, 1), np.arange(8.0)),
    ]
    path = tmp_path / "rt.fld"
    fieldfile.write(path, fields)
    back = fieldfile.read_all(path)
    assert [f.label for f in back] == [f.label for f in fields]
    assert back[0].values == fields[0].values
    for ours, theirs in zip(back[1:], fields[1:]):
        assert np.array_equal(ours.values, theirs.values)


def grid_label(**changes):
    words = dict(kind="GRID", step=1, name="T", level=0, dim1=3, dim2=2, extra=0, density=1)
    words.update(changes)
    return fieldfile.Label(**words)


@pytest.mark.parametrize("words,shape", [
    (("GRID", 3, 2), (2, 3)),
    (("SPEC", 3, 2), (2, 6)),
    (("FOUR", 1, 4), (4, 2)),
    (("GRID", 0, 3), (3, 0)),
    (("GRID", 3, 0), None),
    (("GRID", -1, 2), None),
    (("LABL", 10, 1), None),
    (("CHAR", 2, 1), None),
])
def test_the_core_lays_values_out_as_rows(words, shape):
    from fieldfile import _core

    kind, dim1, dim2 = words
    label = fieldfile.Label(kind, 1, "T", 0, dim1, dim2, 0, 1)
    assert _core.grid_shape(label.words()) == shape
    # A label the core cannot size has no grid.
    assert _core.grid_shape(fieldfile.Label(kind, 1, "T", 0, dim1, dim2, 0, 99).words()) is None


@pytest.mark.parametrize("field,density,match", [
    (fieldfile.Field(grid_label(name="TOOLONG"), np.zeros((2, 3))), None, "longer than 4"),
    (fieldfile.Field(grid_label(kind="GRIDS"), np.zeros((2, 3))), None, "longer than 4"),
    (fieldfile.Field(grid_label(name="TÉ€"), np.zeros((2, 3))), None, "Latin-1"),
    (fieldfile.Field(grid_label(density=2**63), np.zeros((2, 3))), None, "64 bits"),
    (fieldfile.Field(grid_label(dim1=30000, dim2=30000), np.zeros(1)), None, "536870908"),
    (fieldfile.Field(grid_label(dim1=2**40, dim2=2**40), np.zeros(1)), None, "too large"),
    (fieldfile.Field(grid_label(), np.zeros((3, 2))), None, "shape"),
    (fieldfile.Field(grid_label(), np.zeros(5)), None, "shape"),
    (fieldfile.Field(grid_label(), np.zeros((2, 3), dtype=complex)), None, "complex"),
    # A complex kind's row holds two values a point.
    (fieldfile.Field(grid_label(kind="FOUR"), np.zeros((2, 3))), None, "shape"),
    (fieldfile.Field(grid_label(kind="SPEC"), np.zeros((2, 3))), None, "shape"),
    (fieldfile.Field(grid_label(density=4), np.array([[1, 2, np.inf], [0, 0, 0]])), None,
     "infinity"),
    (fieldfile.Field(grid_label(density=2), np.array([[1.7e308, -1.7e308, 0], [0, 0, 0]])),
     None, "overflows"),
    (fieldfile.Field(grid_label(kind="LABL", dim1=10, dim2=1), "x" * 81), None, "81 characters"),
    (fieldfile.Field(grid_label(step=2**63), np.zeros((2, 3))), None, "64 bits"),
])
def test_what_the_format_cannot_hold_is_refused(tmp_path, capfd, field, density, match):
    path = tmp_path / "bad.fld"
    good = fieldfile.Field.grid(np.ones((2, 2)), "OK")
    with pytest.raises(ValueError, match=match):
        fieldfile.write(path, [good, field], density=density)
    out, _ = capfd.readouterr()
    assert out == ""
    # The file is written whole or not at all: nothing is left behind.
    assert list(tmp_path.iterdir()) == []


CAP_WARNING = ("RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN "
               "RECORDS.")


# What the writer makes of a density: above 4 in magnitude it is capped at 4
# with the packer's warning, nothing is refused, and a range-packed label is
# written with a positive density.
@pytest.mark.parametrize("density,written", [
    (-33, 4), (-8, 4), (-5, 4), (-4, 4), (-1, -1), (0, 0), (1, 1), (3, 3), (4, 4), (5, 4),
    (8, 4), (32, 4), (33, 4)])
def test_density_is_settled_as_the_core_writer_settles_it(tmp_path, fieldgen_exe, density,
                                                          written):
    exact = tmp_path / "exact.fld"
    subprocess.run([str(fieldgen_exe), str(exact), "--grid", "24x10", "--records", "2",
                    "--density", "1", "--seed", "7"], check=True)
    ours = tmp_path / "ours.fld"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert fieldfile.write(ours, fieldfile.read(exact), density=density) == 2
    said = [str(w.message) for w in caught]
    assert said == ([CAP_WARNING] if abs(density) > 4 else [])
    assert [f.label.density for f in fieldfile.read(ours)] == [written, written]
    if abs(density) <= 32:
        # fieldgen packs the same values through the core writer.
        theirs = tmp_path / "theirs.fld"
        subprocess.run([str(fieldgen_exe), str(theirs), "--grid", "24x10", "--records", "2",
                        "--density", str(density), "--seed", "7"], check=True)
        assert ours.read_bytes() == theirs.read_bytes()


def test_unwritable_path_raises_oserror(tmp_path):
    with pytest.raises(OSError):
        fieldfile.write(tmp_path / "no" / "such" / "dir.fld", [])


def grid(values, density, kind="GRID"):
    values = np.ma.masked_invalid(np.array(values, dtype=np.float64))
    return fieldfile.Field(grid_label(kind=kind, dim1=values.size, dim2=1, density=density),
                           values.reshape(1, -1))


M = 1e38
PACKING = [
    # (values, kind, densities, refused)
    ([1.0, M, 2.0], "GRID", [2, 3, 4, -2, -4], True),
    ([1.0, np.nan, 2.0], "GRID", [4], True),
    ([1.0, M + 1e31, -1.0], "ZONL", [3], True),
    ([1.0, M, 2.0], "GRID", [0, 1, -1], False),
    ([M, M, M], "GRID", [4], False),              # all missing
    ([7.5, M, 7.5, M], "GRID", [2, 4], False),     # present values all equal
    ([1.0, 2.0, 3.0], "GRID", [4], False),        # nothing missing
    ([9.0, 1.0, 1.0, M, 1.0, 1.0], "SPEC", [4], False),  # first value stored unpacked
    ([M, 0.5, 1.0, 0.5, 1.0, 2.0], "SPEC", [4], False),
    ([9.0, 0.5, 1.0, M, 2.0, 1.0], "SPEC", [4], True),
]


@pytest.mark.parametrize("values,kind,densities,refused", PACKING)
def test_range_packing_of_missing_points_is_refused(tmp_path, values, kind, densities,
                                                    refused):
    path = tmp_path / "p.fld"
    path.write_bytes(b"old")
    for density in densities:
        field = grid(values, density, kind)
        if kind == "SPEC":
            field.label = fieldfile.Label("SPEC", 1, "T", 0, len(values) // 2, 1, 0, density)
            field.values = np.array(values)
        if refused:
            with pytest.raises(ValueError, match=r"field 2 \(.* T step 1 level 0\).*density 1"):
                fieldfile.write(path, [fieldfile.Field.grid(np.ones((1, 1)), "OK"), field])
            assert path.read_bytes() == b"old"
        else:
            assert fieldfile.write(path, [field]) == 1
            back = next(iter(fieldfile.read(path, missing="nan")))
            expected = np.where(np.abs(np.array(values) - M) < 1e32, np.nan, values)
            got = np.ravel(back.values)
            if abs(density) >= 2 and kind != "SPEC":
                # The present values are exact when all equal; else within packing.
                np.testing.assert_allclose(got, expected, rtol=1e-4, equal_nan=True)
            else:
                np.testing.assert_allclose(got, expected, rtol=1e-4, atol=1e-4,
                                           equal_nan=True)


# --- Replacing files whole -------------------------------------------------

def bad_fields():
    good = fieldfile.Field.grid(np.ones((2, 2)), "OK")
    yield good
    yield good
    raise RuntimeError("the source of the fields failed")


@pytest.mark.parametrize("fields,error", [
    (lambda: [fieldfile.Field.grid(np.ones((2, 2)), "OK")] * 2
     + [fieldfile.Field(grid_label(name="TOOLONG"), np.zeros((2, 3)))], ValueError),
    (bad_fields, RuntimeError),
    (lambda: [fieldfile.Field.grid(np.ones((2, 2)), "OK"), "not a field"], ValueError),
])
def test_failed_write_leaves_the_old_file(tmp_path, fields, error):
    path = tmp_path / "keep.fld"
    old = field_bytes(("GRID", 1, "OLD", 0, 1, 1, 0, 1), reals(3.0))
    path.write_bytes(old)
    path.chmod(0o640)
    with pytest.raises(error):
        fieldfile.write(path, fields())
    assert path.read_bytes() == old
    assert [p.name for p in tmp_path.iterdir()] == ["keep.fld"]


def test_keyboard_interrupt_in_a_write_leaves_the_old_file(tmp_path):
    path = tmp_path / "keep.fld"
    path.write_bytes(b"old")

    def interrupted():
        yield fieldfile.Field.grid(np.ones((2, 2)), "OK")
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        fieldfile.write(path, interrupted())
    assert path.read_bytes() == b"old"
    assert [p.name for p in tmp_path.iterdir()] == ["keep.fld"]


def test_rewriting_a_file_from_itself(tmp_path):
    path = tmp_path / "same.fld"
    fields = [fieldfile.Field.grid(np.arange(6.0).reshape(2, 3) + n, "T", step=n)
              for n in range(3)]
    fieldfile.write(path, fields)
    before = path.read_bytes()
    assert fieldfile.write(path, fieldfile.read(path)) == 3
    assert path.read_bytes() == before


def test_replacing_keeps_permission_bits_and_links(tmp_path):
    import os

    target = tmp_path / "data" / "real.fld"
    target.parent.mkdir()
    target.write_bytes(b"old")
    target.chmod(0o604)
    link = tmp_path / "link.fld"
    link.symlink_to(target)
    field = fieldfile.Field.grid(np.ones((1, 1)), "T")
    fieldfile.write(link, [field])
    assert link.is_symlink()
    assert target.read_bytes() == field_bytes(("GRID", 0, "T", 0, 1, 1, 0, 1), reals(1.0))
    assert target.stat().st_mode & 0o7777 == 0o604
    assert sorted(p.name for p in target.parent.iterdir()) == ["real.fld"]

    fresh = tmp_path / "new.fld"
    mask = os.umask(0o027)
    try:
        fieldfile.write(fresh, [field])
    finally:
        os.umask(mask)
    assert fresh.stat().st_mode & 0o777 == 0o640


def test_a_fifo_is_written_directly(tmp_path):
    import os
    import threading

    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()))
    reader.start()
    fieldfile.write(fifo, [fieldfile.Field.grid(np.ones((1, 1)), "T")])
    reader.join(10)
    assert got == [field_bytes(("GRID", 0, "T", 0, 1, 1, 0, 1), reals(1.0))]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pipe"]


def test_threads_sharing_a_core_writer_write_whole_fields(tmp_path):
    import threading

    from fieldfile import _core

    per_thread = 60
    # Large fields, made beforehand: the writes of the two threads overlap
    # unless the writer serialises them.
    columns, rows = 250, 250
    path = tmp_path / "shared.fld"
    start = threading.Barrier(2)
    failures = []

    with open(path, "wb", buffering=0) as out:
        writer = _core.Writer(out.fileno(), str(path))

        def put(thread):
            name = f"T{thread}"
            words = [fieldfile.Label("GRID", i, name, 0, columns, rows, 0, 1).words()
                     for i in range(per_thread)]
            values = [np.full(columns * rows, 1000.0 * thread + i) for i in range(per_thread)]
            start.wait()
            for i in range(per_thread):
                result = writer.write(words[i], values[i])
                if not result.ok:
                    failures.append(result)

        assert run_in_threads(put)

    assert failures == []
    fields = fieldfile.read_all(path)
    assert len(fields) == 2 * per_thread
    for thread in range(2):
        mine = [f for f in fields if f.label.name == f"T{thread}"]
        # Each thread's fields in the order it wrote them, each with its own values.
        assert [f.label.step for f in mine] == list(range(per_thread))
        assert all((f.values == 1000.0 * thread + f.label.step).all() for f in mine)
