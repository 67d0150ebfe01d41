"""Grids larger than 65341 points (0.5° and 0.25°) through the package and
topbin: written, read whole and lazily, and their chunk maxima against a
numpy reference."""
import subprocess

import numpy as np
import pytest

import fieldfile


def series(shape, count, seed):
    rng = np.random.default_rng(seed)
    return [rng.normal(280.0, 20.0, size=shape) for _ in range(count)]


def run_topbin(topbin, infile, outfile, length, workdir):
    cards = workdir / "cards"
    cards.write_text(f"{'TOPBIN':<10}{length:>10}\n")
    done = subprocess.run([str(topbin), str(infile), str(outfile), str(cards)], cwd=workdir,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""


@pytest.mark.parametrize("nlat,nlon,density", [(360, 720, 1), (721, 1440, 1), (360, 720, 4),
                                               (721, 1440, 4)])
def test_chunk_maxima_of_large_grids_equal_numpy(tmp_path, topbin_exe, nlat, nlon, density):
    grids = series((nlat, nlon), 4, seed=nlat + density)
    infile = tmp_path / "in.fld"
    assert fieldfile.write(infile, [fieldfile.Field.grid(g, "TAS", step=i + 1, density=density)
                                    for i, g in enumerate(grids)]) == 4
    # What the file holds: the values themselves at density 1, their 16-bit
    # codes decoded at density 4.
    stored = [f.values for f in fieldfile.read_all(infile)]
    assert [v.shape for v in stored] == [(nlat, nlon)] * 4
    if density == 1:
        for s, g in zip(stored, grids):
            np.testing.assert_array_equal(s, g)

    outfile = tmp_path / "out.fld"
    run_topbin(topbin_exe, infile, outfile, 2, tmp_path)
    maxima = fieldfile.read_all(outfile)
    assert [(m.label.step, m.label.density) for m in maxima] == [(2, density), (4, density)]
    for m, first in zip(maxima, (0, 2)):
        reference = np.maximum(stored[first], stored[first + 1])
        if density == 1:
            np.testing.assert_array_equal(m.values, reference)
        else:
            # Repacked at density 4: within one code of the maxima's range.
            step = (reference.max() - reference.min()) / 65535
            assert np.abs(m.values - reference).max() <= step

    # The lazy engine reads the same values, field by field.
    ds = fieldfile.open_dataset(outfile)
    try:
        np.testing.assert_array_equal(ds["TAS"].isel(time=1).values, maxima[1].values)
    finally:
        ds.close()


def test_a_later_field_larger_than_the_first_is_refused(tmp_path):
    path = tmp_path / "mixed.fld"
    fieldfile.write(path, [fieldfile.Field.grid(np.ones((360, 720)), "T", step=1),
                           fieldfile.Field.grid(np.ones((361, 720)), "T", step=2)])
    with pytest.raises(fieldfile.FieldError) as caught:
        fieldfile.read_all(path)
    assert caught.value.field == 2 and "259200" in str(caught.value)
