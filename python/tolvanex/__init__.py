"""Tolvanex: exact coupling scores of alignment columns and elastic networks
of structures, on libTolvanex.

The package is built in layers, each importing only those beneath it:

- routines, one exact library call per function (numpy arrays in, numpy
  arrays out): `mutual_information`, `mutual_information_many`,
  `contact_network`, `hessian`, `pseudo_inverse`, `bfactor_sums`,
  `pair_term`, `coupling_matrix`, `interaction_matrix` (`tolvanex.routines`),
  and from the companion library the direct couplings `sequence_weights`,
  `direct_information`, `omes`, `sca` and the pseudo-likelihood Potts model
  `plm_fit`; `jobs=` and `client=` split the costly ones into concurrent
  calls (threads, or a Dask cluster through `tolvanex.parallel.cluster`),
  bit-identical to one call;
- files (`tolvanex.io`): `read_alignment`, `encode`, `Structure`,
  `write_matrix`, `write_table`;
- analysis, values in and values out: coevolution (`average_product_correction`,
  `top_pairs`, `identity_filter`, `closest_sequence`, `mapped_pairs`,
  `pairs_in_contact`, `precision_at`, ...) and elastic networks
  (`anm_fluctuations`, `bfactor_fit`);
- pictures (`plot_heatmaps`, `plot_fluctuations`, `plot_contact_map`;
  matplotlib is imported only when one is drawn);
- the interactive page (`write_view`: the structure coloured by
  fluctuation, its modes animated, in one self-contained HTML file);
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

from . import analysis as _analysis
from . import io as _io
from . import plotting as _plotting
from . import view as _view
from ._bindings.dca import (direct_information, mean_field_memory, omes, protein_ambiguity,
                            sca, sequence_weights)
from ._bindings.library import find_library
from ._bindings.plm import PlmFit, plm_fit, plm_memory, plm_objective
from ._bindings.plm_asymmetric import (ColumnsFit, plm_asymmetric_memory, plm_asymmetric_scores,
                                       plm_column_objective, plm_fit_columns)
from ._version_info import __version__
from .analysis import *  # noqa: F401,F403 - the analysis layer's __all__
from .io import *  # noqa: F401,F403 - the file layer's __all__
from .plotting import *  # noqa: F401,F403 - the pictures' __all__
from .routines import (METHODS, BatchError, ContactNetwork, bfactor_sums, contact_network,
                       coupling_matrix, hessian, interaction_matrix, mutual_information,
                       mutual_information_many, pair_term, pseudo_inverse)
from .view import *  # noqa: F401,F403 - the page's __all__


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
    from ._bindings.library import load
    return load().path


_ROUTINES = [
    "BatchError", "ContactNetwork", "METHODS", "bfactor_sums", "contact_network",
    "coupling_matrix", "hessian", "interaction_matrix", "mutual_information",
    "mutual_information_many", "pair_term", "pseudo_inverse",
    "direct_information", "mean_field_memory", "omes", "protein_ambiguity", "sca",
    "sequence_weights", "PlmFit", "plm_fit", "plm_memory", "plm_objective",
    "ColumnsFit", "plm_asymmetric_memory", "plm_asymmetric_scores", "plm_column_objective",
    "plm_fit_columns",
]
__all__ = sorted(set(_ROUTINES + _io.__all__ + _analysis.__all__ + _plotting.__all__
                     + _view.__all__
                     + ["__version__", "find_library", "library_path"]))


def __dir__() -> list[str]:
    return sorted(__all__)
