"""The Tolvanex demo: coupled alignment columns and the fluctuations of a
structure, on the shipped data or on the user's own files.

    python3 -m tolvanex.demo [--alignment FILE] [--structure FILE] [--out DIR]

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
sequence's residues), alignment columns are mapped to residues through that match and
the top coupled pairs are counted as in contact when their C-alpha atoms lie
within --contact angstrom. Otherwise the check is reported as skipped.

Files are read by tolvanex.readers (Biopython's AlignIO and Bio.PDB), the
family check aligns with Biopython's PairwiseAligner, and plots are written
with matplotlib's Agg backend.
"""

from __future__ import annotations

import argparse
import pathlib
import sys
import time

import numpy as np

import tolvanex
from .readers import AMINO_ACIDS, EXCLUDED, Q, InputError, Structure, encode, read_alignment

METHODS = ("ormi", "sumi", "esmi", "demi")
REPO = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_ALIGNMENT = tolvanex.readers.shipped_file("Pkinase_uniprot20k_hits.fasta")
DEFAULT_STRUCTURE = tolvanex.readers.shipped_file("1hpv.pdb")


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


def family_check(match, tops: dict, structure: Structure, contact: float, separation: int):
    columns = match["columns"]
    xyz = structure.coords
    say(f"family check: alignment sequence {match['name']} matches chain {match['chain']} "
        f"({100 * match['identity']:.0f}% identity over {100 * match['coverage']:.0f}% of it); "
        f"{len(columns)} columns mapped to residues")
    mapped = sorted(columns)
    near = total = 0
    for a in range(len(mapped)):
        for b in range(a + 1, len(mapped)):
            if mapped[b] - mapped[a] >= separation:
                total += 1
                near += np.linalg.norm(xyz[columns[mapped[a]]] - xyz[columns[mapped[b]]]) <= contact
    background = near / total if total else float("nan")
    for method in METHODS:
        hits = [(i, j) for i, j, _ in tops[method] if i in columns and j in columns]
        close = sum(np.linalg.norm(xyz[columns[i]] - xyz[columns[j]]) <= contact for i, j in hits)
        say(f"  {method.upper()}: {close} of {len(hits)} mapped top pairs have C-alpha atoms "
            f"within {contact:g} A (all mapped pairs {separation}+ apart: {100 * background:.1f}%)")


# ---------------------------------------------------------------- main

def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="python3 -m tolvanex.demo",
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("--alignment", type=pathlib.Path, default=DEFAULT_ALIGNMENT,
                        help="FASTA or Stockholm alignment (default: %(default)s)")
    parser.add_argument("--structure", type=pathlib.Path, default=DEFAULT_STRUCTURE,
                        help="PDB or mmCIF structure (default: %(default)s)")
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path("out"),
                        help="directory for the PNG files (default: %(default)s)")
    parser.add_argument("--top", type=int, default=10, help="pairs listed per method")
    parser.add_argument("--min-separation", type=int, default=5,
                        help="least distance between the columns of a listed pair")
    parser.add_argument("--cutoff", type=float, default=15.0,
                        help="contact-network cut-off in angstrom")
    parser.add_argument("--contact", type=float, default=8.0,
                        help="C-alpha distance of a contact in the family check")
    parser.add_argument("--apc", action="store_true",
                        help="rank pairs by average-product-corrected scores")
    parser.add_argument("--jobs", type=int, default=-1,
                        help="threads for the coupling scores (default: every core)")
    return parser.parse_args(argv)


def run(args) -> None:
    started = time.perf_counter()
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
    chains = ", ".join(f"{c} ({stop - start})" for c, start, stop in structure.chain_spans())
    say(f"{len(structure.bfactors)} C-alpha atoms, chains {chains}")
    msf, values, contacts = fluctuations(structure, args.cutoff)
    zero_modes = int((np.abs(values) < 1e-8 * np.abs(values).max()).sum())
    say(f"{contacts} contacts; {zero_modes} zero modes (6 expected for a connected network)")
    if np.ptp(structure.bfactors) > 0:
        r = float(np.corrcoef(msf, structure.bfactors)[0, 1])
        say(f"Pearson r (predicted mean-square fluctuation vs experimental B-factor) = {r:.3f}")
    else:
        r = float("nan")
        say("B-factors are all equal: no correlation to report")
    plot = args.out / "fluctuations.png"
    with Step(f"writing {plot}"):
        plot_fluctuations(structure, msf, r, plot, args.structure.name)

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
        family_check(match, tops, structure, args.contact, args.min_separation)
    say(f"\ndone in {time.perf_counter() - started:.1f} s; pictures in {args.out}/")


def main(argv=None) -> int:
    args = parse_arguments(argv)
    try:
        run(args)
    except DemoError as err:
        print(f"\ntolvanex.demo: error: {err}", file=sys.stderr)
        return 2
    except BrokenPipeError:  # output piped into a reader that stopped early
        return 1
    except OSError as err:  # the library could not be found or loaded
        print(f"\ntolvanex.demo: error: {str(err).splitlines()[0]}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
