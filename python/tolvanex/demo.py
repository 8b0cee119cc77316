"""The Tolvanex demo: coupled alignment columns and the fluctuations of a
structure, on the shipped data or on the user's own files.

    python3 -m tolvanex.demo [--alignment FILE] [--structure FILE] [--out DIR]
                             [--max-identity FRACTION] ...

Coupling: the alignment (FASTA or Stockholm, optionally gzipped) is encoded
with the 20 amino acids ACDEFGHIKLMNPQRSTVWY as 0..19 and everything else
(gaps, X, ...) as 20, the one excluded code (q = 21, g = 1), and scored with
all four mutual-information routines; the top pairs of columns at least
--min-separation apart are printed (ranked by the raw scores, or with --apc
by the average-product-corrected ones) and the score matrices drawn as
heatmaps.

Structure: the C-alpha atoms of the first model (PDB or mmCIF, optionally
gzipped) make a contact network at --cutoff angstrom; its Hessian, numpy's
eigh and the pseudo-inverse without the six zero modes give each residue's
predicted mean-square fluctuation (the trace of its 3 x 3 block), compared
with the experimental B-factors (Pearson r) and plotted along the chain.

Family check: when one of the alignment's sequences matches a chain of the
structure (local alignment, at least 30% identity over at least 80% of that
sequence's residues), alignment columns are mapped to residues through that
match. Among the pairs of mapped columns whose residues are at least
--chain-separation apart in residue numbers, every score, raw and
average-product-corrected, ranks the pairs; the precision of its top L/10,
L/5, L/2 and L pairs (L = the number of mapped columns) is the fraction in
contact, with C-beta atoms (C-alpha for glycine) within --contact angstrom,
and with C-alpha atoms within it, printed beside the fraction of all those
pairs in contact and written to precision.tsv. contact_map.png shows the
contacts and the top L/2 pairs of the best score. With --max-identity the
table is repeated for the alignment without the sequences more identical
than that to one kept. Without a matching sequence the check is reported as
skipped.

Files are read by tolvanex.readers (Biopython's AlignIO and Bio.PDB), the
family check aligns with Biopython's PairwiseAligner, and plots are written
with matplotlib's Agg backend.
"""

from __future__ import annotations

import pathlib
import sys
import time

import numpy as np

import tolvanex
from .readers import AMINO_ACIDS, EXCLUDED, Q, InputError, Structure, encode, read_alignment

METHODS = ("ormi", "sumi", "esmi", "demi")
DEFAULT_ALIGNMENT = tolvanex.readers.shipped_file("Pkinase_uniprot20k_hits.fasta")
DEFAULT_STRUCTURE = tolvanex.readers.shipped_file("1iep.pdb")


DemoError = InputError  # a problem with the user's input, reported as one line


def say(message: str) -> None:
    print(message, flush=True)


class Step:
    """Prints what a long step does, then how long it took."""

    def __init__(self, what: str):
        self.what = what

    def __enter__(self):
        print(f"... {self.what}", end="", flush=True)
        self.start = time.perf_counter()
        return self

    def __exit__(self, kind, value, trace):
        print(f" ({time.perf_counter() - self.start:.2f} s)" if kind is None else "", flush=True)
        return False


# ---------------------------------------------------------------- coupling

def top_pairs(scores: np.ndarray, count: int, separation: int):
    """The `count` highest-scoring pairs (i < j, j - i >= separation),
    best first; NaN and infinite scores are passed over."""
    i, j = np.triu_indices(scores.shape[0], k=separation)
    values = scores[i, j]
    finite = np.isfinite(values)
    i, j, values = i[finite], j[finite], values[finite]
    best = np.argsort(-values, kind="stable")[:count]
    return [(int(i[k]), int(j[k]), float(values[k])) for k in best]


def average_product_correction(scores: np.ndarray) -> np.ndarray:
    """MI(i, j) - mean_i * mean_j / mean, the means over off-diagonal pairs:
    removes the part of a pair's score that its columns' overall
    variability explains (high-entropy or gappy columns)."""
    n = scores.shape[0]
    off = scores.copy()
    np.fill_diagonal(off, 0.0)
    column_mean = off.sum(0) / (n - 1)
    overall = off.sum() / (n * (n - 1))
    corrected = scores - np.outer(column_mean, column_mean) / overall
    np.fill_diagonal(corrected, np.nan)
    return corrected


def score_alignment(codes: np.ndarray, jobs: int):
    results = {}
    for method in METHODS:
        with Step(f"{method.upper()} over {codes.shape[1]} columns x {codes.shape[0]} sequences"):
            excluded = 0 if method == "ormi" else EXCLUDED
            results[method] = tolvanex.mutual_information(codes, Q, excluded=excluded,
                                                          method=method, jobs=jobs)
    return results


def print_top_pairs(tops: dict) -> None:
    say("top coupled column pairs (columns numbered from 1; scores in bits):")
    say("rank  " + "".join(f"{m.upper():>22}" for m in METHODS))
    for rank in range(max(len(t) for t in tops.values())):
        cells = []
        for m in METHODS:
            if rank < len(tops[m]):
                i, j, s = tops[m][rank]
                cells.append(f"{i + 1:>5} - {j + 1:<5} {s:8.4f}")
            else:
                cells.append("")
        say(f"{rank + 1:>4}  " + "".join(f"{c:>22}" for c in cells))


def plot_heatmaps(results: dict, tops: dict, path: pathlib.Path, title: str) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 2, figsize=(11, 10), constrained_layout=True)
    for ax, method in zip(axes.flat, METHODS):
        shown = results[method].copy()
        np.fill_diagonal(shown, np.nan)  # the diagonal holds column entropies
        image = ax.imshow(shown, cmap="viridis", origin="lower", interpolation="nearest",
                          extent=(0.5, shown.shape[0] + 0.5, 0.5, shown.shape[0] + 0.5))
        fig.colorbar(image, ax=ax, shrink=0.85, label="bits")
        for i, j, _ in tops[method]:
            ax.plot([j + 1, i + 1], [i + 1, j + 1], "o", mfc="none", mec="red", ms=7, mew=1.2)
        ax.set_title(f"{method.upper()} (red: top pairs)")
        ax.set_xlabel("column")
        ax.set_ylabel("column")
    fig.suptitle(title)
    fig.savefig(path, dpi=110)
    plt.close(fig)


# ---------------------------------------------------------------- structure

def fluctuations(structure: Structure, cutoff: float):
    """Predicted mean-square fluctuation of each C-alpha, and the spectrum."""
    n = structure.coords.shape[0]
    with Step(f"contact network of {n} C-alpha atoms at {cutoff:g} A"):
        network = tolvanex.contact_network(structure.coords, cutoff)
    with Step(f"Hessian ({3 * n} x {3 * n})"):
        hess = tolvanex.hessian(network, 1.0)
    with Step("eigen-decomposition (numpy eigh)"):
        values, vectors = np.linalg.eigh(hess)
    with Step(f"pseudo-inverse over modes 7..{3 * n}"):
        pinv = tolvanex.pseudo_inverse(vectors, values, skip=6)
    diagonal = np.diagonal(pinv)
    msf = diagonal[0::3] + diagonal[1::3] + diagonal[2::3]
    contacts = int(network.contacts.sum()) // 2
    return msf, values, contacts


def plot_fluctuations(structure: Structure, msf: np.ndarray, r: float, path: pathlib.Path,
                      title: str) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    b = structure.bfactors
    scale = float(msf @ b / (msf @ msf))  # least-squares factor from MSF to B
    fig, ax = plt.subplots(figsize=(12, 4.5), constrained_layout=True)
    x = np.arange(1, len(b) + 1)
    ax.plot(x, b, color="black", lw=1.2, label="experimental B-factor")
    ax.plot(x, scale * msf, color="tab:orange", lw=1.2,
            label=f"predicted MSF x {scale:.3g} (least squares)")
    for chain, start, stop in structure.chain_spans():
        if start:
            ax.axvline(start + 0.5, color="grey", ls=":", lw=1)
        ax.text((start + stop) / 2 + 0.5, ax.get_ylim()[1], f"chain {chain}", ha="center",
                va="bottom", fontsize=9)
    ax.set_xlabel("C-alpha atom (chain order)")
    ax.set_ylabel("B-factor (A^2)")
    ax.set_title(f"{title}  (Pearson r = {r:.3f})", pad=16)
    ax.legend(loc="upper left")
    fig.savefig(path, dpi=110)
    plt.close(fig)


# ---------------------------------------------------------------- family check

def closest_sequence(names, sequences, structure: Structure, limit: int = 1000):
    """The alignment sequence that best matches a chain of the structure, as
    a dict (name, row, chain, identity, coverage and `columns`, alignment
    column -> structure residue index), or ("weak", that dict) when the best one
    has less than 30% identity or covers less than 80% of its residues: a
    local alignment of a short stretch at 30-40% identity also turns up
    between unrelated proteins (the fn3 seed and chain A of 2XHE, say)."""
    from Bio import Align
    from Bio.Align import substitution_matrices

    aligner = Align.PairwiseAligner()
    aligner.mode = "local"
    aligner.substitution_matrix = substitution_matrices.load("BLOSUM62")
    aligner.open_gap_score, aligner.extend_gap_score = -10.0, -0.5
    best = None
    for chain, start, stop in structure.chain_spans():
        target = structure.sequence[start:stop].replace("X", "A")
        for row, aligned in enumerate(sequences[:limit]):
            residues = "".join(c for c in aligned if c in AMINO_ACIDS)
            if residues:
                score = aligner.score(residues, target)
                if best is None or score > best[0]:
                    best = (score, row, (chain, start, stop), residues)
    if best is None:
        return None
    _, row, (chain, start, stop), residues = best
    target = structure.sequence[start:stop].replace("X", "A")
    pair = aligner.align(residues, target)[0]
    to_structure, same = {}, 0
    for (a0, a1), (b0, b1) in zip(*pair.aligned):
        for k in range(a1 - a0):
            to_structure[a0 + k] = start + b0 + k
            same += residues[a0 + k] == target[b0 + k]
    identity = same / max(1, len(to_structure))
    coverage = len(to_structure) / len(residues)
    columns, position = {}, 0
    for column, c in enumerate(sequences[row]):
        if c in AMINO_ACIDS:
            if position in to_structure:
                columns[column] = to_structure[position]
            position += 1
    match = dict(row=row, name=names[row], chain=chain, identity=identity,
                 coverage=coverage, columns=columns)
    return match if identity >= 0.30 and coverage >= 0.8 else ("weak", match)


DEPTHS = (("L/10", 10), ("L/5", 5), ("L/2", 2), ("L", 1))  # ranked pairs: L // divisor
CONTACT_ATOMS = {"CB": "C-beta (C-alpha for Gly)", "CA": "C-alpha"}


def identity_filter(codes: np.ndarray, threshold: float) -> np.ndarray:
    """Which sequences to keep so that no two kept ones are more than
    `threshold` identical: each sequence, in alignment order, is dropped
    when it is that similar to one already kept.

    Identity is the fraction of identical residues over the columns where
    both sequences have a residue (codes 0..19); a pair without any such
    column counts as 0.

    Parameters
    ----------
    codes : (N, L) int array of 0..20
    threshold : float
        Largest identity allowed between two kept sequences, in [0, 1].

    Returns
    -------
    (N,) bool mask of the kept sequences.
    """
    n, length = codes.shape
    residue = np.ascontiguousarray(codes < 20)
    # Gaps and unknowns get a different code in each operand, so they never match.
    left = np.ascontiguousarray(np.where(residue, codes, -1).astype(np.int8))
    right = np.ascontiguousarray(np.where(residue, codes, -2).astype(np.int8))
    same = np.empty((n, n), dtype=np.int64)  # identical residues of every pair
    both = np.empty((n, n), dtype=np.int64)  # columns where both have a residue
    step = max(1, (1 << 25) // max(1, n * length))  # rows per block: ~32 MB of booleans
    for start in range(0, n, step):
        block = slice(start, start + step)
        same[block] = (left[block, None, :] == right[None, :, :]).sum(axis=2)
        both[block] = (residue[block, None, :] & residue[None, :, :]).sum(axis=2)
    identity = np.divide(same, both, out=np.zeros((n, n)), where=both > 0)
    kept = np.zeros(n, dtype=bool)
    for k in range(n):  # greedy in alignment order: needs the kept set so far
        kept[k] = not bool((identity[k, kept] > threshold).any())
    return kept


def depth_counts(length: int) -> list[int]:
    """The numbers of ranked pairs looked at: L/10, L/5, L/2 and L (at least 1)."""
    return [max(1, length // divisor) for _, divisor in DEPTHS]


def mapped_pairs(columns: dict, numbers, separation: int) -> tuple[np.ndarray, np.ndarray]:
    """Column pairs (i < j), both mapped to residues, whose residue numbers
    are at least `separation` apart (residue numbers, not atom order, so an
    unmodelled stretch of the chain still counts as distance)."""
    mapped = np.array(sorted(columns), dtype=np.int64)
    number = np.asarray(numbers, dtype=np.int64)[[columns[c] for c in mapped]]
    a, b = np.triu_indices(len(mapped), k=1)
    far = np.abs(number[b] - number[a]) >= separation
    return mapped[a[far]], mapped[b[far]]


def pairs_in_contact(xyz: np.ndarray, columns: dict, i: np.ndarray, j: np.ndarray,
                     cutoff: float) -> np.ndarray:
    """Whether the residues that columns i[k] and j[k] map to lie within `cutoff`."""
    ri = np.array([columns[c] for c in i], dtype=np.int64)
    rj = np.array([columns[c] for c in j], dtype=np.int64)
    return np.linalg.norm(xyz[ri] - xyz[rj], axis=1) <= cutoff


def precision_at(pair_scores: np.ndarray, contact: np.ndarray, counts) -> np.ndarray:
    """Fraction of contacts among the k best-scoring pairs, for each k in
    `counts`.

    Pairs are ranked by descending score; equal scores keep the pairs'
    order; NaN and infinite scores are never ranked. When fewer than k
    pairs can be ranked, the fraction is over those there are (NaN when
    none is).
    """
    order = ranked_first(pair_scores, len(pair_scores))
    hits = np.cumsum(np.asarray(contact, dtype=np.int64)[order])
    out = np.full(len(counts), np.nan)
    for n, k in enumerate(counts):
        taken = min(int(k), len(order))
        if taken:
            out[n] = hits[taken - 1] / taken
    return out


def precision_rows(label: str, raw: dict, pairs, contacts: dict, counts) -> list[dict]:
    """One row per score, raw and average-product-corrected: the pair
    scores and their precision under each contact definition."""
    rows = []
    for method in METHODS:
        for name, matrix in ((method.upper(), raw[method]),
                             (method.upper() + "+APC", average_product_correction(raw[method]))):
            values = matrix[pairs[0], pairs[1]]
            rows.append(dict(sequences=label, score=name, values=values,
                             precision={atoms: precision_at(values, contacts[atoms], counts)
                                        for atoms in contacts}))
    return rows


def print_precision_table(rows: list[dict], contacts: dict, counts, cutoff: float) -> None:
    """The precision table: a block of columns per contact definition, a
    line per score, and the background rate (the precision of a random
    ranking) beneath each sequence set."""
    block = 7 * len(DEPTHS)
    heads = {"CB": f"C-beta (Gly: C-alpha) <= {cutoff:g} A", "CA": f"C-alpha <= {cutoff:g} A"}
    gap = "   "
    say(" " * 16 + gap.join(f"{heads[a]:^{block}}" for a in contacts))
    say("score       top" + " " + gap.join("".join(f"{d:>7}" for d, _ in DEPTHS)
                                         for _ in contacts))
    say(" " * 16 + gap.join("".join(f"{k:>7}" for k in counts) for _ in contacts))
    background = gap.join(f"{contacts[a].mean():7.3f}" * len(DEPTHS) for a in contacts)
    label = None
    for row in rows:
        if row["sequences"] != label:
            if label is not None:
                say(f"{'background':<16}{background}")
            label = row["sequences"]
            say(f"  {label}:")
        say(f"{row['score']:<16}" + gap.join(
            "".join(f"{p:7.3f}" for p in row["precision"][a]) for a in contacts))
    say(f"{'background':<16}{background}")
    say("  background: " + "; ".join(
        f"{int(contacts[a].sum())} of {len(contacts[a])} pairs are {a} contacts"
        for a in contacts))


def write_precision_table(rows: list[dict], contacts: dict, counts, cutoff: float,
                          length: int, path: pathlib.Path) -> None:
    """The table as tab-separated text: one line per sequence set, score and
    contact definition."""
    head = ["sequences", "score", "contact_atoms", "cutoff_A", "mapped_columns", "pairs",
            "background"] + [f"top_{d}_{k}" for (d, _), k in zip(DEPTHS, counts)]
    lines = ["\t".join(head)]
    for row in rows:
        for atoms in contacts:
            lines.append("\t".join(
                [row["sequences"], row["score"], atoms, f"{cutoff:g}", str(length),
                 str(len(contacts[atoms])), f"{contacts[atoms].mean():.4f}"]
                + [f"{p:.4f}" for p in row["precision"][atoms]]))
    path.write_text("\n".join(lines) + "\n")


def ranked_first(values: np.ndarray, count: int) -> np.ndarray:
    """Indices of the `count` highest finite values, best first, equal values
    in index order (the ranking of `precision_at`)."""
    finite = np.flatnonzero(np.isfinite(values))
    return finite[np.argsort(-values[finite], kind="stable")][:count]


def plot_contact_map(structure: Structure, columns: dict, pairs, contact: np.ndarray,
                     top: np.ndarray, label: str, path: pathlib.Path, title: str) -> None:
    """True contacts above the diagonal, the pairs `top` below it (hits and
    misses in two colours), both axes in the structure's residue numbers."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    number = np.asarray(structure.numbers)
    ni = number[[columns[c] for c in pairs[0]]]
    nj = number[[columns[c] for c in pairs[1]]]
    hit, miss = top[contact[top]], top[~contact[top]]
    fig, ax = plt.subplots(figsize=(8.5, 8.5), constrained_layout=True)
    ax.scatter(ni[contact], nj[contact], s=5, marker="s", color="0.3", lw=0,
               label=f"contacts ({int(contact.sum())})")
    ax.scatter(nj[hit], ni[hit], s=16, marker="s", color="tab:blue", lw=0,
               label=f"{label}: in contact ({len(hit)})")
    ax.scatter(nj[miss], ni[miss], s=16, marker="s", color="tab:red", lw=0,
               label=f"{label}: not in contact ({len(miss)})")
    mapped = number[sorted(columns.values())]
    low, high = int(mapped.min()) - 2, int(mapped.max()) + 2
    ax.plot([low, high], [low, high], color="0.75", lw=0.8)
    ax.set_xlim(low, high)
    ax.set_ylim(low, high)
    ax.set_aspect("equal")
    ax.set_xlabel(f"residue number, chain {structure.chains[columns[int(pairs[0][0])]]}")
    ax.set_ylabel("residue number")
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.07), ncol=3, fontsize=9,
              frameon=False)
    ax.set_title(title, fontsize=10)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def family_check(match, scored: dict, structure: Structure, args) -> None:
    """Precision of the top-ranked pairs of every score against the
    structure's contacts; `scored` maps a label of the sequences used to
    their raw score matrices."""
    columns = match["columns"]
    say(f"family check: alignment sequence {match['name']} matches chain {match['chain']} "
        f"({100 * match['identity']:.0f}% identity over {100 * match['coverage']:.0f}% of it); "
        f"{len(columns)} columns mapped to residues")
    beta = [structure.beta_origin[r] for r in columns.values()]
    placed = {o: beta.count(o) for o in ("ideal", "CA, no CB") if beta.count(o)}
    if placed:
        say("  C-beta missing: " + ", ".join(
            f"{n} placed from the backbone" if o == "ideal" else f"{n} C-alpha used instead"
            for o, n in placed.items()))
    pairs = mapped_pairs(columns, structure.numbers, args.chain_separation)
    if len(pairs[0]) == 0:
        say(f"  no mapped pairs {args.chain_separation}+ residues apart: nothing to count")
        return
    contacts = {"CB": pairs_in_contact(structure.beta, columns, *pairs, args.contact),
                "CA": pairs_in_contact(structure.coords, columns, *pairs, args.contact)}
    length = len(columns)
    counts = depth_counts(length)
    rows = []
    for label, raw in scored.items():
        rows += precision_rows(label, raw, pairs, contacts, counts)
    say(f"\nprecision of the top-ranked pairs (L = {length} mapped columns; ranked among the "
        f"{len(pairs[0])} mapped pairs {args.chain_separation}+ residues apart in the chain):")
    print_precision_table(rows, contacts, counts, args.contact)
    table = args.out / "precision.tsv"
    write_precision_table(rows, contacts, counts, args.contact, length, table)
    say(f"(written to {table})")

    at_half = [d for d, _ in DEPTHS].index("L/2")
    # The first of equals; a score with nothing ranked (NaN precision) comes last.
    best = max(rows, key=lambda row: np.nan_to_num(row["precision"]["CB"][at_half], nan=-1.0))
    top = ranked_first(best["values"], counts[at_half])
    hits = int(contacts["CB"][top].sum())
    say(f"best at L/2 (C-beta contacts): {best['score']} ({best['sequences']}), {hits} of "
        f"{len(top)} top pairs in contact")
    picture = args.out / "contact_map.png"
    with Step(f"writing {picture}"):
        plot_contact_map(
            structure, columns, pairs, contacts["CB"], top, f"top L/2 {best['score']}", picture,
            f"{args.structure.name} chain {match['chain']}: C-beta contacts (Gly: C-alpha) "
            f"<= {args.contact:g} A, {args.chain_separation}+ residues apart (upper left)\n"
            f"top L/2 = {len(top)} pairs of {best['score']}, {best['sequences']} "
            f"(lower right): {hits} in contact, {len(top) - hits} not")


# ---------------------------------------------------------------- main

def parse_arguments(argv, prog: str = "python3 -m tolvanex.demo"):
    from .cli import _Parser  # usage errors as one line, as the command line's

    parser = _Parser(prog=prog, description=__doc__.split("\n\n")[0])
    parser.add_argument("--alignment", type=pathlib.Path, default=DEFAULT_ALIGNMENT,
                        help="FASTA or Stockholm alignment (default: %(default)s)")
    parser.add_argument("--structure", type=pathlib.Path, default=DEFAULT_STRUCTURE,
                        help="PDB or mmCIF structure (default: %(default)s)")
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path("out"),
                        help="directory for the pictures and precision.tsv "
                             "(default: %(default)s)")
    parser.add_argument("--top", type=int, default=10, help="pairs listed per method")
    parser.add_argument("--min-separation", type=int, default=5,
                        help="least distance between the columns of a listed pair")
    parser.add_argument("--cutoff", type=float, default=15.0,
                        help="contact-network cut-off in angstrom")
    parser.add_argument("--contact", type=float, default=8.0,
                        help="distance of a contact in the family check, between C-beta "
                             "atoms (C-alpha for glycine) and between C-alpha atoms")
    parser.add_argument("--chain-separation", type=int, default=6,
                        help="least residue-number distance of a pair in the family check")
    parser.add_argument("--max-identity", type=float, default=None, metavar="FRACTION",
                        help="also score the alignment without sequences more than FRACTION "
                             "identical to one kept, and compare the family check's precision")
    parser.add_argument("--apc", action="store_true",
                        help="rank pairs by average-product-corrected scores")
    parser.add_argument("--jobs", type=int, default=-1,
                        help="threads for the coupling scores (default: every core)")
    return parser.parse_args(argv)


def run(args) -> None:
    started = time.perf_counter()
    if args.max_identity is not None and not 0.0 <= args.max_identity <= 1.0:
        raise DemoError(f"--max-identity {args.max_identity:g}: a fraction in [0, 1] is needed")
    if args.chain_separation < 1:
        raise DemoError(f"--chain-separation {args.chain_separation}: at least 1 is needed")
    say(f"Tolvanex {tolvanex.__version__} demo, library {tolvanex.library_path()}")
    try:
        args.out.mkdir(parents=True, exist_ok=True)
    except OSError as err:
        raise DemoError(f"cannot create output directory {args.out}: {err.strerror}") from None

    # Both inputs are read first, so a bad file fails before the long steps.
    with Step(f"reading the alignment {args.alignment}"):
        names, sequences = read_alignment(args.alignment)
    with Step(f"reading the structure {args.structure}"):
        structure = Structure(args.structure)

    say(f"\n== coupling: {args.alignment.name}")
    codes = encode(sequences)
    gaps = float((codes == 20).mean())
    say(f"{codes.shape[0]} sequences x {codes.shape[1]} columns, "
        f"{100 * gaps:.1f}% gap/unknown (code 20, excluded)")
    results = score_alignment(codes, args.jobs)
    scored = {f"all {codes.shape[0]} sequences": results}
    if args.max_identity is not None:
        with Step(f"dropping sequences more than {100 * args.max_identity:g}% identical "
                  f"to one kept"):
            kept = identity_filter(codes, args.max_identity)
        say(f"{int(kept.sum())} of {len(kept)} sequences kept (--max-identity "
            f"{args.max_identity:g}); their scores, for the family check:")
        if kept.sum() >= 2:
            scored[f"{int(kept.sum())} sequences <= {100 * args.max_identity:g}% identical"] = \
                score_alignment(np.asfortranarray(codes[kept]), args.jobs)
        else:
            say("too few sequences left to score")
    ranked = results
    if args.apc:
        ranked = {m: average_product_correction(results[m]) for m in METHODS}
        say("ranking by the average-product-corrected scores (--apc)")
    tops = {m: top_pairs(ranked[m], args.top, args.min_separation) for m in METHODS}
    print_top_pairs(tops)
    heatmap = args.out / "coupling_heatmap.png"
    with Step(f"writing {heatmap}"):
        plot_heatmaps(ranked, tops, heatmap,
                      f"{args.alignment.name}: mutual information of column pairs "
                      f"(q = {Q}; SUMI, ESMI, DEMI exclude gap/unknown)")

    say(f"\n== structure: {args.structure.name}")
    spans = structure.chain_spans()
    chains = ", ".join(f"{c} ({stop - start})" for c, start, stop in spans)
    used = (f"{len(spans)} chain{'s' if len(spans) > 1 else ''}, "
            f"{len(structure.bfactors)} C-alpha atoms")
    say(f"{len(structure.bfactors)} C-alpha atoms, chains {chains}")
    msf, values, contacts = fluctuations(structure, args.cutoff)
    zero_modes = int((np.abs(values) < 1e-8 * np.abs(values).max()).sum())
    say(f"{contacts} contacts; {zero_modes} zero modes (6 expected for a connected network)")
    if np.ptp(structure.bfactors) > 0:
        r = float(np.corrcoef(msf, structure.bfactors)[0, 1])
        say(f"Pearson r (predicted mean-square fluctuation vs experimental B-factor) = {r:.3f} "
            f"({used})")
    else:
        r = float("nan")
        say("B-factors are all equal: no correlation to report")
    plot = args.out / "fluctuations.png"
    with Step(f"writing {plot}"):
        plot_fluctuations(structure, msf, r, plot, f"{args.structure.name}, {used}")

    say("\n== family check")
    with Step("matching the structure's chains to the alignment's sequences"):
        match = closest_sequence(names, sequences, structure)
    if match is None or isinstance(match, tuple):
        detail = ""
        if isinstance(match, tuple):
            m = match[1]
            detail = (f" (closest: {m['name']} on chain {m['chain']}, "
                      f"{100 * m['identity']:.0f}% identity over {100 * m['coverage']:.0f}%)")
        say(f"family check skipped: {args.structure.name} is not of the alignment's family"
            f"{detail}; pass an alignment and a structure of one family to count contacts")
    else:
        family_check(match, scored, structure, args)
    say(f"\ndone in {time.perf_counter() - started:.1f} s; output in {args.out}/")


def main(argv=None, prog: str | None = None) -> int:
    """Runs the demo; 0 on success, 2 for a problem with the input (one line).
    `prog` names the command in usage and error lines (the command line
    passes "tolvanex demo")."""
    args = parse_arguments(argv, prog or "python3 -m tolvanex.demo")
    where = prog or "tolvanex.demo"
    try:
        run(args)
    except DemoError as err:
        print(f"\n{where}: error: {err}", file=sys.stderr)
        return 2
    except BrokenPipeError:  # output piped into a reader that stopped early
        return 1
    except OSError as err:  # the library could not be found or loaded
        print(f"\n{where}: error: {str(err).splitlines()[0]}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
