#!/usr/bin/env python3
"""Randomly timed termination signals against topbin runs.

Each trial runs topbin on one of a few generated inputs of random sizes,
on all CPUs or on one (taskset -c 0), with its listing in a regular file,
in a pipe that is read as it fills, or in a pipe that is full and never
read; after a random delay it sends SIGTERM, SIGINT or SIGHUP.  The trial
then checks what the run left against a run that was not stopped:

  torn output   the output field file is not whole fields that begin the
                full output, or the listing is not a beginning of the full
                listing (after a normal end: not equal to them);
  lost listing  the run died of the signal with fields written, yet the
                listing (a file or a pipe that is read) lacks the lines
                printed before the first field;
  hung          the run was alive 5 s after the signal (it is then killed);
  bad end       the run ended other than normally or by the signal sent, or
                its standard error is not the one line that says so (a
                signal before the handlers are installed kills the run
                silently before it touches a file: counted apart).

It prints the counts and exits 1 when any of them is not 0.  The trials are
bounded in number and in time (--max-seconds: no new trial starts after
it, and the counts say how many ran).
"""

import argparse
import fcntl
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time

SIGNALS = {"SIGTERM": signal.SIGTERM, "SIGINT": signal.SIGINT, "SIGHUP": signal.SIGHUP}
LISTINGS = ("file", "draining pipe", "full pipe")
MODES = ("default", "one cpu")
# Lines of the listing printed before any field is read: the echo of the
# command and the parameter block.
HEAD_LINES = 5


def run_whole(topbin, mode, workdir, name):
    """The listing and the output of a run that is not stopped, and its time."""
    # Named as in the trials, since the listing echoes the command line.
    out = os.path.join(workdir, "out.fld")
    start = time.monotonic()
    done = subprocess.run(command(topbin, mode, name + ".fld", "out.fld"), cwd=workdir,
                          capture_output=True, timeout=120)
    took = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"the run of {name} in mode {mode} failed: {done.stderr.decode()}")
    with open(out, "rb") as f:
        output = f.read()
    return done.stdout, output, took


def command(topbin, mode, inp, out):
    cmd = [topbin, inp, out, "cards"]
    return ["taskset", "-c", "0"] + cmd if mode == "one cpu" else cmd


def fill(fd):
    """Fills the pipe whose write end is `fd` until it takes no more."""
    flags = fcntl.fcntl(fd, fcntl.F_GETFL)
    fcntl.fcntl(fd, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    held = 0
    try:
        while True:
            held += os.write(fd, b"#" * 4096)
    except BlockingIOError:
        pass
    fcntl.fcntl(fd, fcntl.F_SETFL, flags)
    return held


def trial(rng, args, workdir, inputs):
    name, field_bytes, whole = rng.choice(inputs)
    mode = rng.choice(MODES)
    where = rng.choice(LISTINGS)
    signame = rng.choice(sorted(SIGNALS))
    listing_full, output_full, took = whole[mode]
    # Half the signals come near the end of the run, where the listing is
    # written out and the files closed.
    delay = took * (rng.uniform(0.0, 1.3) if rng.random() < 0.5 else rng.uniform(0.7, 1.1))
    out = os.path.join(workdir, "out.fld")
    if os.path.exists(out):
        os.unlink(out)

    prefill = 0
    reader = None
    got = []
    if where == "file":
        listing_path = os.path.join(workdir, "listing")
        stdout = open(listing_path, "wb")
        read_end = None
    else:
        read_end, stdout = os.pipe()
        if where == "full pipe":
            prefill = fill(stdout)
        else:
            def drain():
                while True:
                    chunk = os.read(read_end, 65536)
                    if not chunk:
                        return
                    got.append(chunk)

            reader = threading.Thread(target=drain, daemon=True)
            reader.start()
    proc = subprocess.Popen(command(args.topbin, mode, name + ".fld", "out.fld"), cwd=workdir,
                            stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE)
    if where == "file":
        stdout.close()
    else:
        os.close(stdout)
    time.sleep(delay)
    sent = time.monotonic()
    try:
        proc.send_signal(SIGNALS[signame])
    except ProcessLookupError:
        pass
    hung = False
    try:
        status = proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        hung = True
        proc.kill()
        status = proc.wait()
    waited = time.monotonic() - sent
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()

    if where == "file":
        with open(listing_path, "rb") as f:
            listing = f.read()
    elif where == "draining pipe":
        reader.join(10)
        os.close(read_end)
        listing = b"".join(got)
    else:
        os.set_blocking(read_end, False)
        chunks = []
        try:
            while True:
                chunk = os.read(read_end, 65536)
                if not chunk:
                    break
                chunks.append(chunk)
        except BlockingIOError:
            pass
        os.close(read_end)
        listing = b"".join(chunks)[prefill:]

    # A run stopped before it bound its files has created no output.
    output = b""
    if os.path.exists(out):
        with open(out, "rb") as f:
            output = f.read()

    result = {"torn": False, "lost": False, "hung": hung, "bad end": False,
              "signalled": False, "early": False, "waited": waited}
    signalled = status == -SIGNALS[signame]
    result["signalled"] = signalled
    if status == 0:
        result["torn"] = output != output_full or listing != listing_full
        result["bad end"] = err != ""
    elif signalled:
        whole_fields = len(output) % field_bytes == 0
        result["torn"] = (not whole_fields or not output_full.startswith(output)
                          or not listing_full.startswith(listing))
        head = b"".join(listing_full.splitlines(keepends=True)[:HEAD_LINES])
        # A full pipe takes nothing: what the run printed is dropped there.
        result["lost"] = (where != "full pipe" and len(output) > 0
                          and not listing.startswith(head))
        lines = err.splitlines()
        # A signal before the program installed its handlers (while taskset
        # or the loader runs) kills it silently, before it touched a file.
        result["early"] = err == "" and output == b"" and listing == b""
        result["bad end"] = not result["early"] and not (
            len(lines) == 1 and lines[0].startswith(f"topbin: stopped by {signame}"))
    elif not hung:
        result["bad end"] = True
    if any(result[k] for k in ("torn", "lost", "hung", "bad end")):
        print(f"trial {name} {mode} {where} {signame} after {delay:.4f}s: status {status}, "
              f"{len(output)} output bytes, {len(listing)} listing bytes, stderr {err!r}: "
              + ", ".join(k for k in ("torn", "lost", "hung", "bad end") if result[k]))
    result["key"] = (mode, where)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--topbin", required=True)
    parser.add_argument("--fieldgen", required=True)
    parser.add_argument("--trials", type=int, default=200)
    parser.add_argument("--inputs", type=int, default=4)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--max-seconds", type=float, default=600)
    args = parser.parse_args()
    args.topbin = os.path.abspath(args.topbin)
    args.fieldgen = os.path.abspath(args.fieldgen)
    seed = args.seed if args.seed is not None else random.randrange(1 << 32)
    rng = random.Random(seed)
    began = time.monotonic()
    # The runs start with the three signals at their default actions: a
    # signal that a background shell job has ignored stays ignored in them.
    for sig in (signal.SIGPIPE, signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)

    with tempfile.TemporaryDirectory(prefix="signal-stress-") as workdir:
        with open(os.path.join(workdir, "cards"), "w") as f:
            f.write(f"{'TOPBIN':<10}{rng.choice([1, 2, 3]):>10}\n")
        inputs = []
        for i in range(args.inputs):
            nlon, nlat = rng.choice([(16, 8), (64, 32), (128, 64)])
            records = rng.randint(20, 1500 if nlon < 128 else 500)
            name = f"in{i}"
            subprocess.run([args.fieldgen, name + ".fld", "--grid", f"{nlon}x{nlat}",
                            "--records", str(records), "--seed", str(i + 1)], cwd=workdir,
                           check=True, timeout=120)
            whole = {mode: run_whole(args.topbin, mode, workdir, name) for mode in MODES}
            field_bytes = len(whole["default"][1]) // max(
                int(whole["default"][0].split(b"RECORD(S) WRITTEN OUT")[0].split()[-1]), 1)
            inputs.append((name, field_bytes, whole))

        counts = {"trials": 0, "signalled": 0, "before the handlers": 0, "ended normally": 0,
                  "torn": 0, "lost": 0, "hung": 0, "bad end": 0}
        by_kind = {}
        slowest = 0.0
        for _ in range(args.trials):
            if time.monotonic() - began > args.max_seconds:
                break
            r = trial(rng, args, workdir, inputs)
            counts["trials"] += 1
            counts["signalled"] += r["signalled"]
            counts["before the handlers"] += r["early"]
            counts["ended normally"] += not r["signalled"] and not r["hung"] and not r["bad end"]
            for k in ("torn", "lost", "hung", "bad end"):
                counts[k] += r[k]
            by_kind[r["key"]] = by_kind.get(r["key"], 0) + 1
            if r["signalled"]:
                slowest = max(slowest, r["waited"])

    print(f"seed {seed}; " + ", ".join(f"{k} {v}" for k, v in counts.items()))
    print("trials by mode and listing: " + ", ".join(
        f"{m}/{w} {n}" for (m, w), n in sorted(by_kind.items())))
    print(f"longest wait from a signal to the end of a signalled run: {slowest:.3f} s")
    bad = counts["torn"] + counts["lost"] + counts["hung"] + counts["bad end"]
    return 1 if bad or counts["trials"] == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
