"""Where each field of a file goes in a gridded data set: one variable per
field name, its fields in cells (time slot, level) of that variable.

The mapping is made from the labels alone, so that a writer and a lazy
reader lay out the same file the same way.  Every numeric field lands in
exactly one cell; none is dropped or overwritten.
"""

from __future__ import annotations

import dataclasses
import numbers
import re
from typing import Dict, List, Optional, Sequence, Set, Tuple

from ._fields import Label


@dataclasses.dataclass
class Variable:
    """The fields of one name.

    `cells[i]` is the (time slot, level index) of the field `fields[i]`
    (an index into the labels handed to layout()).  `steps` are the steps of
    the slots in order, `levels` the distinct levels, sorted.  `time_dim`,
    `level_dim` (None with a single level, whose coordinate is then a scalar
    named `level_coord`), `y_dim` and `x_dim` name the dimensions;
    `is_complex` adds a last dimension "ri" of 2.
    """

    field_name: str
    var_name: str
    fields: List[int]
    cells: List[Tuple[int, int]]
    steps: Tuple[int, ...]
    levels: Tuple[int, ...]
    time_dim: str
    level_dim: str | None
    level_coord: str
    y_dim: str
    x_dim: str
    shape: Tuple[int, int]
    is_complex: bool


@dataclasses.dataclass
class Layout:
    """The variables in order of their names' first field, the text records
    (indices of "LABL" and "CHAR" fields), and the axes: each time dimension
    with its steps, each level coordinate with its levels, each grid's y and
    x dimension with its size."""

    variables: List[Variable]
    texts: List[int]
    times: Dict[str, Tuple[int, ...]]
    levels: Dict[str, Tuple[int, ...]]
    grids: Dict[str, int]


class _Names:
    """Names handed out by key: the first key gets the plain name, the next
    ones a number after it (time, time2, time3 ...)."""

    def __init__(self, base: str):
        self._base = base
        self.given: Dict[tuple, str] = {}

    def __call__(self, key) -> str:
        if key not in self.given:
            n = len(self.given)
            self.given[key] = self._base if n == 0 else f"{self._base}{n + 1}"
        return self.given[key]


def _slots(labels: Sequence[Label]) -> Tuple[List[int], List[Tuple[int, int]]]:
    """The time slots of one name's fields, in file order: a field joins the
    most recent slot of its step whose cell for its level is still empty,
    otherwise it opens a new slot at the end.  Returns the step of each slot
    and the (slot, level) of each field.

    For each (step, level) the empty cells are kept on a stack, filled from
    the newest: slots of the step opened since the last look are pushed
    first (they are empty there, except the slot this level itself opened).
    """
    steps: List[int] = []
    slots_of_step: Dict[int, List[int]] = {}
    seen: Dict[Tuple[int, int], int] = {}
    empty: Dict[Tuple[int, int], List[int]] = {}
    placed = []
    for label in labels:
        key = (label.step, label.level)
        of_step = slots_of_step.setdefault(label.step, [])
        stack = empty.setdefault(key, [])
        stack.extend(of_step[seen.get(key, 0):])
        if stack:
            slot = stack.pop()
        else:
            slot = len(steps)
            steps.append(label.step)
            of_step.append(slot)
        seen[key] = len(of_step)
        placed.append((slot, label.level))
    return steps, placed


# What a NetCDF name may not hold: a slash or a control character; nor may it
# begin with anything but a letter, a digit or an underscore.
_BAD_CHARACTERS = re.compile(r"[/\x00-\x1f\x7f]")


def _legal_name(name: str) -> str:
    name = _BAD_CHARACTERS.sub("_", name.strip()) or "field"
    if not (name[0].isalnum() or name[0] == "_"):
        name = "_" + name
    return name


@dataclasses.dataclass(frozen=True)
class Selection:
    """Which fields to take: those of the names `names` (all when None), at
    the level `level` (any when None), of steps from `first` to `last`
    (either end open when None)."""

    names: Optional[Tuple[str, ...]] = None
    level: Optional[int] = None
    first: Optional[int] = None
    last: Optional[int] = None

    def takes(self, label: Label) -> bool:
        return ((self.names is None or label.name in self.names)
                and (self.level is None or label.level == self.level)
                and (self.first is None or label.step >= self.first)
                and (self.last is None or label.step <= self.last))

    def said(self, names: Optional[Sequence[str]] = None) -> str:
        """What is asked for, in words: "name TEMP, level 500, steps 10 to 20"."""
        names = self.names if names is None else names
        parts = []
        if names is not None:
            parts.append(f"name {','.join(names)}")
        if self.level is not None:
            parts.append(f"level {self.level}")
        if self.first is not None or self.last is not None:
            if self.first == self.last:
                parts.append(f"step {self.first}")
            else:
                parts.append(f"steps {'' if self.first is None else self.first}:"
                             f"{'' if self.last is None else self.last}")
        return ", ".join(parts)


def selection(names=None, level=None, steps=None) -> Optional[Selection]:
    """The Selection that the options give, or None when they select
    nothing out: `names` a text "A,B" or a sequence of names, `level` an
    integer, `steps` a text "A:B" (either end may be left out; "A" alone is
    one step) or a pair of integers (or None).  ValueError, in one line, for
    what cannot be a selection."""
    if names is None and level is None and steps is None:
        return None
    chosen = None
    if names is not None:
        listed = names.split(",") if isinstance(names, str) else list(names)
        chosen = tuple(n.strip() if isinstance(n, str) else n for n in listed)
        for n in chosen:
            if not isinstance(n, str) or not n or len(n) > 4:
                raise ValueError(f"field name {n!r} is not a name of 1 to 4 characters "
                                 "(--name N[,N...])")
    if level is not None:
        if isinstance(level, bool) or not isinstance(level, numbers.Integral):
            raise ValueError(f"level {level!r} is not an integer")
        level = int(level)
    first = last = None
    if steps is not None:
        first, last = _step_range(steps)
    return Selection(chosen, level, first, last)


def _step_range(steps) -> Tuple[Optional[int], Optional[int]]:
    def step(text: str) -> Optional[int]:
        text = text.strip()
        if text == "":
            return None
        try:
            return int(text)
        except ValueError:
            raise ValueError(f"steps {steps!r} are not FIRST:LAST, two whole numbers (either "
                             "left out for an open end)") from None

    if isinstance(steps, str):
        if steps.count(":") > 1:
            step("?")
        first_text, colon, last_text = steps.partition(":")
        first = step(first_text)
        last = step(last_text) if colon else first
        if first is None and last is None and not colon:
            step("?")
    elif isinstance(steps, (tuple, list)) and len(steps) == 2 and all(
            s is None or (isinstance(s, numbers.Integral) and not isinstance(s, bool))
            for s in steps):
        first, last = (None if s is None else int(s) for s in steps)
    else:
        raise ValueError(f"steps {steps!r} are neither 'FIRST:LAST' nor a pair of integers")
    if first is not None and last is not None and first > last:
        raise ValueError(f"steps {steps!r}: the first, {first}, comes after the last, {last}")
    return first, last


def chosen(labels: Sequence[Label], taken: Optional[Selection], source: str) -> List[int]:
    """The indices of the labels that `taken` takes (all with None).
    ValueError, naming `source`, when a name asked for has no field taken,
    or nothing is taken."""
    if taken is None:
        return list(range(len(labels)))
    indices = [i for i, label in enumerate(labels) if taken.takes(label)]
    if taken.names is not None:
        found = {labels[i].name for i in indices}
        missing = [n for n in taken.names if n not in found]
        if missing:
            raise ValueError(f"{source} holds no field of {taken.said(missing)}")
    if not indices:
        raise ValueError(f"{source} holds no field of {taken.said()}")
    return indices


def layout(labels: Sequence[Label], grid_dims: Tuple[str, str] = ("y", "x"),
           indices: Optional[Sequence[int]] = None) -> Layout:
    """The layout of the fields whose labels are `labels`, in file order.

    Names whose slot sequences (the steps of their slots, in order) are
    equal share a time dimension: "time" for the first such sequence, then
    "time2", "time3" ...  The levels of a name make a level dimension when
    there are several ("level", "level2" ... per distinct set), else a scalar
    level coordinate.  Grids of one shape share "y" and "x" ("y2", "x2" for
    the next shape), or the names `grid_dims` gives ("lat", "lon": "lat2",
    "lon2" ...).  A variable is named after its field name, made a legal
    NetCDF name; a name that is taken by a dimension, a coordinate or an
    earlier variable gets a suffix "_2", "_3" ...

    Only the fields `indices` (all when None) are laid out; the indices of
    the layout are still those of `labels`.

    ValueError when fields of one name differ in their grid or are without
    points.
    """
    order = range(len(labels)) if indices is None else indices
    texts = [i for i in order if labels[i].is_text]
    by_name: Dict[str, List[int]] = {}
    for i in order:
        if not labels[i].is_text:
            by_name.setdefault(labels[i].name, []).append(i)

    y_base, x_base = grid_dims
    times, level_names, grids = _Names("time"), _Names("level"), _Names(y_base)
    variables = []
    for name, indices in by_name.items():
        first = labels[indices[0]]
        shape = (first.dim2, first.dim1)
        for i in indices:
            other = labels[i]
            if (other.dim2, other.dim1) != shape or other.is_complex != first.is_complex:
                raise ValueError(
                    f"fields named {name!r} differ in shape: {shape[1]} x {shape[0]} and "
                    f"{other.dim1} x {other.dim2} (field {i + 1})")
        if shape[0] <= 0 or shape[1] <= 0:
            raise ValueError(f"fields named {name!r} have no grid ({shape[1]} x {shape[0]})")
        steps, placed = _slots([labels[i] for i in indices])
        levels = tuple(sorted({level for _, level in placed}))
        level_index = {level: n for n, level in enumerate(levels)}
        level_coord = level_names(levels)
        y_dim = grids((shape, first.is_complex))
        variables.append(Variable(
            field_name=name, var_name="", fields=indices,
            cells=[(slot, level_index[level]) for slot, level in placed],
            steps=tuple(steps), levels=levels, time_dim=times(tuple(steps)),
            level_dim=level_coord if len(levels) > 1 else None, level_coord=level_coord,
            y_dim=y_dim, x_dim=x_base + y_dim[len(y_base):], shape=shape,
            is_complex=first.is_complex))

    taken: Set[str] = {"ri"}
    taken.update(times.given.values(), level_names.given.values())
    for y_dim in grids.given.values():
        taken.update((y_dim, x_base + y_dim[len(y_base):]))
    for variable in variables:
        base = _legal_name(variable.field_name)
        candidate, n = base, 1
        while candidate in taken:
            n += 1
            candidate = f"{base}_{n}"
        taken.add(candidate)
        variable.var_name = candidate

    return Layout(
        variables=variables,
        texts=texts,
        times={name: steps for steps, name in times.given.items()},
        levels={name: levels for levels, name in level_names.given.items()},
        grids={y: shape_key[0][0] for shape_key, y in grids.given.items()}
        | {x_base + y[len(y_base):]: shape_key[0][1] for shape_key, y in grids.given.items()},
    )
