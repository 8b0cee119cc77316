"""The contact evaluation that ``tolvanex mi --structure`` and the demo's
family check share: the columns mapped to a structure's residues, the
precision of every score's top-ranked pairs against its contacts, printed
as one table and written as precision.tsv, and the contact-map picture."""

from __future__ import annotations

import pathlib
from typing import Callable, Mapping

import numpy as np

import tolvanex
from tolvanex._words import plural
from tolvanex.analysis.coupling_job import ContactEvaluation

DEPTHS = tolvanex.DEPTHS
CONTACT_ATOMS = {"CB": "C-beta (C-alpha for Gly)", "CA": "C-alpha"}


def print_precision_table(rows: list[dict], contacts: dict, counts, cutoff: float,
                          say: Callable[[str], None]) -> None:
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
    say("  background: " + "; ".join(_background(int(contacts[a].sum()), len(contacts[a]), a)
                                     for a in contacts))


def _background(hits: int, pairs: int, atoms: str) -> str:
    """'428 of 27992 pairs are CB contacts', in the singular where one."""
    verb, noun = ("is a", "contact") if hits == 1 else ("are", "contacts")
    return f"{hits} of {plural(pairs, 'pair')} {verb} {atoms} {noun}"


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


def weak_match_detail(match) -> str:
    """" (closest: NAME on chain C, I% identity over C%)" for a weak match
    of `tolvanex.closest_sequence`, "" for none at all."""
    if not isinstance(match, tuple):
        return ""
    m = match[1]
    return (f" (closest: {m['name']} on chain {m['chain']}, "
            f"{100 * m['identity']:.0f}% identity over {100 * m['coverage']:.0f}%)")


def describe_match(match: dict, structure, columns: Mapping[int, int],
                   say: Callable[[str], None]) -> None:
    """The line naming the matched sequence and chain, and the one on
    C-beta atoms placed or replaced."""
    say(f"family check: alignment sequence {match['name']} matches chain {match['chain']} "
        f"({100 * match['identity']:.0f}% identity over {100 * match['coverage']:.0f}% of it); "
        f"{plural(len(columns), 'column')} mapped to residues")
    beta = [structure.beta_origin[r] for r in columns.values()]
    placed = {o: beta.count(o) for o in ("ideal", "CA, no CB") if beta.count(o)}
    if placed:
        say("  C-beta missing: " + ", ".join(
            f"{n} placed from the backbone" if o == "ideal" else f"{n} C-alpha used instead"
            for o, n in placed.items()))


def evaluate(columns: Mapping[int, int], structure, scored: Mapping[str, Mapping[str, np.ndarray]],
             separation: int, cutoff: float, say: Callable[[str], None],
             table: pathlib.Path | None = None,
             table_name: pathlib.Path | None = None) -> dict | None:
    """Precision of the top-ranked pairs of every score against the
    structure's contacts, printed (and written to `table`).

    Parameters
    ----------
    columns : mapping of int to int
        Alignment column -> residue index of the structure.
    structure : tolvanex.Structure
    scored : mapping of str to mapping of str to numpy.ndarray
        A label of the sequences used -> (score name -> score matrix).
    separation : int
        Least residue-number distance of a ranked pair.
    cutoff : float
        Contact distance in angstrom, between C-beta atoms (C-alpha for
        glycine) and between C-alpha atoms.
    say : callable
        Prints one line.
    table : pathlib.Path, optional
        Where the tab-separated table goes.
    table_name : pathlib.Path, optional
        How the message names it (`table` by default; its target when
        `table` is a staged temporary).

    Returns
    -------
    dict or None
        rows, pairs, contacts, counts and the evaluation; None when no pair
        can be ranked.
    """
    evaluation = ContactEvaluation(columns, structure, separation, cutoff)
    if evaluation.empty:
        say(f"  no mapped pairs {separation}+ residues apart: nothing to count")
        return None
    pairs, contacts, counts = evaluation.pairs, evaluation.contacts, evaluation.counts
    length = evaluation.length
    rows = []
    for label, matrices in scored.items():
        rows += evaluation.rows(label, matrices)
    say(f"\nprecision of the top-ranked pairs (L = {length} mapped columns; ranked among the "
        f"{plural(len(pairs[0]), 'mapped pair')} {separation}+ residues apart in the chain):")
    print_precision_table(rows, contacts, counts, cutoff, say)
    if table is not None:
        write_precision_table(rows, contacts, counts, cutoff, length, table)
        say(f"(written to {table if table_name is None else table_name})")
    return dict(rows=rows, pairs=pairs, contacts=contacts, counts=counts, evaluation=evaluation)


def best_at_half(result: dict) -> tuple[dict, np.ndarray, int]:
    """The row with the best precision at L/2 (C-beta contacts; the first of
    equals, a score with nothing ranked last), its top L/2 pairs and how
    many of them are in contact."""
    at_half = [d for d, _ in DEPTHS].index("L/2")
    rows, counts, contacts = result["rows"], result["counts"], result["contacts"]
    best = max(rows, key=lambda row: np.nan_to_num(row["precision"]["CB"][at_half], nan=-1.0))
    top = tolvanex.ranked_first(best["values"], counts[at_half])
    return best, top, int(contacts["CB"][top].sum())


def row_at_half(result: dict, score: str) -> tuple[dict, np.ndarray, int]:
    """The first row of score `score`, its top L/2 pairs and how many of
    them are in contact (C-beta contacts)."""
    at_half = [d for d, _ in DEPTHS].index("L/2")
    row = next(r for r in result["rows"] if r["score"] == score)
    top = tolvanex.ranked_first(row["values"], result["counts"][at_half])
    return row, top, int(result["contacts"]["CB"][top].sum())


def draw_contact_map(result: dict, structure, columns: Mapping[int, int], chain: str,
                     name: str, separation: int, cutoff: float, picture: pathlib.Path,
                     score: str | None = None) -> None:
    """The contacts and the top L/2 pairs of `score` (a score name of the
    precision table, of its first sequence set), or of the table's best row
    at L/2 when none is given."""
    if score is None:
        row, top, hits = best_at_half(result)
        which = "the table's best at L/2"
    else:
        row, top, hits = row_at_half(result, score)
        which = "as asked"
    tolvanex.plot_contact_map(
        structure, columns, result["pairs"], result["contacts"]["CB"], top,
        f"top L/2 {row['score']}", picture,
        f"{name} chain {chain}: C-beta contacts (Gly: C-alpha) "
        f"\u2264 {cutoff:g} \u00c5, {separation}+ residues apart (upper left)\n"
        f"top L/2 = {plural(len(top), 'pair')} of {row['score']} ({which}), {row['sequences']} "
        f"(lower right)\n{hits} in contact, {len(top) - hits} not")
