"""The odd files that topbin and fldinfo meet in tests/odd_files_e2e_test.cc,
met by the Python package: read_all on a path and on an open file (read
through a pipe), and the lazy open_dataset.  Every one gives their verdict:
damage naming the file and the field when a field does not frame, whatever
size its label claims, and the size refusal only for a field that frames
exactly and is larger than the first."""

import struct

import pytest

import fieldfile
from conftest import field_bytes, label_record, record


def plain(step, dim1, dim2):
    return field_bytes(("GRID", step, "TEMP", 500, dim1, dim2, 0, 1),
                       struct.pack("<d", 1.5) * (dim1 * dim2))


def odd_files():
    large = plain(1, 400, 250) + plain(2, 400, 250)
    square = plain(1, 300, 300)
    # The label record of 9 words: the 8 of a label and one more, passed over.
    nine = (struct.pack("<I", 72) + label_record("GRID", 1, "TEMP", 500, 300, 300, 0, 1)[4:68]
            + bytes(8) + struct.pack("<I", 72) + square[72:])
    return [
        ("a cut large first field", large[:400000], "damaged", 1),
        ("a 9-word label before a large field", nine + plain(2, 300, 300), "read", 2),
        ("a wrong trailing marker after a large field", square[:-4] + struct.pack("<I", 8),
         "damaged", 1),
        ("a huge claim over a tiny record",
         label_record("GRID", 1, "TEMP", 500, 16384, 8192, 0, 32)
         + record(struct.pack("<3q", 1, 2, 3)), "damaged", 1),
        ("a cut large second field", square + plain(2, 300, 300)[:5000], "damaged", 2),
        ("an exact field larger than the first", square + plain(2, 301, 300), "too_large", 2),
    ]


def read_path(path):
    return len(fieldfile.read_all(path))


def read_open_file(path):
    with open(path, "rb") as file:
        return len(fieldfile.read_all(file))


def open_lazily(path):
    pytest.importorskip("xarray")
    with fieldfile.open_dataset(path) as ds:
        return int(ds["TEMP"].load().sizes["time"]) if "time" in ds["TEMP"].dims else 1


READERS = {"read_all(path)": read_path, "read_all(file)": read_open_file,
           "open_dataset": open_lazily}


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("what,data,verdict,field", odd_files(),
                         ids=[case[0] for case in odd_files()])
def test_every_reader_gives_the_programs_verdict(tmp_path, reader, what, data, verdict, field):
    path = tmp_path / "in.fld"
    path.write_bytes(data)
    read = READERS[reader]
    if verdict == "read":
        assert read(path) == field
        return
    with pytest.raises(fieldfile.FieldError) as raised:
        read(path)
    error = raised.value
    assert error.field == field
    if verdict == "damaged":
        assert type(error) is fieldfile.DamagedFile
        assert str(error).endswith(f": record {field} is incomplete or malformed")
    else:
        assert type(error) is fieldfile.FieldError
        assert str(error) == ("a data record of 90300 words is longer than the 90000-word "
                              "record buffer")
