"""python3 -m fieldfile: conversions, plots and summaries of field files."""

from __future__ import annotations

import argparse
import os
import signal
import stat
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


class _Stopped(BaseException):
    """A stop signal arrived: the run ends as it would by the signal."""

    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum


def _on_stop_signal(signum, frame) -> None:
    # The first stop signal ends the run; those after it are not answered
    # twice while the run cleans up.
    if not _on_stop_signal.stopping:
        _on_stop_signal.stopping = True
        raise _Stopped(signum)


_on_stop_signal.stopping = False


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

    for output in _outputs(args):
        for source in _inputs(args):
            if same_file(output, source):
                raise ValueError(f"{output} and {source} name the same file; the output "
                                 "would replace the input")
    if args.command == "from-netcdf":
        from .netcdf import check_from_netcdf

        check_from_netcdf(args.variable, density=args.density, kind=args.kind,
                          first_step=args.first_step, name=args.name)
    elif args.command == "plot":
        from .plot import image_format

        if args.field < 1:
            raise ValueError(f"--field counts from 1, not {args.field}")
        args.image_format = image_format(args.output)


def _plot(args) -> None:
    from ._io import Reader
    from .plot import plot_field

    count = 0
    with Reader(args.input) as reader:
        for field in reader:
            count += 1
            if count == args.field:
                plot_field(field, args.output, width=args.size[0], height=args.size[1],
                           format=args.image_format)
                return
    raise ValueError(f"{args.input} holds {count} fields, no field {args.field}")


def _info(args) -> int:
    from .summary import summarise

    def complain(line: str) -> None:
        sys.stdout.flush()
        print(f"{_PREFIX} info: {line}", file=sys.stderr, flush=True)

    status = summarise(args.inputs, sys.stdout.buffer, complain)
    sys.stdout.flush()
    return status


_PREFIX = PROG.split()[-1]


def _run(args) -> int:
    _check(args)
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
        return _info(args)
    return 0


def _describe(error: BaseException) -> str:
    from ._fields import FieldError

    if isinstance(error, OSError) and error.strerror:
        where = error.filename if error.filename is not None else ""
        return f"{where}: {error.strerror}" if where != "" else error.strerror
    text = str(error) or type(error).__name__
    if isinstance(error, FieldError):
        text += f" (field {error.field})"
    elif not isinstance(error, (OSError, ValueError)):
        text = f"{type(error).__name__}: {text}"
    return text.splitlines()[0] if text.strip() else type(error).__name__


def _die_of(signum: int, command: str, outputs: List[str]) -> None:
    """Ends the run as the stop signal `signum` would: temporary files are
    removed, one line says what became of the output, then the default
    action of the signal ends the process."""
    from ._replace import remove_temporaries

    remove_temporaries()
    fate = ""
    for output in outputs:
        try:
            regular = stat.S_ISREG(os.stat(output).st_mode)
        except OSError:
            regular = True
        fate = f"; {output} unchanged" if regular else f"; {output} written directly, not cut"
    try:
        print(f"{_PREFIX} {command}: stopped by {signal.Signals(signum).name}{fate}",
              file=sys.stderr, flush=True)
    except OSError:
        pass
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])


def _quiet_closed_pipe() -> int:
    """Standard output was closed by its reader (`| head`): the rest of the
    output is dropped without a word, and the run ends as fldinfo's does, by
    SIGPIPE.  Standard output points at /dev/null first, so that flushing it
    at exit fails no more."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGPIPE)
    return 1


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the command line `argv` (sys.argv[1:] by default) and returns the
    exit status: 0, 1 after one line on standard error, 2 for a usage error,
    and for info the status fldinfo ends with.  A stop signal (SIGINT,
    SIGTERM, SIGHUP) leaves any output file as it was and ends the process
    by that signal."""
    from ._replace import STOP_SIGNALS

    previous = {signum: signal.signal(signum, _on_stop_signal) for signum in STOP_SIGNALS}
    _on_stop_signal.stopping = False
    command = "fieldfile"
    outputs: List[str] = []
    try:
        args = _parser().parse_args(argv)
        command, outputs = args.command, _outputs(args)
        try:
            return _run(args)
        except BrokenPipeError:
            raise
        except Exception as error:
            sys.stdout.flush()
            print(f"{_PREFIX} {command}: {_describe(error)}", file=sys.stderr, flush=True)
            return 1
    except BrokenPipeError:
        return _quiet_closed_pipe()
    except _Stopped as stop:
        _die_of(stop.signum, command, outputs)
        return 128 + stop.signum
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)
