"""Reading field files built byte by byte: every kind of record, the
missing-value modes, pipes, damaged files and unreadable paths."""

import errno
import io
import os
import threading

import numpy as np
import pytest

import fieldfile
from conftest import field_bytes, reals, run_in_threads, text_data

LABL_TEXT = b"RUN 42 FIXTURE"
CHAR_TEXT = b"HISTORY: MADE BY HAND"

# (name, bytes of one field, expected label, expected values)
KINDS = [
    ("grid",
     field_bytes(("GRID", 7, "TEMP", 500, 3, 2, 0, 1), reals(1, 2, 3, 4, 5, -6.5)),
     fieldfile.Label("GRID", 7, "TEMP", 500, 3, 2, 0, 1),
     np.array([[1, 2, 3], [4, 5, -6.5]])),
    ("spectral",
     field_bytes(("SPEC", 1, "VORT", 1, 2, 1, 0, 1), reals(1.0, 0.5, -2.0, 0.25)),
     fieldfile.Label("SPEC", 1, "VORT", 1, 2, 1, 0, 1),
     np.array([1.0, 0.5, -2.0, 0.25])),
    ("four",
     field_bytes(("FOUR", 2, "U", 850, 1, 2, 0, 1), reals(3.0, 0.0, 4.0, -1.0)),
     fieldfile.Label("FOUR", 2, "U", 850, 1, 2, 0, 1),
     np.array([3.0, 0.0, 4.0, -1.0])),
    ("labl",
     field_bytes(("LABL", 0, "INFO", 0, 10, 1, 0, 1), text_data(LABL_TEXT, 10)),
     fieldfile.Label("LABL", 0, "INFO", 0, 10, 1, 0, 1),
     LABL_TEXT.decode().ljust(80)),
    ("char",
     field_bytes(("CHAR", 0, "HIST", 0, 3, 1, 0, 1), text_data(CHAR_TEXT, 3)),
     fieldfile.Label("CHAR", 0, "HIST", 0, 3, 1, 0, 1),
     CHAR_TEXT.decode().ljust(24)),
    ("zero dims",
     field_bytes(("GRID", 3, "EMPT", 0, 0, 4, 0, 1), b""),
     fieldfile.Label("GRID", 3, "EMPT", 0, 0, 4, 0, 1),
     np.zeros(0)),
    ("density 0 words as stored",
     field_bytes(("GRID", 1, "RAW", 0, 2, 1, 0, 0), reals(-0.0, 2.5)),
     fieldfile.Label("GRID", 1, "RAW", 0, 2, 1, 0, 0),
     np.array([[-0.0, 2.5]])),
]


@pytest.mark.parametrize("data,label,expected", [k[1:] for k in KINDS],
                         ids=[k[0] for k in KINDS])
def test_every_kind_reads_as_laid_out(tmp_path, data, label, expected):
    path = tmp_path / "one.fld"
    path.write_bytes(data)
    [field] = fieldfile.read_all(path)
    assert field.label == label
    if isinstance(expected, str):
        assert field.values == expected
    else:
        assert field.values.dtype == np.float64
        assert field.values.shape == expected.shape
        # Bit patterns, so that a negative zero kept at density 0 counts.
        assert field.values.tobytes() == expected.tobytes()


def test_fields_come_in_file_order(tmp_path):
    path = tmp_path / "all.fld"
    path.write_bytes(b"".join(k[1] for k in KINDS))
    labels = [f.label for f in fieldfile.read(path)]
    assert labels == [k[2] for k in KINDS]


def test_negative_zero_reads_as_zero_at_density_1(tmp_path):
    path = tmp_path / "z.fld"
    path.write_bytes(field_bytes(("GRID", 1, "Z", 0, 1, 1, 0, 1), reals(-0.0)))
    [field] = fieldfile.read_all(path)
    assert field.values.tobytes() == reals(0.0)


MISSING_VALUES = [1.0e38, 1.0e38 + 5e31, 1.0e38 - 5e31, 0.9e38, 250.0, -1.0e38]
IS_MISSING = [True, True, True, False, False, False]


@pytest.mark.parametrize("mode", ["raw", "nan", "mask"])
def test_missing_band_in_each_mode(tmp_path, mode):
    path = tmp_path / "m.fld"
    path.write_bytes(field_bytes(("GRID", 1, "M", 0, 6, 1, 0, 1), reals(*MISSING_VALUES)))
    [field] = fieldfile.read_all(path, missing=mode)
    values = field.values
    if mode == "raw":
        assert values.tolist() == [MISSING_VALUES]
    elif mode == "nan":
        assert np.isnan(values[0]).tolist() == IS_MISSING
        present = [v for v, m in zip(MISSING_VALUES, IS_MISSING) if not m]
        assert values[0][~np.isnan(values[0])].tolist() == present
    else:
        assert np.ma.isMaskedArray(values)
        assert np.ma.getmaskarray(values)[0].tolist() == IS_MISSING
        assert np.ma.getdata(values).tolist() == [MISSING_VALUES]


def test_unknown_missing_mode_is_refused(tmp_path):
    with pytest.raises(ValueError, match="missing="):
        fieldfile.read(tmp_path / "whatever.fld", missing="zero")


def test_reads_a_fifo_sequentially(tmp_path):
    data = b"".join(k[1] for k in KINDS[:3])
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)

    def feed():
        with open(fifo, "wb") as w:
            for i in range(0, len(data), 37):
                w.write(data[i:i + 37])

    writer = threading.Thread(target=feed)
    writer.start()
    fields = fieldfile.read_all(fifo)
    writer.join()
    assert [f.label for f in fields] == [k[2] for k in KINDS[:3]]


@pytest.mark.parametrize("make,code", [
    (lambda d: d / "absent.fld", errno.ENOENT),
    (lambda d: d, errno.EISDIR),
])
def test_unreadable_paths_raise_oserror_with_errno(tmp_path, make, code):
    with pytest.raises(OSError) as caught:
        fieldfile.read_all(make(tmp_path))
    assert caught.value.errno == code


# Fields that carry their index: as the step, and in every value or in the
# text; every tenth is a text record.
NUMBERED_GRID = (16, 64)


def numbered_fields(count: int) -> bytes:
    out = []
    for i in range(count):
        if i % 10 == 9:
            out.append(field_bytes(("LABL", i, "NOTE", 0, 10, 1, 0, 1),
                                   text_data(b"FIELD %d" % i, 10)))
        else:
            rows, columns = NUMBERED_GRID
            out.append(field_bytes(("GRID", i, "N", 0, columns, rows, 0, 1),
                                   reals(*[float(i)] * (rows * columns))))
    return b"".join(out)


def holds_its_index(field) -> bool:
    i = field.label.step
    if field.label.kind == "LABL":
        return field.values == f"FIELD {i}".ljust(80)
    return field.values.shape == NUMBERED_GRID and bool((field.values == i).all())


SHARED_SOURCES = [
    ("path", lambda path: path),
    ("file object", lambda path: io.BytesIO(path.read_bytes())),
]


@pytest.mark.parametrize("source", [s[1] for s in SHARED_SOURCES],
                         ids=[s[0] for s in SHARED_SOURCES])
def test_threads_sharing_a_reader_get_every_field_once_in_order(tmp_path, source):
    count = 600
    path = tmp_path / "numbered.fld"
    path.write_bytes(numbered_fields(count))
    start = threading.Barrier(2)
    taken = [[], []]
    errors = []

    with fieldfile.read(source(path)) as reader:
        def take(thread):
            try:
                start.wait()
                for field in reader:
                    taken[thread].append(field)
            except BaseException as error:
                errors.append(error)

        finished = run_in_threads(take)

    assert errors == []
    assert finished
    for fields in taken:
        steps = [f.label.step for f in fields]
        # Each thread gets its fields in the file's order.
        assert steps == sorted(set(steps))
        assert all(holds_its_index(f) for f in fields)
    # And every field goes to exactly one thread.
    assert sorted(f.label.step for fields in taken for f in fields) == list(range(count))
