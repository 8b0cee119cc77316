"""The coupling workflow, once for every front end: an encoded alignment in,
its filters, its sequence weights, the score of the method (mutual
information or a direct coupling), the normalisation and correction, and
the memory estimate and refusal, made once before the long step
(`CouplingJob`); and the evaluation of ranked pairs against a structure's
contacts, precision at L/k (`ContactEvaluation`).

Values in, values out: nothing here prints. The command line and the demo
state what a job says (`CouplingJob.steps`, `memory_words`, ...) in their
own words.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Callable, Mapping, Optional, Sequence

import numpy as np

from .._words import plural
from ..routines.coupling import METHODS, mutual_information, mutual_information_many
from .._bindings.dca import sequence_weights
from ..io.alignments import start_of
from ..io.alphabets import Alphabet
from ..parallel.memory import format_size, memory_budget, refuse_if_too_large
from .contacts import (a2m_residue_numbers, depth_counts, mapped_pairs, pairs_in_contact,
                       precision_at, residue_numbers)
from .corrections import score_variant, variant_name
from .direct_coupling import DIRECT_METHODS, direct_memory, direct_scores
from .filters import Refined, effective_count, expand, meff_is_low, refine

Progress = Optional[Callable[[str, float, float], object]]

#: Pair-columns (N^2 L) up to which a mutual-information job works Meff out
#: for the low-Meff warning alone (a second or two); larger jobs warn only
#: when Meff is asked for.
CHEAP_MEFF_PAIR_COLUMNS = 10**10
#: The methods weighted by sequence weights (they state their own Meff).
WEIGHTED = ("di", "plm")


@dataclass
class CouplingJob:
    """One alignment's coupling job.

    Parameters
    ----------
    codes : (N, L) int array
        The encoded alignment, every row and column.
    alphabet : Alphabet
        Its alphabet (q codes, m ordinary).
    method : str
        A mutual-information method ("ormi", "sumi", "esmi", "demi") or a
        direct coupling ("di", "omes", "sca", "plm").
    max_gaps, max_identity, min_occupancy : float or None
        The filters of `refine`, in its order; None skips one.
    weight_identity : float
        The sequence weights' identity threshold (DI and PLM).
    weights : (n,) array, optional
        The kept sequences' weights, given (else computed when needed).
    pseudocount : float
        DI's pseudo-count weight.
    log : bool
        Mutual information: the natural log of the scores.
    normalisation, correction : str or None
        As `score_variant` takes them.
    jobs, lapack_jobs : int
        Threads; OpenBLAS threads of DI's inverse.
    memory_limit : None, int or str
        The budget rule's argument (None: TOLVANEX_MEMORY_LIMIT, else what
        the machine has free; 0 no limit).
    letters : (N, L) uint8 array, optional
        The alignment's letters: protein OMES and SCA then share the counts
        of the ambiguous letters X, B, Z and J.

    Raises
    ------
    ValueError
        An unknown method or a filter fraction outside [0, 1]. Fewer than
        2 x 2 sequences and columns left by the filters is `too_few`,
        raised by `raw_scores`, so that a front end can state the filters'
        steps first.
    """

    codes: np.ndarray
    alphabet: Alphabet
    method: str = "sumi"
    max_gaps: Optional[float] = None
    max_identity: Optional[float] = None
    min_occupancy: Optional[float] = None
    weight_identity: float = 0.8
    weights: Optional[np.ndarray] = None
    pseudocount: float = 0.5
    log: bool = False
    normalisation: Optional[str] = None
    correction: Optional[str] = None
    jobs: int = 1
    lapack_jobs: int = 1
    memory_limit: object = None
    letters: Optional[np.ndarray] = None
    fit: str = "symmetric"  # PLM: "symmetric", "asymmetric" or "auto" (see resolve_fit)
    refined: Refined = field(init=False)
    kept: np.ndarray = field(init=False)
    _refused: bool = field(init=False, default=False)
    _fit_hint: str = field(init=False, default="")

    def __post_init__(self) -> None:
        if self.method not in METHODS and self.method not in DIRECT_METHODS:
            raise ValueError(f"method: one of {', '.join(list(METHODS) + list(DIRECT_METHODS))}"
                             f" is expected, got {self.method!r}")
        self.codes = np.asarray(self.codes)
        self.refined = refine(self.codes, self.alphabet.m, max_gaps=self.max_gaps,
                              max_identity=self.max_identity, min_occupancy=self.min_occupancy)
        rows, columns = self.refined.rows, self.refined.columns
        nrow, ncol = self.codes.shape
        self.kept = self.codes if len(rows) == nrow and len(columns) == ncol else \
            self.refined.apply(self.codes)

    # ------------------------------------------------------------ the alignment

    @property
    def steps(self) -> list:
        """One line per filter applied: what it kept."""
        return self.refined.steps

    @property
    def too_few(self) -> Optional[str]:
        """Why the filters left too little to score (None: enough)."""
        rows, columns = len(self.refined.rows), len(self.refined.columns)
        if rows >= 2 and columns >= 2:
            return None
        return (f"{plural(rows, 'sequence')} x {plural(columns, 'column')} left by the "
                "filters, at least 2 x 2 are needed")

    @property
    def shape(self) -> tuple:
        """The kept sequences and columns."""
        return tuple(self.kept.shape)

    @property
    def direct(self) -> bool:
        return self.method in DIRECT_METHODS

    @property
    def whole(self) -> bool:
        """Whether the filters kept every sequence and column."""
        return self.kept.shape == self.codes.shape

    def sequences_label(self) -> str:
        """How tables name the sequences scored: "all 60 sequences", or
        "24 sequences, 13 columns kept"."""
        rows = self.kept.shape[0]
        if self.whole:
            return f"all {rows} sequences"
        return f"{plural(rows, 'sequence')}, {plural(self.kept.shape[1], 'column')} kept"

    def effective_count(self, threshold: float, progress: Progress = None) -> float:
        """Meff of the kept sequences at `threshold`."""
        return effective_count(self.kept, threshold, q=self.alphabet.q, jobs=self.jobs,
                               progress=progress)

    def warns_without_meff(self) -> bool:
        """Whether Meff is worked out for the low-Meff warning alone: a
        mutual-information job (DI and PLM state theirs with their weights)
        small enough for it to take a second or two."""
        nrow, ncol = self.kept.shape
        return self.method not in WEIGHTED and nrow ** 2 * ncol <= CHEAP_MEFF_PAIR_COLUMNS

    @staticmethod
    def meff_is_low(meff: float) -> bool:
        return meff_is_low(meff)

    # ------------------------------------------------------------ memory

    def memory(self) -> int:
        """Bytes the direct coupling needs (0 for mutual information, whose
        routines state their own)."""
        if not self.direct:
            return 0
        nrow, ncol = self.kept.shape
        return direct_memory(self.method, nrow, ncol, self.alphabet.q, fit=self.plm_fit())

    def plm_fit(self) -> str:
        """The pseudo-likelihood fit this job runs (auto, unresolved: the
        symmetric one)."""
        return "asymmetric" if self.fit == "asymmetric" else "symmetric"

    def resolve_fit(self) -> Optional[str]:
        """PLM with fit "auto": the symmetric fit where it fits the budget,
        else the asymmetric one; returns the line saying so when that one is
        taken and fits (None otherwise). A budget neither fits is refused by
        refuse_if_too_large with both estimates."""
        if self.method != "plm" or self.fit != "auto":
            return None
        self.fit = "symmetric"
        nrow, ncol = self.kept.shape
        q = self.alphabet.q
        need = direct_memory("plm", nrow, ncol, q)
        budget = memory_budget(self.memory_limit)
        if budget is None or need <= budget.bytes:
            return None
        self.fit = "asymmetric"
        self._fit_hint = f"the symmetric fit needs about {format_size(need)}"
        if self.memory() > budget.bytes:
            return None
        return (f"the symmetric pseudo-likelihood fit of {nrow} x {ncol} (q = {q}) needs about "
                f"{format_size(need)}, over the budget of {budget.describe()}: fitting each "
                f"column's conditional on its own instead (--fit asymmetric)")

    def model_words(self) -> str:
        """The model, for the memory line and the refusal."""
        nrow, ncol = self.kept.shape
        q = self.alphabet.q
        side = ncol * (q - 1)
        return {"di": f"the mean-field model of {ncol} columns x {q - 1} states (a {side} x "
                      f"{side} matrix)",
                "plm": f"the {'asymmetric ' if self.plm_fit() == 'asymmetric' else ''}"
                       f"pseudo-likelihood fit of {nrow} x {ncol} (q = {q})"}.get(
                    self.method, self.method.upper())

    def refuse_if_too_large(self):
        """Refuses (JobTooLarge) a direct coupling over the budget, once,
        before any work; returns the budget (None: no limit)."""
        if self.direct and not self._refused:
            refuse_if_too_large(self.memory(), self.model_words(), self.memory_limit,
                                self._fit_hint)
            self._refused = True
        return memory_budget(self.memory_limit)

    # ------------------------------------------------------------ scores

    def sequence_weights(self, progress: Progress = None) -> tuple:
        """(weights, Meff) of the kept sequences: the given ones, else
        computed at `weight_identity`."""
        if self.weights is not None:
            weights = np.asarray(self.weights, dtype=np.float64)
            return weights, float(weights.sum())
        return sequence_weights(self.kept, self.weight_identity, q=self.alphabet.q,
                                jobs=self.jobs, progress=progress)

    def _sequences(self) -> Optional[list]:
        if self.letters is None or self.method == "di" or \
                (self.alphabet.q, self.alphabet.m) != (21, 20):
            return None
        letters = np.asarray(self.letters)[np.ix_(self.refined.rows, self.refined.columns)]
        return [row.tobytes().decode("latin-1") for row in letters]

    def excluded(self) -> int:
        """The excluded codes the mutual information leaves out (none for
        ORMI, which counts gaps as a symbol)."""
        return 0 if self.method == "ormi" else self.alphabet.excluded

    def raw_scores(self, weights: Optional[np.ndarray] = None, progress: Progress = None,
                   client=None) -> np.ndarray:
        """The method's raw (ncol_kept x ncol_kept) scores. A direct
        coupling is refused first when it cannot fit; DI and PLM take
        `weights` (default: the job's, else those of `sequence_weights`)."""
        if self.too_few is not None:
            raise ValueError(self.too_few)
        if not self.direct:
            return mutual_information(self.kept, self.alphabet.q, excluded=self.excluded(),
                                      method=self.method, log=self.log, jobs=self.jobs,
                                      client=client)
        if self.method == "sca" and (self.alphabet.q, self.alphabet.m) != (21, 20):
            raise ValueError("sca weighs amino acids against their background frequencies: "
                             "it needs the protein alphabet")
        self.refuse_if_too_large()
        if weights is None:
            weights = self.weights  # else DI and PLM weigh at weight_identity themselves
        return direct_scores(self.method, self.kept, q=self.alphabet.q, m=self.alphabet.m,
                             sequences=self._sequences(), weights=weights,
                             threshold=self.weight_identity, pseudocount=self.pseudocount,
                             jobs=self.jobs, lapack_jobs=self.lapack_jobs, progress=progress,
                             fit=self.plm_fit())

    def variant(self, raw: np.ndarray, correction="given", normalisation="given") -> np.ndarray:
        """Raw scores normalised, then corrected (the job's own unless told)."""
        correction = self.correction if correction == "given" else correction
        normalisation = self.normalisation if normalisation == "given" else normalisation
        with np.errstate(divide="ignore", invalid="ignore"):  # a matrix of zeros
            return score_variant(raw, correction, normalisation)

    def full(self, matrix: np.ndarray) -> np.ndarray:
        """A matrix of the kept columns at their original numbers (NaN for
        dropped ones)."""
        ncol = self.codes.shape[1]
        columns = self.refined.columns
        return matrix if len(columns) == ncol else expand(matrix, columns, ncol)

    def scores(self, raw: np.ndarray) -> np.ndarray:
        """The job's score (normalised, corrected) at the original columns."""
        return self.full(self.variant(raw))

    def score_name(self) -> str:
        return variant_name(self.method, self.correction, self.normalisation)

    def evaluation_matrices(self, raw: np.ndarray) -> dict:
        """The matrices a contact evaluation ranks: the raw score, its APC
        and the job's own score when it is neither."""
        method = self.method.upper()
        matrices = {method: self.full(raw),
                    method + "+APC": self.full(self.variant(raw, "apc", None))}
        chosen = self.score_name()
        if chosen not in matrices:
            matrices[chosen] = self.scores(raw)
        return matrices


def score_many(jobs: Sequence[CouplingJob], names: Sequence[str], client=None) -> list:
    """The raw mutual information of several jobs of one method and one
    alphabet in one schedule (threads or the cluster); raises BatchError
    when some fail (its results hold the others)."""
    first = jobs[0]
    return mutual_information_many([j.kept for j in jobs], first.alphabet.q,
                                   excluded=first.excluded(), method=first.method,
                                   log=first.log, jobs=first.jobs, client=client, names=names)


class ContactEvaluation:
    """Ranked pairs of mapped columns against a structure's contacts.

    Parameters
    ----------
    columns : mapping of int to int
        Alignment column -> residue index of the structure.
    structure : tolvanex.Structure
        Its residue numbers, C-beta (`beta`) and C-alpha (`coords`)
        positions.
    separation : int
        Least residue-number distance of a ranked pair.
    cutoff : float
        Contact distance (angstrom), between C-beta atoms (C-alpha for
        glycine) and between C-alpha atoms.

    Attributes
    ----------
    pairs : (i, j)
        The mapped column pairs ranked among.
    contacts : dict
        "CB" and "CA": whether each pair is in contact (empty without pairs).
    counts : list of int
        The depths L/10, L/5, L/2 and L of L mapped columns.
    """

    ATOMS = ("CB", "CA")

    def __init__(self, columns: Mapping[int, int], structure, separation: int, cutoff: float):
        self.columns, self.separation, self.cutoff = columns, separation, cutoff
        self.pairs = mapped_pairs(columns, structure.numbers, separation)
        self.contacts = {}
        if len(self.pairs[0]):
            self.contacts = {"CB": pairs_in_contact(structure.beta, columns, *self.pairs, cutoff),
                             "CA": pairs_in_contact(structure.coords, columns, *self.pairs,
                                                    cutoff)}
        self.counts = depth_counts(len(columns))

    @property
    def length(self) -> int:
        """L, the mapped columns."""
        return len(self.columns)

    @property
    def empty(self) -> bool:
        """No mapped pair to rank."""
        return len(self.pairs[0]) == 0

    def precision(self, matrix: np.ndarray) -> tuple:
        """The pairs' scores of `matrix` and their precision at each depth,
        for each contact definition."""
        values = matrix[self.pairs[0], self.pairs[1]]
        return values, {atoms: precision_at(values, hit, self.counts)
                        for atoms, hit in self.contacts.items()}

    def rows(self, label: str, matrices: Mapping[str, np.ndarray]) -> list:
        """One row per score matrix: sequences, score, values, precision."""
        out = []
        for name, matrix in matrices.items():
            values, precision = self.precision(matrix)
            out.append(dict(sequences=label, score=name, values=values, precision=precision))
        return out


def reference_numbers(alignment, row: int) -> tuple:
    """(start, numbers): the residue number of each column in row `row` of
    an alignment (`tolvanex.io.Alignment`), -1 where it has a gap, from the
    start of its "NAME/start-end" suffix (else 1). In A2M the insert states
    count as residues too."""
    start = start_of(alignment.names[row])
    start = 1 if start is None else start
    if alignment.raw_rows is not None:
        return start, a2m_residue_numbers(alignment.raw_rows[row], start)
    return start, residue_numbers(alignment.letters[row], start)
