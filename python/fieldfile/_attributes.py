"""Attribute tables: the CF attributes of variables that a field file has no
room for (units, long_name, standard_name ...), kept beside it in a CSV file.

A table has a header row that names the column `name` and the attributes,
then one row per field name:

    name,units,long_name,standard_name
    TEMP,K,air temperature,air_temperature
    PRES,hPa,surface pressure,surface_air_pressure

An empty cell sets no attribute; values are text.  to-netcdf and
open_dataset put a row's attributes on the variable of that field name;
from-netcdf writes the attributes of the variable it converts back into a
table.  The attributes that the converters own (the fill value, the label
words, the coordinates) and those that change what the values mean (scale
and offset, the valid range) are no columns of a table.
"""

from __future__ import annotations

import csv
import io
import os
import re
import warnings
from typing import Dict, Iterable, List, Mapping, Optional

#: A table: field name to {attribute: text}, rows in the order of the file.
Table = Dict[str, Dict[str, str]]

#: Attributes a table may not set: the converters write them from the
#: labels and the values, or they would change what the stored values mean.
RESERVED = ("_FillValue", "missing_value", "field_name", "kind", "extra", "density",
            "coordinates", "bounds", "scale_factor", "add_offset", "valid_min", "valid_max",
            "valid_range", "_Unsigned", "_Encoding", "_ChunkSizes", "_Storage",
            "_DeflateLevel", "_Shuffle", "_Endianness", "_NCProperties")

# What a NetCDF attribute name may be: a letter or an underscore first, then
# letters, digits, underscores, dots, hyphens.
_ATTRIBUTE_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_.\-]*$")


class TableError(ValueError):
    """A table that cannot be used, named as the user named it."""


def read_table(path) -> Table:
    """The table in the CSV file `path` (UTF-8, a byte-order mark allowed).
    TableError, in one line naming the file and the line, for a header
    without `name`, a column given twice or that a table may not set, a row
    of more cells than the header, an empty name or a name given twice;
    OSError when the file cannot be read."""
    name = os.fsdecode(path)
    with open(name, "r", encoding="utf-8-sig", newline="") as file:
        try:
            text = file.read()
        except UnicodeDecodeError as error:
            raise TableError(f"{name}: not UTF-8 text ({error.reason} at byte "
                             f"{error.start})") from None
    return parse_table(text, name)


def parse_table(text: str, name: str) -> Table:
    """The table in `text`, the contents of the file `name`; see read_table."""
    rows = csv.reader(io.StringIO(text), skipinitialspace=True, strict=True)
    try:
        header = next(rows, None)
        while header is not None and not any(cell.strip() for cell in header):
            header = next(rows, None)
        if header is None:
            raise TableError(f"{name}: empty; an attribute table starts with a header row "
                             "naming the column 'name' and the attributes")
        columns = [cell.strip() for cell in header]
        _check_header(columns, name, rows.line_num)
        table: Table = {}
        first_line: Dict[str, int] = {}
        for row in rows:
            if not any(cell.strip() for cell in row):
                continue
            line = rows.line_num
            if len(row) > len(columns):
                raise TableError(f"{name}, line {line}: {len(row)} cells, the header names "
                                 f"{len(columns)} columns")
            cells = dict(zip(columns, (cell.strip() for cell in row)))
            field = cells.pop("name", "")
            if not field:
                raise TableError(f"{name}, line {line}: no name in the column 'name'")
            if field in table:
                raise TableError(f"{name}, line {line}: {field!r} again (first on line "
                                 f"{first_line[field]}); give each field name one row")
            table[field] = {k: v for k, v in cells.items() if k and v != ""}
            first_line[field] = line
    except csv.Error as error:
        raise TableError(f"{name}, line {rows.line_num}: {error}") from None
    return table


def _check_header(columns: List[str], name: str, line: int) -> None:
    where = f"{name}, line {line}"
    if "name" not in columns:
        raise TableError(f"{where}: the header names no column 'name' (it names "
                         f"{', '.join(repr(c) for c in columns)})")
    seen = set()
    for column in columns:
        if column in seen:
            raise TableError(f"{where}: column {column!r} twice")
        seen.add(column)
        if column == "name":
            continue
        if not _ATTRIBUTE_NAME.match(column):
            raise TableError(f"{where}: {column!r} is not an attribute name")
        if column in RESERVED:
            raise TableError(f"{where}: {column!r} is written by the converter, not taken "
                             "from a table")


def load(attributes) -> Optional[Table]:
    """The table that the option `attributes` gives: None, a path of a CSV
    file, or a mapping of field name to {attribute: value} (checked as a
    file's would be)."""
    if attributes is None:
        return None
    if isinstance(attributes, Mapping):
        table: Table = {}
        for field, attrs in attributes.items():
            if not isinstance(field, str) or not field or not isinstance(attrs, Mapping):
                raise TableError(f"attributes: {field!r} is not a field name with a mapping "
                                 "of attributes")
            _check_header(["name", *map(str, attrs)], "attributes", 1)
            table[field] = {str(k): str(v) for k, v in attrs.items() if str(v) != ""}
        return table
    if isinstance(attributes, (str, bytes, os.PathLike)):
        return read_table(attributes)
    raise TableError(f"attributes {attributes!r} is neither a CSV file nor a mapping of field "
                     "names to attributes")


def warn_unknown(table: Optional[Table], field_names: Iterable[str], source: str,
                 table_name: str) -> None:
    """One UserWarning naming the table's field names that `source` does not
    hold."""
    if not table:
        return
    held = set(field_names)
    unknown = [field for field in table if field not in held]
    if unknown:
        listed = ", ".join(unknown)
        warnings.warn(UserWarning(
            f"{table_name}: {source} holds no field named {listed}; "
            f"{'that row is' if len(unknown) == 1 else 'those rows are'} not used"),
            stacklevel=3)


def table_name(attributes) -> str:
    """How messages name the table that the option `attributes` gives."""
    if isinstance(attributes, (str, bytes, os.PathLike)):
        return os.fsdecode(attributes)
    return "attributes"


def text_of(value) -> Optional[str]:
    """A NetCDF attribute's value as a table cell: text as it is, a number
    (or one-element array) as Python writes it; None for what a cell cannot
    hold (an array of several values)."""
    import numpy as np

    if isinstance(value, bytes):
        value = value.decode("utf-8", "replace")
    if isinstance(value, str):
        return value
    array = np.asarray(value)
    if array.size != 1 or array.dtype.kind not in "iufb":
        return None
    return repr(array.reshape(()).item())


def write_row(path, field: str, attrs: Mapping[str, str]) -> None:
    """Puts the row of `field` into the table `path`: an existing table keeps
    its other rows and columns (this row replaces one of the same name), a
    new one is made; the file is replaced whole."""
    from ._replace import replacing

    name = os.fsdecode(path)
    try:
        table = read_table(name)
    except FileNotFoundError:
        table = {}
    table[field] = dict(attrs)
    columns: List[str] = []
    for row in table.values():
        columns += [k for k in row if k not in columns]
    # The common columns first, in the order CDO's tables give them.
    common = [c for c in ("units", "long_name", "standard_name") if c in columns]
    columns = common + [c for c in columns if c not in common]
    out = io.StringIO(newline="")
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["name", *columns])
    for field_name, row in table.items():
        writer.writerow([field_name, *(row.get(c, "") for c in columns)])
    with replacing(name) as target:
        with open(target, "w", encoding="utf-8", newline="") as file:
            file.write(out.getvalue())
