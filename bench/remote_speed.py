"""The timings of bench/remote-speed, which builds the package and the data
and runs this file: remote_speed.py FLD RUNS DELAY TOPBIN."""

import http.server
import multiprocessing
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

import numpy as np
import xarray as xr

import fieldfile

fld, runs, delay, topbin = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
SPVAL = 1e38


class Handler(http.server.BaseHTTPRequestHandler):
    """Serves the one file, honouring Range and If-Match, after the delay."""

    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.serve(head=True)

    def do_GET(self):
        self.serve(head=False)

    def serve(self, head):
        with self.server.requests.get_lock():
            self.server.requests.value += 1
        time.sleep(self.server.delay)
        st = os.stat(self.server.path)
        etag = f'"{st.st_size:x}-{st.st_mtime_ns:x}"'
        if not head and self.headers.get("If-Match", etag) != etag:
            self.send_response(412)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        start, end, status = 0, st.st_size, 200
        wanted = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
        if wanted:
            start, end, status = int(wanted[1]), min(int(wanted[2]) + 1, st.st_size), 206
        self.send_response(status)
        self.send_header("Content-Length", str(end - start))
        self.send_header("ETag", etag)
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", f"bytes {start}-{end - 1}/{st.st_size}")
        self.end_headers()
        if head:
            return
        with open(self.server.path, "rb") as f:
            f.seek(start)
            left = end - start
            while left > 0:
                chunk = f.read(min(left, 1 << 20))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256

    def __init__(self, path, delay, requests):
        super().__init__(("127.0.0.1", 0), Handler)
        self.path = path
        self.delay = delay
        self.requests = requests


def counted():
    """The requests served since the last call."""
    with requests.get_lock():
        n, requests.value = requests.value, 0
    return n


# The server runs in a process of its own, as a server far away would: its
# work is not the reader's.
requests = multiprocessing.Value("q", 0)
server = Server(fld, delay, requests)
serving = multiprocessing.get_context("fork").Process(target=server.serve_forever, daemon=True)
serving.start()
server.socket.close()
url = f"http://127.0.0.1:{server.server_address[1]}/{os.path.basename(fld)}"
work = tempfile.mkdtemp(prefix="remote-speed-")
cards = os.path.join(work, "cards")
with open(cards, "w") as f:
    f.write(f"{'TOPBIN':<10}{10:>10}\n")


def clock(work_):
    t0 = time.perf_counter()
    got = work_()
    return time.perf_counter() - t0, got


def lazy_maxima():
    with xr.open_dataset(url, engine="fieldfile", chunks={"time": 100}) as ds:
        maxima = ds["TEMP"].coarsen(time=10, boundary="pad", coord_func={"time": "max"}).max()
        return maxima.compute(scheduler="threads")


def get_and_topbin():
    copy = os.path.join(work, "copy.fld")
    out = os.path.join(work, "max.fld")
    for p in (copy, out):
        if os.path.exists(p):
            os.remove(p)
    with urllib.request.urlopen(url) as answer, open(copy, "wb") as f:
        shutil.copyfileobj(answer, f, 1 << 20)
    subprocess.run([topbin, copy, out, cards], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    return out


print(f"{os.path.basename(fld)}: {os.path.getsize(fld) / 1e6:.0f} MB; a delay of "
      f"{delay * 1000:g} ms before every answer; load {os.getloadavg()[0]:.2f}")

counted()
t, ds = clock(lambda: xr.open_dataset(url, engine="fieldfile"))
n = counted()
print(f"open_dataset                      {t:7.3f} s  {n:5d} requests   (goal <= 1 s)")
ds["TEMP"].isel(time=1000).values
n = counted()
print(f"one field                                  {n:5d} requests   (goal <= 2)")
t, _ = clock(lambda: ds["TEMP"].isel(time=slice(0, 200)).values)
n = counted()
print(f"200 contiguous fields             {t:7.3f} s  {n:5d} requests   (goal <= 4)")
ds.close()

# The values first: the maxima over HTTP equal topbin's on the local file.
local_out = os.path.join(work, "local-max.fld")
subprocess.run([topbin, fld, local_out, cards], cwd=work, check=True, stdout=subprocess.DEVNULL)
expected = fieldfile.read_all(local_out)
counted()
got = lazy_maxima()
n = counted()
want = np.stack([f.values for f in expected])
same = (got["time"].values.tolist() == [f.label.step for f in expected]
        and np.array_equal(np.nan_to_num(got.values, nan=SPVAL), want)
        and np.array_equal(np.isnan(got.values), want == SPVAL))
print(f"chunk maxima with Dask: {n} requests; equal to topbin's bit for bit: {same}")
if not same:
    sys.exit("the maxima over HTTP differ from topbin's")

a, b = [], []
clock(lazy_maxima), clock(get_and_topbin)
for _ in range(runs):
    a.append(clock(lazy_maxima)[0])
    b.append(clock(get_and_topbin)[0])
ratios = [x / y for x, y in zip(a, b)]
print(f"chunk maxima with Dask            {statistics.median(a):7.3f} s")
print(f"one GET + topbin                  {statistics.median(b):7.3f} s")
print(f"ratio (median of {runs} pairs)       {statistics.median(ratios):7.3f}   "
      f"[{min(ratios):.3f} .. {max(ratios):.3f}]   (goal <= 1.5)")
print(f"load after: {os.getloadavg()[0]:.2f}")
shutil.rmtree(work)
