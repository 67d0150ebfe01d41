"""A field drawn as an image, with matplotlib's file-only Agg backend."""

from __future__ import annotations

import contextlib
import os
import warnings
from typing import Iterator, Optional

import numpy as np

from ._fields import Field, PathLike, missing_band
from ._replace import replacing

#: The colour of missing points: a grey that no colour of the map uses and
#: that stands out from the white background.
MISSING_COLOUR = "#808080"

# The title is shrunk until it fits the width of the image, down to this size.
_SMALLEST_TITLE_POINTS = 2.0


def image_format(out_path) -> str:
    """The image format a path asks for: its suffix, PNG when it has none.
    ValueError for a suffix matplotlib cannot write."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    suffix = os.path.splitext(os.fsdecode(out_path))[1][1:].lower()
    if not suffix:
        return "png"
    supported = FigureCanvasAgg(Figure()).get_supported_filetypes()
    if suffix not in supported:
        raise ValueError(
            f"{os.fsdecode(out_path)}: no image format {suffix!r} (one of "
            f"{', '.join(sorted(supported))}, or no suffix for PNG)")
    return suffix


@contextlib.contextmanager
def _small_sizes_allowed() -> Iterator[None]:
    # At the smallest sizes the layout cannot make room for every decoration
    # and keeps the plain placement; that is not worth a warning.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="constrained_layout not applied")
        yield


def _check_drawable(field: Field) -> None:
    label = field.label
    if label.is_text:
        raise ValueError(f"a {label.kind} record holds text, not values to plot")
    if label.dim1 <= 0 or label.dim2 <= 0:
        raise ValueError(f"a field of {label.dim1} x {label.dim2} points has nothing to plot")


def figure_of(field: Field, width: int = 800, height: int = 500, dpi: int = 100,
              grid=None):
    """The matplotlib figure of `field`, width x height pixels: row 0 at the
    bottom (with a grid, _grid.Grid, against latitude and longitude
    axes), missing points in MISSING_COLOUR with a legend that counts them,
    a colour bar labelled with the name and level, the label as the title,
    shrunk to fit the width.  "SPEC" and "FOUR" fields show the magnitude of
    their complex values.  The caller closes the figure.  ValueError for a
    text record or a field without points."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch

    _check_drawable(field)
    label = field.label
    data = np.array(np.ma.getdata(field.values), dtype=np.float64)
    missing = np.isnan(data) | missing_band(data)
    if np.ma.isMaskedArray(field.values):
        missing |= np.ma.getmaskarray(field.values)
    if label.is_complex:
        pairs = data.reshape(label.dim2, label.dim1, 2)
        data = np.hypot(pairs[..., 0], pairs[..., 1])
        missing = missing.reshape(label.dim2, label.dim1, 2).any(axis=-1)
    missing = missing.reshape(label.dim2, label.dim1)
    image = np.ma.masked_array(data.reshape(label.dim2, label.dim1), mask=missing)
    colours = plt.get_cmap("viridis").copy()
    colours.set_bad(MISSING_COLOUR)

    fig = plt.figure(figsize=(width / dpi, height / dpi), dpi=dpi, layout="constrained")
    try:
        ax = fig.add_subplot()
        if grid is None:
            shown = ax.imshow(image, origin="lower", aspect="auto", interpolation="nearest",
                              cmap=colours)
            ax.set_xlabel("dim1")
            ax.set_ylabel("dim2")
        else:
            lat, lon = grid.coordinates(label.dim2, label.dim1)
            shown = ax.pcolormesh(lon, lat, image, shading="nearest", cmap=colours)
            ax.set_facecolor(MISSING_COLOUR)
            ax.set_xlabel("longitude (degrees_east)")
            ax.set_ylabel("latitude (degrees_north)")
        bar = fig.colorbar(shown, ax=ax)
        what = "magnitude of " if label.is_complex else ""
        bar.set_label(f"{what}{label.name}  level {label.level}")
        count = int(missing.sum())
        if count:
            ax.legend(handles=[Patch(facecolor=MISSING_COLOUR, edgecolor="black",
                                     label=f"missing ({count} of {missing.size} points)")],
                      loc="upper center", bbox_to_anchor=(0.5, -0.12), fontsize="small",
                      frameon=False)
        title = fig.suptitle(f"{label.kind} step {label.step}  {label.name}  level "
                             f"{label.level}  {label.dim1} x {label.dim2}")
        with _small_sizes_allowed():
            _fit_width(fig, title)
    except BaseException:
        plt.close(fig)
        raise
    return fig


def _fit_width(fig, text) -> None:
    """Shrinks the font of `text` until it fits within the figure's width."""
    room = fig.bbox.width * 0.98
    for _ in range(4):
        width = text.get_window_extent(fig.canvas.get_renderer()).width
        size = text.get_fontsize()
        if width <= room or size <= _SMALLEST_TITLE_POINTS:
            return
        text.set_fontsize(max(size * room / width * 0.97, _SMALLEST_TITLE_POINTS))


def plot_field(field: Field, out_path: PathLike, width: int = 800, height: int = 500, dpi: int = 100,
               format: Optional[str] = None, grid=None) -> None:
    """Draws `field` (see figure_of) into exactly `out_path`, in `format`, or
    the format its suffix names, PNG when it has none.  The image replaces
    `out_path` only once it is complete."""
    import matplotlib.pyplot as plt

    image = format or image_format(out_path)
    _check_drawable(field)
    fig = figure_of(field, width, height, dpi, grid)
    try:
        with replacing(out_path) as target, _small_sizes_allowed():
            fig.savefig(target, dpi=dpi, format=image)
    finally:
        plt.close(fig)
