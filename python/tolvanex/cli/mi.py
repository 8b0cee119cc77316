"""``tolvanex mi``: mutual information and direct couplings of every pair of
alignment columns.

The alignment read strictly and encoded with the chosen alphabet, the
sequence and column filters, the score (raw, normalised, corrected), the
top pairs printed (with residue numbers of a reference sequence and of a
structure), the precision of the ranked pairs against the structure's
contacts (the demo's table, cli/_coevolution_report.py), and the outputs:
the matrix (original columns), the ranked pairs, the column entropies, the
precision table and the contact map, each checked for writing first."""

from __future__ import annotations

import argparse
import contextlib
import pathlib
import sys
from typing import Sequence

import numpy as np

import tolvanex
import tolvanex.analysis
import tolvanex.io
from tolvanex.io import (EXCLUDED, MATRIX_FORMATS, PLOT_FORMATS, Q, InputError, check_distinct,
                         check_writable, output_format, staged_outputs)

from tolvanex.analysis import DIRECT_METHODS
from tolvanex.parallel.memory import format_size, memory_budget, refuse_if_too_large
from tolvanex._words import plural

from . import _coevolution_report as report
from ._common import (PROG, Formatter, Once, add_memory_limit, distance, in_option_words,
                      info, integer, jobs, label, one_line, structure_name)



MI_DESCRIPTION = """\
Mutual information, or direct couplings (--method di, omes, sca, plm), of every
pair of columns of an alignment.

The alignment (FASTA, A2M or Stockholm, gzipped or not; - reads standard
input) is read strictly: a file that breaks its format is reported as
FILE:LINE and nothing is computed. Its letters are encoded with the alphabet
of --alphabet (the table data/alphabets.tsv, which the R package reads too):
protein, the 20 amino acids ACDEFGHIKLMNPQRSTVWY as 0..19 and everything
else (gaps, X, ...) as the one excluded code 20 (q = 21, g = 1); dna, ACGT
(U read as T); rna, ACGU (T read as U; both q = 5, g = 1). Lower case reads
as upper case, but A2M insert states (lower case and '.') are dropped: in a
.a2m or .a3m file, and in a FASTA file whose rows, those dropped, agree in
length.

Filters run before scoring, in this order: sequences with more than
--max-gaps gaps, sequences more than --max-identity identical to one kept,
columns with less than --min-occupancy residues. Columns keep their
original numbers everywhere: in the tables, and in the matrix of -o, which
is always ncol x ncol (NaN in the rows and columns of dropped ones).
Scores: the routine's, normalised by --normalise, then corrected by
--correction. Columns are numbered from 1; --reference NAME adds the
residue numbers of that sequence; --structure FILE maps the columns to a
structure's residues and prints the precision of the ranked pairs against
its contacts."""

MI_EPILOG = """\
methods:
  ormi  over all rows and all q codes (gaps count as a symbol)
  sumi  over the rows where both columns hold ordinary codes
  esmi  joint over those rows, each marginal over its own column's rows
  demi  H_i + H_j - H_ij, each entropy over its own row count
  di    direct information of the mean-field Potts model (nats): sequences
        weighted 1 / (those more than --weight-identity identical to them,
        gaps matching gaps), pseudo-count weight --pseudocount, the
        L(q-1)-square correlation matrix inverted (its memory is stated
        first; a run that cannot fit is refused); reported raw
  omes  observed minus expected squared over every state, gaps too
  sca   statistical coupling analysis (protein): conservation-weighted
        covariance, the diagonal included
  plm   pseudo-likelihood Potts model (L-BFGS): Frobenius norms of the
        zero-sum-gauged couplings, the gap left out; weighted as di.
        --fit symmetric fits every pair's block once (memory grows as
        L^2: 10 GB at 5,000 x 800); asymmetric fits each column's
        conditional on its own (a pair's block the mean of its two
        directions; L^2 / 4 blocks wait at most, 2.3 GB at 5,000 x
        1,500); auto takes the symmetric fit where it fits the memory
        budget and says so when it takes the asymmetric one
  (omes and sca are unweighted; X, B, Z, J share their counts among the
  amino acids they stand for)

identity:
  --meff, --weight-identity  the share of equal columns of two sequences
                      over all L columns, a gap facing a gap a match
                      (ProDy's calcMeff rule); "more than F" in integers:
                      m equal columns when m x 10^6 > N x L, N = F in
                      millionths, so exactly 80% is not more than 0.8
  --max-identity      the same comparison, over the columns where both
                      sequences hold a residue
  a warning when Meff is below 5 (too alike for the ranked pairs to mean
  much): at --meff; for di and plm at --weight-identity; else at 0.8 when
  N^2 L is at most 10^10 (a second or so), larger ones with --meff only

scores (H_i: column i's entropy, the raw matrix's diagonal):
  --normalise joint   S / (H_i + H_j - S)
  --normalise min     S / min(H_i, H_j)     (max: S / max(H_i, H_j))
  --correction apc    S - mean_i mean_j / mean   (column and overall means
                      of the off-diagonal scores; --apc is the same)
  --correction asc    S - (mean_i + mean_j - mean)

examples:
  tolvanex mi family.fasta --top 20
  tolvanex mi family.sto.gz --method esmi --apc -o scores.npy
  tolvanex mi rna.sto --alphabet rna --max-gaps 0.5 --min-occupancy 0.5
  tolvanex mi kinase.fasta --apc --structure 1iep.pdb --pairs pairs.tsv
  tolvanex mi kinase.fasta --method di --structure 1iep.pdb --save-weights w.tsv
  zcat family.a2m.gz | tolvanex mi - --top 5
  tolvanex mi families/*.fasta -o scores/            # one scores/<name>.npy each
  tolvanex mi big.fasta --scheduler tcp://10.0.0.5:8786 -o big.npy   # on a Dask cluster

Several alignments are scored in one schedule (small ones as single calls,
large ones split); -o then names a directory, which receives <name>.npy for
each input (<name>: the file name without its extensions). An input that
cannot be read or scored is reported in one line and the others complete;
the exit status is then 2. --reference, --structure and --pairs take one
alignment."""


# The coupling models' parameters as this command's options, for the errors
# of the API it calls (see _common.in_option_words).
OPTION_WORDS = (
    (r"\bmemory_limit\b", "--memory-limit"),
    (r"^jobs: ", "--jobs: "),
)


def add_parser(commands: argparse._SubParsersAction) -> argparse.ArgumentParser:
    """The ``mi`` subcommand's parser, added to `commands`.

    Parameters
    ----------
    commands : argparse._SubParsersAction
        The subparsers of the ``tolvanex`` parser.

    Returns
    -------
    argparse.ArgumentParser
        The new parser, its inputs and options set, for a caller that adds
        more.
    """
    parser = commands.add_parser(
        "mi", help="mutual information of alignment columns", description=MI_DESCRIPTION,
        epilog=MI_EPILOG, formatter_class=Formatter)
    add_inputs(parser)
    add_options(parser)
    parser.set_defaults(run=run, option_words=OPTION_WORDS)
    return parser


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


def run(args: argparse.Namespace) -> int:
    """Runs ``tolvanex mi`` on parsed arguments.

    Parameters
    ----------
    args : argparse.Namespace
        As the parser of `add_parser` gives them.

    Returns
    -------
    int
        The exit status: 0, or 2 when some of several alignments failed
        (each reported in one line).

    Raises
    ------
    InputError
        A problem with the (one) alignment, the structure, an option or an
        output (outputs are checked before any work).
    ConnectionError
        The scheduler of --scheduler cannot be reached, or was lost.
    """
    if args.apc:
        args.correction = "apc"
    many = len(args.alignments) > 1
    if sum(str(a) == "-" for a in args.alignments) > 1:
        raise InputError("standard input (-) can be read once only")
    _check_options(args, many)
    args.alphabet_ = _alphabet(args.alphabet)
    client = None
    if args.scheduler is not None:
        from tolvanex.parallel.cluster import connect
        client = connect(args.scheduler)
    try:
        if many:
            return _run_mi_many(args, client)
        prepared = _prepare(args, args.alignments[0])
        structure = None
        if args.structure is not None:  # read and matched before the long step
            structure = tolvanex.Structure(args.structure, chain=args.chain)
            _match(args, prepared, structure)
        if args.method in DIRECT_METHODS:
            scores = _direct(args, prepared)
        else:
            if args.save_weights is not None:  # the alignment's, whatever the score
                _sequence_weights(args, prepared)
            scores = _score(args, [prepared["codes"]], client, q=prepared["q"],
                            excluded=prepared["g"])[0]
        _report_mi(args, scores, args.output, prepared, structure)
        return 0
    finally:
        if client is not None:
            client.close()


def _check_options(args: argparse.Namespace, many: bool) -> None:
    """The options' combinations and every output, before any work."""
    single = [o for o, v in (("--reference", args.reference), ("--structure", args.structure),
                             ("--pairs", args.pairs), ("--entropy", args.entropy),
                             ("--precision", args.precision),
                             ("--contact-map", args.contact_map)) if v is not None]
    if many and single:
        raise InputError(f"{single[0]} takes one alignment, {len(args.alignments)} are given")
    for option, value in (("--chain", args.chain), ("--precision", args.precision),
                          ("--contact-map", args.contact_map)):
        if value is not None and args.structure is None:
            raise InputError(f"{option} needs --structure")
    if args.log and args.normalise:
        raise InputError("--log and --normalise do not go together")
    direct = args.method in DIRECT_METHODS
    for option, value in (("--log", args.log), ("--normalise", args.normalise),
                          ("--scheduler", args.scheduler)):
        if direct and value:
            raise InputError(f"{option} applies to the mutual-information methods, not to "
                             f"--method {args.method}")
    if args.weights is not None and args.method not in ("di", "plm"):
        raise InputError(f"--weights: --method {args.method} is unweighted (DI and PLM are "
                         f"weighted)")
    if args.weights is not None and many:
        raise InputError(f"--weights takes one alignment, {len(args.alignments)} are given")
    if args.save_weights is not None:
        if many:
            raise InputError(f"--save-weights takes one alignment, {len(args.alignments)} "
                             f"are given")
        check_writable(args.save_weights, "--save-weights")
    if args.output is not None and not many:
        output_format(args.output, tuple(MATRIX_FORMATS), "-o")
        check_writable(args.output, "-o")
    if args.output is not None and many and args.output.exists() and not args.output.is_dir():
        raise InputError(f"-o {args.output}: with several alignments -o names a directory")
    for option, path, formats in (("--pairs", args.pairs, (".tsv", ".csv")),
                                  ("--entropy", args.entropy, (".tsv", ".csv")),
                                  ("--precision", args.precision, (".tsv",)),
                                  ("--contact-map", args.contact_map, tuple(PLOT_FORMATS))):
        if path is not None:
            output_format(path, formats, option)
            check_writable(path, option)
    check_distinct([("-o", None if many else args.output), ("--pairs", args.pairs),
                    ("--entropy", args.entropy), ("--precision", args.precision),
                    ("--contact-map", args.contact_map), ("--save-weights", args.save_weights)])


def _alphabet(name: str):
    if name == "auto":
        return "auto"
    try:
        return tolvanex.io.alphabet(name)
    except ValueError as err:
        raise InputError(f"--alphabet {name}: {one_line(err)}") from None


def _prepare(args: argparse.Namespace, path: pathlib.Path) -> dict:
    """The alignment read, encoded and filtered, with lines on standard
    error saying what was read, chosen and kept."""
    alignment = tolvanex.io.load_alignment(path)
    encoded = alignment.encode(args.alphabet_)
    nrow, ncol = encoded.codes.shape
    info(f"{label(path)}: {nrow} sequences x {ncol} columns, {encoded.summary()}")
    padded = tolvanex.io.padded_rows(alignment.letters)
    if padded:
        info(f"{label(path)}: warning: {padded}")
    a = encoded.alphabet
    if a.name == "protein" and args.alphabet_ != "auto":
        looks, _ = tolvanex.io.guess_alphabet(alignment.letters)
        if looks.name != "protein":
            info(f"{label(path)}: the letters look like {looks.name.upper()}; "
                 f"--alphabet {looks.name} reads them so")
    refined = tolvanex.analysis.refine(encoded.codes, a.m, max_gaps=args.max_gaps,
                                       max_identity=args.max_identity,
                                       min_occupancy=args.min_occupancy)
    for step in refined.steps:
        info(step)
    if len(refined.rows) < 2 or len(refined.columns) < 2:
        raise InputError(f"{label(path)}: {plural(len(refined.rows), 'sequence')} x "
                         f"{plural(len(refined.columns), 'column')} left by the filters, at "
                         "least 2 x 2 are needed")
    codes = encoded.codes
    if len(refined.rows) < nrow or len(refined.columns) < ncol:
        codes = refined.apply(codes)
    if args.meff is not None:
        with _bar() as bar:
            meff = tolvanex.analysis.effective_count(codes, args.meff, q=a.q, jobs=args.jobs,
                                                     progress=bar)
        info(meff_line(args.meff, meff, codes.shape[0]))
        warn_low_meff(path, meff, codes.shape[0])
    elif args.method not in ("di", "plm") and _cheap_meff(codes.shape):
        # Only to warn: DI and PLM state theirs with their weights.
        meff = tolvanex.analysis.effective_count(codes, 0.8, q=a.q, jobs=args.jobs)
        warn_low_meff(path, meff, codes.shape[0])
    numbers = None
    if args.reference is not None:
        row = alignment.index(args.reference)
        start = tolvanex.io.start_of(alignment.names[row])
        start = 1 if start is None else start
        if alignment.raw_rows is not None:  # A2M: its inserts are residues too
            numbers = tolvanex.analysis.a2m_residue_numbers(alignment.raw_rows[row], start)
        else:
            numbers = tolvanex.analysis.residue_numbers(alignment.letters[row], start)
        info(f"columns numbered by the residues of {alignment.names[row]} (from {start}): "
             f"{int((numbers >= 0).sum())} of {ncol} columns hold one")
    return dict(alignment=alignment, codes=codes, q=a.q, g=a.excluded, m=a.m, ncol=ncol,
                rows=refined.rows, columns=refined.columns, numbers=numbers,
                reference=args.reference, path=path)


#: Below this effective number of sequences a run is warned: the pairs of
#: so few independent sequences rank their shared history, not couplings.
LOW_MEFF = 5.0
#: Pair-columns (N^2 L) up to which `tolvanex mi` works Meff out for the
#: warning alone (a second or two); larger runs warn with --meff.
_MEFF_PAIR_COLUMNS = 10**10


def _cheap_meff(shape: tuple[int, int]) -> bool:
    return shape[0] ** 2 * shape[1] <= _MEFF_PAIR_COLUMNS


def meff_line(threshold: float, meff: float, nrow: int) -> str:
    """The one wording of Meff, for --meff and for the weights."""
    return (f"effective number of sequences (identity above {100 * threshold:g}% as one, "
            f"gaps matching gaps): Meff = {meff:.2f} of {nrow}")


def warn_low_meff(path, meff: float, nrow: int) -> None:
    """A warning line when the alignment is too redundant to rank pairs."""
    if meff < LOW_MEFF:
        info(f"{label(path)}: warning: the effective number of sequences is {meff:.2f} "
             f"(of {nrow}), below {LOW_MEFF:g}: the sequences are too alike for the "
             f"ranked pairs to mean much")


@contextlib.contextmanager
def _bar():
    """A _StageBar for one step while standard error is a terminal, closed
    after it."""
    bar = _StageBar(sys.stderr.isatty())
    try:
        yield bar
    except BaseException:
        bar.close(finished=False)
        raise
    bar.close()


class _StageBar:
    """The library's progress reports as a tqdm bar per stage on standard
    error while it is a terminal, whatever the alignment's size: a bar shows
    once its stage has run for `delay` seconds, so every stage that takes
    seconds moves on screen and a quick one leaves nothing. Counts are whole
    numbers; a stage that knows no total (reported with total 0: the
    mean-field inverse) turns a spinner beside the time so far; the fit's
    "iteration K: ..." reports keep one bar, the objective beside it."""

    SPINNER = "|/-\\"

    def __init__(self, wanted: bool, file=None, delay: float = 0.5) -> None:
        self.wanted, self.bar, self.stage = wanted, None, None
        self.file, self.delay, self.turns = file, delay, 0

    def __call__(self, stage: str, done: float, total: float) -> None:
        if not self.wanted:
            return
        name, detail = stage, None
        head, colon, rest = stage.partition(": ")
        if colon and head.startswith("iteration ") and head[len("iteration "):].isdigit():
            name, detail = "iterations", rest
        spinning = self.bar is not None and self.bar.total is None
        if name == self.stage and spinning and total:  # the stage's end
            self.close()
            return
        if name != self.stage:
            self.close()
            self.stage = name
            try:
                from tqdm import tqdm
            except ImportError:
                self.wanted = False
                return
            look = dict(bar_format="{desc} {elapsed}") if not total else {}
            self.bar = tqdm(total=int(total) or None, desc=name, leave=False,
                            file=self.file or sys.stderr, delay=self.delay, **look)
        if self.bar is None:
            return
        if self.bar.total is None:
            self.turns += 1
            turn = self.SPINNER[self.turns % len(self.SPINNER)]
            self.bar.set_description_str(f"{self.stage} {turn}", refresh=False)
        else:
            self.bar.n = int(done)
            if detail is not None:
                self.bar.set_postfix_str(detail, refresh=False)
        # tqdm honours `delay` in update() only, and close() finishes or
        # clears only a bar it has seen printed (last_print_t): keep both.
        bar = self.bar
        now = bar._time()
        if now < bar.start_t + self.delay:
            return
        bar.refresh()
        bar.last_print_t, bar.last_print_n = now, bar.n

    def close(self, finished: bool = True) -> None:
        """Ends the stage's bar. A stage that finished before its total (a
        fit that converged early) closes at its real count and stays on
        screen with its final state; an interrupted one is cleared."""
        bar = self.bar
        if bar is not None:
            if finished and bar.total and bar.n < bar.total:
                count = int(bar.n)
                bar.total = count
                bar.set_postfix_str(f"converged after {plural(count, 'iteration')}"
                                    if self.stage == "iterations" else
                                    f"ended after {count}", refresh=False)
                bar.leave = True
            bar.close()
            self.bar = None
        self.stage = None


def _sequence_weights(args: argparse.Namespace, prepared: dict) -> np.ndarray:
    """The kept sequences' weights (read from --weights, else computed),
    kept in `prepared` for --save-weights to write with the other outputs."""
    codes, alignment = prepared["codes"], prepared["alignment"]
    names = [alignment.names[r] for r in prepared["rows"]]
    nrow = codes.shape[0]
    if args.weights is not None:
        weights = tolvanex.io.read_weights(args.weights, names)
        info(f"weights read from {args.weights}: Meff = {weights.sum():.2f} of {nrow}")
        warn_low_meff(prepared["path"], float(weights.sum()), nrow)
    else:
        with _bar() as bar:
            weights, meff = tolvanex.sequence_weights(codes, args.weight_identity,
                                                      q=prepared["q"], jobs=args.jobs,
                                                      progress=bar)
        if args.meff != args.weight_identity:  # else stated already, the same number
            info("sequence weights: " + meff_line(args.weight_identity, meff, nrow))
            warn_low_meff(prepared["path"], meff, nrow)
    if args.save_weights is not None:
        prepared["weights"] = (names, weights)
    return weights


def _direct(args: argparse.Namespace, prepared: dict) -> np.ndarray:
    """The raw direct-coupling scores of one prepared alignment, the weights
    read or written as asked, the memory stated first."""
    codes, alignment = prepared["codes"], prepared["alignment"]
    rows, columns = prepared["rows"], prepared["columns"]
    nrow, ncol = codes.shape
    q, m = prepared["q"], prepared["m"]
    if args.method == "sca" and (q, m) != (21, 20):
        raise InputError("--method sca weighs amino acids against their background "
                         "frequencies: it needs the protein alphabet")
    fit, hint = _plm_fit(args, nrow, ncol, q) if args.method == "plm" else ("symmetric", "")
    need = tolvanex.analysis.direct_memory(args.method, nrow, ncol, q, fit=fit)
    side = ncol * (q - 1)
    what = {"di": f"the mean-field model of {ncol} columns x {q - 1} states (a {side} x "
                  f"{side} matrix)",
            "plm": f"the {fit} pseudo-likelihood fit of {nrow} x {ncol} (q = {q})"}.get(
                args.method, args.method.upper())
    # Refused before any work, in one line and with status 2 as every
    # subcommand refuses a job too large (JobTooLarge).
    refuse_if_too_large(need, what, args.memory_limit, hint)
    budget = memory_budget(args.memory_limit)
    if args.method in ("di", "plm"):
        info(in_option_words(f"{what} needs about {format_size(need)}" + (
            f" of the {budget.describe()} allowed" if budget is not None else ""), OPTION_WORDS))
    weights = None
    if args.method in ("di", "plm") or args.save_weights is not None:
        weights = _sequence_weights(args, prepared)
    sequences = None
    if args.method != "di" and (q, m) == (21, 20):
        letters = alignment.letters[np.ix_(rows, columns)]
        sequences = [row.tobytes().decode("latin-1") for row in letters]
    with _bar() as bar:
        return tolvanex.analysis.direct_scores(
            args.method, codes, q=q, m=m, sequences=sequences, weights=weights,
            threshold=args.weight_identity, pseudocount=args.pseudocount, jobs=args.jobs,
            lapack_jobs=args.lapack_jobs, progress=bar, fit=fit)


def _plm_fit(args: argparse.Namespace, nrow: int, ncol: int, q: int) -> tuple[str, str]:
    """The pseudo-likelihood fit --fit asks for (auto: the symmetric one
    unless it is over the memory budget, said in one line), and what to add
    to a refusal of the asymmetric one."""
    if args.fit != "auto":
        return args.fit, ""
    need = tolvanex.analysis.direct_memory("plm", nrow, ncol, q)
    budget = memory_budget(args.memory_limit)
    if budget is None or need <= budget.bytes:
        return "symmetric", ""
    hint = f"the symmetric fit needs about {format_size(need)}"
    if tolvanex.analysis.direct_memory("plm", nrow, ncol, q, fit="asymmetric") > budget.bytes:
        return "asymmetric", hint  # refused with both estimates
    info(in_option_words(
        f"the symmetric pseudo-likelihood fit of {nrow} x {ncol} (q = {q}) needs about "
        f"{format_size(need)}, over the budget of {budget.describe()}: fitting each column's "
        f"conditional on its own instead (--fit asymmetric)", OPTION_WORDS))
    return "asymmetric", hint


def _score(args: argparse.Namespace, codes: list[np.ndarray], client, names=None,
           q: int = Q, excluded: int = EXCLUDED) -> list:
    """The raw scores of every alignment, in one schedule (threads or the
    cluster); raises BatchError (from mutual_information_many) when some
    fail."""
    excluded = 0 if args.method == "ormi" else excluded
    progress = None  # the library's rule: long runs, standard error a terminal
    if len(codes) == 1 and names is None:
        return [tolvanex.mutual_information(codes[0], q, excluded=excluded, method=args.method,
                                            log=args.log, jobs=args.jobs, progress=progress,
                                            client=client)]
    return tolvanex.mutual_information_many(codes, q, excluded=excluded, method=args.method,
                                            log=args.log, jobs=args.jobs, progress=progress,
                                            client=client, names=names)


def _variant(args: argparse.Namespace, raw: np.ndarray, correction=None,
             normalisation="given") -> np.ndarray:
    """The raw scores normalised (by --normalise unless told) and corrected."""
    normalisation = args.normalise if normalisation == "given" else normalisation
    with np.errstate(divide="ignore", invalid="ignore"):  # a matrix of zeros
        return tolvanex.analysis.score_variant(raw, correction, normalisation)


def _full(matrix: np.ndarray, prepared: dict) -> np.ndarray:
    """A matrix of the kept columns at their original numbers."""
    columns, ncol = prepared["columns"], prepared["ncol"]
    return matrix if len(columns) == ncol else tolvanex.analysis.expand(matrix, columns, ncol)


def _report_mi(args: argparse.Namespace, raw: np.ndarray, output, prepared: dict,
               structure=None) -> None:
    """The ranked table, the contact evaluation and the written outputs of
    one alignment's scores (all of them or none: see staged_outputs)."""
    with staged_outputs(info) as out:
        _report_outputs(args, raw, output, prepared, structure, out)


def _report_outputs(args: argparse.Namespace, raw: np.ndarray, output, prepared: dict,
                    structure, out) -> None:
    scores = _full(_variant(args, raw, args.correction), prepared)
    name = tolvanex.analysis.variant_name(args.method, args.correction, args.normalise)
    unit = {"di": " (nats)", "omes": "", "sca": "", "plm": ""}.get(args.method, " (bits)")
    heading = f"ln {name}" if args.log else (name if args.normalise else f"{name}{unit}")
    numbers = prepared["numbers"]
    mapping, result = None, None
    if structure is not None:
        mapping, result = _evaluate(args, prepared, raw, structure, out)
        for option, path in (("--precision", args.precision),
                             ("--contact-map", args.contact_map)):
            if result is None and path is not None:
                info(f"{option} {path}: not written, no mapped pair to rank")
        print()
    if args.top:
        print_top_pairs(scores, args.top, args.separation, heading, numbers,
                        None if mapping is None else (structure, mapping))
    if args.pairs is not None:
        _write_pairs(args, scores, heading, numbers, structure, mapping, out)
    if args.entropy is not None:
        _write_entropy(args, prepared, out)
    if args.save_weights is not None and "weights" in prepared:
        names, weights = prepared["weights"]
        with out.writing(args.save_weights, "--save-weights") as path:
            tolvanex.io.write_weights(path, names, weights)
        out.report(f"wrote {len(names)} sequence weights to {args.save_weights}")
    if output is not None:
        with out.writing(output, "-o") as path:
            tolvanex.write_matrix(scores, path)
        ncol = prepared["ncol"]
        out.report(f"wrote the {ncol} x {ncol} {heading} matrix to {output}")
    if result is not None and args.contact_map is not None:
        asked = args.score_asked or args.correction or args.normalise or args.log
        score = tolvanex.analysis.variant_name(args.method, args.correction, args.normalise) \
            if asked else None
        with out.writing(args.contact_map, "--contact-map") as path:
            report.draw_contact_map(result, structure, mapping, prepared["match"]["chain"],
                                    structure_name(args.structure), args.chain_separation,
                                    args.contact, path, score)
        out.report(f"wrote the contact map to {args.contact_map}")


def _match(args: argparse.Namespace, prepared: dict, structure) -> None:
    """The alignment sequence matching a chain of the structure (the
    --reference, else the closest of all), kept in `prepared`."""
    alignment = prepared["alignment"]
    names, sequences = alignment.names, alignment.sequences
    if prepared["reference"] is not None:
        row = alignment.index(prepared["reference"])
        match = tolvanex.closest_sequence([names[row]], [sequences[row]], structure)
    else:
        match = tolvanex.closest_sequence(names, sequences, structure)
    if match is None or isinstance(match, tuple):
        detail = report.weak_match_detail(match)
        raise InputError(f"{args.structure}: no sequence of the alignment matches a chain"
                         f"{detail}; an alignment and a structure of one family are needed")
    prepared["match"] = match


def _evaluate(args: argparse.Namespace, prepared: dict, raw: np.ndarray, structure, out):
    """Columns mapped to the structure's residues, and the precision table
    of the raw scores, their APC and the chosen score."""
    match = prepared["match"]
    kept = set(prepared["columns"].tolist())
    mapping = {c: r for c, r in match["columns"].items() if c in kept}
    report.describe_match(match, structure, mapping, print)
    method = args.method.upper()
    matrices = {method: _full(raw, prepared),
                method + "+APC": _full(_variant(args, raw, "apc", None), prepared)}
    chosen = tolvanex.analysis.variant_name(args.method, args.correction, args.normalise)
    if chosen not in matrices:
        matrices[chosen] = _full(_variant(args, raw, args.correction), prepared)
    rows, ncol = prepared["codes"].shape[0], prepared["ncol"]
    whole = rows == prepared["alignment"].shape[0] and len(prepared["columns"]) == ncol
    label_ = f"all {rows} sequences" if whole else \
        f"{plural(rows, 'sequence')}, {plural(len(prepared['columns']), 'column')} kept"
    table = None if args.precision is None else out.path(args.precision, "--precision")
    result = report.evaluate(mapping, structure, {label_: matrices}, args.chain_separation,
                             args.contact, print, table, args.precision)
    return mapping, result


def _write_entropy(args: argparse.Namespace, prepared: dict, out) -> None:
    """Each kept column's entropy in bits (the library's diagonal)."""
    g = 0 if args.method == "ormi" else prepared["g"]
    entropy = tolvanex.analysis.column_entropy(prepared["codes"], prepared["q"], g)
    columns, numbers = prepared["columns"], prepared["numbers"]
    head = ["column"] + (["residue"] if numbers is not None else []) + ["entropy_bits"]
    rows = [(int(c) + 1,) + ((int(numbers[c]),) if numbers is not None else ()) + (float(h),)
            for c, h in zip(columns, entropy)]
    with out.writing(args.entropy, "--entropy") as path:
        tolvanex.write_table(head, rows, path, "--entropy")
    out.report(f"wrote {plural(len(rows), 'column entropy', 'column entropies')} to "
               f"{args.entropy}")


def _write_pairs(args, scores, heading, numbers, structure, mapping, out) -> None:
    """Every ranked pair as a table (original columns, from 1; -1 where a
    residue number is unknown)."""
    pairs = tolvanex.analysis.ranked_pairs(scores, args.separation, numbers)
    i, j = pairs[:, 0], pairs[:, 1]
    head = ["rank", "column_i", "column_j"]
    cells = [np.arange(1, len(i) + 1), i + 1, j + 1]
    if numbers is not None:
        head += ["residue_i", "residue_j"]
        cells += [numbers[i], numbers[j]]
    if mapping is not None:
        number = np.asarray(structure.numbers)
        head += ["structure_residue_i", "structure_residue_j"]
        cells += [np.array([number[mapping[c]] if c in mapping else -1 for c in side],
                           dtype=np.int64) for side in (i, j)]
    head.append(heading.replace(" (bits)", "_bits").replace(" (nats)", "_nats")
                .replace(" ", "_"))
    cells.append(scores[i, j])
    if mapping is not None:
        head += ["cb_distance_A", "ca_distance_A"]
        cells += [tolvanex.analysis.pair_distances(structure.beta, mapping, i, j),
                  tolvanex.analysis.pair_distances(structure.coords, mapping, i, j)]
    columns = [c.tolist() for c in cells]
    rows = list(zip(*columns))
    with out.writing(args.pairs, "--pairs") as path:
        tolvanex.write_table(head, rows, path, "--pairs")
    out.report(f"wrote {plural(len(rows), 'ranked pair')} to {args.pairs}")


def output_names(paths: Sequence[pathlib.Path]) -> list[str]:
    """One file name per input for ``-o DIR``: the input's base name without
    its extensions (``family.sto.gz`` -> ``family.npy``), numbered where two
    would clash; only the base name is used, so nothing lands outside DIR."""
    taken: dict[str, int] = {}
    names = []
    for path in paths:
        stem = "stdin" if str(path) == "-" else path.name.split(".")[0] or "alignment"
        count = taken.get(stem, 0) + 1
        taken[stem] = count
        names.append(f"{stem}.npy" if count == 1 else f"{stem}-{count}.npy")
    return names


def _run_mi_many(args: argparse.Namespace, client) -> int:
    """``tolvanex mi A B ...``: every readable alignment scored in one
    schedule; the failed ones reported by name, the others completed."""
    failed = 0
    paths, codes = [], []
    prepared = []
    for path in args.alignments:
        try:
            one = _prepare(args, path)
            prepared.append(one)
            codes.append(one["codes"])
            paths.append(path)
        except InputError as err:
            info(f"{PROG} mi: error: {one_line(err)}")
            failed += 1
    outputs = output_names(paths)
    # Every alignment's matrix is put in place with the others, once all
    # were written: a write that fails leaves none of them (and no folder
    # made for them); an alignment that cannot be read or scored is
    # reported and skipped.
    with staged_outputs(info) as out:
        if args.output is not None and paths:
            out.folder(args.output, "the directory")
        results = _score_many(args, client, paths, prepared, codes)
        failed += sum(r is None for r in results)
        for path, output, scores, one in zip(paths, outputs, results, prepared):
            if scores is None:
                continue
            if args.top:
                print(f"== {label(path)}")
            _report_outputs(args, scores, None if args.output is None else args.output / output,
                            one, None, out)
    return 2 if failed else 0


def _score_many(args: argparse.Namespace, client, paths, prepared, codes) -> list:
    """The raw scores of each alignment in one schedule, None for each that
    failed (reported in one line)."""
    if not paths:
        return []
    alphabets = {(p["q"], p["g"]) for p in prepared}
    if len(alphabets) > 1:
        raise InputError("--alphabet auto chose different alphabets for the "
                         "alignments: name one with --alphabet")
    (q, g), = alphabets
    if args.method not in DIRECT_METHODS:
        try:
            return _score(args, codes, client, names=[label(p) for p in paths], q=q,
                          excluded=g)
        except tolvanex.BatchError as err:
            for _, name, error in err.failures:
                info(f"{PROG} mi: error: {name}: {one_line(error)}")
            return err.results
    results = []
    for path, one in zip(paths, prepared):
        try:
            results.append(_direct(args, one))
        except (InputError, ValueError, MemoryError) as err:
            info(f"{PROG} mi: error: {label(path)}: {one_line(err)}")
            results.append(None)
    return results


def print_top_pairs(scores: np.ndarray, count: int, separation: int, heading: str,
                    numbers: np.ndarray | None = None, mapped=None) -> None:
    """Prints the `count` highest-scoring column pairs as an aligned table.

    Parameters
    ----------
    scores : (ncol, ncol) numpy.ndarray
        A symmetric score matrix (NaN for dropped columns).
    count : int
        How many pairs to list, best first.
    separation : int
        Least distance of a listed pair's columns (residue numbers when
        `numbers` is given).
    heading : str
        The score column's title.
    numbers : (ncol,) int array, optional
        The reference sequence's residue number of each column (-1: none),
        printed beside the columns.
    mapped : (structure, mapping), optional
        The structure's residue numbers and C-beta distances are printed too.
    """
    ranked = tolvanex.analysis.ranked_pairs(scores, separation, numbers)[:count]
    if len(ranked) < count:
        info(f"{plural(len(ranked), 'pair')} of columns at least {separation} apart "
             f"{'has' if len(ranked) == 1 else 'have'} a finite score")
    width = max(len(heading), 10)
    head = f"{'rank':>4}  {'column i':>8}  {'column j':>8}"
    if numbers is not None:
        head += f"  {'residue i':>9}  {'residue j':>9}"
    if mapped is not None:
        head += f"  {'in pdb i':>8}  {'in pdb j':>8}"
    print(head + f"  {heading:>{width}}" + ("  C-beta (A)" if mapped is not None else ""))
    for rank, (i, j) in enumerate(ranked.tolist(), 1):
        line = f"{rank:>4}  {i + 1:>8}  {j + 1:>8}"
        if numbers is not None:
            line += f"  {numbers[i]:>9}  {numbers[j]:>9}"
        if mapped is not None:
            structure, mapping = mapped
            shown = [str(structure.numbers[mapping[c]]) if c in mapping else "-" for c in (i, j)]
            line += f"  {shown[0]:>8}  {shown[1]:>8}"
        line += f"  {scores[i, j]:>{width}.4f}"
        if mapped is not None:
            d = tolvanex.analysis.pair_distances(structure.beta, mapping, np.array([i]),
                                                 np.array([j]))[0]
            line += f"  {d:>10.1f}" if np.isfinite(d) else f"  {'-':>10}"
        print(line)
