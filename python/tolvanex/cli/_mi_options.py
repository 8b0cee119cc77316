"""The inputs and options of ``tolvanex mi`` and the readings of their
values (fractions, the score options asked for)."""

from __future__ import annotations

import argparse
import pathlib

import tolvanex
import tolvanex.analysis
from tolvanex.analysis import DIRECT_METHODS

from ._common import Once, add_memory_limit, distance, integer, jobs


def add_inputs(parser: argparse.ArgumentParser) -> None:
    """The alignment arguments of ``mi``."""
    parser.add_argument("alignments", type=pathlib.Path, nargs="+", metavar="ALIGNMENT",
                        help="FASTA, A2M or Stockholm file (gzipped or not), or - for "
                             "standard input; several are scored in one schedule")


def fraction(text: str) -> float:
    """An argument type: a fraction in [0, 1]."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"a fraction is expected, got {text!r}") from None
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError(f"a fraction in [0, 1] is expected, got {text}")
    return value


class _StoreAsked(Once):
    """Stores the value (once) and notes that the score was chosen on the
    command line (the contact map draws a chosen score, else the table's
    best)."""

    def __call__(self, parser, namespace, values, option_string=None):
        super().__call__(parser, namespace, values, option_string)
        namespace.score_asked = True


def open_fraction(text: str) -> float:
    """An argument type: a fraction in (0, 1)."""
    value = fraction(text)
    if not 0.0 < value < 1.0:
        raise argparse.ArgumentTypeError(f"a fraction in (0, 1) is expected, got {text}")
    return value


def add_options(parser: argparse.ArgumentParser) -> None:
    """The scoring and output options of ``mi``."""
    parser.add_argument("--method", choices=list(tolvanex.METHODS) + list(DIRECT_METHODS),
                        default="sumi", action=_StoreAsked,
                        help="the mutual-information routine or direct-coupling score (see "
                             "below)")
    parser.set_defaults(score_asked=False)
    parser.add_argument("--alphabet", default="protein", metavar="NAME",
                        help="protein, dna, rna, auto (chosen by content, and said so), "
                             "an alphabet table file (the columns of data/alphabets.tsv), or "
                             "TABLE:NAME for one alphabet of a table that holds several "
                             "(data/alphabets.tsv:dna)")
    filters = parser.add_argument_group("filters (before scoring, in this order)")
    filters.add_argument("--max-gaps", type=fraction, metavar="F",
                         help="drop sequences whose share of gaps and unknowns exceeds F")
    filters.add_argument("--max-identity", type=fraction, metavar="F",
                         help="drop sequences more than F identical to one kept before them")
    filters.add_argument("--min-occupancy", type=fraction, metavar="F",
                         help="drop columns with residues in less than F of the sequences")
    filters.add_argument("--meff", type=fraction, metavar="F",
                         help="also report the effective number of the sequences kept, Meff: "
                              "each weighs 1 / (those more than F identical to it), as the "
                              "weights of di and plm (see below)")
    direct = parser.add_argument_group("direct couplings (--method di, omes, sca, plm)")
    direct.add_argument("--weights", type=pathlib.Path, metavar="FILE",
                        help="DI, PLM: read the sequence weights from FILE (as --save-weights "
                             "writes it: the kept sequences' names and weights)")
    direct.add_argument("--save-weights", type=pathlib.Path, metavar="FILE",
                        help="write each kept sequence's name and weight (tab-separated)")
    direct.add_argument("--weight-identity", type=fraction, default=0.8, metavar="F",
                        help="weights: sequences more than F identical count as one (see "
                             "identity below)")
    direct.add_argument("--pseudocount", type=open_fraction, default=0.5, metavar="F",
                        help="DI: weight of the uniform pseudo-count, in (0, 1)")
    direct.add_argument("--lapack-jobs", type=jobs, default=1, metavar="K",
                        help="DI: OpenBLAS threads for the inverse (1: the same bits on "
                             "every machine and host; more is faster on wide alignments and "
                             "gives that count's bits)")
    direct.add_argument("--fit", choices=("auto", "symmetric", "asymmetric"), default="auto",
                        help="PLM: the pseudo-likelihood fit (see plm below)")
    add_memory_limit(direct, "DI, PLM: refuse a run")
    scale = parser.add_mutually_exclusive_group()
    scale.add_argument("--correction", choices=list(tolvanex.analysis.CORRECTIONS),
                       help="rank (and write) corrected scores: average product or sum")
    scale.add_argument("--apc", action="store_true", help="the same as --correction apc")
    scale.add_argument("--log", action="store_true",
                       help="rank (and write) the natural logarithms of the scores")
    parser.add_argument("--normalise", choices=list(tolvanex.analysis.NORMALISATIONS),
                        help="divide each score by the pair's joint entropy or the smaller "
                             "or larger column entropy (before a correction)")
    parser.add_argument("--jobs", type=jobs, default=-1, metavar="K",
                        help="threads; -1 uses every available core (results are "
                             "bit-identical for every K)")
    parser.add_argument("--top", type=integer(0, "a count"), default=10, metavar="N",
                        help="print the N highest-scoring pairs (0: none)")
    parser.add_argument("--separation", type=integer(1, "a separation"), default=5,
                        metavar="S", help="least distance between the columns of a listed "
                                          "pair (in residue numbers with --reference)")
    numbering = parser.add_argument_group("residue numbers and contacts")
    numbering.add_argument("--reference", metavar="NAME",
                           help="number the columns by the residues of this sequence of the "
                                "alignment (from its /start-end suffix, else from 1)")
    numbering.add_argument("--structure", type=pathlib.Path, metavar="FILE",
                           help="PDB or mmCIF file: map the columns to its residues (through "
                                "--reference, else the closest sequence) and print the "
                                "precision of the ranked pairs against its contacts")
    numbering.add_argument("--chain", metavar="C",
                           help="read only this chain of the structure")
    numbering.add_argument("--contact", type=distance, default=8.0, metavar="ANGSTROM",
                           help="contact distance in Å between C-beta atoms (C-alpha for "
                                "glycine) and between C-alpha atoms")
    numbering.add_argument("--chain-separation", type=integer(1, "a separation"), default=6,
                           metavar="S",
                           help="least residue-number distance of an evaluated pair")
    outputs = parser.add_argument_group("outputs (each checked for writing before any work)")
    outputs.add_argument("-o", "--output", type=pathlib.Path, metavar="FILE",
                         help="write the whole score matrix: .npy (numpy), .tsv or .csv "
                              "(text, 17 significant digits); with several alignments a "
                              "directory, which receives <name>.npy for each")
    outputs.add_argument("--pairs", type=pathlib.Path, metavar="FILE",
                         help="write every ranked pair (.tsv or .csv): columns (from 1), "
                              "residue numbers (-1: none), score, C-beta and C-alpha "
                              "distances with --structure (nan: unmapped)")
    outputs.add_argument("--entropy", type=pathlib.Path, metavar="FILE",
                         help="write each kept column's entropy in bits (.tsv or .csv): over "
                              "its rows with residues (over all rows and codes with ormi)")
    outputs.add_argument("--precision", type=pathlib.Path, metavar="FILE",
                         help="with --structure: write the precision table (.tsv)")
    outputs.add_argument("--contact-map", type=pathlib.Path, metavar="FILE",
                         help="with --structure: draw the contacts and the top L/2 pairs "
                              "of the score asked for (--method, --correction/--apc, "
                              "--normalise), or of the precision table's best row at L/2 "
                              "when none is (.png, .pdf or .svg)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="score on the Dask cluster whose scheduler is at ADDRESS "
                             "(tcp://host:8786; needs python3-distributed); --jobs K > 1 "
                             "then plans for K workers, else for all of the cluster's threads")
