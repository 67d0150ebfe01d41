"""The corpus of odd field files (testing/odd_files.h, written by the
odd_files_corpus program with its table of verdicts) replayed by every
reader of the package: read_all on a path, on an open file and on a pipe,
the iterator of read, the lazy index of open_dataset, and read_all and
open_dataset over HTTP from a server of the test's own on 127.0.0.1 that
answers byte ranges.  Each must read the
fields before the one the table names and stop there for the reason it
gives: damage naming the file and the field (with what the file looks like
at field 1), a refused label, or a field too large for the room the first
field gives."""

import os
import re
import subprocess
import threading

import pytest

import fieldfile
from conftest import _program

HINTS = {
    "none": "",
    "gzip": "; the file seems to be compressed with gzip: decompress it, or read it through a pipe",
    "big_endian": "; the file seems to be written with big-endian byte order",
}

# What the reason of a refusal says, for each way a reader stops other than
# damage.
REFUSALS = {
    "too_large": r"(is longer than the \d+-word record buffer|more than the \d+ the array holds)$",
    "bad_density": r"^a label's packing density -?\d+ is outside -32\.\.32$",
    "bad_dimensions": r"^a label's dimensions -?\d+ x -?\d+ are too large to compute with$",
}


# Files that a data set cannot lay out although every field reads: fields
# without points have no grid, and fields of one name share theirs.
DATASET_REFUSES = {
    "no-values.fld": r"^fields named 'TEMP' have no grid \(0 x 0\)$",
    "split-other-size.fld": r"^fields named 'TEMP' differ in shape: 80 x 64 and 81 x 64 \(field 3\)$",
}


@pytest.fixture(scope="session")
def corpus(tmp_path_factory):
    """The corpus directory and its table: (name, field, stop, look) rows."""
    exe = _program("ODD_FILES_CORPUS", "testing/odd_files_corpus")
    directory = tmp_path_factory.mktemp("odd_files")
    subprocess.run([str(exe), str(directory)], check=True, timeout=60)
    rows = []
    for line in (directory / "verdicts.tsv").read_text().splitlines():
        name, field, stop, look, _splits = line.split("\t")
        rows.append((name, int(field), stop, look))
    assert len(rows) > 50
    return directory, rows


def read_path(path, url):
    return len(fieldfile.read_all(path))


def iterate_path(path, url):
    """fieldfile.read iterated, counting the fields it yields; the count
    goes with the error that stops it."""
    count = 0
    try:
        with fieldfile.read(path) as reader:
            for _ in reader:
                count += 1
    except fieldfile.FieldError as error:
        error.fields_before = count
        raise
    return count


def read_open_file(path, url):
    with open(path, "rb") as file:
        return len(fieldfile.read_all(file))


def read_pipe(path, url):
    """read_all on the read end of a pipe that a thread fills."""
    data = path.read_bytes()
    read_end, write_end = os.pipe()

    def feed():
        with os.fdopen(write_end, "wb") as out:
            try:
                out.write(data)
            except BrokenPipeError:
                pass

    writer = threading.Thread(target=feed)
    writer.start()
    try:
        with os.fdopen(read_end, "rb") as file:
            return len(fieldfile.read_all(file))
    finally:
        writer.join(30)


def open_lazily(source):
    """open_dataset indexes the whole file at open and loads every variable;
    what it read is not counted in fields (a variable gathers many)."""
    pytest.importorskip("xarray")
    with fieldfile.open_dataset(source) as ds:
        ds.load()
    return None


def read_remote(path, url):
    return len(fieldfile.read_all(url))


# Each reader: what it reads from, and whether its reasons name the file.
READERS = {
    "read_all(path)": (read_path, True),
    "read(path)": (iterate_path, True),
    "read_all(file)": (read_open_file, False),
    "read_all(pipe)": (read_pipe, False),
    "open_dataset(path)": (lambda path, url: open_lazily(path), True),
    "read_all(url)": (read_remote, True),
    "open_dataset(url)": (lambda path, url: open_lazily(url), True),
}


@pytest.fixture(scope="module")
def server(corpus):
    """A server of the corpus directory on a free port of 127.0.0.1 (the
    tests' own, honouring ranges)."""
    pytest.importorskip("fsspec")
    pytest.importorskip("aiohttp")
    from conftest import _Server

    directory, _ = corpus
    httpd = _Server(directory, "ranges")
    thread = threading.Thread(target=httpd.serve_forever, kwargs={"poll_interval": 0.05},
                              daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}/"
    httpd.shutdown()
    httpd.server_close()
    thread.join(10)


def check(read, row, named):
    """read() reads field - 1 fields (when it counts them), or stops at
    `field` as the row says; a reader that knows the file's name gives it
    in the damage reason."""
    name, field, stop, look = row
    if stop == "end":
        count = read()
        assert count is None or count == field - 1, name
        return
    with pytest.raises(fieldfile.FieldError) as raised:
        read()
    error = raised.value
    assert isinstance(error, ValueError)
    assert error.field == field, (name, str(error))
    assert getattr(error, "fields_before", field - 1) == field - 1, name
    if stop == "damaged":
        assert type(error) is fieldfile.DamagedFile, (name, str(error))
        damage = re.fullmatch(r"damaged or truncated field file (.*): record (\d+) is incomplete "
                              r"or malformed(.*)", str(error))
        assert damage and int(damage[2]) == field and damage[3] == HINTS[look], (name, str(error))
        assert not named or damage[1].endswith("/" + name), (name, str(error))
    else:
        assert type(error) is fieldfile.FieldError, (name, str(error))
        assert re.search(REFUSALS[stop], str(error)), (name, str(error))


@pytest.mark.parametrize("reader", READERS)
def test_every_reader_stops_where_the_corpus_says(corpus, reader, request):
    directory, rows = corpus
    read, named = READERS[reader]
    base = request.getfixturevalue("server") if reader.endswith("(url)") else ""
    for row in rows:
        path, url = directory / row[0], base + row[0]
        if reader.startswith("open_dataset") and row[0] in DATASET_REFUSES:
            # Read whole, the file is refused for its layout, not its framing.
            with pytest.raises(ValueError, match=DATASET_REFUSES[row[0]]) as raised:
                read(path, url)
            assert not isinstance(raised.value, fieldfile.FieldError)
            continue
        check(lambda: read(path, url), row, named)
