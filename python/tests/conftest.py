"""Shared helpers: the C++ programs of the build, and field files built byte
by byte from their layout (independent of the code under test)."""

import http.server
import os
import pathlib
import re
import struct
import subprocess
import sys
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _program(variable, default):
    path = pathlib.Path(os.environ.get(variable, ROOT / "build" / default))
    if not path.is_file():
        pytest.skip(f"{path} not built (set {variable})", allow_module_level=False)
    return path


@pytest.fixture(scope="session")
def topbin_exe():
    return _program("TOPBIN_EXE", "driver/topbin")


@pytest.fixture(scope="session")
def fldinfo_exe():
    return _program("FLDINFO_EXE", "fldinfo/fldinfo")


@pytest.fixture(scope="session")
def fieldgen_exe():
    return _program("FIELDGEN_EXE", "tools/fieldgen")


def run_in_threads(work, count=2, timeout=60):
    """Runs work(0) .. work(count - 1) at once, each in a thread of its own,
    and waits up to `timeout` seconds for each.  Returns whether every
    thread finished."""
    threads = [threading.Thread(target=work, args=(t,)) for t in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout)
    return not any(thread.is_alive() for thread in threads)


def run_fieldfile(*args, check=True, cwd=None):
    """Runs `python3 -m fieldfile ARGS` as its own process."""
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run([sys.executable, "-m", "fieldfile", *map(str, args)],
                          capture_output=True, check=check, env=env, cwd=cwd)


def run_topbin_chunks_of_one(topbin, infile, workdir):
    """topbin with chunks of one record: every record written as it is, its
    missing values set to exactly 1e38.  Returns the output bytes."""
    workdir = pathlib.Path(workdir)
    cards = workdir / "cards"
    cards.write_text(f"{'TOPBIN':<10}{1:>10}\n")
    out = workdir / "topbin-out.fld"
    subprocess.run([str(topbin), str(infile), str(out), str(cards)], cwd=workdir,
                   capture_output=True, check=True)
    return out.read_bytes()


# --- Field files by hand --------------------------------------------------

def record(payload: bytes) -> bytes:
    marker = struct.pack("<I", len(payload))
    return marker + payload + marker


def text_word_on_disk(chars: bytes) -> bytes:
    """A text word as a file holds it: the byte reversal of its 8 characters."""
    assert len(chars) <= 8
    return chars.ljust(8, b" ")[::-1]


def label_record(kind, step, name, level, dim1, dim2, extra, density) -> bytes:
    return record(
        text_word_on_disk(kind.encode().ljust(4))
        + struct.pack("<q", step)
        + text_word_on_disk(name.encode().ljust(4))
        + struct.pack("<5q", level, dim1, dim2, extra, density))


def reals(*values) -> bytes:
    return struct.pack(f"<{len(values)}d", *values)


def field_bytes(label, data: bytes) -> bytes:
    """One field: the label record (a tuple of the 8 words) and the data
    record holding `data`."""
    return label_record(*label) + record(data)


def text_data(text: bytes, words: int) -> bytes:
    text = text.ljust(8 * words, b" ")
    return b"".join(text_word_on_disk(text[i:i + 8]) for i in range(0, len(text), 8))


# --- A server of the test's own on 127.0.0.1 ---------------------------------

class _Counting:
    """A socket's write file that counts what the server sends."""

    def __init__(self, raw, server):
        self._raw = raw
        self._server = server

    def write(self, data):
        with self._server.lock:
            self._server.sent += len(data)
        return self._raw.write(data)

    def __getattr__(self, name):
        return getattr(self._raw, name)


class _Handler(http.server.SimpleHTTPRequestHandler):
    """Serves the server's directory.  mode "ranges" honours Range; "ignore"
    answers every request with the whole file; "cut" honours Range but drops
    the connection halfway through any answer longer than 200 bytes.  The
    faults of a server that answers other than it was asked:
    "shifted" answers a range with as many bytes from 8 bytes further on,
    honestly labelled; "long" answers a range with one byte more than asked;
    "huge" declares to HEAD the size `declared`; "stall" never answers a
    GET; "cut-close" and "cut-chunked" end a whole answer (without
    Content-Length, or chunked) at the end of the object's second field.
    `validators` is what the server says of the object: "etag" (a strong
    ETag on every answer), "etag-head" (on HEAD only), "last-modified",
    "mtime-size" (an ETag made of the one-second modification time and the
    size) or "none"; an ETag given is honoured in If-Match (412).  Every
    request is counted in the server's `requests`, and answered after its
    `delay` seconds, as a store far away answers."""

    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    timeout = 10

    def __init__(self, request, address, server):
        super().__init__(request, address, server, directory=server.root)

    def setup(self):
        super().setup()
        self.wfile = _Counting(self.wfile, self.server)

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self._serve(head=True)

    def do_GET(self):
        self._serve(head=False)

    def _serve(self, head):
        with self.server.lock:
            self.server.requests += 1
        if self.server.delay:
            time.sleep(self.server.delay)
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            listing = self.list_directory(path)
            if listing is not None:
                if not head:
                    self.copyfile(listing, self.wfile)
                listing.close()
            return
        mode = self.server.mode
        try:
            with open(path, "rb") as f:
                st = os.fstat(f.fileno())
                size = st.st_size
                start, end, status = 0, size, 200
                wanted = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
                if wanted and mode != "ignore":
                    start, end, status = int(wanted[1]), min(int(wanted[2]) + 1, size), 206
                label = (start, end)
                if status == 206 and mode == "shifted":
                    start, end = start + 8, end + 8
                    label = (start, end)
                if status == 206 and mode == "long":
                    end += 1
                f.seek(start)
                body = f.read(end - start)
        except OSError:
            self.send_error(404)
            return
        validators = self.server.validators
        etag = None
        if validators in ("etag", "etag-head"):
            etag = f'"{st.st_size:x}-{st.st_mtime_ns:x}"'
        elif validators == "mtime-size":
            etag = f'"{int(st.st_mtime):x}-{st.st_size:x}"'
        asked = self.headers.get("If-Match")
        if asked is not None and etag is not None and asked != etag and not head:
            self.send_response(412)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not head and mode == "stall":
            self.server.stalled.wait(30)
            self.close_connection = True
            return
        self.send_response(status)
        cut = mode in ("cut-close", "cut-chunked") and not head and status == 200
        if cut:
            body = body[:2 * self.server.field_bytes]
            if mode == "cut-chunked":
                self.send_header("Transfer-Encoding", "chunked")
            self.close_connection = True
        elif head and mode == "huge":
            self.send_header("Content-Length", str(self.server.declared))
        else:
            self.send_header("Content-Length", str(len(body)))
        if etag is not None and (head or validators != "etag-head"):
            self.send_header("ETag", etag)
        if validators in ("last-modified", "mtime-size"):
            self.send_header("Last-Modified", self.date_time_string(int(st.st_mtime)))
        self.send_header("Accept-Ranges", "none" if mode == "ignore" else "bytes")
        if status == 206:
            self.send_header("Content-Range", f"bytes {label[0]}-{label[1] - 1}/{size}")
        self.end_headers()
        if head:
            return
        if cut:
            if mode == "cut-chunked":
                self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body))
            else:
                self.wfile.write(body)
            self.wfile.flush()
            return
        if self.server.mode == "cut" and len(body) > 200:
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(body)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def __init__(self, root, mode, validators="etag"):
        super().__init__(("127.0.0.1", 0), _Handler)
        self.root = str(root)
        self.mode = mode
        self.validators = validators
        self.field_bytes = 0
        self.declared = 2**62
        self.stalled = threading.Event()
        self.sent = 0
        self.requests = 0
        self.delay = 0.0
        self.lock = threading.Lock()

    def url(self, name):
        return f"http://127.0.0.1:{self.server_address[1]}/{name}"


@pytest.fixture
def serve(tmp_path):
    """serve(mode) starts a server of `tmp_path` on a free port of
    127.0.0.1; every server is stopped when the test ends."""
    servers = []

    def start(mode="ranges", validators="etag"):
        server = _Server(tmp_path, mode, validators)
        thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                                  daemon=True)
        thread.start()
        servers.append((server, thread))
        return server

    yield start
    for server, thread in servers:
        server.stalled.set()
        server.shutdown()
        server.server_close()
        thread.join(10)
