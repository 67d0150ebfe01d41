"""A local field file rewritten in place while it is indexed or loaded: every
open and every load either raises FieldError or gives one content whole,
never fields of both.  The rewrites are real writes of this process, timed
at random against the open or the load, a bounded number of times."""

import os
import random
import threading
import time

import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import fieldfile  # noqa: E402
from fieldfile import Field, Label  # noqa: E402

FIELDS = 1000
NLON, NLAT = 32, 16
OLD_TIME = 1_000_000_000  # seconds: a modification time long past
NEW_FIRST_STEP = 100001  # the steps of the second content start here


def content(value, first_step):
    """A file of FIELDS fields whose values are all `value`, steps from
    `first_step`; every content has the same size."""
    return [Field(Label(kind="GRID", step=first_step + i, name="TEMP", level=1, dim1=NLON,
                        dim2=NLAT), np.full((NLAT, NLON), value)) for i in range(FIELDS)]


@pytest.fixture(scope="module")
def contents(tmp_path_factory):
    """The bytes of two contents of equal size: values 1 at steps 1.., and
    values 2 at steps NEW_FIRST_STEP..."""
    where = tmp_path_factory.mktemp("contents")
    made = []
    for value, first in ((1.0, 1), (2.0, NEW_FIRST_STEP)):
        path = where / f"c{int(value)}.fld"
        fieldfile.write(path, content(value, first))
        made.append(path.read_bytes())
    assert len(made[0]) == len(made[1])
    return made


def fresh(path, data):
    """Writes the first content and dates it in the past, so that a rewrite
    moves its modification time however coarse the file system's clock."""
    path.write_bytes(data)
    os.utime(path, (OLD_TIME, OLD_TIME))


def rewrite_later(path, data, delay):
    """A thread that, after `delay` seconds, writes `data` over the file in
    place, in pieces from its end back to its start, so that a read going
    forward meets the new content ahead of it."""

    def work():
        time.sleep(delay)
        fd = os.open(path, os.O_WRONLY)
        try:
            for at in reversed(range(0, len(data), 32768)):
                os.pwrite(fd, data[at:at + 32768], at)
        finally:
            os.close(fd)

    thread = threading.Thread(target=work)
    thread.start()
    return thread


def timed(work):
    start = time.monotonic()
    work()
    return time.monotonic() - start


@pytest.mark.parametrize("stage", ["load", "open"])
def test_a_rewrite_racing_an_open_or_a_load_never_mixes_contents(tmp_path, contents, stage):
    old, new = contents
    path = tmp_path / "raced.fld"
    rng = random.Random(7)
    fresh(path, old)
    if stage == "load":
        with fieldfile.open_dataset(path) as ds:
            took = timed(lambda: ds["TEMP"].load())
    else:
        took = timed(lambda: fieldfile.open_dataset(path, decode_times=False).close())
    outcomes = {"refused": 0, "old": 0, "new": 0, "mixed": 0}
    began = time.monotonic()
    for _ in range(40):
        if time.monotonic() - began > 60:
            break
        fresh(path, old)
        if stage == "load":
            ds = fieldfile.open_dataset(path)
            writer = rewrite_later(path, new, rng.uniform(0, took))
            try:
                values = ds["TEMP"].values
            except fieldfile.FieldError as error:
                assert "changed since it was opened" in str(error)
                outcomes["refused"] += 1
            else:
                seen = set(np.unique(values).tolist())
                outcomes[{frozenset([1.0]): "old", frozenset([2.0]): "new"}.get(
                    frozenset(seen), "mixed")] += 1
            writer.join()
            ds.close()
        else:
            writer = rewrite_later(path, new, rng.uniform(0, took))
            try:
                ds = fieldfile.open_dataset(path, decode_times=False)
            except fieldfile.FieldError as error:
                assert "changed" in str(error)
                outcomes["refused"] += 1
            else:
                steps = ds["time"].values
                kinds = {"old" if s < NEW_FIRST_STEP else "new" for s in steps.tolist()}
                outcomes["mixed" if len(kinds) > 1 else kinds.pop()] += 1
                ds.close()
            writer.join()
    assert outcomes["mixed"] == 0, outcomes
    # A content read whole and without error is the one that was opened.
    if stage == "load":
        assert outcomes["new"] == 0, outcomes
    assert sum(outcomes.values()) >= 10, outcomes


# A file written a moment before it is opened, then written again at once:
# both writes may fall in one tick of the clock that stamps them, so the
# second would leave the modification time as the first made it.  The open
# takes its identity once that tick is surely past, so the index made after
# the second write refuses the file rather than taking its identity for
# the content's.
def test_a_write_just_after_the_open_is_seen(tmp_path, contents):
    from fieldfile import _core

    old, new = contents
    path = tmp_path / "ticked.fld"
    path.write_bytes(old)
    fd = os.open(path, os.O_RDWR)
    try:
        os.pwrite(fd, old, 0)  # written just now
        file = _core.IndexedFile(os.dup(fd))
        os.pwrite(fd, new, 0)
        offsets, table, status = file.index(str(path))
        file.close()
    finally:
        os.close(fd)
    assert status.code == _core.Code.changed, (status.code, len(offsets))
