"""Python interface of libTolvanex: numpy arrays in, numpy arrays out.

An installed package (pip install .) loads the library it carries; a source
checkout on PYTHONPATH finds the repository's build trees (build/release,
...); $TOLVANEX_LIBRARY overrides both (see tolvanex._library). Every
function converts its arguments to the layout the library reads (Fortran
order, int32 and float64, without a copy where they already fit), allocates
and zeroes the outputs, and raises ValueError naming the argument for a
mistake it can see before the call; a coupling call whose scratch memory
cannot be obtained raises MemoryError.

The command line is ``tolvanex`` (or ``python3 -m tolvanex``): ``tolvanex
--help``.
"""

from __future__ import annotations

import pathlib
import re

from ._library import find_library
from .assembly import coupling_matrix, interaction_matrix, pair_term
from .coupling import METHODS, BatchError, mutual_information, mutual_information_many
from .network import ContactNetwork, bfactor_sums, contact_network, hessian, pseudo_inverse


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


def library_path() -> str:
    """Path of the loaded library, loading it if needed.

    Returns
    -------
    str
        The path (or loader name) the library was opened from.

    Raises
    ------
    OSError
        The library is not found or cannot be loaded.
    """
    from ._library import load
    return load().path


__all__ = [
    "BatchError", "ContactNetwork", "METHODS", "bfactor_sums", "contact_network",
    "coupling_matrix", "find_library", "hessian", "interaction_matrix", "library_path",
    "mutual_information", "mutual_information_many", "pair_term", "pseudo_inverse",
]
