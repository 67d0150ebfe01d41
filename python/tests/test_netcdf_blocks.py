"""to-netcdf reads its blocks on a helper thread or in turn: both must give
the same file, byte for byte, and fail the same way at the same block."""

import os

import numpy as np
import pytest

import fieldfile
from fieldfile import _to_netcdf
from fieldfile._fields import Field, Label

SPVAL = 1e38


def odd_fields():
    """Fields that exercise every road of the writing loop: two names of
    different grids, levels, steps that start again (new slots), values in
    the missing band and NaN, a text record, and blocks cut by a change of
    grid size."""
    rng = np.random.default_rng(7)
    fields = [Field(Label("LABL", 0, "NOTE", 0, 2, 1, 0, 1), "a note, sixteen.")]
    for step in (1, 2, 3, 1, 2):
        for level in (500, 850):
            values = rng.normal(280.0, 5.0, (6, 9))
            values[0, :3] = [SPVAL, SPVAL * (1 + 1e-7), np.nan]
            fields.append(Field(Label("GRID", step, "TEMP", level, 9, 6), values))
        fields.append(Field(Label("GRID", step, "PS", 0, 4, 3), rng.normal(1e5, 50.0, (3, 4))))
    return fields


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "odd.fld"
    fieldfile.write(path, odd_fields())
    return path


@pytest.fixture
def fixed_history(monkeypatch):
    # The history line starts with the time of the run.
    from fieldfile import _grid

    monkeypatch.setattr(_grid.time, "strftime", lambda *_: "Thu Jan  1 00:00:00 2026")


def convert(monkeypatch, src, out, helper, block_bytes, **options):
    monkeypatch.setattr(_to_netcdf, "BLOCK_BYTES", block_bytes)
    monkeypatch.setattr(_to_netcdf, "_helper_pays", lambda *_: helper)
    _to_netcdf.to_netcdf(src, out, **options)
    return out.read_bytes()


@pytest.mark.parametrize("options", [
    {},
    {"compress": 1},
    {"float32": True},
    {"format": "NETCDF3_64BIT_OFFSET"},
])
@pytest.mark.parametrize("block_bytes", [1, 9 * 6 * 8 * 3, 1 << 20])
def test_helper_thread_writes_the_one_thread_file(tmp_path, monkeypatch, source, fixed_history,
                                                  options, block_bytes):
    os.chdir(tmp_path)  # the history names the output as given
    one = convert(monkeypatch, source, tmp_path / "out.nc", False, block_bytes, **options)
    (tmp_path / "out.nc").unlink()
    two = convert(monkeypatch, source, tmp_path / "out.nc", True, block_bytes, **options)
    assert two == one
    # And the values are the fields', missing ones and NaN as exactly 1e38.
    import netCDF4

    with netCDF4.Dataset(tmp_path / "out.nc") as nc:
        var = nc.variables["TEMP"]
        var.set_auto_maskandscale(False)
        assert var.shape == (5, 2, 6, 9)
        assert (var[3, 1, 0, :3] == SPVAL).all()
        assert var[4, 0, 0, 3] == pytest.approx(odd_fields()[13].values[0, 3])


def overflow_fields():
    """Seven fields of 9 x 6; the sixth holds a value beyond 32-bit floats."""
    fields = [Field(Label("GRID", step, "TEMP", 0, 9, 6), np.full((6, 9), float(step)))
              for step in range(1, 8)]
    fields[5].values[2, 2] = 1e300
    return fields


@pytest.mark.parametrize("helper", [False, True])
def test_a_failing_block_fails_the_same_way_on_both_roads(tmp_path, monkeypatch, helper):
    src, out = tmp_path / "in.fld", tmp_path / "out.nc"
    fieldfile.write(src, overflow_fields())
    out.write_bytes(b"old")
    with pytest.raises(ValueError) as caught:
        convert(monkeypatch, src, out, helper, 9 * 6 * 8 * 2, float32=True)
    assert str(caught.value) == ("field 6 holds 1e+300, beyond the range of 32-bit floats; "
                                 "convert without --float32")
    assert out.read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.fld", "out.nc"]


@pytest.mark.parametrize("helper", [False, True])
def test_an_input_cut_during_the_conversion_fails_the_same_way_on_both_roads(
        tmp_path, monkeypatch, helper):
    src, out = tmp_path / "in.fld", tmp_path / "out.nc"
    fieldfile.write(src, overflow_fields()[:5])
    size = src.stat().st_size
    real_read = _to_netcdf._read_block

    def read_then_cut(source, fields, count, buffer, float32):
        # The file is cut to half once the third block is asked for.
        if fields[0] == 2:
            os.truncate(src, size // 2)
        return real_read(source, fields, count, buffer, float32)

    monkeypatch.setattr(_to_netcdf, "_read_block", read_then_cut)
    with pytest.raises(fieldfile.FieldError) as caught:
        convert(monkeypatch, src, out, helper, 9 * 6 * 8)
    assert "in.fld changed since it was opened" in str(caught.value)
    assert not out.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.fld"]
