"""Direct-coupling scores of an encoded alignment, one entry for the command
line and the demo: the mean-field direct information, OMES and SCA with the
conventions of each (weights for DI, the shared ambiguous letters of protein
alignments for OMES and SCA), and the memory a run needs. Values in, values
out."""

from __future__ import annotations

from typing import Callable, Sequence

import numpy as np

from .._bindings import dca as _dc
from .._bindings import plm as _potts
from .._bindings import plm_asymmetric as _asym
from ..parallel.memory import limit_bytes, refuse_if_too_large
from .pseudo_likelihood import plm_couplings

#: The direct-coupling methods and what each scores.
DIRECT_METHODS = {
    "di": "direct information of the mean-field Potts model (nats; weighted)",
    "omes": "observed minus expected squared, over every state (unweighted)",
    "sca": "statistical coupling analysis, conservation-weighted (unweighted; protein)",
    "plm": "pseudo-likelihood Potts model: Frobenius norms of the gauged couplings (weighted)",
}


def direct_memory(method: str, nrow: int, ncol: int, q: int, fit: str = "symmetric") -> int:
    """Bytes a direct-coupling run of an nrow x ncol alignment needs: the
    mean-field model's L(q-1)-square matrix for DI, the pseudo-likelihood
    fit's (`fit`: "symmetric" or "asymmetric") for PLM, the scores and
    their frequency tables otherwise.

    Examples
    --------
    >>> direct_memory("di", 5000, 800, 21) > 2 * 10**9
    True
    """
    if method == "di":
        return _dc.mean_field_memory(nrow, ncol, q)
    if method == "plm":
        if fit == "asymmetric":
            return _asym.plm_asymmetric_memory(nrow, ncol, q)
        return _potts.plm_memory(nrow, ncol, q)
    return 8 * ncol * ncol + 8 * ncol * q + 2 * nrow * ncol


def direct_scores(method: str, codes: np.ndarray, *, q: int, m: int,
                  sequences: Sequence[str] | None = None, weights: np.ndarray | None = None,
                  threshold: float = 0.8, pseudocount: float = 0.5, jobs: int = 1,
                  lapack_jobs: int = 1, memory_limit: int | str = 0,
                  progress: Callable[[str, float, float], object] | None = None,
                  fit: str = "symmetric") -> np.ndarray:
    """The ncol x ncol scores of `method` ("di", "omes", "sca" or "plm").

    Parameters
    ----------
    method : str
        One of DIRECT_METHODS.
    codes : (N, L) integer array
        Codes in [0, q), the m ordinary ones first (the encoder's order).
    q, m : int
        The number of codes and of ordinary ones; DI's reference state is
        the last ordinary code (Y for protein), SCA needs the protein
        alphabet (m = 20).
    sequences : sequence of str, optional
        The rows' letters (protein): the ambiguous letters X, B, Z, J then
        share their counts in OMES and SCA.
    weights : (N,) array, optional
        DI's and PLM's sequence weights (default: `sequence_weights` at
        `threshold`).
    threshold, pseudocount : float
        The weights' identity threshold; DI's pseudo-count weight.
    jobs : int
        Threads (-1: every core).
    lapack_jobs : int
        DI: OpenBLAS threads for the inverse (1: the same bits everywhere).
    memory_limit : str, int or float
        The memory allowed, a size ("2G"; a number without a unit is GiB),
        or 0 for no limit.
    progress : callable, optional
        ``progress(stage, done, total)``.
    fit : {"symmetric", "asymmetric"}
        PLM: the pseudo-likelihood fit (see `plm_couplings`).

    Returns
    -------
    (L, L) float64 array

    Raises
    ------
    ValueError
        An unknown method, SCA of a non-protein alphabet, bad codes.
    JobTooLarge
        Over memory_limit (a MemoryError, with the estimate and the budget).

    Examples
    --------
    >>> codes = np.array([[0, 0, 1], [1, 1, 0], [0, 0, 2], [1, 1, 2]])
    >>> direct_scores("omes", codes, q=21, m=20)[0, 1]
    4.0
    """
    if method not in DIRECT_METHODS:
        raise ValueError(f"method: one of {', '.join(DIRECT_METHODS)} expected, got {method!r}")
    limit = limit_bytes(memory_limit)
    need = direct_memory(method, *np.shape(codes), q, fit=fit)
    if limit:  # every method, the host's own included: one refusal, before any work
        refuse_if_too_large(need, f"{method.upper()} of {np.shape(codes)[0]} x "
                            f"{np.shape(codes)[1]}", f"{limit}B")
    if method == "plm":  # the gap (the last code) left out of the scores
        return plm_couplings(codes, q=q, weights=weights, threshold=threshold, threads=jobs,
                             progress=progress, memory_limit=f"{limit}B" if limit else 0,
                             fit=fit).scores
    if method == "di":
        return _dc.direct_information(codes, q=q, weights=weights, threshold=threshold,
                                      pseudocount=pseudocount, reference=m - 1, jobs=jobs,
                                      lapack_jobs=lapack_jobs,
                                      memory_limit=f"{limit}B" if limit else 0, progress=progress)
    shares = None
    if sequences is not None and q == 21 and m == 20:
        codes, shares = _dc.protein_ambiguity(sequences, codes)
    if method == "omes":
        return _dc.omes(codes, q=q, shares=shares, jobs=jobs, progress=progress)
    if m != 20 or q != 21:
        raise ValueError("sca: weighs amino acids against their background frequencies, so "
                         "it needs the protein alphabet")
    return _dc.sca(codes, q=q, shares=shares, jobs=jobs, progress=progress)
