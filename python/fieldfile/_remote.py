"""Field files on other machines: any fsspec URL (http(s)://, s3://, gs://,
memory:// ...) or an fsspec file object, read lazily by byte range.

Python only moves bytes here.  The core indexes and decodes a remote object
through a callable that fetches a range (_core.index_fetched,
read_fetched), exactly as it frames a local file: the index fetches the
labels and markers only (one small range a field, a data record's trailing
marker together with the next label record), and a read of k fields fetches
those k data records.

The object's identity (its size, and its ETag or modification time where
the store gives one) is taken when it is opened, and every later read
checks it.  Over HTTP no answer is trusted: a ranged request carries
If-Match with the strong ETag taken at the open (a changed object answers
412), every 206 answer must name the very range asked and the size of the
object, and every body must hold the bytes its header declared and the
request asked for; a streamed read must end at the size HEAD declared.
Where the server gives no strong ETag, a change cannot be detected for
sure, and the open says so once with an UnverifiableObjectWarning.  Other
stores are asked once a read.  A changed object raises ObjectChangedError
(a FieldError) rather than being read with the old index.

Every request over HTTP is bounded in time: connecting and each read of an
answer wait at most DEFAULT_TIMEOUT seconds, or the "timeout" of
storage_options; a server that does not answer in time raises TimeoutError
naming the URL and the field.

A server that ignores range requests (it answers 200 with the whole object
to a ranged request) is read whole, once, with a RangesIgnoredWarning, when
the object holds at most WHOLE_LIMIT bytes; a larger one is refused with
OSError.  Every failure of the network (no server, 404, a connection cut
mid-field, a short answer) is one OSError or FieldError that names the URL
and the field; a field is never decoded from bytes other than its own.
"""

from __future__ import annotations

import email.utils
import errno
import os
import re
import warnings
from typing import Optional

import numpy as np

from . import _core
from ._errors import FieldError, error_of
from ._errors import request_error as _network_error
from ._index import FieldSource, source_from_bytes

#: Largest object read whole, with a warning, from a server that ignores
#: range requests.
WHOLE_LIMIT = 256 << 20

_BLOCK = 1 << 20  # bytes of a sequential read's request

#: Seconds that connecting to a server and each read of its answer may take,
#: unless storage_options give another "timeout".
DEFAULT_TIMEOUT = 30.0

#: The largest size a field file can have: a byte offset is a 64-bit word.
_LARGEST = (1 << 63) - 1


# A URL's protocol, the last of a chain such as simplecache::s3://.
_URL = re.compile(r"^(?:[A-Za-z][A-Za-z0-9+.-]*::)*([A-Za-z][A-Za-z0-9+.-]*)://")


class RangesIgnoredWarning(UserWarning):
    """The server ignored a range request: the object was read whole."""


class UnverifiableObjectWarning(UserWarning):
    """The server gives no strong validator (ETag) for the object: a change
    of the object while it is read cannot be detected for sure."""


class ObjectChangedError(FieldError):
    """The remote object is no longer the one that was opened (or the
    server no longer answers as it did): it is not read with the index made
    then."""


class RemoteAnswerError(OSError):
    """A server's answer is not the one asked for: another range, a body of
    another length than declared or asked, a size no file can have."""


class RangesIgnoredError(RemoteAnswerError):
    """The server answered a range request with the whole object."""


def is_remote(source) -> bool:
    """Whether `source` names or is a remote object: a URL with a protocol
    other than file://, or an fsspec file object or OpenFile."""
    if isinstance(source, (str, bytes)):
        found = _URL.match(os.fsdecode(source))
        return found is not None and found[1].lower() not in ("file", "local")
    return _fs_and_path(source) is not None


def _fs_and_path(source):
    """(filesystem, path) of an fsspec file object or OpenFile, else None."""
    fs = getattr(source, "fs", None)
    path = getattr(source, "path", None)
    if fs is None or not isinstance(path, str):
        return None
    try:
        from fsspec.implementations.local import LocalFileSystem
    except ImportError:  # pragma: no cover
        return None
    if isinstance(fs, LocalFileSystem):
        return None
    return fs, path


def _http(fs) -> bool:
    from fsspec.implementations.http import HTTPFileSystem

    return isinstance(fs, HTTPFileSystem)


def _resolve(source, storage_options: Optional[dict]):
    """(filesystem, path, url, timeout) of a URL or an fsspec object; the
    "timeout" of storage_options is taken out for the requests of this
    module."""
    options = dict(storage_options or {})
    timeout = _timeout_of(options.pop("timeout", None))
    found = _fs_and_path(source)
    if found is not None:
        fs, path = found
        return fs, path, fs.unstrip_protocol(path) if not _http(fs) else path, timeout
    import fsspec

    url = os.fsdecode(source)
    fs, path = fsspec.core.url_to_fs(url, **options)
    return fs, path, url, timeout


def _timeout_of(value) -> float:
    if value is None:
        return DEFAULT_TIMEOUT
    try:
        seconds = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"storage_options timeout must be a number of seconds, not {value!r}")
    if not seconds > 0:
        raise ValueError(f"storage_options timeout must be more than 0 seconds, not {value!r}")
    return seconds


def expand(pattern: str, storage_options: Optional[dict] = None) -> list:
    """The URLs that the URL `pattern` (with *, ? or [...]) matches, sorted;
    FileNotFoundError when none does."""
    import fsspec

    fs, path = fsspec.core.url_to_fs(pattern, **(storage_options or {}))
    try:
        found = sorted(fs.glob(path))
    except Exception as error:
        raise _network_error(error, pattern, "cannot list") from error
    if not found:
        raise FileNotFoundError(errno.ENOENT, "no object matches", pattern)
    return [p if "://" in p else fs.unstrip_protocol(p) for p in found]


class RemoteObject:
    """One remote object: its filesystem, path, size and identity.  It
    pickles as those, so that a Dask worker fetches its own ranges."""

    def __init__(self, fs, path: str, url: str, size: int, identity: tuple,
                 etag: Optional[str] = None, timeout: float = DEFAULT_TIMEOUT,
                 indexed: bool = False):
        self.fs = fs
        self.path = path
        self.url = url
        self.size = size
        self.identity = identity
        # The strong ETag taken at the open, sent as If-Match; None when the
        # server gave none.
        self.etag = etag
        self.timeout = timeout
        # Whether the index is made: a whole object answered to a range
        # after that is no longer a server that ignores ranges.
        self.indexed = indexed

    def __getstate__(self):
        return {"fs": self.fs, "path": self.path, "url": self.url, "size": self.size,
                "identity": self.identity, "etag": self.etag, "timeout": self.timeout,
                "indexed": self.indexed}

    def __setstate__(self, state):
        self.__init__(state["fs"], state["path"], state["url"], state["size"],
                      state["identity"], state.get("etag"),
                      state.get("timeout", DEFAULT_TIMEOUT), state.get("indexed", True))

    # --- identity ---------------------------------------------------------

    @classmethod
    def open(cls, fs, path: str, url: str, timeout: float = DEFAULT_TIMEOUT) -> "RemoteObject":
        if _http(fs):
            size, identity, etag = _sync(fs, _http_head, fs, path, url, timeout)
            return cls(fs, path, url, size, identity, etag, timeout)
        size, identity = _look(fs, path, url)
        return cls(fs, path, url, size, identity, timeout=timeout)

    def check_unchanged(self) -> None:
        """Raises FieldError when the object is no longer the one indexed.
        Over HTTP every ranged answer is checked instead."""
        if _http(self.fs):
            return
        try:
            self.fs.invalidate_cache(self.path)
        except Exception:
            pass
        try:
            size, identity = _look(self.fs, self.path, self.url)
        except FileNotFoundError:
            raise _changed(self.url) from None
        if (size, identity) != (self.size, self.identity):
            raise _changed(self.url)

    # --- bytes ------------------------------------------------------------

    def fetch(self, offset: int, length: int) -> bytes:
        """The `length` bytes from `offset`.  The core hands the error of a
        failed fetch back beside its status, for error_of to name."""
        if _http(self.fs):
            return _sync(self.fs, _http_range, self, offset, length)
        return self.fs.cat_file(self.path, start=offset, end=offset + length)


def _changed(url: str, why: str = "") -> FieldError:
    return ObjectChangedError(f"{url} changed since it was opened{why}: it is not read with "
                              "the index made then; open it again", 0)


def _look(fs, path: str, url: str):
    """(size, identity) of the object: identity holds its size and the
    ETag, or else the modification time, that the store reports."""
    if _http(fs):
        return _sync(fs, _http_head, fs, path, url, DEFAULT_TIMEOUT)[:2]
    try:
        info = fs.info(path)
    except FileNotFoundError:
        raise FileNotFoundError(errno.ENOENT, f"{url} not found", url) from None
    except Exception as error:
        raise _network_error(error, url, "cannot open") from error
    if info.get("type", "file") == "directory":
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), url)
    size = info.get("size")
    if size is None:
        raise OSError(errno.EIO, "the store does not tell the object's size", url)
    stamp = None
    for key in ("ETag", "etag", "md5Hash", "mtime", "LastModified", "last_modified", "updated",
                "modified", "created"):
        if info.get(key) is not None:
            stamp = (key, str(info[key]))
            break
    return int(size), (int(size), stamp)


def _sync(fs, function, *args):
    """Runs the coroutine function on the filesystem's event loop."""
    from fsspec.asyn import sync

    return sync(fs.loop, function, *args)


def _request_options(fs, headers: dict, timeout: float):
    import aiohttp

    kwargs = dict(fs.kwargs)
    merged = dict(kwargs.pop("headers", {}) or {})
    merged.update(headers)
    kwargs["headers"] = merged
    kwargs["timeout"] = aiohttp.ClientTimeout(total=None, sock_connect=timeout,
                                              sock_read=timeout)
    return kwargs


def _http_stamp(headers) -> Optional[tuple]:
    for key in ("ETag", "Last-Modified"):
        if headers.get(key):
            return (key, headers[key])
    return None


def _strong_etag(headers, size: int) -> Optional[str]:
    """The ETag of an answer when it is a strong validator: not weak (W/),
    and not one made of the one-second modification time and the size (as
    some servers make theirs), which a rewrite of the same size within the
    second leaves as it was."""
    etag = headers.get("ETag")
    if not etag or etag.startswith("W/"):
        return None
    modified = headers.get("Last-Modified")
    if modified:
        try:
            seconds = int(email.utils.parsedate_to_datetime(modified).timestamp())
        except (TypeError, ValueError, OverflowError):
            seconds = None
        if seconds is not None and etag.strip('"') == f"{seconds:x}-{size:x}":
            return None
    return etag


def _declared_size(length: Optional[str], url: str) -> int:
    """The object's size from the Content-Length of HEAD."""
    if length is None:
        raise RemoteAnswerError(errno.EIO, "the server does not tell the object's size", url)
    try:
        size = int(length)
    except ValueError:
        raise RemoteAnswerError(errno.EIO, f"the server declares a size of {length!r}, which "
                                "is not a number of bytes", url) from None
    if size < 0 or size > _LARGEST:
        raise RemoteAnswerError(errno.EFBIG, f"the server declares a size of {size} bytes, "
                                f"more than a file can hold ({_LARGEST} bytes)", url)
    return size


async def _http_head(fs, path: str, url: str, timeout: float):
    """(size, identity, strong ETag or None) of the object."""
    session = await fs.set_session()
    kwargs = _request_options(fs, {"Accept-Encoding": "identity"}, timeout)
    kwargs.setdefault("allow_redirects", True)
    try:
        async with session.head(fs.encode_url(path), **kwargs) as r:
            if r.status == 404:
                raise FileNotFoundError(errno.ENOENT, f"{url} not found (HTTP 404)", url)
            if r.status >= 400:
                raise OSError(errno.EIO, f"cannot open: HTTP {r.status} {r.reason}", url)
            size = _declared_size(r.headers.get("Content-Length"), url)
            return size, (size, _http_stamp(r.headers)), _strong_etag(r.headers, size)
    except OSError as error:
        if type(error).__module__.startswith("aiohttp"):
            raise _network_error(error, url, "cannot open", timeout) from error
        raise
    except Exception as error:
        raise _network_error(error, url, "cannot open", timeout) from error


def _checked_headers(obj: RemoteObject, headers) -> None:
    """Raises ObjectChangedError when an answer's validator is not the one
    taken at the open."""
    stamp = _http_stamp(headers)
    known = obj.identity[1]
    if known is not None and stamp is not None and stamp != known:
        raise _changed(obj.url, f" (its {stamp[0]} was {known[1]}, now {stamp[1]})")


async def _body(r, url: str, want: int, what: str) -> bytes:
    """The body of answer `r`, which must hold `want` bytes and as many as
    its Content-Length declares."""
    declared = r.headers.get("Content-Length")
    if declared is not None and declared.isdigit() and int(declared) != want:
        raise RemoteAnswerError(errno.EIO, f"the server declares {declared} bytes for the "
                                f"{want} of {what}", url)
    body = await r.read()
    if len(body) != want:
        words = "more" if len(body) > want else "fewer"
        raise RemoteAnswerError(errno.EIO, f"the server sent {len(body)} bytes for the {want} "
                                f"of {what}: {words} than asked", url)
    return body


async def _http_range(obj: RemoteObject, offset: int, length: int) -> bytes:
    fs = obj.fs
    session = await fs.set_session()
    last = offset + length - 1
    headers = {"Range": f"bytes={offset}-{last}", "Accept-Encoding": "identity"}
    if obj.etag is not None:
        headers["If-Match"] = obj.etag
    async with session.get(fs.encode_url(obj.path),
                           **_request_options(fs, headers, obj.timeout)) as r:
        if r.status in (404, 410):
            raise _changed(obj.url, f" (HTTP {r.status}: it is gone)")
        if r.status == 412:
            raise _changed(obj.url, " (HTTP 412: its ETag is no longer the one of the open)")
        if r.status == 200:
            # The whole object is on its way: no byte of it is taken.
            if obj.indexed:
                raise _changed(obj.url, ", or its server no longer honours range requests "
                               "(it answered a range with the whole object)")
            raise RangesIgnoredError(errno.EIO, "the server ignores range requests", obj.url)
        if r.status != 206:
            raise OSError(errno.EIO, f"HTTP {r.status} {r.reason}", obj.url)
        answered = re.fullmatch(r"\s*bytes\s+(\d+)-(\d+)/(\d+|\*)\s*",
                                r.headers.get("Content-Range", ""))
        if answered is None:
            raise RemoteAnswerError(errno.EIO, "the server answered a range without a valid "
                                    f"Content-Range ({r.headers.get('Content-Range')!r})",
                                    obj.url)
        if answered[3] != "*" and int(answered[3]) != obj.size:
            if not obj.indexed:
                # Nothing was read yet: HEAD and GET disagree.
                raise RemoteAnswerError(errno.EIO, f"the server declares {obj.size} bytes to "
                                        f"HEAD but {answered[3]} in its ranged answers", obj.url)
            raise _changed(obj.url, f" (its size was {obj.size} bytes, now {answered[3]})")
        _checked_headers(obj, r.headers)
        if (int(answered[1]), int(answered[2])) != (offset, last):
            raise RemoteAnswerError(errno.EIO, f"the server answered bytes {answered[1]}-"
                                    f"{answered[2]} to the range {offset}-{last} asked",
                                    obj.url)
        return await _body(r, obj.url, length, f"bytes {offset}-{last}")


async def _http_whole(obj: RemoteObject) -> bytes:
    fs = obj.fs
    session = await fs.set_session()
    headers = {"Accept-Encoding": "identity"}
    if obj.etag is not None:
        headers["If-Match"] = obj.etag
    async with session.get(fs.encode_url(obj.path),
                           **_request_options(fs, headers, obj.timeout)) as r:
        if r.status == 412:
            raise _changed(obj.url, " (HTTP 412: its ETag is no longer the one of the open)")
        if r.status != 200:
            raise OSError(errno.EIO, f"HTTP {r.status} {r.reason}", obj.url)
        _checked_headers(obj, r.headers)
        return await _body(r, obj.url, obj.size, "the whole object")


class RemoteFieldSource(FieldSource):
    """The fields of a remote object, indexed by the core from its labels
    and read by range; see FieldSource.  It pickles as the object (its
    filesystem, path and identity) and the index."""

    def __init__(self, path, table, offsets, size, data=None, file=None, identity=None,
                 where=None, remote: Optional[RemoteObject] = None):
        super().__init__(path, table, offsets, size, data, file, identity, where)
        self.remote = remote

    def __getstate__(self):
        state = super().__getstate__()
        state["remote"] = self.remote
        return state

    def __setstate__(self, state):
        remote = state.pop("remote")
        super().__setstate__(state)
        self.remote = remote

    def read_many(self, fields: np.ndarray, out: np.ndarray, nan: bool) -> None:
        if fields.size == 0:
            return
        if self._closed:
            raise FieldError(f"{self.path} is closed: its data set was closed", 0)
        fields = np.ascontiguousarray(fields, dtype=np.int64)
        self.remote.check_unchanged()
        status, cause = _core.read_fetched(self.remote.fetch, self.size, self.offsets,
                                           self.table, fields, out, nan, self.path)
        if not status.ok:
            raise error_of(status, self.remote.url, cause=cause, timeout=self.remote.timeout)


def open_remote_source(source, storage_options: Optional[dict] = None) -> FieldSource:
    """Indexes the remote object `source` (a URL or an fsspec file object)
    from its labels.  OSError when it cannot be reached or read;
    DamagedFile and FieldError as for a local file."""
    fs, path, url, timeout = _resolve(source, storage_options)
    obj = RemoteObject.open(fs, path, url, timeout)
    if _http(fs) and obj.etag is None:
        warnings.warn(f"{url}: the server gives no strong ETag for the object, so a change "
                      "of it while it is read cannot be detected for sure",
                      UnverifiableObjectWarning, stacklevel=3)
    offsets, table, status, cause = _core.index_fetched(obj.fetch, obj.size, url)
    if status.ok:
        obj.indexed = True
        return RemoteFieldSource(url, table, offsets, obj.size, where=url, remote=obj)
    if not isinstance(cause, RangesIgnoredError):
        raise error_of(status, url, cause=cause, timeout=timeout)
    if obj.size > WHOLE_LIMIT:
        raise RangesIgnoredError(errno.EIO, "the server ignores range requests and the "
                                 f"object's {obj.size} bytes are more than the {WHOLE_LIMIT} "
                                 "read whole", url)
    warnings.warn(f"{url}: the server ignores range requests; its {obj.size} bytes are read "
                  "whole", RangesIgnoredWarning, stacklevel=3)
    try:
        data = _sync(fs, _http_whole, obj)
    except (FieldError, RemoteAnswerError):
        raise
    except Exception as error:
        raise _network_error(error, url, "cannot read the whole object", timeout) from error
    return source_from_bytes(url, data)


class RemoteStream:
    """A remote object read from its start, in order, as a binary file
    object: the sequential reader's source for a URL.  Over HTTP the object
    comes in one streamed answer, which needs no range support, and must
    end at the size that HEAD declared; a failed, cut or overlong transfer
    raises OSError naming the URL and the byte it stopped at."""

    def __init__(self, source, storage_options: Optional[dict] = None):
        fs, path, self.name, self._timeout = _resolve(source, storage_options)
        self._fs = fs
        self._at = 0
        self._answer = None
        self._file = None
        try:
            if _http(fs):
                obj = RemoteObject.open(fs, path, self.name, self._timeout)
                self._size = obj.size
                self._answer = _sync(fs, _http_stream, obj)
            else:
                self._file = fs.open(path, "rb")
                self._size = getattr(self._file, "size", None)
        except FileNotFoundError:
            raise FileNotFoundError(errno.ENOENT, f"{self.name} not found", self.name) from None
        except (FieldError, RemoteAnswerError):
            raise
        except Exception as error:
            raise _network_error(error, self.name, "cannot open", self._timeout) from error

    def read(self, size: int = -1) -> bytes:
        want = _BLOCK if size is None or size < 0 else size
        try:
            if self._answer is not None:
                chunk = _sync(self._fs, self._answer.content.read, want)
            else:
                chunk = self._file.read(want)
        except Exception as error:
            raise _network_error(error, self.name, f"read failed at byte {self._at}",
                                 self._timeout) from error
        self._at += len(chunk)
        if self._size is not None:
            if self._at > self._size:
                raise RemoteAnswerError(errno.EIO, f"the answer goes on past byte {self._size}, "
                                        "the size the server declared", self.name)
            if not chunk and want > 0 and self._at < self._size:
                raise RemoteAnswerError(errno.EIO, f"the answer ended at byte {self._at} of "
                                        f"the {self._size} the server declared", self.name)
        return chunk

    def close(self) -> None:
        if self._answer is not None:
            answer, self._answer = self._answer, None
            _sync(self._fs, _close_answer, answer)
        if self._file is not None:
            self._file.close()


async def _close_answer(r) -> None:
    r.close()


async def _http_stream(obj: RemoteObject):
    """The answer to a GET of the whole object, its body not yet read."""
    session = await obj.fs.set_session()
    headers = {"Accept-Encoding": "identity"}
    if obj.etag is not None:
        headers["If-Match"] = obj.etag
    r = await session.get(obj.fs.encode_url(obj.path),
                          **_request_options(obj.fs, headers, obj.timeout))
    try:
        if r.status == 412:
            raise _changed(obj.url, " (HTTP 412: its ETag is no longer the one of the open)")
        if r.status == 404:
            raise FileNotFoundError(errno.ENOENT, f"{obj.url} not found (HTTP 404)", obj.url)
        if r.status != 200:
            raise OSError(errno.EIO, f"HTTP {r.status} {r.reason}", obj.url)
        _checked_headers(obj, r.headers)
        declared = r.headers.get("Content-Length")
        if declared is not None and declared.isdigit() and int(declared) != obj.size:
            raise RemoteAnswerError(errno.EIO, f"the server declares {declared} bytes for the "
                                    f"whole object of {obj.size}", obj.url)
    except BaseException:
        r.close()
        raise
    return r
