"""The errors of the field file package, and the one mapping from what the
core met (a _core.Status: its code, the field, the errno, the reason) to
the exception raised for it."""

from __future__ import annotations

import errno
import os
from typing import Optional


class FieldError(ValueError):
    """A field that cannot be read or written; `field` counts from 1."""

    def __init__(self, message: str, field: int):
        super().__init__(message)
        self.field = field


class DamagedFile(FieldError):
    """A field file whose framing or lengths do not add up.

    `field` is the field (label and data record, counted from 1) where the
    damage starts; the message is the reader's reason.
    """


def directory_error(path) -> IsADirectoryError:
    """IsADirectoryError for the directory `path` given as a field file,
    saying what the directory seems to be (a Zarr store) when the core
    recognises it."""
    from ._core import directory_hint

    name = os.fsdecode(path)
    hint = directory_hint(name)
    reason = os.strerror(errno.EISDIR) + (f"; it seems to be {hint}" if hint else "")
    return IsADirectoryError(errno.EISDIR, reason, name)


def request_error(error: BaseException, url: str, what: str,
                  timeout: Optional[float] = None) -> OSError:
    """The OSError of a failed request to a remote object, naming the URL
    and what was asked; a request that waited longer than `timeout` seconds
    is a TimeoutError."""
    # Imported here, where a request failed: it is a good part of the
    # package's start-up, which the local commands do without.
    import asyncio

    if isinstance(error, TimeoutError) and getattr(error, "filename", None) == url:
        return error
    if isinstance(error, asyncio.TimeoutError) or \
            type(error).__name__ in ("ServerTimeoutError", "FSTimeoutError"):
        waited = f" within {timeout:g} s" if timeout is not None else " in time"
        return TimeoutError(errno.ETIMEDOUT, f"{what}: the server did not answer{waited}", url)
    if isinstance(error, OSError) and not type(error).__module__.startswith("aiohttp"):
        if isinstance(error, FileNotFoundError):
            return FileNotFoundError(errno.ENOENT, f"not found ({what})", url)
        code = error.errno or errno.EIO
        return type(error)(code, f"{what}: {error.strerror or error}", url)
    return OSError(errno.EIO, f"{what}: {type(error).__name__}: {error}", url)


def error_of(status, name: str, field: Optional[int] = None,
             cause: Optional[BaseException] = None,
             timeout: Optional[float] = None) -> BaseException:
    """The exception for the failed core status `status` of the file or URL
    `name`; `field` stands for the status's own when given.  `cause` is the
    exception that a fetch of the bytes raised, if any: the read failed
    because of it, and the exception raised names it (a fetch that waited
    longer than `timeout` seconds is a TimeoutError)."""
    from ._core import Code

    code = status.code
    if field is None:
        field = status.field
    if cause is not None and code == Code.read_failed:
        return _fetch_failure(cause, name, field, timeout)
    if code == Code.damaged:
        return DamagedFile(status.reason, field)
    if code == Code.unpackable:
        return ValueError(f"field {field}: {status.reason}")
    if code == Code.out_of_memory:
        return MemoryError(status.reason)
    if code in (Code.read_failed, Code.write_failed, Code.label_write_failed):
        return OSError(status.errno,
                       f"{os.strerror(status.errno)} (field {field}): {status.reason}", name)
    if code == Code.closed:
        return FieldError(f"{name} is closed: its data set was closed", 0)
    if code == Code.changed:
        return changed(name)
    return FieldError(status.reason or f"{code.name} at field {field}", field)


def changed(name: str) -> FieldError:
    """The error of a file or object that is no longer the one indexed."""
    return FieldError(f"{name} changed since it was opened: it is not read with the index made "
                      "then; open it again", 0)


def _fetch_failure(cause: BaseException, name: str, field: int,
                   timeout: Optional[float]) -> BaseException:
    if not isinstance(cause, Exception):
        return cause  # KeyboardInterrupt, SystemExit: they go on as they are
    if isinstance(cause, FieldError):
        # Of its own class (an object that changed stays one).
        failed = type(cause)(f"{cause} (field {field})", field)
        failed.__cause__ = cause
        return failed
    failed = request_error(cause, name, f"field {field}", timeout)
    failed.__cause__ = cause
    return failed
