"""``tolvanex mi``: mutual information of every pair of alignment columns,
the top pairs printed, the matrix written."""

from __future__ import annotations

import argparse
import pathlib
import sys
from typing import Sequence

import numpy as np

import tolvanex
from tolvanex.io import EXCLUDED, MATRIX_FORMATS, Q, InputError, output_format

from ._common import PROG, Formatter, info, integer, jobs, label, one_line

# Runs scoring at least this many (pair x row) cells show a progress bar
# when standard error is a terminal: about two seconds on one core (the
# kernels count some 2e9 cells a second).
PROGRESS_CELLS = 4e9


MI_DESCRIPTION = """\
Mutual information of every pair of columns of a protein alignment.

The alignment (FASTA, A2M or Stockholm, gzipped or not; - reads standard
input) is encoded with the 20 amino acids ACDEFGHIKLMNPQRSTVWY as 0..19 and
everything else (gaps, X, ...) as the one excluded code 20 (q = 21, g = 1).
A2M insert states (lower case and '.') are dropped. Columns are numbered
from 1 in the table; the matrix written by -o is ncol x ncol, in column
order."""

MI_EPILOG = """\
methods:
  ormi  over all rows and all 21 codes (gaps count as a symbol)
  sumi  over the rows where both columns hold amino acids
  esmi  joint over those rows, each marginal over its own column's rows
  demi  H_i + H_j - H_ij, each entropy over its own row count

examples:
  tolvanex mi family.fasta --top 20
  tolvanex mi family.sto.gz --method esmi --apc -o scores.npy
  zcat family.a2m.gz | tolvanex mi - --top 5
  tolvanex mi families/*.fasta -o scores/            # one scores/<name>.npy each
  tolvanex mi big.fasta --scheduler tcp://10.0.0.5:8786 -o big.npy   # on a Dask cluster

Several alignments are scored in one schedule (small ones as single calls,
large ones split); -o then names a directory, which receives <name>.npy for
each input (<name>: the file name without its extensions). An input that
cannot be read or scored is reported in one line and the others complete;
the exit status is then 2."""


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
    parser.set_defaults(run=run)
    return parser


def add_inputs(parser: argparse.ArgumentParser) -> None:
    """The alignment arguments of ``mi``."""
    parser.add_argument("alignments", type=pathlib.Path, nargs="+", metavar="ALIGNMENT",
                        help="FASTA, A2M or Stockholm file (gzipped or not), or - for "
                             "standard input; several are scored in one schedule")


def add_options(parser: argparse.ArgumentParser) -> None:
    """The scoring and output options of ``mi``."""
    parser.add_argument("--method", choices=list(tolvanex.METHODS), default="sumi",
                        help="the mutual-information routine (see below)")
    scale = parser.add_mutually_exclusive_group()
    scale.add_argument("--apc", action="store_true",
                       help="rank (and write) the average-product-corrected scores")
    scale.add_argument("--log", action="store_true",
                       help="rank (and write) the natural logarithms of the scores")
    parser.add_argument("--jobs", type=jobs, default=-1, metavar="K",
                        help="threads; -1 uses every available core (results are "
                             "bit-identical for every K)")
    parser.add_argument("--top", type=integer(0, "a count"), default=10, metavar="N",
                        help="print the N highest-scoring pairs (0: none)")
    parser.add_argument("--separation", type=integer(1, "a separation"), default=5,
                        metavar="S", help="least distance between the columns of a listed pair")
    parser.add_argument("-o", "--output", type=pathlib.Path, metavar="FILE",
                        help="write the whole score matrix: .npy (numpy), .tsv or .csv "
                             "(text, 17 significant digits); with several alignments a "
                             "directory, which receives <name>.npy for each")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="score on the Dask cluster whose scheduler is at ADDRESS "
                             "(tcp://host:8786; needs python3-distributed); --jobs K > 1 "
                             "then plans for K workers, else for all of the cluster's threads")


def _progress_wanted(nrow: int, ncol: int) -> bool:
    return sys.stderr.isatty() and nrow * ncol * (ncol + 1) / 2 >= PROGRESS_CELLS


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
        A problem with the (one) alignment or with the output's name.
    ConnectionError
        The scheduler of --scheduler cannot be reached, or was lost.
    """
    many = len(args.alignments) > 1
    if sum(str(a) == "-" for a in args.alignments) > 1:
        raise InputError("standard input (-) can be read once only")
    if args.output is not None and not many:
        output_format(args.output, tuple(MATRIX_FORMATS), "-o")
    if args.output is not None and many and args.output.exists() and not args.output.is_dir():
        raise InputError(f"-o {args.output}: with several alignments -o names a directory")
    client = None
    if args.scheduler is not None:
        from tolvanex.cluster import connect
        client = connect(args.scheduler)
    try:
        if many:
            return _run_mi_many(args, client)
        codes = _read_codes(args.alignments[0])
        scores = _score(args, [codes], client)[0]
        _report_mi(args, scores, args.output)
        return 0
    finally:
        if client is not None:
            client.close()


def _read_codes(path: pathlib.Path) -> np.ndarray:
    """The alignment's codes, after a line on standard error describing it."""
    _, sequences = tolvanex.read_alignment(path)
    codes = tolvanex.encode(sequences)
    nrow, ncol = codes.shape
    info(f"{label(path)}: {nrow} sequences x {ncol} columns, "
          f"{100 * float((codes == Q - 1).mean()):.1f}% gap or unknown")
    return codes


def _score(args: argparse.Namespace, codes: list[np.ndarray], client, names=None) -> list:
    """The raw scores of every alignment, in one schedule (threads or the
    cluster); raises BatchError (from mutual_information_many) when some
    fail."""
    excluded = 0 if args.method == "ormi" else EXCLUDED
    progress = any(_progress_wanted(*c.shape) for c in codes)
    if len(codes) == 1 and names is None:
        return [tolvanex.mutual_information(codes[0], Q, excluded=excluded, method=args.method,
                                   log=args.log, jobs=args.jobs, progress=progress,
                                   client=client)]
    return tolvanex.mutual_information_many(codes, Q, excluded=excluded, method=args.method,
                                   log=args.log, jobs=args.jobs, progress=progress,
                                   client=client, names=names)


def _report_mi(args: argparse.Namespace, scores: np.ndarray, output) -> None:
    """The ranked table and the written matrix of one alignment's scores."""
    if args.apc:
        with np.errstate(divide="ignore", invalid="ignore"):  # a matrix of zeros
            scores = tolvanex.average_product_correction(scores)
    name = args.method.upper() + ("-APC" if args.apc else "")
    heading = f"ln {name}" if args.log else f"{name} (bits)"
    if args.top:
        print_top_pairs(scores, args.top, args.separation, heading)
    if output is not None:
        tolvanex.write_matrix(scores, output)
        ncol = scores.shape[0]
        info(f"wrote the {ncol} x {ncol} {heading} matrix to {output}")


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
    for path in args.alignments:
        try:
            codes.append(_read_codes(path))
            paths.append(path)
        except InputError as err:
            info(f"{PROG} mi: error: {one_line(err)}")
            failed += 1
    outputs = output_names(paths)
    if args.output is not None and paths:
        try:
            args.output.mkdir(parents=True, exist_ok=True)
        except OSError as err:
            raise InputError(f"cannot create the directory {args.output}: "
                             f"{err.strerror or err}") from None
    results: list = []
    if paths:
        try:
            results = _score(args, codes, client, names=[label(p) for p in paths])
        except tolvanex.BatchError as err:
            results = err.results
            for _, name, error in err.failures:
                info(f"{PROG} mi: error: {name}: {one_line(error)}")
            failed += len(err.failures)
    for path, output, scores in zip(paths, outputs, results):
        if scores is None:
            continue
        if args.top:
            print(f"== {label(path)}")
        _report_mi(args, scores, None if args.output is None else args.output / output)
    return 2 if failed else 0


def print_top_pairs(scores: np.ndarray, count: int, separation: int, heading: str) -> None:
    """Prints the `count` highest-scoring column pairs as an aligned table.

    Parameters
    ----------
    scores : (ncol, ncol) numpy.ndarray
        A symmetric score matrix.
    count : int
        How many pairs to list, best first.
    separation : int
        Least distance j - i between the columns of a listed pair.
    heading : str
        The score column's title.
    """
    pairs = tolvanex.top_pairs(scores, count, separation)
    if len(pairs) < count:
        info(f"{len(pairs)} pairs of columns at least {separation} apart have a finite score")
    width = max(len(heading), 10)
    print(f"{'rank':>4}  {'column i':>8}  {'column j':>8}  {heading:>{width}}")
    for rank, (i, j, score) in enumerate(pairs, 1):
        print(f"{rank:>4}  {i + 1:>8}  {j + 1:>8}  {score:>{width}.4f}")
