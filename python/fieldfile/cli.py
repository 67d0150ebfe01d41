"""python3 -m fieldfile: conversions, plots and summaries of field files."""

from __future__ import annotations

import argparse
import os
import signal
import stat
import sys
import warnings
from typing import List, Optional

PROG = "python3 -m fieldfile"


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
    p.add_argument("--grid", metavar="regular|gaussian|FILE.nc",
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


class _Stopped(BaseException):
    """A stop signal arrived: the run ends as it would by the signal."""

    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum


def _on_stop_signal(signum, frame) -> None:
    # The first stop signal ends the run; those after it are not answered
    # twice while the run cleans up.  The signal is kept: an import that it
    # cuts short may turn the exception into an ImportError of its own (an
    # extension module's), and the run still ends by the signal.
    if not _on_stop_signal.stopping:
        _on_stop_signal.stopping = True
        _on_stop_signal.signum = signum
        raise _Stopped(signum)


_on_stop_signal.stopping = False
_on_stop_signal.signum = 0

#: The signals that stop a run: it ends by them, after one line.
_STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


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

        from . import _options

        to_netcdf(args.input, args.output, format=args.format,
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


def _one_line_warning(command: str):
    """A warnings.showwarning that prints one line on standard error."""

    def show(message, category, filename, lineno, file=None, line=None) -> None:
        text = str(message).splitlines()[0] if str(message).strip() else category.__name__
        print(f"{_PREFIX} {command}: warning: {text}", file=sys.stderr, flush=True)

    return show


def _describe(error: BaseException) -> str:
    from ._fields import FieldError

    if isinstance(error, OSError) and error.strerror:
        where = error.filename if error.filename is not None else ""
        return f"{where}: {error.strerror}" if where != "" else error.strerror
    text = str(error) or type(error).__name__
    if isinstance(error, FieldError):
        # The reader's whole message: a damaged file's hint (compressed,
        # another byte order) may follow the reason on a line of its own.
        first, _, rest = text.partition("\n")
        if error.field:
            first += f" (field {error.field})"
        return first + ("\n" + rest.rstrip("\n") if rest.strip() else "")
    if not isinstance(error, (OSError, ValueError)):
        text = f"{type(error).__name__}: {text}"
    return text.splitlines()[0] if text.strip() else type(error).__name__


def _die_of(signum: int, command: str, outputs: List[str]) -> None:
    """Ends the run as the stop signal `signum` would: temporary files are
    removed, one line says what became of the output, then the default
    action of the signal ends the process."""
    # The temporary files are those of _replace; a run stopped before it
    # was imported has none, and nothing more is imported on the way out.
    replace = sys.modules.get(f"{__package__}._replace")
    if replace is not None:
        replace.remove_temporaries()
    fate = ""
    for output in outputs:
        try:
            regular = stat.S_ISREG(os.stat(output).st_mode)
        except OSError:
            regular = True
        fate = f"; {output} unchanged" if regular else f"; {output} written directly, not cut"
    try:
        who = f"{_PREFIX} {command}" if command else _PREFIX
        print(f"{who}: stopped by {signal.Signals(signum).name}{fate}",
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
    by that signal, also when it cuts an import short."""
    # The handlers come before any import of the package.
    previous = {signum: signal.signal(signum, _on_stop_signal) for signum in _STOP_SIGNALS}
    # A file size limit is a failed write with its reason (EFBIG), never the
    # end of the run by the signal, as for the C++ programs.
    previous[signal.SIGXFSZ] = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    _on_stop_signal.stopping = False
    # No command until the command line is parsed: a stop before that says
    # "fieldfile: stopped by ...".
    command = ""
    outputs: List[str] = []
    try:
        parser = _parser()
        args = parser.parse_args(argv)
        if args.command == "plot" and args.field is not None and (
                args.step is not None or args.name is not None):
            parser.error("plot takes --field, or --step and --name, not both")
        if args.command == "plot" and args.field is args.step is args.name is None:
            parser.error("plot needs --field N, or --step S and/or --name NAME")
        command, outputs = args.command, _outputs(args)
        try:
            with warnings.catch_warnings():
                warnings.showwarning = _one_line_warning(command)
                return _run(args)
        except BrokenPipeError:
            raise
        except Exception as error:
            if _on_stop_signal.stopping:
                raise _Stopped(_on_stop_signal.signum) from None
            sys.stdout.flush()
            print(f"{_PREFIX} {command}: {_describe(error)}", file=sys.stderr, flush=True)
            return 1
    except BrokenPipeError:
        return _quiet_closed_pipe()
    except _Stopped as stop:
        _die_of(stop.signum, command, outputs)
        return 128 + stop.signum
    except Exception:
        # An import cut short by the signal, before the command ran.
        if not _on_stop_signal.stopping:
            raise
        _die_of(_on_stop_signal.signum, command, outputs)
        return 128 + _on_stop_signal.signum
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def _die_quietly_of_interrupt() -> None:
    """Ctrl-C before the command's own handler was in place (while the
    interpreter started, say): one line, no traceback, and the end by
    SIGINT that shells and schedulers expect."""
    try:
        print(f"{_PREFIX}: stopped by SIGINT", file=sys.stderr, flush=True)
    except OSError:
        pass
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGINT)


def console_main() -> None:
    """The `fieldfile` command and `python -m fieldfile`: runs main() and
    exits with its status."""
    try:
        status = main()
    except KeyboardInterrupt:
        _die_quietly_of_interrupt()
        status = 128 + signal.SIGINT
    netcdf = sys.modules.get(f"{__package__}.netcdf")
    if netcdf is not None and netcdf.library_left_a_file_open():
        # The NetCDF library could not close a file after a failed write,
        # and its exit handler would crash on it: the run ends without that
        # handler, its one line already on standard error.
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)
    sys.exit(status)
