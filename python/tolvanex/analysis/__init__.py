"""Analysis on the library's results: coevolution (corrections, ranking,
filters, mapping, contact precision) and elastic networks (fluctuations and
their fit to B-factors). Values in, values out; nothing prints."""

from .coevolution import (DEPTHS, average_product_correction, closest_sequence, depth_counts,
                          identity_filter, mapped_pairs, pairs_in_contact, precision_at,
                          ranked_first, top_pairs)
from .enm import (MODELS, SPRINGS, BfactorFit, Fluctuations, NetworkInPieces, anm_fluctuations,
                  bfactor_fit, count_zero_modes, elastic_network, gnm_fluctuations,
                  hinsen_springs, inverse_square_springs, kirchhoff, pseudo_inverse_diagonal,
                  spring_constants)

__all__ = ["BfactorFit", "DEPTHS", "Fluctuations", "anm_fluctuations", "average_product_correction",
           "bfactor_fit", "closest_sequence", "count_zero_modes", "depth_counts",
           "identity_filter", "mapped_pairs", "pairs_in_contact", "precision_at",
           "ranked_first", "top_pairs",
           # elastic networks
           "MODELS", "NetworkInPieces", "SPRINGS", "elastic_network", "gnm_fluctuations",
           "hinsen_springs", "inverse_square_springs", "kirchhoff", "pseudo_inverse_diagonal",
           "spring_constants"]
