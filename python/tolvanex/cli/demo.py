"""The Tolvanex demo: coupled alignment columns and the fluctuations of a
structure, on the shipped data or on the user's own files.

    tolvanex demo [--alignment FILE] [--structure FILE] [--out DIR]
                  [--max-identity FRACTION] ...

Coupling: the alignment (FASTA or Stockholm, optionally gzipped) is encoded
with the 20 amino acids ACDEFGHIKLMNPQRSTVWY as 0..19 and everything else
(gaps, X, ...) as 20, the one excluded code (q = 21, g = 1), and scored with
all four mutual-information routines (and, for the family check, the
direct couplings DI, OMES, SCA and PLM); the top pairs of columns at least
--min-separation apart are printed (ranked by the raw scores, or with --apc
by the average-product-corrected ones) and the score matrices drawn as
heatmaps.

Structure: the C-alpha atoms of the first model (PDB or mmCIF, optionally
gzipped) make a contact network at --cutoff Å; its Hessian, LAPACK's
eigen-decomposition (dsyevr, libTolvanexModels' dense entry) and the pseudo-inverse without the six
zero modes give each residue's predicted mean-square fluctuation (the trace
of its 3 x 3 diagonal block, summed in the library's order), compared with
the experimental B-factors (Pearson r) and plotted along the chain.

Family check: when one of the alignment's sequences matches a chain of the
structure (local alignment, at least 30% identity over at least 80% of that
sequence's residues), alignment columns are mapped to residues through that
match. Among the pairs of mapped columns whose residues are at least
--chain-separation apart in residue numbers, every score (the four mutual
informations, DI, OMES, SCA and PLM), raw and
average-product-corrected, ranks the pairs; the precision of its top L/10,
L/5, L/2 and L pairs (L = the number of mapped columns) is the fraction in
contact, with C-beta atoms (C-alpha for glycine) within --contact Å,
and with C-alpha atoms within it, printed beside the fraction of all those
pairs in contact and written to precision.tsv. contact_map.png shows the
contacts and the top L/2 pairs of the best score. With --max-identity the
table is repeated for the alignment without the sequences more identical
than that to one kept. Without a matching sequence the check is reported as
skipped.

Files are read by tolvanex.io (the package's own readers), the family
check aligns with Biopython's PairwiseAligner, and plots are written with
matplotlib's Agg backend.
"""

from __future__ import annotations

import pathlib
import time

import numpy as np

import tolvanex
import tolvanex.io
from tolvanex.analysis.coupling_job import CouplingJob
from tolvanex.io import Q, InputError

from tolvanex.plotting.enm import network_title

from . import _coevolution_report as report
from ._common import Parser, Step, no_correlation, run_command, structure_name

METHODS = tuple(tolvanex.METHODS)
DIRECT_METHODS = tuple(tolvanex.DIRECT_METHODS)
DEPTHS = tolvanex.DEPTHS
DEFAULT_ALIGNMENT = tolvanex.shipped_file("Pkinase_uniprot20k_hits.fasta")
DEFAULT_STRUCTURE = tolvanex.shipped_file("1iep.pdb")


def say(message: str) -> None:
    print(message, flush=True)


DemoError = InputError  # a problem with the user's input, reported as one line


PROTEIN = tolvanex.io.alphabet("protein")


def _scores(methods, codes: np.ndarray, jobs: int, letters=None) -> dict:
    results = {}
    for method in methods:
        with Step(f"{method.upper()} over {codes.shape[1]} columns x {codes.shape[0]} sequences"):
            results[method] = CouplingJob(codes, PROTEIN, method, jobs=jobs,
                                          letters=letters).raw_scores()
    return results


def score_alignment(codes: np.ndarray, jobs: int) -> dict:
    """The four mutual informations of the alignment."""
    return _scores(METHODS, codes, jobs)


def score_directly(codes: np.ndarray, letters: np.ndarray, jobs: int) -> dict:
    """DI, OMES, SCA and PLM of the alignment (the family check ranks them too)."""
    return _scores(DIRECT_METHODS, codes, jobs, letters)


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


def family_check(match, scored: dict, structure: "tolvanex.Structure", args, out) -> None:
    """Precision of the top-ranked pairs of every score against the
    structure's contacts; `scored` maps a label of the sequences used to
    their raw score matrices."""
    columns = match["columns"]
    report.describe_match(match, structure, columns, say)
    matrices = {label: {name: matrix for method in raw for name, matrix in (
        (method.upper(), raw[method]),
        (method.upper() + "+APC", tolvanex.average_product_correction(raw[method])))}
        for label, raw in scored.items()}
    table = args.out / "precision.tsv"
    result = report.evaluate(columns, structure, matrices, args.chain_separation, args.contact,
                             say, out.path(table), table)
    if result is None:
        return
    best, top, hits = report.best_at_half(result)
    say(f"best at L/2 (C-beta contacts): {best['score']} ({best['sequences']}), {hits} of "
        f"{len(top)} top pairs in contact")
    picture = args.out / "contact_map.png"
    with Step(f"writing {picture}"), out.writing(picture) as path:
        report.draw_contact_map(result, structure, columns, match["chain"],
                                structure_name(args.structure), args.chain_separation,
                                args.contact, path)


# ---------------------------------------------------------------- main

def parse_arguments(argv, prog: str = "tolvanex demo"):
    parser = Parser(prog=prog, description=__doc__.split("\n\n")[0])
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
                        help="contact-network cut-off in Å")
    parser.add_argument("--contact", type=float, default=8.0,
                        help="distance of a contact in the family check in Å, between "
                             "C-beta atoms (C-alpha for glycine) and between C-alpha atoms")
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


def analyse(args, alignment, structure, out) -> None:
    """The demo's steps on what was read; every file written through `out`
    (a tolvanex.io.StagedOutputs)."""
    names, sequences = alignment.names, alignment.sequences
    say(f"\n== coupling: {args.alignment.name}")
    codes = alignment.encode("protein").codes
    gaps = float((codes == 20).mean())
    say(f"{codes.shape[0]} sequences x {codes.shape[1]} columns, "
        f"{100 * gaps:.1f}% gap/unknown (code 20, excluded)")
    results = score_alignment(codes, args.jobs)
    scored = {f"all {codes.shape[0]} sequences": results}
    # The direct couplings are scored for the family check only, when it runs.
    direct = {f"all {codes.shape[0]} sequences": (codes, alignment.letters)}
    if args.max_identity is not None:
        with Step(f"dropping sequences more than {100 * args.max_identity:g}% identical "
                  f"to one kept"):
            kept = tolvanex.identity_filter(codes, args.max_identity)
        say(f"{int(kept.sum())} of {len(kept)} sequences kept (--max-identity "
            f"{args.max_identity:g}); their scores, for the family check:")
        if kept.sum() >= 2:
            subset = np.asfortranarray(codes[kept])
            label = f"{int(kept.sum())} sequences <= {100 * args.max_identity:g}% identical"
            scored[label] = score_alignment(subset, args.jobs)
            direct[label] = (subset, alignment.letters[kept])
        else:
            say("too few sequences left to score")
    ranked = results
    if args.apc:
        ranked = {m: tolvanex.average_product_correction(results[m]) for m in METHODS}
        say("ranking by the average-product-corrected scores (--apc)")
    tops = {m: tolvanex.top_pairs(ranked[m], args.top, args.min_separation) for m in METHODS}
    print_top_pairs(tops)
    heatmap = args.out / "coupling_heatmap.png"
    with Step(f"writing {heatmap}"), out.writing(heatmap) as path:
        tolvanex.plot_heatmaps(ranked, tops, path,
                      f"{args.alignment.name}: mutual information of column pairs "
                      f"(q = {Q}; SUMI, ESMI, DEMI exclude gap/unknown)")

    say(f"\n== structure: {args.structure.name}")
    spans = structure.chain_spans()
    chains = ", ".join(f"{c} ({stop - start})" for c, start, stop in spans)
    used = (f"{len(spans)} chain{'s' if len(spans) > 1 else ''}, "
            f"{len(structure.bfactors)} C-alpha atoms")
    say(f"{len(structure.bfactors)} C-alpha atoms, chains {chains}")
    labels = [structure.residue_label(k) for k in range(len(structure.bfactors))]
    # The demo shows the library's own chain (contactDist, buildHess, the
    # eigenpairs, invHess's sums), so it keeps the dense path at any size.
    result = tolvanex.anm_fluctuations(structure.coords, args.cutoff, steps=Step, labels=labels,
                                       solver="dense")
    msf, contacts, zero_modes = result.fluctuations, result.contacts, result.zero_modes
    say(f"{contacts} contacts; {zero_modes} zero modes (6 expected for a connected network)")
    fit = tolvanex.bfactor_fit(msf, structure.bfactors)
    scale, r = fit.scale, fit.r
    if np.isfinite(r):
        say(f"Pearson r (predicted mean-square fluctuation vs experimental B-factor) = {r:.3f} "
            f"({used})")
    else:
        say(no_correlation(scale))
    plot = args.out / "fluctuations.png"
    with Step(f"writing {plot}"), out.writing(plot) as path:
        tolvanex.plot_fluctuations(structure, msf, r, path,
                                   network_title(structure_name(args.structure), result))

    say("\n== family check")
    with Step("matching the structure's chains to the alignment's sequences"):
        match = tolvanex.closest_sequence(names, sequences, structure)
    if match is None or isinstance(match, tuple):
        detail = report.weak_match_detail(match)
        say(f"family check skipped: {args.structure.name} is not of the alignment's family"
            f"{detail}; pass an alignment and a structure of one family to count contacts")
    else:
        for label, (codes_, sequences_) in direct.items():
            scored[label] = {**scored[label], **score_directly(codes_, sequences_, args.jobs)}
        family_check(match, scored, structure, args, out)


def run(args) -> None:
    started = time.perf_counter()
    if args.max_identity is not None and not 0.0 <= args.max_identity <= 1.0:
        raise DemoError(f"--max-identity {args.max_identity:g}: a fraction in [0, 1] is needed")
    for option, value, least in (("--chain-separation", args.chain_separation, 1),
                                 ("--min-separation", args.min_separation, 1),
                                 ("--top", args.top, 0)):
        if value < least:  # a negative count or separation once listed the wrong pairs
            raise DemoError(f"{option} {value}: at least {least} is needed")
    for option, value in (("--cutoff", args.cutoff), ("--contact", args.contact)):
        if not 0.0 < value < float("inf"):
            raise DemoError(f"{option} {value:g}: a positive finite distance is needed")
    if args.jobs == 0 or args.jobs < -1:
        raise DemoError(f"--jobs {args.jobs}: a positive thread count or -1 (every core) "
                        "is needed")
    say(f"Tolvanex {tolvanex.__version__} demo, library {tolvanex.library_path()}")
    # The pictures and the table all or none: written under temporary names,
    # moved into the folder when every one succeeded; a folder made for them
    # is removed again when the demo fails.
    with tolvanex.io.staged_outputs() as out:
        out.folder(args.out, "output directory")
        # Both inputs are read first, so a bad file fails before the long steps.
        with Step(f"reading the alignment {args.alignment}"):
            alignment = tolvanex.io.load_alignment(args.alignment)
        with Step(f"reading the structure {args.structure}"):
            structure = tolvanex.Structure(args.structure)
        least = tolvanex.analysis.enm.MIN_NODES["anm"]
        if len(structure.bfactors) < least:
            raise DemoError(f"{args.structure}: {len(structure.bfactors)} C-alpha atoms found; "
                            f"the ANM needs at least {least}")
        analyse(args, alignment, structure, out)
    say(f"\ndone in {time.perf_counter() - started:.1f} s; output in {args.out}/")


def main(argv=None, prog: str | None = None) -> int:
    """Runs the demo.

    Parameters
    ----------
    argv : sequence of str, optional
        The demo's arguments (default: sys.argv[1:]).
    prog : str, optional
        Names the command in usage and error lines (the command line passes
        "tolvanex demo").

    Returns
    -------
    int
        0 on success, else the status of the command line's table
        (tolvanex.cli._common.EXIT_STATUS): 2 for a problem with the input,
        1 for a missing library or memory.
    """
    args = parse_arguments(argv, prog or "tolvanex demo")
    return run_command(lambda: run(args) or 0, prog or "tolvanex demo", lead="\n")
