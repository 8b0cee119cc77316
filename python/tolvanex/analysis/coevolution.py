"""Coevolution analysis on score matrices, by concern: corrections and
normalisations (`corrections`), sequence and column filters (`filters`),
ranking and contact evaluation (`contacts`), and the coupling job and
contact evaluation that run them in order (`coupling_job`).

This module keeps the names the package has always offered here.
"""

from .contacts import (DEPTHS, a2m_residue_numbers, closest_sequence, depth_counts,
                       mapped_pairs, pair_distances, pairs_in_contact, precision_at,
                       ranked_first, ranked_pairs, residue_numbers, top_pairs)
from .corrections import (CORRECTIONS, NORMALISATIONS, average_product_correction,
                          average_sum_correction, column_entropy, normalise, score_variant,
                          variant_name)
from .filters import (LOW_MEFF, Refined, effective_count, expand, gap_filter, identity_filter,
                      meff_is_low, occupancy_filter, refine, threshold_millionths)

__all__ = ["CORRECTIONS", "DEPTHS", "LOW_MEFF", "NORMALISATIONS", "Refined",
           "a2m_residue_numbers", "average_product_correction", "average_sum_correction",
           "closest_sequence", "column_entropy", "depth_counts", "effective_count", "expand",
           "gap_filter", "identity_filter", "mapped_pairs", "meff_is_low", "normalise",
           "occupancy_filter", "pair_distances", "pairs_in_contact", "precision_at",
           "ranked_first", "ranked_pairs", "refine", "residue_numbers", "score_variant",
           "threshold_millionths", "top_pairs", "variant_name"]
