"""Field files on other machines: any fsspec URL (http(s)://, s3://, gs://,
memory:// ...) or an fsspec file object, read lazily by byte range.

Python only moves bytes here, and only through fsspec's public interface
(url_to_fs, info, cat_ranges, cat_file, open), whatever the store.  The
core indexes and decodes a remote object through a callable that fetches
ranges (_core.index_fetched, read_fetched), exactly as it frames a local
file, and asks for many ranges at a time: the index fetches the labels
where the fields ahead would start if laid out as the last one was,
confirming each by the framing, and a read of many fields fetches their data
records as a few large ranges, sent at once.

The object's identity (its size, and its ETag or modification time where
the store gives one) is taken when it is opened.  Over HTTP no answer is
trusted: a ranged request carries If-Match with the strong ETag taken at the
open (a changed object answers 412), and every answer is looked at as its
headers arrive, before its body is taken (an aiohttp trace installed in the
session through storage_options' client_kwargs): a 206 answer must name the
very range asked and the size of the object, and carry the validator of
the open; every body must hold the bytes asked for; a streamed read must end
at the size the open found.  Where the server gives no strong ETag, a change
cannot be detected for sure, and the open says so once with an
UnverifiableObjectWarning.  A changed object raises ObjectChangedError (a
FieldError) rather than being read with the old index.

Every request over HTTP is bounded in time: connecting and each read of an
answer wait at most DEFAULT_TIMEOUT seconds, or the "timeout" of
storage_options; a server that does not answer in time raises TimeoutError
naming the URL and the field.

A server that ignores range requests (it answers 200 with the whole object
to a ranged request) is read whole, once, with a RangesIgnoredWarning, when
the object holds at most WHOLE_LIMIT bytes; a larger one is refused with
OSError.  Every failure of the network (no server, 404, a connection cut
mid-field, a short answer) is one OSError or FieldError that names the URL
and the field; a missing object is FileNotFoundError, a server that cannot
be reached another OSError.  A field is never decoded from bytes other than
its own.
"""

from __future__ import annotations

import concurrent.futures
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
from ._progress import Progress

#: Largest object read whole, with a warning, from a server that ignores
#: range requests.
WHOLE_LIMIT = 256 << 20

_BLOCK = 1 << 20  # bytes of a sequential read's request

# Ranges of at least this many bytes stream over HTTP into their place.
_STREAMED = 1 << 20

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

    options = dict(storage_options or {})
    options.pop("timeout", None)
    fs, path = fsspec.core.url_to_fs(pattern, **options)
    try:
        found = sorted(fs.glob(path))
    except Exception as error:
        raise _network_error(error, pattern, "cannot list") from error
    if not found:
        raise FileNotFoundError(errno.ENOENT, "no object matches", pattern)
    return [p if "://" in p else fs.unstrip_protocol(p) for p in found]


# --- the answers of an HTTP server, looked at as their headers arrive -------


class _Asked:
    """What a request asked, handed to the trace with it: the object it
    asks of; `record` keeps the answer's status and headers (the open's
    HEAD) instead of judging them."""

    def __init__(self, obj: "RemoteObject", record: bool = False):
        self.obj = obj
        self.record = record
        self.answer = None  # (status, reason, headers) when recorded


_TRACE = None


def _trace_config():
    """The aiohttp trace that judges every answer of a session made for a
    URL of ours; one for the process, so that fsspec's filesystems, cached
    by their options, are shared."""
    global _TRACE
    if _TRACE is None:
        import aiohttp

        trace = aiohttp.TraceConfig()
        trace.on_request_end.append(_on_answer)
        trace.freeze()
        _TRACE = trace
    return _TRACE


async def _on_answer(session, context, params) -> None:
    asked = context.trace_request_ctx
    if not isinstance(asked, _Asked):
        return
    r = params.response
    if asked.record:
        asked.answer = (r.status, r.reason, r.headers.copy())
        return
    try:
        wanted = re.fullmatch(r"bytes=(\d+)-(\d+)", params.headers.get("Range", ""))
        if wanted is None:
            _judge_whole(asked.obj, r)
        else:
            _judge_range(asked.obj, r, int(wanted[1]), int(wanted[2]))
    except BaseException:
        # Its body is not taken: the connection goes with it.
        r.close()
        raise


def _judge_range(obj: "RemoteObject", r, offset: int, last: int) -> None:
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
                                f"Content-Range ({r.headers.get('Content-Range')!r})", obj.url)
    if answered[3] != "*" and int(answered[3]) != obj.size:
        if not obj.indexed:
            # Nothing was read yet: HEAD and GET disagree.
            raise RemoteAnswerError(errno.EIO, f"the server declares {obj.size} bytes to "
                                    f"HEAD but {answered[3]} in its ranged answers", obj.url)
        raise _changed(obj.url, f" (its size was {obj.size} bytes, now {answered[3]})")
    _check_validator(obj, r.headers)
    if (int(answered[1]), int(answered[2])) != (offset, last):
        raise RemoteAnswerError(errno.EIO, f"the server answered bytes {answered[1]}-"
                                f"{answered[2]} to the range {offset}-{last} asked", obj.url)
    _check_length(obj, r.headers, last - offset + 1, f"bytes {offset}-{last}")


def _judge_whole(obj: "RemoteObject", r) -> None:
    if r.status == 412:
        raise _changed(obj.url, " (HTTP 412: its ETag is no longer the one of the open)")
    if r.status in (404, 410):
        if obj.indexed:
            raise _changed(obj.url, f" (HTTP {r.status}: it is gone)")
        raise FileNotFoundError(errno.ENOENT, f"not found (HTTP {r.status})", obj.url)
    if r.status != 200:
        raise OSError(errno.EIO, f"HTTP {r.status} {r.reason}", obj.url)
    _check_validator(obj, r.headers)
    _check_length(obj, r.headers, obj.size, "the whole object")


def _check_validator(obj: "RemoteObject", headers) -> None:
    """Raises ObjectChangedError when an answer's validator is not the one
    taken at the open."""
    stamp = _http_stamp(headers)
    known = obj.identity[1]
    if known is not None and stamp is not None and stamp != known:
        raise _changed(obj.url, f" (its {stamp[0]} was {known[1]}, now {stamp[1]})")


def _check_length(obj: "RemoteObject", headers, want: int, what: str) -> None:
    declared = headers.get("Content-Length")
    if declared is not None and declared.isdigit() and int(declared) != want:
        raise RemoteAnswerError(errno.EIO, f"the server declares {declared} bytes for the "
                                f"{want} of {what}", obj.url)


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


def _declared_size(length, url: str) -> int:
    """The object's size as the store declares it."""
    if length is None:
        raise RemoteAnswerError(errno.EIO, "the server does not tell the object's size", url)
    try:
        size = int(length)
    except (TypeError, ValueError):
        raise RemoteAnswerError(errno.EIO, f"the server declares a size of {length!r}, which "
                                "is not a number of bytes", url) from None
    if size < 0 or size > _LARGEST:
        raise RemoteAnswerError(errno.EFBIG, f"the server declares a size of {size} bytes, "
                                f"more than a file can hold ({_LARGEST} bytes)", url)
    return size


def _changed(url: str, why: str = "") -> FieldError:
    return ObjectChangedError(f"{url} changed since it was opened{why}: it is not read with "
                              "the index made then; open it again", 0)


# --- one remote object ------------------------------------------------------


def _filesystem(url: str, options: dict, timeout: float):
    """(filesystem, path) of `url`.  An HTTP one judges its answers, and
    waits `timeout` seconds at most to connect and for each read."""
    import fsspec

    options = dict(options)
    found = _URL.match(url)
    if found is not None and "::" not in url and found[1].lower() in ("http", "https"):
        import aiohttp

        client = dict(options.get("client_kwargs") or {})
        client["trace_configs"] = list(client.get("trace_configs") or []) + [_trace_config()]
        client.setdefault("timeout", aiohttp.ClientTimeout(total=None, sock_connect=timeout,
                                                           sock_read=timeout))
        options["client_kwargs"] = client
    return fsspec.core.url_to_fs(url, **options)



class RemoteObject:
    """One remote object: its filesystem, path, size and identity, and the
    fetches of its ranges.  It pickles as its URL and storage options (or
    its filesystem, when it came as an fsspec object), its size and
    identity, so that a Dask worker fetches its own ranges."""

    def __init__(self, source, storage_options: Optional[dict] = None):
        options = dict(storage_options or {})
        self.timeout = _timeout_of(options.pop("timeout", None))
        found = _fs_and_path(source)
        if found is not None:
            self.fs, self.path = found
            self.url = self.path if _http(self.fs) else self.fs.unstrip_protocol(self.path)
            self._options = None
        else:
            self.url = os.fsdecode(source)
            self._options = options
            self.fs, self.path = _filesystem(self.url, options, self.timeout)
        self.size = 0
        self.identity: tuple = (0, None)
        # The strong ETag taken at the open, sent as If-Match; None when the
        # server gave none.
        self.etag: Optional[str] = None
        # Whether the index is made: a whole object answered to a range
        # after that is no longer a server that ignores ranges.
        self.indexed = False

    def __getstate__(self):
        state = {"url": self.url, "options": self._options, "size": self.size,
                 "identity": self.identity, "etag": self.etag, "timeout": self.timeout,
                 "indexed": self.indexed}
        if self._options is None:
            state["fs"], state["path"] = self.fs, self.path
        return state

    def __setstate__(self, state):
        self.url = state["url"]
        self._options = state["options"]
        if self._options is None:
            self.fs, self.path = state["fs"], state["path"]
        else:
            self.fs, self.path = _filesystem(self.url, self._options, state["timeout"])
        self.size = state["size"]
        self.identity = state["identity"]
        self.etag = state["etag"]
        self.timeout = state["timeout"]
        self.indexed = state["indexed"]

    # --- identity ---------------------------------------------------------

    def look(self) -> None:
        """Takes the object's size and identity: HEAD over HTTP, info
        elsewhere.  FileNotFoundError when it is not there, another OSError
        when the store cannot be reached or answers amiss."""
        asked = _Asked(self, record=True)
        try:
            info = self.fs.info(self.path, **self._request(asked))
        except FileNotFoundError as error:
            raise self._open_failure(asked, error.__cause__ or error) from error
        except Exception as error:
            raise self._open_failure(asked, error) from error
        if asked.answer is not None:
            status, _, headers = asked.answer
            if status >= 400:
                raise self._open_failure(asked, None)
            self.size = _declared_size(headers.get("Content-Length", info.get("size")),
                                       self.url)
            self.identity = (self.size, _http_stamp(headers))
            self.etag = _strong_etag(headers, self.size)
            return
        if info.get("type", "file") == "directory":
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), self.url)
        self.size = _declared_size(info.get("size"), self.url)
        stamp = None
        for key in ("ETag", "etag", "md5Hash", "mtime", "LastModified", "last_modified",
                    "updated", "modified", "created"):
            if info.get(key) is not None:
                stamp = (key, str(info[key]))
                break
        self.identity = (self.size, stamp)

    def _open_failure(self, asked: _Asked, error) -> OSError:
        """The error of an open that failed: what the server answered when
        it answered, else what kept it from answering."""
        if asked.answer is not None:
            status, reason, _ = asked.answer
            if status in (404, 410):
                return FileNotFoundError(errno.ENOENT, f"not found (HTTP {status})",
                                         self.url)
            if status >= 400:
                return OSError(errno.EIO, f"cannot open: HTTP {status} {reason}", self.url)
        if isinstance(error, (FieldError, RemoteAnswerError)):
            return error
        if isinstance(error, FileNotFoundError) and not _http(self.fs):
            return FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), self.url)
        return _network_error(error, self.url, "cannot open", self.timeout)

    # --- bytes ------------------------------------------------------------

    def _request(self, asked: Optional[_Asked] = None, **headers) -> dict:
        """The keyword arguments of a request to the store: over HTTP the
        headers and what the trace is to judge (the session bounds the
        time)."""
        if not _http(self.fs):
            return {}
        kwargs = {}
        if asked is not None:
            kwargs["trace_request_ctx"] = asked
        if asked is not None and asked.record:
            # The open's HEAD: fsspec adds its own headers to those of the
            # filesystem.
            return kwargs
        # The filesystem's own headers (an Authorization, say) go with ours.
        kwargs["headers"] = {**(self.fs.kwargs.get("headers") or {}),
                             "Accept-Encoding": "identity", **headers}
        if self.etag is not None:
            kwargs["headers"]["If-Match"] = self.etag
        return kwargs

    def fetch(self, starts, lengths, into=None) -> list:
        """The ranges (starts[i], lengths[i]), one item a range: its bytes,
        or None when `into` (a writable buffer that holds the ranges one
        after the other) is given and the range was put in its place, or
        the exception that fetching it met.  The ranges go to the store at
        once where it takes requests concurrently; over HTTP a large range
        streams straight into its place, so that its bytes are not held
        twice in fresh memory."""
        starts = [int(s) for s in starts]
        lengths = [int(n) for n in lengths]
        places, at = [], 0
        for n in lengths:
            places.append(at)
            at += n
        view = memoryview(into).cast("B") if into is not None else None
        answers: list = [None] * len(starts)
        streamed = [i for i, n in enumerate(lengths)
                    if view is not None and n >= _STREAMED and _http(self.fs)]
        taken = [i for i in range(len(starts)) if i not in set(streamed)]
        if taken:
            got = self._cat_ranges([starts[i] for i in taken], [lengths[i] for i in taken])
            for i, g in zip(taken, got):
                if view is None or isinstance(g, BaseException) or len(g) != lengths[i]:
                    answers[i] = g  # the core names a wrong length
                else:
                    view[places[i]:places[i] + lengths[i]] = g
        if streamed:
            def stream(i):
                return self._stream_into(starts[i], view[places[i]:places[i] + lengths[i]])
            if len(streamed) == 1:
                answers[streamed[0]] = stream(streamed[0])
            else:
                with concurrent.futures.ThreadPoolExecutor(len(streamed)) as pool:
                    for i, answer in zip(streamed, pool.map(stream, streamed)):
                        answers[i] = answer
        if view is not None:
            view.release()
        return answers

    def _cat_ranges(self, starts: list, lengths: list) -> list:
        """The bytes of each range, or the exception its fetch met."""
        ends = [s + n for s, n in zip(starts, lengths)]
        if getattr(self.fs, "async_impl", False):
            try:
                got = self.fs.cat_ranges([self.path] * len(starts), starts, ends,
                                         on_error="return", **self._request(_Asked(self)))
            except Exception as error:
                got = [error] * len(starts)
            return [self._failure(g) if isinstance(g, BaseException) else g for g in got]
        answers = []
        for start, end in zip(starts, ends):
            try:
                answers.append(self.fs.cat_file(self.path, start=start, end=end))
            except Exception as error:
                answers.append(self._failure(error))
        return answers

    def _stream_into(self, start: int, place: memoryview) -> Optional[BaseException]:
        """Streams the range of len(place) bytes from `start` into `place`
        over HTTP; None, or the exception met."""
        want = len(place)
        last = start + want - 1
        got = 0
        try:
            with self.fs.open(self.path, "rb", block_size=0, size=self.size,
                              **self._request(_Asked(self), Range=f"bytes={start}-{last}")) as f:
                while got < want:
                    chunk = f.read(want - got)
                    if not chunk:
                        break
                    place[got:got + len(chunk)] = chunk
                    got += len(chunk)
        except Exception as error:
            return self._failure(error)
        finally:
            place.release()
        if got != want:
            return RemoteAnswerError(errno.EIO, f"the server sent {got} bytes for the {want} "
                                     f"of bytes {start}-{last}: fewer than asked", self.url)
        return None

    def _failure(self, error: BaseException) -> BaseException:
        """The exception of a failed fetch, as the package names it."""
        if isinstance(error, (FieldError, RemoteAnswerError)) or \
                not isinstance(error, Exception):
            return error
        status = getattr(error, "status", None)
        if status == 412:
            return _changed(self.url, " (HTTP 412: its ETag is no longer the one of the open)")
        if status in (404, 410) or isinstance(error, FileNotFoundError):
            return _changed(self.url, " (it is gone)")
        return error

    def whole(self) -> bytes:
        """The whole object, in one request."""
        try:
            data = self.fs.cat_file(self.path, **self._request(_Asked(self)))
        except (FieldError, RemoteAnswerError):
            raise
        except Exception as error:
            raise _network_error(self._failure(error), self.url,
                                 "cannot read the whole object", self.timeout) from error
        if len(data) != self.size:
            raise RemoteAnswerError(errno.EIO, f"the server sent {len(data)} bytes for the "
                                    f"{self.size} of the whole object", self.url)
        return data


class RemoteFieldSource(FieldSource):
    """The fields of a remote object, indexed by the core from its labels
    and read by range; see FieldSource.  It pickles as the object (its
    URL and options, or its filesystem, and its identity) and the index."""

    def __init__(self, path, table, offsets, size, data=None, file=None, identity=None,
                 where=None, remote: Optional[RemoteObject] = None):
        super().__init__(path, table, offsets, size, data, file, identity, where)
        self.remote = remote
        self._progress: Optional[Progress] = None

    def __getstate__(self):
        state = super().__getstate__()
        state["remote"] = self.remote
        return state

    def __setstate__(self, state):
        remote = state.pop("remote")
        super().__setstate__(state)
        self.remote = remote
        self._progress = None

    def show_progress(self) -> None:
        """From now until close(), the bytes that reads fetch show as
        progress through the object on a terminal: for a pass over the whole
        file, such as a conversion."""
        if self._progress is None:
            self._progress = Progress(self.size, os.path.basename(self.path.rstrip("/")))

    def _fetch(self, starts, lengths, into=None) -> list:
        answers = self.remote.fetch(starts, lengths, into)
        if self._progress is not None:
            self._progress.update(sum(int(n) for n in lengths))
        return answers

    def close(self) -> None:
        progress, self._progress = self._progress, None
        if progress is not None:
            progress.close()
        super().close()

    def read_many(self, fields: np.ndarray, out: np.ndarray, nan: bool) -> None:
        if fields.size == 0:
            return
        if self._closed:
            raise FieldError(f"{self.path} is closed: its data set was closed", 0)
        fields = np.ascontiguousarray(fields, dtype=np.int64)
        status, cause = _core.read_fetched(self._fetch, self.size, self.offsets,
                                           self.table, fields, out, nan, self.path)
        if not status.ok:
            raise error_of(status, self.remote.url, cause=cause, timeout=self.remote.timeout)


def open_remote_source(source, storage_options: Optional[dict] = None) -> FieldSource:
    """Indexes the remote object `source` (a URL or an fsspec file object)
    from its labels.  OSError when it cannot be reached or read;
    DamagedFile and FieldError as for a local file."""
    obj = RemoteObject(source, storage_options)
    obj.look()
    url = obj.url
    if _http(obj.fs) and obj.etag is None:
        warnings.warn(f"{url}: the server gives no strong ETag for the object, so a change "
                      "of it while it is read cannot be detected for sure",
                      UnverifiableObjectWarning, stacklevel=3)
    offsets, table, status, cause = _core.index_fetched(obj.fetch, obj.size, url)
    if status.ok:
        obj.indexed = True
        return RemoteFieldSource(url, table, offsets, obj.size, where=url, remote=obj)
    if not isinstance(cause, RangesIgnoredError):
        raise error_of(status, url, cause=cause, timeout=obj.timeout)
    if obj.size > WHOLE_LIMIT:
        raise RangesIgnoredError(errno.EIO, "the server ignores range requests and the "
                                 f"object's {obj.size} bytes are more than the {WHOLE_LIMIT} "
                                 "read whole", url)
    warnings.warn(f"{url}: the server ignores range requests; its {obj.size} bytes are read "
                  "whole", RangesIgnoredWarning, stacklevel=3)
    return source_from_bytes(url, obj.whole())


class RemoteStream:
    """A remote object read from its start, in order, as a binary file
    object: the sequential reader's source for a URL.  Over HTTP the object
    comes in one streamed answer, which needs no range support, and must
    end at the size the open found; a failed, cut or overlong transfer
    raises OSError naming the URL and the byte it stopped at.  On a terminal
    a transfer of more than a few seconds shows its progress."""

    def __init__(self, source, storage_options: Optional[dict] = None):
        self._file = None
        self._at = 0
        obj = RemoteObject(source, storage_options)
        self.name = obj.url
        self._timeout = obj.timeout
        obj.look()
        self._size = obj.size
        try:
            if _http(obj.fs):
                # block_size 0: one streamed answer, no range asked.
                self._file = obj.fs.open(obj.path, "rb", block_size=0, size=obj.size,
                                         **obj._request(_Asked(obj)))
            else:
                self._file = obj.fs.open(obj.path, "rb")
        except (FieldError, RemoteAnswerError, FileNotFoundError):
            raise
        except Exception as error:
            raise _network_error(error, self.name, "cannot open", self._timeout) from error
        self._progress = Progress(self._size, os.path.basename(self.name.rstrip("/")))

    def read(self, size: int = -1) -> bytes:
        want = _BLOCK if size is None or size < 0 else size
        try:
            chunk = self._file.read(want)
        except Exception as error:
            raise _network_error(error, self.name, f"read failed at byte {self._at}",
                                 self._timeout) from error
        self._at += len(chunk)
        self._progress.update(len(chunk))
        if self._at > self._size:
            raise RemoteAnswerError(errno.EIO, f"the answer goes on past byte {self._size}, "
                                    "the size the server declared", self.name)
        if not chunk and want > 0 and self._at < self._size:
            raise RemoteAnswerError(errno.EIO, f"the answer ended at byte {self._at} of "
                                    f"the {self._size} the server declared", self.name)
        return chunk

    def close(self) -> None:
        file, self._file = self._file, None
        if file is not None:
            self._progress.close()
            file.close()
