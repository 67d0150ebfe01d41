"""A field drawn as an image, with matplotlib's file-only Agg backend."""

from __future__ import annotations

import os

import numpy as np

from ._fields import Field, missing_band


def plot_field(field: Field, out_path, width: int = 800, height: int = 500, dpi: int = 100) -> None:
    """Draws `field` as an image of width x height pixels into `out_path` (the
    format follows its suffix, PNG by default): row 0 at the bottom, missing
    points left blank, a colour bar, the label as the title.  "SPEC" and
    "FOUR" fields show the magnitude of their complex values.  ValueError for
    a text record or a field without points."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    label = field.label
    if label.is_text:
        raise ValueError(f"a {label.kind} record holds text, not values to plot")
    if label.dim1 <= 0 or label.dim2 <= 0:
        raise ValueError(f"a field of {label.dim1} x {label.dim2} points has nothing to plot")
    data = np.array(np.ma.getdata(field.values), dtype=np.float64)
    missing = np.isnan(data) | missing_band(data)
    if np.ma.isMaskedArray(field.values):
        missing |= np.ma.getmaskarray(field.values)
    if label.is_complex:
        pairs = data.reshape(label.dim2, label.dim1, 2)
        data = np.hypot(pairs[..., 0], pairs[..., 1])
        missing = missing.reshape(label.dim2, label.dim1, 2).any(axis=-1)
    image = np.ma.masked_array(data.reshape(label.dim2, label.dim1),
                               mask=missing.reshape(label.dim2, label.dim1))

    fig = plt.figure(figsize=(width / dpi, height / dpi), dpi=dpi)
    try:
        ax = fig.add_subplot()
        shown = ax.imshow(image, origin="lower", aspect="auto", interpolation="nearest")
        fig.colorbar(shown, ax=ax)
        ax.set_title(f"{label.kind} step {label.step}  {label.name}  level {label.level}  "
                     f"{label.dim1} x {label.dim2}")
        ax.set_xlabel("dim1")
        ax.set_ylabel("dim2")
        fig.savefig(os.fspath(out_path), dpi=dpi)
    finally:
        plt.close(fig)
