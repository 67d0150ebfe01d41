"""Progress of long transfers, shown on a terminal only.

A bar appears on standard error when it is a terminal and the work has
taken more than DELAY seconds; elsewhere (a pipe, a log file, a batch job)
nothing is written.  Debian's python3-tqdm draws it; without it, nothing
is shown.
"""

from __future__ import annotations

import sys

#: Seconds of work before a bar appears.
DELAY = 2.0


class Progress:
    """Bytes done of `total`, described by `what`."""

    def __init__(self, total: int, what: str):
        self._bar = None
        if not total or not _on_terminal():
            return
        try:
            from tqdm import tqdm
        except ImportError:
            return
        self._bar = tqdm(total=total, desc=what, unit="B", unit_scale=True, unit_divisor=1024,
                         delay=DELAY, leave=False, file=sys.stderr, dynamic_ncols=True)

    def update(self, done: int) -> None:
        if self._bar is not None and done:
            self._bar.update(done)

    def close(self) -> None:
        bar, self._bar = self._bar, None
        if bar is not None:
            bar.close()


def _on_terminal() -> bool:
    try:
        return sys.stderr is not None and sys.stderr.isatty()
    except (AttributeError, ValueError):
        return False
