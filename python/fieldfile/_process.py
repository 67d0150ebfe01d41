"""The command line's side of the process: stop signals, exit statuses and
the one line printed for an error or a warning, never a traceback.

run() runs a command body with the stop signals (SIGINT, SIGTERM, SIGHUP)
turned into an orderly end and returns the exit status; exit_with() is the
console script's end, which leaves the process with that status."""

from __future__ import annotations

import os
import signal
import stat
import sys
import warnings
from typing import Callable, List

#: The first word of every line the command prints on standard error.
PREFIX = "fieldfile"


class Command:
    """What the lines of a run name: the command, once the command line is
    parsed, and the files it writes."""

    def __init__(self) -> None:
        # No command until the command line is parsed: a stop before that
        # says "fieldfile: stopped by ...".
        self.name = ""
        self._outputs: List[str] = []
        self.existed: List[bool] = []

    @property
    def outputs(self) -> List[str]:
        return self._outputs

    @outputs.setter
    def outputs(self, paths: List[str]) -> None:
        # Whether each output was there before the run: a stop leaves one
        # that was unchanged, and one that was not is not written.
        self._outputs = list(paths)
        self.existed = [os.path.lexists(path) for path in self._outputs]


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
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _who(command: str) -> str:
    """The start of a line of the command `command` ("" before the command
    line is parsed)."""
    return f"{PREFIX} {command}" if command else PREFIX


def say(command: str, line: str) -> None:
    """Prints one line of the command `command` on standard error, after
    what standard output holds."""
    sys.stdout.flush()
    print(f"{_who(command)}: {line}", file=sys.stderr, flush=True)


def _one_line_warning(command: Command):
    """A warnings.showwarning that prints one line on standard error."""

    def show(message, category, filename, lineno, file=None, line=None) -> None:
        text = str(message).splitlines()[0] if str(message).strip() else category.__name__
        print(f"{_who(command.name)}: warning: {text}", file=sys.stderr, flush=True)

    return show


def describe(error: BaseException) -> str:
    """The error as the one line (two for a damaged file's hint) that the
    command prints for it."""
    from ._errors import FieldError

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


def _die_of(signum: int, command: Command) -> None:
    """Ends the run as the stop signal `signum` would: temporary files are
    removed, one line says what became of the output, then the default
    action of the signal ends the process."""
    # The temporary files are those of _replace; a run stopped before it
    # was imported has none, and nothing more is imported on the way out.
    replace = sys.modules.get(f"{__package__}._replace")
    if replace is not None:
        replace.remove_temporaries()
    fate = ""
    for output, existed in zip(command.outputs, command.existed):
        try:
            regular = stat.S_ISREG(os.stat(output).st_mode)
        except OSError:
            regular = None
        if regular is False:
            fate = f"; {output} written directly, not cut"
        elif existed:
            fate = f"; {output} unchanged"
        elif regular is None:
            fate = f"; {output} not written"
    try:
        print(f"{_who(command.name)}: stopped by {signal.Signals(signum).name}{fate}",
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


def run(body: Callable[[Command], int]) -> int:
    """Runs `body` and returns the exit status: body's own, or 1 after one
    line on standard error for an error it raised.  Warnings are one line
    each.  A stop signal (SIGINT, SIGTERM, SIGHUP) leaves any output file as
    it was and ends the process by that signal; a closed standard output
    ends it quietly by SIGPIPE, also when the signal cuts an import short.
    SystemExit (a usage error) passes."""
    # The handlers come before any import of the package.
    previous = {signum: signal.signal(signum, _on_stop_signal) for signum in STOP_SIGNALS}
    # A file size limit is a failed write with its reason (EFBIG), never the
    # end of the run by the signal, as for the C++ programs.
    previous[signal.SIGXFSZ] = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    _on_stop_signal.stopping = False
    command = Command()
    try:
        try:
            with warnings.catch_warnings():
                warnings.showwarning = _one_line_warning(command)
                return body(command)
        except BrokenPipeError:
            raise
        except Exception as error:
            if _on_stop_signal.stopping:
                raise _Stopped(_on_stop_signal.signum) from None
            say(command.name, describe(error))
            return 1
    except BrokenPipeError:
        return _quiet_closed_pipe()
    except _Stopped as stop:
        _die_of(stop.signum, command)
        return 128 + stop.signum
    except Exception:
        # An import cut short by the signal, before the command ran.
        if not _on_stop_signal.stopping:
            raise
        _die_of(_on_stop_signal.signum, command)
        return 128 + _on_stop_signal.signum
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def _die_quietly_of_interrupt() -> None:
    """Ctrl-C before the command's own handler was in place (while the
    interpreter started, say): one line, no traceback, and the end by
    SIGINT that shells and schedulers expect."""
    try:
        print(f"{PREFIX}: stopped by SIGINT", file=sys.stderr, flush=True)
    except OSError:
        pass
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGINT)


def exit_with(main: Callable[[], int]) -> None:
    """Runs main() and ends the process with its status."""
    try:
        status = main()
    except KeyboardInterrupt:
        _die_quietly_of_interrupt()
        status = 128 + signal.SIGINT
    written = sys.modules.get(f"{__package__}._to_netcdf")
    if written is not None and written.library_left_a_file_open():
        # The NetCDF library could not close a file after a failed write,
        # and its exit handler would crash on it: the run ends without that
        # handler, its one line already on standard error.
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)
    sys.exit(status)
