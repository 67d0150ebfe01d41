"""Shared helpers: the C++ programs of the build, and field files built byte
by byte from their layout (independent of the code under test)."""

import os
import pathlib
import struct
import subprocess
import sys
import threading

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
