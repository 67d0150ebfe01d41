"""python3 -m fieldfile: conversions, plots and summaries of field files."""

from __future__ import annotations

import argparse
import os
import shlex
import shutil
import sys
from typing import List, Optional

from . import _process

PROG = "python3 -m fieldfile"


def _invoked_as() -> List[str]:
    """The words that started this command, as they were typed: the
    interpreter and its options up to `-m fieldfile` when run as a module,
    the command's own name (`fieldfile`, with its directory only when the
    shell did not find it on PATH) when run as a script; PROG's words when
    main() was called by another program."""
    main_module = sys.modules.get("__main__")
    spec = getattr(main_module, "__spec__", None)
    typed = list(getattr(sys, "orig_argv", []))
    arguments = len(sys.argv) - 1
    if spec is not None and spec.name == f"{__package__}.__main__" and 0 < arguments < len(typed):
        start = typed[:len(typed) - arguments]
        if start[-2:-1] == ["-m"] and start[-1] in (__package__, f"{__package__}.__main__"):
            return start
    script = sys.argv[0] if sys.argv else ""
    if os.path.basename(script) == "fieldfile":
        found = shutil.which("fieldfile")
        if found is not None and os.path.exists(script) and os.path.samefile(found, script):
            return ["fieldfile"]
        return [script]
    return PROG.split()


def command_line(argv: Optional[List[str]] = None) -> str:
    """The command line `argv` (sys.argv[1:] by default) as it was typed,
    quoted so that it pastes back into a shell."""
    return shlex.join(_invoked_as() + list(sys.argv[1:] if argv is None else argv))


def _size(text: str):
    try:
        width, height = (int(x) for x in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not WIDTHxHEIGHT") from None
    from .plot import MIN_HEIGHT, MIN_WIDTH

    if width < MIN_WIDTH or height < MIN_HEIGHT:
        raise argparse.ArgumentTypeError(
            f"{width} x {height} pixels is too small to read; an image needs at least "
            f"{MIN_WIDTH} x {MIN_HEIGHT}")
    return width, height


def _parser() -> argparse.ArgumentParser:
    from . import __version__
    from . import _options

    parser = argparse.ArgumentParser(
        prog="fieldfile" if os.path.basename(sys.argv[0]) == "fieldfile" else PROG,
        description="Field files of the topbin suite: NetCDF conversion, plots, summaries.")
    parser.add_argument("--version", action="version", version=f"fieldfile {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    p = commands.add_parser(
        "to-netcdf", help="write a field file as NetCDF",
        description="One variable per field name, dimensions (time, [level,] y, x), or "
        "(time, [level,] lat, lon) with a grid; missing points and _FillValue are 1e38.")
    p.add_argument("input", metavar="IN.fld")
    p.add_argument("output", metavar="OUT.nc")
    p.add_argument("--format", default="NETCDF4",
                   choices=["NETCDF4", "NETCDF4_CLASSIC", "NETCDF3_64BIT_OFFSET",
                            "NETCDF3_CLASSIC"],
                   help="NetCDF file format (default NETCDF4)")
    _options.add_arguments(p, _options.TO_NETCDF)

    p = commands.add_parser(
        "from-netcdf", help="write a NetCDF variable as a field file",
        description="A variable whose dimensions are time, level, latitude and longitude "
        "(found by their CF attributes and names, in any order) becomes one field per time "
        "and level, rows from south to north; fill values and NaN become 1e38.")
    p.add_argument("input", metavar="IN.nc")
    p.add_argument("variable", metavar="VAR")
    p.add_argument("output", metavar="OUT.fld")
    _options.add_arguments(p, _options.FROM_NETCDF)

    p = commands.add_parser(
        "plot", help="draw one field as an image",
        description="Draws one field as an image with a colour bar; missing points are grey. "
        "The field is field N, or the first of the step and name given.")
    p.add_argument("input", metavar="IN.fld")
    p.add_argument("--field", type=int, metavar="N", help="the field to draw, counted from 1")
    p.add_argument("--step", type=int, metavar="S", help="draw the first field of step S")
    p.add_argument("--name", metavar="NAME", help="draw the first field named NAME")
    p.add_argument("--grid", metavar="regular|regular-poles|gaussian|FILE.nc",
                   help="latitude and longitude axes of this grid (see to-netcdf)")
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


def _outputs(args) -> List[str]:
    if args.command == "info":
        return []
    return [args.output]


def _inputs(args) -> List[str]:
    return args.inputs if args.command == "info" else [args.input]


def _check(args) -> None:
    """Every check that needs no file, and the refusal of an output that is
    an input: all made before any file is opened for writing."""
    from ._replace import same_file

    sources = _inputs(args) + [getattr(args, k) for k in ("attributes", "like")
                               if getattr(args, k, None) is not None]
    for output in _outputs(args):
        for source in sources:
            if same_file(output, source):
                raise ValueError(f"{output} and {source} name the same file; the output "
                                 "would replace the input")
    table = getattr(args, "attributes_out", None)
    if table is not None:
        for other in sources + _outputs(args):
            if same_file(table, other):
                raise ValueError(f"{table} and {other} name the same file; the attribute "
                                 "table would replace it")
    if args.command == "from-netcdf":
        from . import _options
        from .netcdf import check_from_netcdf

        check_from_netcdf(args.variable, **_options.of(args, args.command))
    elif args.command == "to-netcdf":
        from . import _options
        from .netcdf import check_to_netcdf

        options = _options.of(args, args.command)
        check_to_netcdf(args.format, *(options.pop(k) for k in (
            "compress", "float32", "cell_methods", "chunk_length")))
        _options.check(args.command, **options)
    if args.command == "plot":
        from . import _options
        from .plot import image_format

        if args.field is not None and args.field < 1:
            raise ValueError(f"--field counts from 1, not {args.field}")
        _options.check(_options.TO_NETCDF, grid=args.grid)
        args.image_format = image_format(args.output)


def _chosen(args, count: int, field) -> bool:
    if args.field is not None:
        return count == args.field
    return ((args.step is None or field.label.step == args.step)
            and (args.name is None or field.label.name == args.name))


def _plot(args) -> None:
    from ._grid import load_grid
    from ._io import Reader
    from .plot import plot_field

    from ._inputs import readable

    grid = load_grid(args.grid)
    count = 0
    with readable(args.input) as source, Reader(source) as reader:
        for field in reader:
            count += 1
            if _chosen(args, count, field):
                plot_field(field, args.output, width=args.size[0], height=args.size[1],
                           format=args.image_format, grid=grid)
                return
    if args.field is not None:
        raise ValueError(f"{args.input} holds {_fields(count)}, no field {args.field}")
    wanted = " ".join(f"{what} {value}" for what, value in
                      (("step", args.step), ("name", args.name)) if value is not None)
    raise ValueError(f"{args.input} holds no field of {wanted}")


def _fields(count: int) -> str:
    return f"{count} field" if count == 1 else f"{count} fields"


def _info(args) -> int:
    from .summary import summarise

    status = summarise(args.inputs, sys.stdout.buffer, lambda line: _process.say("info", line))
    sys.stdout.flush()
    return status


def _run(args) -> int:
    _check(args)
    if args.command == "to-netcdf":
        from .netcdf import to_netcdf

        from . import _options

        to_netcdf(args.input, args.output, format=args.format, command=args.typed,
                  **_options.of(args, args.command))
    elif args.command == "from-netcdf":
        from .netcdf import from_netcdf

        from . import _options

        from_netcdf(args.input, args.variable, args.output, **_options.of(args, args.command))
    elif args.command == "plot":
        _plot(args)
    else:
        return _info(args)
    return 0


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the command line `argv` (sys.argv[1:] by default) and returns the
    exit status: 0, 1 after one line on standard error, 2 for a usage error,
    and for info the status fldinfo ends with.  A stop signal (SIGINT,
    SIGTERM, SIGHUP) leaves any output file as it was and ends the process
    by that signal."""
    return _process.run(lambda command: _parsed_and_run(argv, command))


def _parsed_and_run(argv: Optional[List[str]], command: _process.Command) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command == "plot" and args.field is not None and (
            args.step is not None or args.name is not None):
        parser.error("plot takes --field, or --step and --name, not both")
    if args.command == "plot" and args.field is args.step is args.name is None:
        parser.error("plot needs --field N, or --step S and/or --name NAME")
    command.name, command.outputs = args.command, _outputs(args)
    args.typed = command_line(argv)
    return _run(args)


def console_main() -> None:
    """The `fieldfile` command and `python -m fieldfile`: runs main() and
    exits with its status."""
    _process.exit_with(main)
