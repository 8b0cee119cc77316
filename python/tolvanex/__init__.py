"""Tolvanex: exact coupling scores of alignment columns and elastic networks
of structures, on libTolvanex.

The package is built in layers, each importing only those beneath it:

- routines, one exact library call per function (numpy arrays in, numpy
  arrays out): `mutual_information`, `mutual_information_many`,
  `contact_network`, `hessian`, `pseudo_inverse`, `bfactor_sums`,
  `pair_term`, `coupling_matrix`, `interaction_matrix`; `jobs=` and
  `client=` split the costly ones into concurrent calls (threads, or a Dask
  cluster through `tolvanex.cluster`), bit-identical to one call;
- files (`tolvanex.io`): `read_alignment`, `encode`, `Structure`,
  `write_matrix`, `write_table`;
- analysis, values in and values out: coevolution (`average_product_correction`,
  `top_pairs`, `identity_filter`, `closest_sequence`, `mapped_pairs`,
  `pairs_in_contact`, `precision_at`, ...) and elastic networks
  (`anm_fluctuations`, `bfactor_fit`);
- pictures (`plot_heatmaps`, `plot_fluctuations`, `plot_contact_map`;
  matplotlib is imported only when one is drawn);
- the command line ``tolvanex`` (``python3 -m tolvanex``; `tolvanex.cli`).

An installed package (pip install .) loads the library it carries; a source
checkout on PYTHONPATH finds the repository's build trees (build/release,
...); $TOLVANEX_LIBRARY overrides both. Every routine converts its
arguments to the layout the library reads (Fortran order, int32 and
float64, without a copy where they already fit), allocates and zeroes the
outputs, and raises ValueError naming the argument for a mistake it can see
before the call; a call whose scratch memory cannot be obtained raises
MemoryError.
"""

from ._library import find_library
from ._version_info import __version__
from .analysis import (DEPTHS, BfactorFit, Fluctuations, anm_fluctuations,
                       average_product_correction, bfactor_fit, closest_sequence,
                       count_zero_modes, depth_counts, identity_filter, mapped_pairs,
                       pairs_in_contact, precision_at, ranked_first, top_pairs)
from .assembly import coupling_matrix, interaction_matrix, pair_term
from .coupling import METHODS, BatchError, mutual_information, mutual_information_many
from .io import (AMINO_ACIDS, EXCLUDED, Q, InputError, Structure, encode, read_alignment,
                 shipped_file, write_matrix, write_table)
from .network import ContactNetwork, bfactor_sums, contact_network, hessian, pseudo_inverse
from .plotting import plot_contact_map, plot_fluctuations, plot_heatmaps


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

    Examples
    --------
    >>> library_path()  # doctest: +SKIP
    '/usr/lib/python3/dist-packages/tolvanex/libTolvanex.so'
    """
    from ._library import load
    return load().path


__all__ = [
    # routines
    "BatchError", "ContactNetwork", "METHODS", "bfactor_sums", "contact_network",
    "coupling_matrix", "hessian", "interaction_matrix", "mutual_information",
    "mutual_information_many", "pair_term", "pseudo_inverse",
    # files
    "AMINO_ACIDS", "EXCLUDED", "InputError", "Q", "Structure", "encode", "read_alignment",
    "shipped_file", "write_matrix", "write_table",
    # analysis
    "BfactorFit", "DEPTHS", "Fluctuations", "anm_fluctuations", "average_product_correction",
    "bfactor_fit", "closest_sequence", "count_zero_modes", "depth_counts", "identity_filter",
    "mapped_pairs", "pairs_in_contact", "precision_at", "ranked_first", "top_pairs",
    # pictures
    "plot_contact_map", "plot_fluctuations", "plot_heatmaps",
    # the library
    "__version__", "find_library", "library_path",
]


def __dir__() -> list[str]:
    return sorted(__all__)
