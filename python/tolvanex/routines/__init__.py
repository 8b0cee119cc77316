"""The eleven routines of libTolvanex as numpy functions, one exact library
call each: the coupling scores of alignment columns (`coupling`:
`mutual_information`, `mutual_information_many`), the contact network of a
structure and what is built on it (`network`: `contact_network`, `hessian`,
`pseudo_inverse`, `bfactor_sums`), and the interaction terms (`assembly`:
`pair_term`, `coupling_matrix`, `interaction_matrix`). `jobs=` and
`client=` split the costly ones into independent calls (tolvanex.parallel),
bit-identical to one call.
"""

from .assembly import coupling_matrix, interaction_matrix, pair_term
from .coupling import METHODS, BatchError, mutual_information, mutual_information_many
from .network import ContactNetwork, bfactor_sums, contact_network, hessian, pseudo_inverse

__all__ = [
    "BatchError", "ContactNetwork", "METHODS", "bfactor_sums", "contact_network",
    "coupling_matrix", "hessian", "interaction_matrix", "mutual_information",
    "mutual_information_many", "pair_term", "pseudo_inverse",
]
