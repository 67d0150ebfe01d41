"""One verdict for every file: the lazy index (open_dataset), the reader
(read_all), fldinfo and `python3 -m fieldfile info` stop at the same field
for the same reason on odd and damaged files, and read the same fields from
the rest; none of them raises a traceback."""

import subprocess

import numpy as np
import pytest

import fieldfile
from fieldfile import _index
from conftest import field_bytes, label_record, reals, record, run_fieldfile, text_data


def verdict(read):
    """("ok", what was read) or the exception's type, field and message."""
    try:
        return "ok", read()
    except (fieldfile.FieldError, OSError) as error:
        return type(error).__name__, getattr(error, "field", None), str(error)


def by_reader(path):
    return [(f.label, f.values if isinstance(f.values, str) else f.values.tolist())
            for f in fieldfile.read_all(path)]


def by_index(path):
    source = _index.open_source(path)
    try:
        got = []
        for i, label in enumerate(source.labels):
            if label.is_text:
                got.append((label, source.text(i)))
                continue
            out = np.empty(max(fieldfile._core.value_count(source.words[i]), 0))
            source.read_into(i, out, False)
            if not label.is_complex and label.dim1 > 0 and label.dim2 > 0:
                out = out.reshape(label.dim2, label.dim1)
            got.append((label, out.tolist()))
        return got
    finally:
        source.close()


def varied():
    """A long label record (surplus after the label), a surplus after the
    data, a level stored unsigned, a text record, odd bytes in a name."""
    long_label = bytearray(label_record("GRID", 4, "T", 0, 2, 1, 0, 1))
    long_label[0] += 8
    long_label[-4] += 8
    long_label[68:68] = b"\1" * 8
    parts = [field_bytes(("GRID", s, "T", 0, 2, 1, 0, 1), reals(s, s)) for s in (1, 2)]
    parts += [bytes(long_label) + record(reals(3, 4)),
              field_bytes(("GRID", 5, "T", 0, 2, 1, 0, 1), reals(5, 5, 9)),
              field_bytes(("GRID", 6, "T", 2**32 - 5, 2, 1, 0, 1), reals(6, 6)),
              field_bytes(("LABL", 0, "INFO", 0, 10, 1, 0, 1), text_data(b"RUN 42 " * 12, 10)),
              field_bytes(("GRID", 7, "T\x01\xff", 0, 2, 1, 0, 1), reals(7, 7))]
    return b"".join(parts)


def test_the_index_gives_the_readers_verdict_on_every_cut_and_flip(tmp_path):
    whole = varied()
    variants = [whole[:n] for n in range(len(whole) + 1)]
    for at in range(0, len(whole), 3):
        flipped = bytearray(whole)
        flipped[at] ^= 0x44
        variants.append(bytes(flipped))
    variants.append(whole + label_record("GRID", 8, "T", 0, 1000, 1000, 0, 1) + record(b""))
    variants.append(whole + label_record("GRID", 8, "T", 0, 2, 1, 0, 99) + record(b""))
    variants.append(whole + b"\0\0")
    path = tmp_path / "x.fld"
    seen = set()
    for data in variants:
        path.write_bytes(data)
        ours, theirs = verdict(lambda: by_index(path)), verdict(lambda: by_reader(path))
        assert ours == theirs, len(data)
        seen.add(ours[0])
    assert seen == {"ok", "DamagedFile", "FieldError"}


# A kind word whose first four characters are a text kind but whose padding
# holds NULs or other bytes is no known kind: a numeric field to every reader.
ODD_KINDS = [b"LABL\0\0\0\0", b"CHAR\0\0\0\0", b"LABLXXXX", b"SPEC\0\0\0\0"]


def odd_kind_file(path, kind):
    label = bytearray(label_record("GRID", 1, "T", 0, 3, 1, 0, 1))
    label[4:12] = kind[::-1]
    path.write_bytes(field_bytes(("GRID", 0, "A", 0, 1, 1, 0, 1), reals(1.0))
                     + bytes(label) + record(reals(1.5, 2.5, 3.5)))
    return path


@pytest.mark.parametrize("kind", ODD_KINDS)
def test_an_odd_kind_word_gives_one_verdict_everywhere(tmp_path, fldinfo_exe, kind):
    pytest.importorskip("xarray")
    path = odd_kind_file(tmp_path / "odd.fld", kind)
    fields = fieldfile.read_all(path)
    assert [f.values.tolist() for f in fields] == [[[1.0]], [[1.5, 2.5, 3.5]]]
    odd = fields[1].label
    assert odd.kind == kind.decode("latin-1") and not odd.is_text and not odd.is_complex
    assert by_index(path) == by_reader(path)
    fldinfo = subprocess.run([str(fldinfo_exe), str(path)], capture_output=True)
    info = run_fieldfile("info", path, check=False)
    assert (info.returncode, info.stdout) == (fldinfo.returncode, fldinfo.stdout) == (
        0, fldinfo.stdout)
    assert fldinfo.stdout.count(b"\n N=") == 2 and info.stderr == b""
    converted = run_fieldfile("to-netcdf", path, tmp_path / "odd.nc", check=False)
    assert (converted.returncode, converted.stderr) == (0, b"")
    ds = fieldfile.open_dataset(path)
    assert ds["T"].values.ravel().tolist() == [1.5, 2.5, 3.5]
    assert ds["T"].attrs["kind"] == odd.kind
    # Written back, a word padded with unprintable bytes keeps them; one
    # padded with printable characters is refused as a name of more than 4.
    back = tmp_path / "back.fld"
    if all(0x20 <= c < 0x7f for c in kind[4:]):
        with pytest.raises(ValueError, match="longer than 4 characters"):
            fieldfile.write(back, fields)
        assert not back.exists()
    else:
        fieldfile.write(back, fields)
        assert back.read_bytes() == path.read_bytes()
