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
checks it: over HTTP each ranged answer carries the ETag or Last-Modified
and the total size; other stores are asked once a read.  A changed object
raises FieldError rather than being read with the old index.

A server that ignores range requests (it answers 200 with the whole object
to a ranged request) is read whole, once, with a RangesIgnoredWarning, when
the object holds at most WHOLE_LIMIT bytes; a larger one is refused with
OSError.  Every failure of the network (no server, 404, a connection cut
mid-field, a short answer) is one OSError or FieldError that names the URL
and the field; a field is never decoded from bytes other than its own.
"""

from __future__ import annotations

import errno
import os
import re
import warnings
from typing import Optional

import numpy as np

from . import _core
from ._errors import FieldError, error_of
from ._errors import changed as _changed
from ._errors import request_error as _network_error
from ._index import FieldSource, source_from_bytes

#: Largest object read whole, with a warning, from a server that ignores
#: range requests.
WHOLE_LIMIT = 256 << 20

_BLOCK = 1 << 20  # bytes of a sequential read's request


# A URL's protocol, the last of a chain such as simplecache::s3://.
_URL = re.compile(r"^(?:[A-Za-z][A-Za-z0-9+.-]*::)*([A-Za-z][A-Za-z0-9+.-]*)://")


class RangesIgnoredWarning(UserWarning):
    """The server ignored a range request: the object was read whole."""


class _RangesIgnored(OSError):
    pass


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
    """(filesystem, path, url) of a URL or an fsspec object."""
    found = _fs_and_path(source)
    if found is not None:
        fs, path = found
        return fs, path, fs.unstrip_protocol(path) if not _http(fs) else path
    import fsspec

    url = os.fsdecode(source)
    fs, path = fsspec.core.url_to_fs(url, **(storage_options or {}))
    return fs, path, url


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

    def __init__(self, fs, path: str, url: str, size: int, identity: tuple):
        self.fs = fs
        self.path = path
        self.url = url
        self.size = size
        self.identity = identity

    def __getstate__(self):
        return {"fs": self.fs, "path": self.path, "url": self.url, "size": self.size,
                "identity": self.identity}

    def __setstate__(self, state):
        self.__init__(state["fs"], state["path"], state["url"], state["size"],
                      state["identity"])

    # --- identity ---------------------------------------------------------

    @classmethod
    def open(cls, fs, path: str, url: str) -> "RemoteObject":
        size, identity = _look(fs, path, url)
        return cls(fs, path, url, size, identity)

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


def _look(fs, path: str, url: str):
    """(size, identity) of the object: identity holds its size and the
    ETag, or else the modification time, that the store reports."""
    if _http(fs):
        return _sync(fs, _http_head, fs, path, url)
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


def _request_options(fs, headers: dict):
    kwargs = dict(fs.kwargs)
    merged = dict(kwargs.pop("headers", {}) or {})
    merged.update(headers)
    kwargs["headers"] = merged
    return kwargs


def _http_stamp(headers) -> Optional[tuple]:
    for key in ("ETag", "Last-Modified"):
        if headers.get(key):
            return (key, headers[key])
    return None


async def _http_head(fs, path: str, url: str):
    session = await fs.set_session()
    kwargs = _request_options(fs, {"Accept-Encoding": "identity"})
    kwargs.setdefault("allow_redirects", True)
    try:
        async with session.head(fs.encode_url(path), **kwargs) as r:
            if r.status == 404:
                raise FileNotFoundError(errno.ENOENT, f"{url} not found (HTTP 404)", url)
            if r.status >= 400:
                raise OSError(errno.EIO, f"cannot open: HTTP {r.status} {r.reason}", url)
            length = r.headers.get("Content-Length")
            if length is None:
                raise OSError(errno.EIO, "the server does not tell the object's size", url)
            size = int(length)
            return size, (size, _http_stamp(r.headers))
    except OSError as error:
        if type(error).__module__.startswith("aiohttp"):
            raise _network_error(error, url, "cannot open") from error
        raise
    except Exception as error:
        raise _network_error(error, url, "cannot open") from error


async def _http_range(obj: RemoteObject, offset: int, length: int) -> bytes:
    fs = obj.fs
    session = await fs.set_session()
    kwargs = _request_options(fs, {"Range": f"bytes={offset}-{offset + length - 1}",
                                   "Accept-Encoding": "identity"})
    async with session.get(fs.encode_url(obj.path), **kwargs) as r:
        if r.status == 404:
            raise _changed(obj.url)
        if r.status == 200:
            # The whole object is on its way: no byte of it is taken.
            raise _RangesIgnored(errno.EIO, "the server ignores range requests", obj.url)
        if r.status != 206:
            raise OSError(errno.EIO, f"HTTP {r.status} {r.reason}", obj.url)
        total = r.headers.get("Content-Range", "").rpartition("/")[2]
        stamp = _http_stamp(r.headers)
        known = obj.identity[1]
        if (total not in ("", "*") and int(total) != obj.size) or \
                (known is not None and stamp is not None and stamp != known):
            raise _changed(obj.url)
        return await r.read()


async def _http_whole(obj: RemoteObject) -> bytes:
    fs = obj.fs
    session = await fs.set_session()
    async with session.get(fs.encode_url(obj.path),
                           **_request_options(fs, {"Accept-Encoding": "identity"})) as r:
        if r.status != 200:
            raise OSError(errno.EIO, f"HTTP {r.status} {r.reason}", obj.url)
        if _http_stamp(r.headers) not in (None, obj.identity[1]):
            raise _changed(obj.url)
        return await r.read()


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
            raise error_of(status, self.remote.url, cause=cause)


def open_remote_source(source, storage_options: Optional[dict] = None) -> FieldSource:
    """Indexes the remote object `source` (a URL or an fsspec file object)
    from its labels.  OSError when it cannot be reached or read;
    DamagedFile and FieldError as for a local file."""
    fs, path, url = _resolve(source, storage_options)
    obj = RemoteObject.open(fs, path, url)
    offsets, table, status, cause = _core.index_fetched(obj.fetch, obj.size, url)
    if status.ok:
        return RemoteFieldSource(url, table, offsets, obj.size, where=url, remote=obj)
    if not isinstance(cause, _RangesIgnored):
        raise error_of(status, url, cause=cause)
    if obj.size > WHOLE_LIMIT:
        raise OSError(errno.EIO, f"the server ignores range requests and the object's "
                      f"{obj.size} bytes are more than the {WHOLE_LIMIT} read whole", url)
    warnings.warn(f"{url}: the server ignores range requests; its {obj.size} bytes are read "
                  "whole", RangesIgnoredWarning, stacklevel=3)
    data = _sync(fs, _http_whole, obj)
    if len(data) != obj.size:
        raise OSError(errno.EIO, f"{len(data)} bytes came of the {obj.size} the object holds",
                      url)
    return source_from_bytes(url, data)


class RemoteStream:
    """A remote object read from its start, in order, as a binary file
    object: the sequential reader's source for a URL.  Over HTTP the object
    comes in one streamed answer, which needs no range support; a failed or
    cut transfer raises OSError naming the URL and the byte it stopped at."""

    def __init__(self, source, storage_options: Optional[dict] = None):
        fs, path, self.name = _resolve(source, storage_options)
        self._at = 0
        try:
            if _http(fs):
                self._file = fs.open(path, "rb", block_size=0)
            else:
                self._file = fs.open(path, "rb")
        except FileNotFoundError:
            raise FileNotFoundError(errno.ENOENT, f"{self.name} not found", self.name) from None
        except Exception as error:
            raise _network_error(error, self.name, "cannot open") from error

    def read(self, size: int = -1) -> bytes:
        try:
            chunk = self._file.read(_BLOCK if size is None or size < 0 else size)
        except Exception as error:
            raise _network_error(error, self.name, f"read failed at byte {self._at}") from error
        self._at += len(chunk)
        return chunk

    def close(self) -> None:
        self._file.close()
