"""Files are replaced whole, never overwritten in place.

A regular file (or a name that does not exist yet) is written as a temporary
file in the same directory and renamed over the target only when the writing
succeeded, so that a failure of any kind (an exception, a full disk, Ctrl-C,
a termination signal) leaves the old file as it was and no temporary file
behind.  The replacement is durable: the new file is flushed to the disk
(fsync) before the rename, and the directory after it, so that a power cut
leaves the old file or the new one, never an empty one.  A target that the
user may not write is refused before anything is written, as the programs
refuse it.  A pipe or a device cannot be replaced: it is written directly.
"""

from __future__ import annotations

import contextlib
import errno
import os
import signal
import stat
import tempfile
from typing import Iterator, Set

#: The signals that end a run of the command line; the temporary file is
#: created, renamed and removed with them held, so that none arrives between
#: creating the file and recording it.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

# Temporary files being written; the command line removes what is left here
# before it dies of a signal.
_in_progress: Set[str] = set()


@contextlib.contextmanager
def _signals_held() -> Iterator[None]:
    held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def _umask() -> int:
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def remove_temporaries() -> None:
    """Removes every temporary file still being written."""
    with _signals_held():
        for path in list(_in_progress):
            _remove(path)
            _in_progress.discard(path)


class Temporary(str):
    """The path of the temporary file, and `fd`, the descriptor mkstemp
    opened it with (at offset 0): write through `fd` where the writer takes
    a descriptor, or open the path where it takes a name.  `fd` stays the
    replacement's: it is flushed and closed when the block ends."""

    fd: int


class Direct(str):
    """A target written directly (a pipe, a FIFO, a device); `fd` is None."""

    fd = None


def _check_writable(name: str, final: str) -> None:
    """Refuses a target that the user may not write, as the programs do when
    they open their output: opened for writing (and closed at once, nothing
    written), so that the system's own rules decide."""
    try:
        fd = os.open(final, os.O_WRONLY | os.O_CLOEXEC | os.O_NONBLOCK)
    except FileNotFoundError:
        return
    except OSError as error:
        raise type(error)(error.errno, error.strerror, name) from None
    os.close(fd)


def _fsync_directory(directory: str) -> None:
    fd = os.open(directory or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


@contextlib.contextmanager
def replacing(target) -> Iterator[str]:
    """Yields where to write the new content of `target`: a Temporary (the
    temporary file's path, and its descriptor in `fd`), or a Direct.

    When the block ends normally the new content is flushed to the disk and
    replaces the target in one rename, and the directory is flushed after
    it; when it raises (KeyboardInterrupt included) the temporary file is
    removed and the target is untouched.  A target that exists and that the
    user may not write (a read-only file, say) is refused with
    PermissionError before anything is written.  The new file gets the
    permission bits of the file it replaces, or those the umask gives a new
    file.  A symbolic link is written through: the file it points to is
    replaced and the link stays.  A target that exists and is not a regular
    file (a pipe, a FIFO, a device) is yielded itself and written directly.
    IsADirectoryError for a directory.
    """
    name = os.fsdecode(target)
    final = os.path.realpath(name)
    try:
        st = os.stat(final)
    except FileNotFoundError:
        st = None
    if st is not None and stat.S_ISDIR(st.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
    if st is not None and not stat.S_ISREG(st.st_mode):
        yield Direct(name)
        return
    if st is not None:
        _check_writable(name, final)
    mode = stat.S_IMODE(st.st_mode) if st is not None else 0o666 & ~_umask()
    directory, base = os.path.split(final)
    with _signals_held():
        try:
            fd, temp = tempfile.mkstemp(prefix=f".{base}.", suffix=".part", dir=directory)
        except OSError as error:
            # The directory refused a new file (absent, read-only, full): the
            # target is what the user named and what could not be written.
            raise type(error)(error.errno, error.strerror, name) from None
        _in_progress.add(temp)
    try:
        try:
            os.fchmod(fd, mode)
            path = Temporary(temp)
            path.fd = fd
            yield path
            os.fsync(fd)
        finally:
            os.close(fd)
        with _signals_held():
            os.replace(temp, final)
            _in_progress.discard(temp)
        _fsync_directory(directory)
    except BaseException as error:
        with _signals_held():
            _remove(temp)
            _in_progress.discard(temp)
        named = naming(error, temp, name)
        if named is error:
            raise
        raise named from None


def naming(error: BaseException, temp: str, name: str) -> BaseException:
    """`error` with `name` where it names the temporary file `temp`, which
    the user never asked for and which is gone; `error` itself when it does
    not name it or cannot be made again."""
    if isinstance(error, OSError) and error.filename is not None \
            and os.fsdecode(error.filename) in (temp, os.path.basename(temp)):
        return type(error)(error.errno, error.strerror, name)
    text = str(error)
    if not isinstance(error, Exception) or (temp not in text
                                            and os.path.basename(temp) not in text):
        return error
    text = text.replace(temp, name).replace(os.path.basename(temp), name)
    field = getattr(error, "field", None)
    try:
        return type(error)(text) if field is None else type(error)(text, field)
    except Exception:
        return error


def same_file(a, b) -> bool:
    """Whether the names `a` and `b` are the same existing file (device and
    inode, through symbolic and hard links)."""
    try:
        sa, sb = os.stat(a), os.stat(b)
    except (OSError, ValueError):
        return False
    return (sa.st_dev, sa.st_ino) == (sb.st_dev, sb.st_ino)
