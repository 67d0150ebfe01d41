"""python3 -m fieldfile: the command line, as the `fieldfile` command."""

import os
import signal
import sys


def _stopped_while_loading(signum, frame) -> None:
    """A stop signal while the command line itself is being loaded: one
    line, then the end by that signal, which shells and schedulers see."""
    try:
        sys.stderr.write(f"fieldfile: stopped by {signal.Signals(signum).name}\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    os._exit(128 + signum)


# Installed before anything else is imported; the command's own handlers
# take over once it runs.  A signal that whoever started us ignores stays
# ignored.
for _signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    if signal.getsignal(_signum) is not signal.SIG_IGN:
        signal.signal(_signum, _stopped_while_loading)

from .cli import console_main  # noqa: E402

console_main()
