"""python3 -m fieldfile: conversions, plots and summaries of field files."""

from __future__ import annotations

import argparse
import io
import sys
from typing import List, Optional

PROG = "python3 -m fieldfile"


def _size(text: str):
    try:
        width, height = (int(x) for x in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not WIDTHxHEIGHT") from None
    if width < 50 or height < 50:
        raise argparse.ArgumentTypeError("an image needs at least 50 x 50 pixels")
    return width, height


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Field files of the topbin suite: NetCDF conversion, plots, summaries.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    p = commands.add_parser(
        "to-netcdf", help="write a field file as NetCDF",
        description="One variable per field name, dimensions (time, [level,] y, x); missing "
        "points and _FillValue are 1e38.")
    p.add_argument("input", metavar="IN.fld")
    p.add_argument("output", metavar="OUT.nc")
    p.add_argument("--format", default="NETCDF4",
                   choices=["NETCDF4", "NETCDF4_CLASSIC", "NETCDF3_64BIT_OFFSET",
                            "NETCDF3_CLASSIC"],
                   help="NetCDF file format (default NETCDF4)")

    p = commands.add_parser(
        "from-netcdf", help="write a NetCDF variable as a field file",
        description="A variable of dimensions (time, y, x) or (time, level, y, x) becomes one "
        "field per time and level; fill values and NaN become 1e38.")
    p.add_argument("input", metavar="IN.nc")
    p.add_argument("variable", metavar="VAR")
    p.add_argument("output", metavar="OUT.fld")
    p.add_argument("--density", type=int, default=1, help="packing density 0-4 (default 1)")
    p.add_argument("--kind", default="GRID", help="label kind (default GRID)")
    p.add_argument("--first-step", type=int, default=1, metavar="N",
                   help="step of the first time (default 1); later times count up by 1")
    p.add_argument("--name", help="field name, at most 4 characters (default: VAR cut to 4)")

    p = commands.add_parser(
        "plot", help="draw one field as an image",
        description="Draws field N as an image with a colour bar; missing points are blank.")
    p.add_argument("input", metavar="IN.fld")
    p.add_argument("--field", type=int, required=True, metavar="N",
                   help="the field to draw, counted from 1")
    p.add_argument("-o", "--output", required=True, metavar="IMAGE",
                   help="output image (PNG unless the suffix says otherwise)")
    p.add_argument("--size", type=_size, default=(800, 500), metavar="WxH",
                   help="image size in pixels (default 800x500)")

    p = commands.add_parser(
        "info", help="summarise fields as fldinfo does",
        description="Prints every field's label line and statistics, byte for byte as the "
        "fldinfo program does.")
    p.add_argument("inputs", nargs="+", metavar="IN.fld")
    return parser


def _plot(args) -> None:
    from ._io import Reader
    from .plot import plot_field

    if args.field < 1:
        raise ValueError(f"--field counts from 1, not {args.field}")
    count = 0
    with Reader(args.input) as reader:
        for field in reader:
            count += 1
            if count == args.field:
                plot_field(field, args.output, width=args.size[0], height=args.size[1])
                return
    raise ValueError(f"{args.input} holds {count} fields, no field {args.field}")


def _info(args) -> None:
    from .summary import summarise

    # The lines are bytes as fldinfo writes them: text records may hold any
    # byte, carried through Latin-1.
    out = io.TextIOWrapper(sys.stdout.buffer, encoding="latin-1", newline="\n",
                           write_through=True)
    try:
        summarise(args.inputs, out)
    finally:
        out.detach()


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    try:
        if args.command == "to-netcdf":
            from .netcdf import to_netcdf

            to_netcdf(args.input, args.output, format=args.format)
        elif args.command == "from-netcdf":
            from .netcdf import from_netcdf

            from_netcdf(args.input, args.variable, args.output, density=args.density,
                        kind=args.kind, first_step=args.first_step, name=args.name)
        elif args.command == "plot":
            _plot(args)
        else:
            _info(args)
    except (OSError, ValueError) as error:
        from ._fields import FieldError

        where = f" (field {error.field})" if isinstance(error, FieldError) else ""
        print(f"{PROG.split()[-1]} {args.command}: {error}{where}", file=sys.stderr)
        return 1
    return 0
