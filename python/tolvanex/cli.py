"""The ``tolvanex`` command line.

    tolvanex mi ALIGNMENT [--method sumi] [--apc] [--top 10] [-o scores.npy]
    tolvanex enm STRUCTURE [--chain A] [--cutoff 15] [-o fluctuations.csv] [--plot f.png]
    tolvanex demo [demo options]

``mi`` scores every pair of alignment columns with one of the four
mutual-information routines and prints the highest-scoring pairs; ``enm``
predicts each residue's fluctuation from the contact network of a structure's
C-alpha atoms and sets it beside the experimental B-factors; ``demo`` runs
the demo (``python3 -m tolvanex.demo``). Tables go to standard output, what
was read and computed to standard error.

A problem with the input (a missing, unreadable or malformed file, rows of
different lengths, no C-alpha atoms, an unknown option) is reported as one
line on standard error and exits with status 2; a missing library or memory
exits with 1.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import os
import pathlib
import sys
from typing import Callable, NoReturn, Sequence

import numpy as np

from . import __version__
from .readers import EXCLUDED, Q, InputError, Structure, encode, read_alignment

PROG = "tolvanex"
MATRIX_FORMATS = {".npy": None, ".tsv": "\t", ".csv": ","}
TABLE_FORMATS = {".tsv": "\t", ".csv": ","}
PLOT_FORMATS = (".png", ".pdf", ".svg")
# Runs scoring at least this many (pair x row) cells show a progress bar
# when standard error is a terminal: about two seconds on one core (the
# kernels count some 2e9 cells a second).
PROGRESS_CELLS = 4e9


class _Parser(argparse.ArgumentParser):
    """A parser whose usage errors are one line on standard error (status 2)."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


class _Formatter(argparse.RawDescriptionHelpFormatter):
    """Descriptions as written; the defaults that say something shown."""

    def _get_help_string(self, action: argparse.Action) -> str:
        text = action.help or ""
        if "%(default)" not in text and action.default not in (None, False, argparse.SUPPRESS):
            text += " (default: %(default)s)"
        return text


def _integer(low: int, what: str) -> Callable[[str], int]:
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"an integer is expected, got {text!r}") from None
        if value < low:
            raise argparse.ArgumentTypeError(f"{what} of at least {low} is expected, got {value}")
        return value
    return parse


def _jobs(text: str) -> int:
    value = _integer(-1, "a thread count")(text)
    if value == 0:
        raise argparse.ArgumentTypeError("a positive thread count or -1 (every core) is expected")
    return value


def _distance(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"a distance in angstrom is expected, got {text!r}") \
            from None
    if not value > 0 or value == float("inf"):
        raise argparse.ArgumentTypeError(f"a positive finite distance is expected, got {text}")
    return value


def _suffix_of(path: pathlib.Path, formats: Sequence[str], option: str) -> str:
    suffix = path.suffix.lower()
    if suffix not in formats:
        raise InputError(f"{option} {path}: the extension must be one of "
                         f"{', '.join(formats)} (got {suffix or 'none'})")
    return suffix


def _info(message: str) -> None:
    print(message, file=sys.stderr, flush=True)


def _label(path: pathlib.Path) -> str:
    return "standard input" if str(path) == "-" else str(path)


# ---------------------------------------------------------------- tolvanex mi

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


def add_mi_parser(commands: argparse._SubParsersAction) -> argparse.ArgumentParser:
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
        epilog=MI_EPILOG, formatter_class=_Formatter)
    add_mi_inputs(parser)
    add_mi_options(parser)
    parser.set_defaults(run=run_mi)
    return parser


def add_mi_inputs(parser: argparse.ArgumentParser) -> None:
    """The alignment arguments of ``mi``."""
    parser.add_argument("alignments", type=pathlib.Path, nargs="+", metavar="ALIGNMENT",
                        help="FASTA, A2M or Stockholm file (gzipped or not), or - for "
                             "standard input; several are scored in one schedule")


def add_mi_options(parser: argparse.ArgumentParser) -> None:
    """The scoring and output options of ``mi``."""
    from .coupling import METHODS

    parser.add_argument("--method", choices=list(METHODS), default="sumi",
                        help="the mutual-information routine (see below)")
    scale = parser.add_mutually_exclusive_group()
    scale.add_argument("--apc", action="store_true",
                       help="rank (and write) the average-product-corrected scores")
    scale.add_argument("--log", action="store_true",
                       help="rank (and write) the natural logarithms of the scores")
    parser.add_argument("--jobs", type=_jobs, default=-1, metavar="K",
                        help="threads; -1 uses every available core (results are "
                             "bit-identical for every K)")
    parser.add_argument("--top", type=_integer(0, "a count"), default=10, metavar="N",
                        help="print the N highest-scoring pairs (0: none)")
    parser.add_argument("--separation", type=_integer(1, "a separation"), default=5,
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


def run_mi(args: argparse.Namespace) -> int:
    """Runs ``tolvanex mi`` on parsed arguments.

    Parameters
    ----------
    args : argparse.Namespace
        As the parser of `add_mi_parser` gives them.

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
        _suffix_of(args.output, tuple(MATRIX_FORMATS), "-o")
    if args.output is not None and many and args.output.exists() and not args.output.is_dir():
        raise InputError(f"-o {args.output}: with several alignments -o names a directory")
    client = None
    if args.scheduler is not None:
        from .cluster import connect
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
    _, sequences = read_alignment(path)
    codes = encode(sequences)
    nrow, ncol = codes.shape
    _info(f"{_label(path)}: {nrow} sequences x {ncol} columns, "
          f"{100 * float((codes == Q - 1).mean()):.1f}% gap or unknown")
    return codes


def _score(args: argparse.Namespace, codes: list[np.ndarray], client, names=None) -> list:
    """The raw scores of every alignment, in one schedule (threads or the
    cluster); raises BatchError (from mutual_information_many) when some
    fail."""
    from .coupling import mutual_information, mutual_information_many

    excluded = 0 if args.method == "ormi" else EXCLUDED
    progress = any(_progress_wanted(*c.shape) for c in codes)
    if len(codes) == 1 and names is None:
        return [mutual_information(codes[0], Q, excluded=excluded, method=args.method,
                                   log=args.log, jobs=args.jobs, progress=progress,
                                   client=client)]
    return mutual_information_many(codes, Q, excluded=excluded, method=args.method,
                                   log=args.log, jobs=args.jobs, progress=progress,
                                   client=client, names=names)


def _report_mi(args: argparse.Namespace, scores: np.ndarray, output) -> None:
    """The ranked table and the written matrix of one alignment's scores."""
    from .demo import average_product_correction

    if args.apc:
        with np.errstate(divide="ignore", invalid="ignore"):  # a matrix of zeros
            scores = average_product_correction(scores)
    name = args.method.upper() + ("-APC" if args.apc else "")
    heading = f"ln {name}" if args.log else f"{name} (bits)"
    if args.top:
        print_top_pairs(scores, args.top, args.separation, heading)
    if output is not None:
        write_matrix(scores, output)
        ncol = scores.shape[0]
        _info(f"wrote the {ncol} x {ncol} {heading} matrix to {output}")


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
    from .coupling import BatchError

    failed = 0
    paths, codes = [], []
    for path in args.alignments:
        try:
            codes.append(_read_codes(path))
            paths.append(path)
        except InputError as err:
            _info(f"{PROG} mi: error: {_one_line(err)}")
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
            results = _score(args, codes, client, names=[_label(p) for p in paths])
        except BatchError as err:
            results = err.results
            for _, name, error in err.failures:
                _info(f"{PROG} mi: error: {name}: {_one_line(error)}")
            failed += len(err.failures)
    for path, output, scores in zip(paths, outputs, results):
        if scores is None:
            continue
        if args.top:
            print(f"== {_label(path)}")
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
    from .demo import top_pairs

    pairs = top_pairs(scores, count, separation)
    if len(pairs) < count:
        _info(f"{len(pairs)} pairs of columns at least {separation} apart have a finite score")
    width = max(len(heading), 10)
    print(f"{'rank':>4}  {'column i':>8}  {'column j':>8}  {heading:>{width}}")
    for rank, (i, j, score) in enumerate(pairs, 1):
        print(f"{rank:>4}  {i + 1:>8}  {j + 1:>8}  {score:>{width}.4f}")


def write_matrix(matrix: np.ndarray, path: pathlib.Path) -> None:
    """Writes a matrix in the format its file's extension names.

    Parameters
    ----------
    matrix : numpy.ndarray
        The matrix to write.
    path : pathlib.Path
        A .npy file (numpy's format, exact), or a .tsv or .csv text file
        with one row per line, 17 significant digits (exact when read back).

    Raises
    ------
    InputError
        An unknown extension, or the file cannot be written.
    """
    delimiter = MATRIX_FORMATS[_suffix_of(path, tuple(MATRIX_FORMATS), "-o")]
    try:
        if delimiter is None:
            with open(path, "wb") as out:
                np.save(out, matrix)
        else:
            np.savetxt(path, matrix, fmt="%.17g", delimiter=delimiter)
    except OSError as err:
        raise InputError(f"cannot write {path}: {err.strerror or err}") from None


# ---------------------------------------------------------------- tolvanex enm

ENM_DESCRIPTION = """\
Predicted fluctuations of a structure's residues beside their B-factors.

The C-alpha atoms of the first model (PDB or mmCIF, gzipped or not) make an
elastic network: springs of one strength between the atoms within --cutoff
angstrom. Its Hessian, numpy's eigh and the pseudo-inverse without the six
zero modes give each residue's predicted mean-square fluctuation (the trace
of its 3 x 3 block). The table lists it beside the experimental B-factor and
beside the prediction scaled to the B-factors (least squares); the Pearson
correlation of the two is reported."""

ENM_EPILOG = """\
examples:
  tolvanex enm 1ubq.pdb
  tolvanex enm 1abc.cif.gz --chain B --cutoff 12 -o fluctuations.csv --plot fluctuations.png"""


def add_enm_parser(commands: argparse._SubParsersAction) -> argparse.ArgumentParser:
    """The ``enm`` subcommand's parser, added to `commands`.

    Parameters
    ----------
    commands : argparse._SubParsersAction
        The subparsers of the ``tolvanex`` parser.

    Returns
    -------
    argparse.ArgumentParser
        The new parser.
    """
    parser = commands.add_parser(
        "enm", help="predicted fluctuations of a structure against its B-factors",
        description=ENM_DESCRIPTION, epilog=ENM_EPILOG, formatter_class=_Formatter)
    parser.add_argument("structure", type=pathlib.Path, metavar="STRUCTURE",
                        help="PDB or mmCIF file, gzipped or not")
    parser.add_argument("--chain", help="use only this chain (default: every chain)")
    parser.add_argument("--cutoff", type=_distance, default=15.0, metavar="ANGSTROM",
                        help="contact distance of the network")
    parser.add_argument("-o", "--output", type=pathlib.Path, metavar="FILE",
                        help="write the table to FILE (.csv or .tsv) instead of printing it")
    parser.add_argument("--plot", type=pathlib.Path, metavar="FILE",
                        help="draw B-factors and scaled prediction along the chain (.png, "
                             ".pdf or .svg; needs matplotlib)")
    parser.set_defaults(run=run_enm)
    return parser


def run_enm(args: argparse.Namespace) -> int:
    """Runs ``tolvanex enm`` on parsed arguments.

    Parameters
    ----------
    args : argparse.Namespace
        As the parser of `add_enm_parser` gives them.

    Returns
    -------
    int
        The exit status (0).

    Raises
    ------
    InputError
        A problem with the structure or with an output file's name.
    """
    from .demo import fluctuations

    if args.output is not None:
        _suffix_of(args.output, tuple(TABLE_FORMATS), "-o")
    if args.plot is not None:
        _suffix_of(args.plot, PLOT_FORMATS, "--plot")
    structure = Structure(args.structure, chain=args.chain)
    n = len(structure.bfactors)
    chains = ", ".join(f"{c} ({stop - start})" for c, start, stop in structure.chain_spans())
    _info(f"{_label(args.structure)}: {n} C-alpha atoms, chains {chains}")
    # The steps report themselves on standard output: shown on a terminal's
    # standard error, kept out of the table otherwise.
    steps = sys.stderr if sys.stderr.isatty() else io.StringIO()
    with contextlib.redirect_stdout(steps):
        msf, values, contacts = fluctuations(structure, args.cutoff)
    zero_modes = int((np.abs(values) < 1e-8 * np.abs(values).max()).sum())
    _info(f"{contacts} contacts within {args.cutoff:g} A; {zero_modes} zero modes")
    if zero_modes != 6:
        _info(f"warning: {zero_modes} zero modes instead of 6: the network falls apart into "
              "pieces at this cut-off, so some fluctuations are not meaningful (raise --cutoff)")
    b = structure.bfactors
    scale = float(msf @ b / (msf @ msf)) if msf @ msf > 0 else float("nan")
    header = ("index", "chain", "residue", "name", "bfactor", "fluctuation", "predicted_b")
    rows = [(k + 1, structure.chains[k], structure.numbers[k], structure.names[k],
             float(b[k]), float(msf[k]), scale * float(msf[k])) for k in range(n)]
    if args.output is not None:
        write_table(header, rows, args.output)
        _info(f"wrote {n} rows to {args.output}")
    else:
        print(f"{'index':>5}  {'chain':<5}  {'residue':>7}  {'name':<4}  {'B-factor':>9}  "
              f"{'fluctuation':>11}  {'predicted B':>11}")
        for k, chain, number, name, bk, fk, pk in rows:
            print(f"{k:>5}  {chain:<5}  {number:>7}  {name:<4}  {bk:>9.2f}  {fk:>11.5f}  "
                  f"{pk:>11.2f}")
    if np.ptp(b) > 0:
        r = float(np.corrcoef(msf, b)[0, 1])
        _info(f"Pearson r (predicted fluctuation vs experimental B-factor) = {r:.3f} "
              f"over {n} C-alpha atoms")
    else:
        r = float("nan")
        _info("the B-factors are all equal: no correlation to report")
    if args.plot is not None:
        from .demo import plot_fluctuations
        try:
            plot_fluctuations(structure, msf, r, args.plot, _label(args.structure))
        except OSError as err:
            raise InputError(f"cannot write {args.plot}: {err.strerror or err}") from None
        _info(f"drew {args.plot}")
    return 0


def write_table(header: Sequence[str], rows: Sequence[Sequence[object]],
                path: pathlib.Path) -> None:
    """Writes rows as CSV or TSV, as the file's extension names.

    Parameters
    ----------
    header : sequence of str
        The column names, written as the first line.
    rows : sequence of sequences
        The values; floats in their shortest exact form.
    path : pathlib.Path
        A .csv or .tsv file.

    Raises
    ------
    InputError
        An unknown extension, or the file cannot be written.
    """
    import csv

    delimiter = TABLE_FORMATS[_suffix_of(path, tuple(TABLE_FORMATS), "-o")]
    try:
        with open(path, "w", newline="") as out:
            writer = csv.writer(out, delimiter=delimiter, lineterminator="\n")
            writer.writerow(header)
            for row in rows:
                writer.writerow([repr(v) if isinstance(v, float) else v for v in row])
    except OSError as err:
        raise InputError(f"cannot write {path}: {err.strerror or err}") from None


# ---------------------------------------------------------------- tolvanex

def build_parser() -> argparse.ArgumentParser:
    """The ``tolvanex`` parser with its subcommands.

    Returns
    -------
    argparse.ArgumentParser
        A parser whose usage errors print one line and exit with status 2.
    """
    parser = _Parser(prog=PROG, description="Coupling scores of alignment columns and "
                     "fluctuations of structures, computed by libTolvanex.",
                     formatter_class=argparse.RawDescriptionHelpFormatter,
                     epilog="Run 'tolvanex COMMAND --help' for a command's options.")
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True,
                                     parser_class=_Parser)
    add_mi_parser(commands)
    add_enm_parser(commands)
    commands.add_parser("demo", add_help=False,
                        help="run the demo on the shipped data (tolvanex demo --help)")
    return parser


def _one_line(err: BaseException) -> str:
    text = str(err).strip()
    return text.splitlines()[0] if text else type(err).__name__


def main(argv: Sequence[str] | None = None) -> int:
    """The ``tolvanex`` command.

    Parameters
    ----------
    argv : sequence of str, optional
        The arguments after the program name (default: sys.argv[1:]).

    Returns
    -------
    int
        0 on success, 2 for a problem with the input or the options (one
        line on standard error), 1 when the library or memory is missing.
    """
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv[:1] == ["demo"]:  # every other argument is the demo's own
        from .demo import main as demo_main
        return demo_main(argv[1:], prog=f"{PROG} demo")
    args = build_parser().parse_args(argv)
    where = f"{PROG} {args.command}"
    try:
        return args.run(args)
    except (InputError, ValueError) as err:
        print(f"{where}: error: {_one_line(err)}", file=sys.stderr)
        return 2
    except MemoryError as err:
        print(f"{where}: error: out of memory: {_one_line(err)}", file=sys.stderr)
        return 1
    except ImportError as err:
        print(f"{where}: error: {_one_line(err)} (install python3-biopython, "
              "python3-matplotlib and python3-tqdm, or pip install 'tolvanex[all]')",
              file=sys.stderr)
        return 1
    except BrokenPipeError:  # the reader of the output stopped early (| head)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except OSError as err:  # the library could not be found or loaded
        print(f"{where}: error: {_one_line(err)}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{where}: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
