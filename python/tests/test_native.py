"""The records as the C header lays them out, and the search for the
library."""

import ctypes
import os
import shutil
import subprocess
import sys

import _ctypes

import pytest

from tmwgr2mo import _native


def test_records_match_the_c_layout():
    offsets = {name: getattr(_native.ImageInfo, name).offset for name, _ in _native.ImageInfo._fields_}
    assert offsets == {
        "data": 0, "bitsPerPixel": 8, "reserved": 12, "width": 16, "height": 20, "stride": 24,
        "dataSize": 28, "xResolution": 32, "yResolution": 36, "left": 40, "top": 44,
        "right": 48, "bottom": 52,
    }
    assert ctypes.sizeof(_native.ImageInfo) == 56
    assert ctypes.sizeof(_native.ConvertOptions) == 8
    assert _native.ConvertOptions.density.offset == 4


@pytest.fixture
def built_library():
    return _native.library().path


def test_variable_naming_a_file_or_folder(built_library, tmp_path):
    shutil.copy(built_library, tmp_path / _native.LIBRARY_NAME)
    for named in (str(tmp_path / _native.LIBRARY_NAME), str(tmp_path)):
        found = _native.find_library({_native.LIBRARY_VARIABLE: named}, package_dir=str(tmp_path / "x"))
        assert found.path == str(tmp_path / _native.LIBRARY_NAME)


def test_variable_wins_over_the_copy_beside_the_package(built_library, tmp_path):
    for folder in ("chosen", "package"):
        (tmp_path / folder).mkdir()
        shutil.copy(built_library, tmp_path / folder / _native.LIBRARY_NAME)
    found = _native.find_library({_native.LIBRARY_VARIABLE: str(tmp_path / "chosen")},
                                 package_dir=str(tmp_path / "package"))
    assert found.path == str(tmp_path / "chosen" / _native.LIBRARY_NAME)
    found = _native.find_library({}, package_dir=str(tmp_path / "package"))
    assert found.path == str(tmp_path / "package" / _native.LIBRARY_NAME)


@pytest.mark.parametrize("content", [None, b"not a library"], ids=["missing", "not loadable"])
def test_variable_that_fails_is_reported_without_falling_back(content, built_library, tmp_path):
    shutil.copy(built_library, tmp_path / _native.LIBRARY_NAME)
    named = tmp_path / "chosen.so"
    if content is not None:
        named.write_bytes(content)
    with pytest.raises(_native.LibraryNotFoundError) as raised:
        _native.find_library({_native.LIBRARY_VARIABLE: str(named)}, package_dir=str(tmp_path))
    message = str(raised.value)
    assert "%s=%s" % (_native.LIBRARY_VARIABLE, named) in message
    assert "beside the package" not in message


def test_error_names_every_place_tried(tmp_path):
    # A fresh process: in this one the loader already knows the library by name.
    script = ("from tmwgr2mo import _native\n"
              "try:\n"
              "    _native.find_library({}, package_dir=%r)\n"
              "except _native.LibraryNotFoundError as error:\n"
              "    print(error)\n" % str(tmp_path))
    environment = {k: v for k, v in os.environ.items() if k != _native.LIBRARY_VARIABLE}
    environment["PYTHONPATH"] = os.path.dirname(os.path.dirname(_native.__file__))
    message = subprocess.run([sys.executable, "-c", script], env=environment, check=True,
                             capture_output=True, text=True).stdout
    if not message:
        pytest.skip("the loader's search path holds the library")
    assert str(tmp_path / _native.LIBRARY_NAME) in message
    assert "the loader's search path" in message
    assert _native.LIBRARY_VARIABLE in message


def test_library_without_the_functions_is_refused(tmp_path):
    # Any loadable shared object without the two functions.
    with pytest.raises(_native.LibraryNotFoundError, match="Tmw_gray2mono"):
        _native.find_library({_native.LIBRARY_VARIABLE: _ctypes.__file__}, package_dir=str(tmp_path))
