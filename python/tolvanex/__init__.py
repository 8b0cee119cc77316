"""Python interface of libTolvanex: numpy arrays in, numpy arrays out.

The library is found through $TOLVANEX_LIBRARY, else the repository's build
trees (build/release, ...), else the usual install locations and the
loader's path. Every function converts its arguments to the layout the
library reads (Fortran order, int32 and float64, without a copy where they
already fit), allocates and zeroes the outputs, and raises ValueError naming
the argument for a mistake it can see before the call.
"""

from ._library import find_library
from .assembly import coupling_matrix, interaction_matrix, pair_term
from .coupling import METHODS, BatchError, mutual_information, mutual_information_many
from .network import ContactNetwork, bfactor_sums, contact_network, hessian, pseudo_inverse

__version__ = "0.1.0"


def library_path() -> str:
    """Path of the loaded library (loading it if needed)."""
    from ._library import load
    return load().path


__all__ = [
    "BatchError", "ContactNetwork", "METHODS", "bfactor_sums", "contact_network",
    "coupling_matrix", "find_library", "hessian", "interaction_matrix", "library_path",
    "mutual_information", "mutual_information_many", "pair_term", "pseudo_inverse",
]
