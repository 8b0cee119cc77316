"""Deprecated: the readers moved to `tolvanex.io` (alignments, structures,
tables); these names stay importable from here for a while."""

import warnings

from .io import AMINO_ACIDS, EXCLUDED, Q, InputError, Structure, encode, read_alignment, \
    shipped_file

warnings.warn("tolvanex.readers is deprecated: use tolvanex.io (or the names exported by "
              "tolvanex itself)", DeprecationWarning, stacklevel=2)

__all__ = ["AMINO_ACIDS", "EXCLUDED", "InputError", "Q", "Structure", "encode",
           "read_alignment", "shipped_file"]
