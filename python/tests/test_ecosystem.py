"""What users of a numpy-ecosystem reader expect: a version, a repr, masked
arrays, file objects, field equality, fields that own their memory, and
plots on latitude and longitude axes."""

import gzip
import io
import re
import subprocess
import zlib

import numpy as np
import pytest

import fieldfile
from conftest import ROOT, field_bytes, label_record, record, reals, run_fieldfile

SPVAL = 1e38

HAND = b"".join([
    field_bytes(("GRID", 1, "T", 500, 2, 1, 0, 1), reals(1.5, SPVAL)),
    field_bytes(("GRID", 2, "T", 500, 2, 1, 0, 1), reals(2.5, 3.5)),
    field_bytes(("GRID", 2, "Q", 0, 2, 1, 0, 1), reals(-1.0, SPVAL)),
])


def test_version_is_the_suites():
    project = (ROOT / "CMakeLists.txt").read_text()
    version = re.search(r"project\(topbin VERSION ([0-9.]+)", project).group(1)
    assert fieldfile.__version__ == version
    done = run_fieldfile("--version")
    assert done.stdout.decode() == f"fieldfile {version}\n"


def test_reader_repr_says_what_and_how_far(tmp_path):
    src = tmp_path / "h.fld"
    src.write_bytes(HAND)
    with fieldfile.read(src, missing="nan") as reader:
        next(reader)
        assert repr(reader) == (f"<fieldfile.Reader {str(src)!r} 1 fields read, open, "
                                "missing='nan'>")
    assert repr(reader).endswith("1 fields read, closed, missing='nan'>")


def test_masked_arrays_fill_with_spval(tmp_path):
    src = tmp_path / "h.fld"
    src.write_bytes(HAND)
    first = fieldfile.read_all(src, missing="mask")[0]
    assert first.values.fill_value == SPVAL
    assert first.values.mask.tolist() == [[False, True]]
    assert first.values.filled().tolist() == [[1.5, SPVAL]]


@pytest.mark.parametrize("wrap", [
    lambda path: gzip.open(path.with_suffix(".gz")),
    lambda path: io.BytesIO(path.read_bytes()),
    lambda path: open(path, "rb"),
])
def test_file_objects_read_as_paths(tmp_path, wrap):
    src = tmp_path / "h.fld"
    src.write_bytes(HAND)
    src.with_suffix(".gz").write_bytes(gzip.compress(HAND))
    expected = fieldfile.read_all(src)
    with wrap(src) as file:
        assert list(fieldfile.read(file)) == expected
    with wrap(src) as file:
        assert fieldfile.read_all(file) == expected


def test_file_objects_report_damage_and_their_own_errors(tmp_path):
    with pytest.raises(fieldfile.DamagedFile) as caught:
        fieldfile.read_all(io.BytesIO(HAND[:-3]))
    assert caught.value.field == 3
    bad = tmp_path / "bad.gz"
    bad.write_bytes(gzip.compress(HAND)[:-12] + b"garbage-tail")
    # The decompressor's own error, not a clean end of the fields.
    with pytest.raises((OSError, EOFError, zlib.error)), gzip.open(bad) as file:
        fieldfile.read_all(file)


LABEL = fieldfile.Label("GRID", 1, "T", 0, 2, 1)
EQUALITY = [
    (fieldfile.Field(LABEL, np.array([[1.0, np.nan]])), True),
    (fieldfile.Field(LABEL, np.array([[1.0, 2.0]])), False),
    (fieldfile.Field(fieldfile.Label("GRID", 2, "T", 0, 2, 1), np.array([[1.0, np.nan]])), False),
    (fieldfile.Field(LABEL, np.array([1.0, np.nan])), False),
    (fieldfile.Field(LABEL, np.ma.masked_array([[1.0, 7.0]], mask=[[False, True]])), False),
    (fieldfile.Field(LABEL, "text"), False),
]


@pytest.mark.parametrize("other,equal", EQUALITY)
def test_field_equality_compares_label_and_values(other, equal):
    field = fieldfile.Field(LABEL, np.array([[1.0, np.nan]]))
    assert (field == other) is equal and (other == field) is equal
    assert (field != other) is not equal


def test_masked_fields_are_equal_whatever_a_masked_point_holds():
    a = fieldfile.Field(LABEL, np.ma.masked_array([[1.0, 7.0]], mask=[[False, True]]))
    b = fieldfile.Field(LABEL, np.ma.masked_array([[1.0, SPVAL]], mask=[[False, True]]))
    c = fieldfile.Field(LABEL, np.ma.masked_array([[1.0, SPVAL]], mask=[[True, True]]))
    assert a == b and a != c


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


def test_a_kept_field_owns_its_memory_and_pins_no_block(tmp_path, fieldgen_exe):
    src = tmp_path / "big.fld"
    subprocess.run([str(fieldgen_exe), str(src), "--grid", "256x128", "--records", "160"],
                   check=True)
    data = src.read_bytes()
    fields = fieldfile.read_all(src)
    loaded = resident_bytes()
    # Every field's values, decoded here from the bytes of the file, in the
    # pages of the blocks they were read into.
    size = len(data) // 160
    assert all(f.values.tobytes() == data[k * size + 76:k * size + 76 + 256 * 128 * 8]
               for k, f in enumerate(fields))
    kept = fields[100]
    del fields
    freed = loaded - resident_bytes()
    assert freed > 0.8 * len(data)
    # Field 101's values, decoded here from the bytes of the file.
    at = 100 * (len(data) // 160) + 76
    assert kept.values.tobytes() == data[at:at + 256 * 128 * 8]


def test_plot_chooses_by_step_and_name(tmp_path, monkeypatch):
    from fieldfile import cli, plot

    src = tmp_path / "h.fld"
    src.write_bytes(HAND)
    chosen = []
    monkeypatch.setattr(plot, "plot_field", lambda field, *a, **k: chosen.append((field, k)))
    assert cli.main(["plot", str(src), "--step", "2", "--name", "Q", "-o",
                     str(tmp_path / "q.png"), "--grid", "regular"]) == 0
    assert cli.main(["plot", str(src), "--step", "2", "-o", str(tmp_path / "q.png")]) == 0
    assert [(f.label.step, f.label.name) for f, _ in chosen] == [(2, "Q"), (2, "T")]
    assert chosen[0][1]["grid"].keyword == "regular" and chosen[1][1]["grid"] is None
    done = run_fieldfile("plot", src, "--step", "9", "-o", tmp_path / "n.png", check=False)
    assert done.returncode == 1 and "no field of step 9" in done.stderr.decode()
    done = run_fieldfile("plot", src, "--step", "1", "--field", "1", "-o", tmp_path / "n.png",
                         check=False)
    assert done.returncode == 2


def test_plot_on_a_grid_has_latitude_and_longitude_axes():
    import matplotlib.pyplot as plt

    from fieldfile._grid import load_grid
    from fieldfile.plot import figure_of

    field = fieldfile.Field.grid(np.arange(12.0).reshape(3, 4), "T")
    fig = figure_of(field, grid=load_grid("regular"))
    try:
        ax = fig.axes[0]
        assert "latitude" in ax.get_ylabel() and "longitude" in ax.get_xlabel()
        # Cells centred on 0, 90, 180, 270 and -60, 0, 60.
        assert ax.get_xlim() == pytest.approx((-45.0, 315.0))
        assert ax.get_ylim() == pytest.approx((-90.0, 90.0))
    finally:
        plt.close(fig)


def test_a_label_record_too_short_in_a_stream(tmp_path):
    stream = io.BytesIO(label_record("GRID", 1, "T", 0, 2, 1, 0, 1) + record(reals(1.0)))
    with pytest.raises(fieldfile.DamagedFile) as caught:
        fieldfile.read_all(stream)
    assert caught.value.field == 1
