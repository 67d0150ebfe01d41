"""What the core met, as the exception the package raises for it."""

import errno

import pytest

import fieldfile
from fieldfile import _core
from fieldfile._errors import error_of

Code = _core.Code
URL = "http://host/f.fld"


@pytest.mark.parametrize("status,kind,field,words", [
    (_core.Status(Code.damaged, 3, 0, "record 3 is cut short"), fieldfile.DamagedFile, 3,
     ["record 3 is cut short"]),
    (_core.Status(Code.bad_density, 2, 0, "density 99"), fieldfile.FieldError, 2,
     ["density 99"]),
    (_core.Status(Code.too_large, 4, 0, "too many values"), fieldfile.FieldError, 4,
     ["too many values"]),
    (_core.Status(Code.misfit, 1), fieldfile.FieldError, 1, ["misfit at field 1"]),
    (_core.Status(Code.unpackable, 5, 0, "an infinity"), ValueError, None,
     ["field 5: an infinity"]),
    (_core.Status(Code.out_of_memory, 5, errno.ENOMEM, "no room"), MemoryError, None,
     ["no room"]),
    (_core.Status(Code.read_failed, 6, errno.EIO, "cut"), OSError, None,
     [f"{errno.EIO}", "(field 6): cut", URL]),
    (_core.Status(Code.write_failed, 2, errno.ENOSPC, "full"), OSError, None,
     [f"{errno.ENOSPC}", "(field 2): full"]),
    (_core.Status(Code.label_write_failed, 2, errno.EFBIG, "big"), OSError, None,
     [f"{errno.EFBIG}", "(field 2): big"]),
    (_core.Status(Code.closed, 1), fieldfile.FieldError, 0, [f"{URL} is closed"]),
    (_core.Status(Code.changed, 1), fieldfile.FieldError, 0, [f"{URL} changed since"]),
], ids=lambda v: v.code.name if isinstance(v, _core.Status) else None)
def test_each_status_is_one_exception(status, kind, field, words):
    error = error_of(status, URL)
    assert type(error) is kind
    if field is not None:
        assert error.field == field
    if isinstance(error, OSError):
        assert error.errno == status.errno
    text = str(error)
    for word in words:
        assert word in text, (word, text)


def test_a_field_given_stands_for_the_statuss_own():
    error = error_of(_core.Status(Code.damaged, 0, 0, "cut"), URL, field=7)
    assert isinstance(error, fieldfile.DamagedFile) and error.field == 7


class StoreError(Exception):
    pass


@pytest.mark.parametrize("cause,kind,words", [
    (fieldfile.FieldError(f"{URL} changed since it was opened", 0), fieldfile.FieldError,
     ["changed since", "(field 4)"]),
    (ConnectionRefusedError(errno.ECONNREFUSED, "Connection refused"), ConnectionRefusedError,
     ["field 4: Connection refused", URL]),
    (FileNotFoundError(errno.ENOENT, "gone"), FileNotFoundError, ["not found (field 4)", URL]),
    (StoreError("throttled"), OSError, ["field 4: StoreError: throttled", URL]),
])
def test_a_failed_fetch_is_named_by_its_cause(cause, kind, words):
    status = _core.Status(Code.read_failed, 4, errno.EIO, "the fetch raised")
    error = error_of(status, URL, cause=cause)
    assert type(error) is kind
    for word in words:
        assert word in str(error), (word, str(error))
    # The URL once: as the file the error names, not again in its words.
    assert str(error).count(URL) == 1, str(error)
    if isinstance(error, fieldfile.FieldError):
        assert error.field == 4
    else:
        assert error.__cause__ is cause


def test_an_interrupt_in_a_fetch_goes_on_as_it_is():
    stop = KeyboardInterrupt()
    status = _core.Status(Code.read_failed, 4, errno.EIO, "KeyboardInterrupt")
    assert error_of(status, URL, cause=stop) is stop


def test_a_cause_counts_only_for_a_failed_read():
    # A damaged record found after a fetch had failed is still damage.
    error = error_of(_core.Status(Code.damaged, 2, 0, "cut"), URL, cause=OSError(5, "x"))
    assert isinstance(error, fieldfile.DamagedFile)
