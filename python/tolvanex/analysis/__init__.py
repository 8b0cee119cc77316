"""Analysis on the library's results: coevolution (corrections, ranking,
filters, mapping, contact precision) and elastic networks (fluctuations and
their fit to B-factors). Values in, values out; nothing prints."""

from .coevolution import (a2m_residue_numbers, CORRECTIONS, DEPTHS, NORMALISATIONS, Refined,
                          average_product_correction, average_sum_correction, closest_sequence,
                          column_entropy, depth_counts, effective_count, expand, gap_filter,
                          identity_filter, mapped_pairs, normalise, occupancy_filter,
                          pair_distances, pairs_in_contact, precision_at, ranked_first,
                          ranked_pairs, refine, residue_numbers, score_variant, top_pairs,
                          variant_name)
from .coupling_job import ContactEvaluation, CouplingJob
from .filters import LOW_MEFF, meff_is_low
from .direct_coupling import DIRECT_METHODS, direct_memory, direct_scores
from .pseudo_likelihood import PlmCouplings, plm_couplings
from .enm import (EIGENSOLVERS, MODELS, SOLVERS, SPRINGS, BfactorFit, Fluctuations, NetworkInPieces, anm_fluctuations,
                  bfactor_fit, count_zero_modes, elastic_network, gnm_fluctuations,
                  hinsen_springs, inverse_square_springs, kirchhoff, pseudo_inverse_diagonal,
                  spring_constants, dense_memory, JobTooLarge, pair_springs, BfactorFits,
                  ChainFit, bfactor_fits)

__all__ = ["BfactorFit", "DEPTHS", "Fluctuations", "anm_fluctuations", "average_product_correction",
           # coevolution: filters, corrections, normalisations, numbering
           "CORRECTIONS", "NORMALISATIONS", "Refined", "average_sum_correction",
           "column_entropy", "effective_count", "expand", "gap_filter", "normalise",
           "occupancy_filter", "pair_distances", "ranked_pairs", "refine", "residue_numbers",
           "score_variant", "variant_name", "a2m_residue_numbers",
           "bfactor_fit", "closest_sequence", "count_zero_modes", "depth_counts",
           "identity_filter", "mapped_pairs", "pairs_in_contact", "precision_at",
           "ranked_first", "top_pairs",
           # the coupling workflow and its contact evaluation
           "ContactEvaluation", "CouplingJob", "LOW_MEFF", "meff_is_low",
           # direct couplings
           "DIRECT_METHODS", "direct_memory", "direct_scores",
           # pseudo-likelihood Potts models
           "PlmCouplings", "plm_couplings",
           # elastic networks
           "MODELS", "NetworkInPieces", "SPRINGS", "elastic_network", "gnm_fluctuations",
           "hinsen_springs", "inverse_square_springs", "kirchhoff", "pseudo_inverse_diagonal",
           "spring_constants", "EIGENSOLVERS", "SOLVERS", "JobTooLarge", "dense_memory", "pair_springs",
           "BfactorFits", "ChainFit", "bfactor_fits"]
