"""A field drawn as an image, with matplotlib's file-only Agg backend."""

from __future__ import annotations

import contextlib
import os
import warnings
from typing import Iterator, Optional

import numpy as np

from . import _core
from ._fields import Field, PathLike, missing_band
from ._replace import replacing

#: The colour of missing points: a grey that no colour of the map uses and
#: that stands out from the white background.
MISSING_COLOUR = "#808080"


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


#: The smallest image whose title, axes, colour bar and legend stay
#: readable once the fonts have shrunk as far as they go.
MIN_WIDTH, MIN_HEIGHT = 200, 150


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
    axes), missing points in MISSING_COLOUR with a legend below the x label
    that counts them, a colour bar labelled with the name and level (none
    for a field whose points are all missing, which says so in the axes
    instead), the label as the title; at small sizes every font shrinks
    until nothing overlaps or is cut by the edge of the image.  "SPEC" and "FOUR" fields show the magnitude of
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
    # The rows as the core lays them out; a complex kind's row holds the
    # pair of reals of each point.
    rows = _core.grid_shape(label.words())
    data, missing = data.reshape(rows), missing.reshape(rows)
    if label.is_complex:
        data = np.abs(data.view(np.complex128))
        missing = missing.reshape(data.shape + (-1,)).any(axis=-1)
    image = np.ma.masked_array(data, mask=missing)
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
            ax.set_xlabel("longitude (degrees_east)")
            ax.set_ylabel("latitude (degrees_north)")
        ax.set_facecolor(MISSING_COLOUR)
        count = int(missing.sum())
        what = "magnitude of " if label.is_complex else ""
        bar = None
        if count < missing.size:
            bar = fig.colorbar(shown, ax=ax)
            bar.set_label(f"{what}{label.name}  level {label.level}")
        else:
            # No value to scale colours by: the plot says so instead of a bar.
            ax.text(0.5, 0.5, f"all {count} points missing", transform=ax.transAxes,
                    ha="center", va="center", color="white", wrap=True)
        if count:
            ax.legend(handles=[Patch(facecolor=MISSING_COLOUR, edgecolor="black",
                                     label=f"missing ({count} of {missing.size} points)")],
                      loc="upper center", fontsize="small", frameon=False,
                      borderaxespad=0.0, borderpad=0.0)
        fig.suptitle(f"{label.kind} step {label.step}  {label.name}  level "
                     f"{label.level}  {label.dim1} x {label.dim2}")
        with _small_sizes_allowed():
            _lay_out(fig, ax, bar)
    except BaseException:
        plt.close(fig)
        raise
    return fig


# Each round of the layout shrinks every font by this factor, down to the
# smallest size; the rounds stop when nothing overlaps or sticks out.
_SHRINK = 0.85
_SMALLEST_POINTS = 2.0
_ROUNDS = 14


def _texts(fig, ax, bar):
    """The text artists whose fonts the layout scales."""
    texts = [fig._suptitle, ax.xaxis.label, ax.yaxis.label]
    texts += ax.get_xticklabels() + ax.get_yticklabels() + ax.texts
    legend = ax.get_legend()
    if legend is not None:
        texts += legend.get_texts()
    if bar is not None:
        texts += [bar.ax.yaxis.label] + bar.ax.get_yticklabels()
    return texts


def _boxes(fig, ax, bar):
    """The window extents of what must neither overlap nor leave the figure:
    title, axis labels, each axis's tick labels together, the legend, the
    axes and the colour bar."""
    from matplotlib.transforms import Bbox

    renderer = fig.canvas.get_renderer()

    def union(labels):
        shown = [t.get_window_extent(renderer) for t in labels
                 if t.get_visible() and t.get_text()]
        return [Bbox.union(shown)] if shown else []

    boxes = [fig._suptitle.get_window_extent(renderer),
             ax.xaxis.label.get_window_extent(renderer),
             ax.yaxis.label.get_window_extent(renderer),
             ax.get_window_extent(renderer)]
    boxes += union(_drawn_ticklabels(ax.xaxis)) + union(_drawn_ticklabels(ax.yaxis))
    legend = ax.get_legend()
    if legend is not None:
        boxes.append(legend.get_window_extent(renderer))
    if bar is not None:
        boxes += [bar.ax.get_window_extent(renderer),
                  bar.ax.yaxis.label.get_window_extent(renderer)]
        boxes += union(_drawn_ticklabels(bar.ax.yaxis))
    return boxes


def _drawn_ticklabels(axis):
    """The tick labels of `axis` that are drawn: those of ticks within its
    view (the locator also places some just beyond it)."""
    low, high = sorted(axis.get_view_interval())
    slack = 1e-9 * abs(high - low)
    return [label for tick, label in zip(axis.get_ticklocs(), axis.get_ticklabels())
            if low - slack <= tick <= high + slack]


def _fits(fig, boxes) -> bool:
    inside = fig.bbox.padded(0.5)
    for i, box in enumerate(boxes):
        if not (inside.x0 <= box.x0 and box.x1 <= inside.x1 and inside.y0 <= box.y0
                and box.y1 <= inside.y1):
            return False
        for other in boxes[i + 1:]:
            if (min(box.x1, other.x1) - max(box.x0, other.x0) > 0.5
                    and min(box.y1, other.y1) - max(box.y0, other.y0) > 0.5):
                return False
    return True


def _place_legend(fig, ax) -> None:
    """Puts the legend just below the x label, whatever the size of the
    axes: its anchor is the bottom of the axes moved down by the room the
    tick labels and the x label take, in pixels."""
    from matplotlib.transforms import ScaledTranslation

    legend = ax.get_legend()
    if legend is None:
        return
    renderer = fig.canvas.get_renderer()
    below = ax.get_window_extent(renderer).y0 - ax.xaxis.get_tightbbox(renderer).y0
    gap = below + 0.3 * ax.xaxis.label.get_fontsize() * fig.dpi / 72.0
    legend.set_bbox_to_anchor(
        (0.5, 0.0), ax.transAxes + ScaledTranslation(0.0, -gap / fig.dpi, fig.dpi_scale_trans))


def _lay_out(fig, ax, bar) -> None:
    """Lays the figure out so that no title, label, tick label, legend or
    colour bar overlaps another or is cut by the edge: the layout is drawn
    and checked, and every font shrunk a step while anything does not fit."""
    for _ in range(_ROUNDS):
        fig.canvas.draw()
        _place_legend(fig, ax)
        fig.canvas.draw()
        if _fits(fig, _boxes(fig, ax, bar)):
            return
        texts = _texts(fig, ax, bar)
        if all(t.get_fontsize() <= _SMALLEST_POINTS for t in texts):
            return
        for text in texts:
            text.set_fontsize(max(text.get_fontsize() * _SHRINK, _SMALLEST_POINTS))
        ax.tick_params(labelsize=max(ax.xaxis.label.get_fontsize() * 0.9, _SMALLEST_POINTS))
        if bar is not None:
            bar.ax.tick_params(labelsize=max(bar.ax.yaxis.label.get_fontsize() * 0.9,
                                             _SMALLEST_POINTS))


def plot_field(field: Field, out_path: PathLike, width: int = 800, height: int = 500, dpi: int = 100,
               format: Optional[str] = None, grid=None) -> None:
    """Draws `field` (see figure_of) into exactly `out_path`, in `format`, or
    the format its suffix names, PNG when it has none.  The image replaces
    `out_path` only once it is complete."""
    import matplotlib.pyplot as plt

    image = format or image_format(out_path)
    if width < MIN_WIDTH or height < MIN_HEIGHT:
        raise ValueError(f"{width} x {height} pixels is too small to read; an image needs "
                         f"at least {MIN_WIDTH} x {MIN_HEIGHT}")
    _check_drawable(field)
    fig = figure_of(field, width, height, dpi, grid)
    try:
        with replacing(out_path) as target, _small_sizes_allowed():
            fig.savefig(target, dpi=dpi, format=image)
    finally:
        plt.close(fig)
