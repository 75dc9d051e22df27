"""Packs the shared libraries (the conversion library and the readers'
libtmwscan) into the package, so that an installed tmwgr2mo finds them
beside its own files.

The conversion library is taken from TMWGR2MO_LIBRARY when set, else from
the CMake build folder `build/` next to this folder; libtmwscan from
TMWSCAN_LIBRARY, else beside the conversion library found. Without one the package installs
alone and looks for the library at run time (the variable, then the
loader's search path). A wheel that carries the library is tagged for the
platform but for any Python 3, since nothing in it is compiled against
Python.
"""

import os
import shutil
import sys
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

sys.path.insert(0, str(Path(__file__).resolve().parent / "tmwgr2mo"))
from _native import (LIBRARY_NAME, LIBRARY_VARIABLE, SCAN_LIBRARY_NAME,  # noqa: E402
                     SCAN_LIBRARY_VARIABLE)

HERE = Path(__file__).resolve().parent


def bundled_library():
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        path = Path(named)
        path = path / LIBRARY_NAME if path.is_dir() else path
        if not path.is_file():
            sys.exit("%s=%s: no such library" % (LIBRARY_VARIABLE, named))
        return path
    build = HERE.parent / "build"
    for path in (build / LIBRARY_NAME, build / "Release" / LIBRARY_NAME):
        if path.is_file():
            return path
    return None


LIBRARY = bundled_library()


def bundled_scan_library():
    named = os.environ.get(SCAN_LIBRARY_VARIABLE)
    if named:
        path = Path(named)
        path = path / SCAN_LIBRARY_NAME if path.is_dir() else path
        if not path.is_file():
            sys.exit("%s=%s: no such library" % (SCAN_LIBRARY_VARIABLE, named))
        return path
    if LIBRARY is not None and (LIBRARY.parent / SCAN_LIBRARY_NAME).is_file():
        return LIBRARY.parent / SCAN_LIBRARY_NAME
    return None


SCAN_LIBRARY = bundled_scan_library()


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        if LIBRARY is None:
            self.announce("no %s found: the package will look for it at run time"
                          % LIBRARY_NAME, level=3)
            return
        target = Path(self.build_lib) / "tmwgr2mo" / LIBRARY_NAME
        shutil.copyfile(LIBRARY, target)
        if SCAN_LIBRARY is None:
            self.announce("no %s found: open_scan will look for it at run time"
                          % SCAN_LIBRARY_NAME, level=3)
            return
        shutil.copyfile(SCAN_LIBRARY, Path(self.build_lib) / "tmwgr2mo" / SCAN_LIBRARY_NAME)


commands = {"build_py": BuildWithLibrary}

try:
    from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = LIBRARY is None

        def get_tag(self):
            python, abi, platform = super().get_tag()
            return ("py3", "none", platform) if LIBRARY is not None else (python, abi, platform)

    commands["bdist_wheel"] = PlatformWheel
except ImportError:
    pass

setup(cmdclass=commands)
