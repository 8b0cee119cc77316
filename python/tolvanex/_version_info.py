"""The package's version: _version.py of an installed package (written at
build time), else the CMake project's VERSION of a source checkout."""

import pathlib
import re


def _checkout_version() -> str:
    """The CMake project's VERSION, for a source checkout (an installed
    package has it in _version.py, written from the same line)."""
    cmake = pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    try:
        found = re.search(r"project\(\s*Tolvanex\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)",
                          cmake.read_text())
    except OSError:
        found = None
    return found.group(1) if found else "0+unknown"


try:
    from ._version import __version__
except ImportError:
    __version__ = _checkout_version()
