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
import dataclasses
import pathlib
import sys
from typing import Optional

import numpy as np

import tolvanex
import tolvanex.analysis
import tolvanex.io
from tolvanex.io import (MATRIX_FORMATS, PLOT_FORMATS, InputError, check_distinct,
                         check_writable, output_format, staged_outputs)

from tolvanex.analysis import DIRECT_METHODS
from tolvanex.analysis.coupling_job import (WEIGHTED, CouplingJob, reference_numbers,
                                            score_many)
from tolvanex.analysis.filters import LOW_MEFF, meff_is_low
from tolvanex.parallel.memory import format_size
from tolvanex._words import plural

from . import _coevolution_report as report
from ._mi_help import MI_DESCRIPTION, MI_EPILOG
from ._mi_options import add_inputs, add_options
from ._mi_tables import _write_pairs, output_names, print_top_pairs
from ._common import (PROG, Formatter, in_option_words, info, label, one_line,
                      structure_name)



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
        one = _prepare(args, args.alignments[0])
        structure = None
        if args.structure is not None:  # read and matched before the long step
            structure = tolvanex.Structure(args.structure, chain=args.chain)
            _match(args, one, structure)
        if args.method in DIRECT_METHODS:
            scores = _direct(args, one)
        else:
            if args.save_weights is not None:  # the alignment's, whatever the score
                _sequence_weights(args, one)
            scores = one.job.raw_scores(client=client)
        _report_mi(args, scores, args.output, one, structure)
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


@dataclasses.dataclass
class _Input:
    """One alignment of the command: where from, as read, its coupling job,
    the residue numbers of --reference, the structure's match, and the
    weights --save-weights writes."""

    path: pathlib.Path
    alignment: tolvanex.io.Alignment
    job: CouplingJob
    numbers: Optional[np.ndarray] = None
    reference: Optional[str] = None
    match: Optional[dict] = None
    weights: Optional[tuple] = None


def _prepare(args: argparse.Namespace, path: pathlib.Path) -> _Input:
    """The alignment read, encoded and filtered (its coupling job), with
    lines on standard error saying what was read, chosen and kept."""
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
    job = CouplingJob(encoded.codes, a, args.method, max_gaps=args.max_gaps,
                      max_identity=args.max_identity, min_occupancy=args.min_occupancy,
                      weight_identity=args.weight_identity, pseudocount=args.pseudocount,
                      log=args.log, normalisation=args.normalise, correction=args.correction,
                      jobs=args.jobs, lapack_jobs=args.lapack_jobs,
                      memory_limit=args.memory_limit, letters=alignment.letters,
                      fit=getattr(args, "fit", "symmetric"))
    for step in job.steps:
        info(step)
    if job.too_few is not None:
        raise InputError(f"{label(path)}: {job.too_few}")
    kept = job.shape[0]
    if args.meff is not None:
        with _bar() as bar:
            meff = job.effective_count(args.meff, bar)
        info(meff_line(args.meff, meff, kept))
        warn_low_meff(path, meff, kept)
    elif job.warns_without_meff():  # only to warn: DI and PLM state theirs with their weights
        warn_low_meff(path, job.effective_count(0.8), kept)
    numbers = None
    if args.reference is not None:
        row = alignment.index(args.reference)
        start, numbers = reference_numbers(alignment, row)
        info(f"columns numbered by the residues of {alignment.names[row]} (from {start}): "
             f"{int((numbers >= 0).sum())} of {ncol} columns hold one")
    return _Input(path, alignment, job, numbers, args.reference)


def meff_line(threshold: float, meff: float, nrow: int) -> str:
    """The one wording of Meff, for --meff and for the weights."""
    return (f"effective number of sequences (identity above {100 * threshold:g}% as one, "
            f"gaps matching gaps): Meff = {meff:.2f} of {nrow}")


def warn_low_meff(path, meff: float, nrow: int) -> None:
    """A warning line when the alignment is too redundant to rank pairs
    (the library's low-Meff rule)."""
    if meff_is_low(meff):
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


def _sequence_weights(args: argparse.Namespace, one: _Input) -> np.ndarray:
    """The kept sequences' weights (read from --weights, else computed),
    kept in `one` for --save-weights to write with the other outputs."""
    job, alignment = one.job, one.alignment
    names = [alignment.names[r] for r in job.refined.rows]
    nrow = job.shape[0]
    if args.weights is not None:
        job.weights = tolvanex.io.read_weights(args.weights, names)
        weights, meff = job.sequence_weights()
        info(f"weights read from {args.weights}: Meff = {meff:.2f} of {nrow}")
        warn_low_meff(one.path, meff, nrow)
    else:
        with _bar() as bar:
            weights, meff = job.sequence_weights(bar)
        if args.meff != args.weight_identity:  # else stated already, the same number
            info("sequence weights: " + meff_line(args.weight_identity, meff, nrow))
            warn_low_meff(one.path, meff, nrow)
    if args.save_weights is not None:
        one.weights = (names, weights)
    return weights


def _direct(args: argparse.Namespace, one: _Input) -> np.ndarray:
    """The raw direct-coupling scores of one alignment, the weights read or
    written as asked, the memory stated (and a job too large refused) first."""
    job = one.job
    if args.method == "sca" and (job.alphabet.q, job.alphabet.m) != (21, 20):
        raise InputError("--method sca weighs amino acids against their background "
                         "frequencies: it needs the protein alphabet")
    fallback = job.resolve_fit()
    if fallback is not None:
        info(in_option_words(fallback, OPTION_WORDS))
    # Refused before any work, in one line and with status 2 as every
    # subcommand refuses a job too large (JobTooLarge).
    budget = job.refuse_if_too_large()
    if args.method in WEIGHTED:
        info(in_option_words(f"{job.model_words()} needs about {format_size(job.memory())}" + (
            f" of the {budget.describe()} allowed" if budget is not None else ""), OPTION_WORDS))
    weights = None
    if args.method in WEIGHTED or args.save_weights is not None:
        weights = _sequence_weights(args, one)
    with _bar() as bar:
        return job.raw_scores(weights, progress=bar)


def _report_mi(args: argparse.Namespace, raw: np.ndarray, output, one: _Input,
               structure=None) -> None:
    """The ranked table, the contact evaluation and the written outputs of
    one alignment's scores (all of them or none: see staged_outputs)."""
    with staged_outputs(info) as out:
        _report_outputs(args, raw, output, one, structure, out)


def _report_outputs(args: argparse.Namespace, raw: np.ndarray, output, one: _Input,
                    structure, out) -> None:
    job = one.job
    scores = job.scores(raw)
    name = job.score_name()
    unit = {"di": " (nats)", "omes": "", "sca": "", "plm": ""}.get(args.method, " (bits)")
    heading = f"ln {name}" if args.log else (name if args.normalise else f"{name}{unit}")
    numbers = one.numbers
    mapping, result = None, None
    if structure is not None:
        mapping, result = _evaluate(args, one, raw, structure, out)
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
        _write_entropy(args, one, out)
    if args.save_weights is not None and one.weights is not None:
        names, weights = one.weights
        with out.writing(args.save_weights, "--save-weights") as path:
            tolvanex.io.write_weights(path, names, weights)
        out.report(f"wrote {len(names)} sequence weights to {args.save_weights}")
    if output is not None:
        with out.writing(output, "-o") as path:
            tolvanex.write_matrix(scores, path)
        ncol = job.codes.shape[1]
        out.report(f"wrote the {ncol} x {ncol} {heading} matrix to {output}")
    if result is not None and args.contact_map is not None:
        asked = args.score_asked or args.correction or args.normalise or args.log
        score = name if asked else None
        with out.writing(args.contact_map, "--contact-map") as path:
            report.draw_contact_map(result, structure, mapping, one.match["chain"],
                                    structure_name(args.structure), args.chain_separation,
                                    args.contact, path, score)
        out.report(f"wrote the contact map to {args.contact_map}")


def _match(args: argparse.Namespace, one: _Input, structure) -> None:
    """The alignment sequence matching a chain of the structure (the
    --reference, else the closest of all), kept in `one`."""
    alignment = one.alignment
    names, sequences = alignment.names, alignment.sequences
    if one.reference is not None:
        row = alignment.index(one.reference)
        match = tolvanex.closest_sequence([names[row]], [sequences[row]], structure)
    else:
        match = tolvanex.closest_sequence(names, sequences, structure)
    if match is None or isinstance(match, tuple):
        detail = report.weak_match_detail(match)
        raise InputError(f"{args.structure}: no sequence of the alignment matches a chain"
                         f"{detail}; an alignment and a structure of one family are needed")
    one.match = match


def _evaluate(args: argparse.Namespace, one: _Input, raw: np.ndarray, structure, out):
    """Columns mapped to the structure's residues, and the precision table
    of the raw scores, their APC and the chosen score."""
    job = one.job
    kept = set(job.refined.columns.tolist())
    mapping = {c: r for c, r in one.match["columns"].items() if c in kept}
    report.describe_match(one.match, structure, mapping, print)
    table = None if args.precision is None else out.path(args.precision, "--precision")
    result = report.evaluate(mapping, structure, {job.sequences_label():
                                                  job.evaluation_matrices(raw)},
                             args.chain_separation, args.contact, print, table, args.precision)
    return mapping, result


def _write_entropy(args: argparse.Namespace, one: _Input, out) -> None:
    """Each kept column's entropy in bits (the library's diagonal)."""
    job = one.job
    entropy = tolvanex.analysis.column_entropy(job.kept, job.alphabet.q, job.excluded())
    columns, numbers = job.refined.columns, one.numbers
    head = ["column"] + (["residue"] if numbers is not None else []) + ["entropy_bits"]
    rows = [(int(c) + 1,) + ((int(numbers[c]),) if numbers is not None else ()) + (float(h),)
            for c, h in zip(columns, entropy)]
    with out.writing(args.entropy, "--entropy") as path:
        tolvanex.write_table(head, rows, path, "--entropy")
    out.report(f"wrote {plural(len(rows), 'column entropy', 'column entropies')} to "
               f"{args.entropy}")


def _run_mi_many(args: argparse.Namespace, client) -> int:
    """``tolvanex mi A B ...``: every readable alignment scored in one
    schedule; the failed ones reported by name, the others completed."""
    failed = 0
    inputs = []
    for path in args.alignments:
        try:
            inputs.append(_prepare(args, path))
        except InputError as err:
            info(f"{PROG} mi: error: {one_line(err)}")
            failed += 1
    outputs = output_names([one.path for one in inputs])
    # Every alignment's matrix is put in place with the others, once all
    # were written: a write that fails leaves none of them (and no folder
    # made for them); an alignment that cannot be read or scored is
    # reported and skipped.
    with staged_outputs(info) as out:
        if args.output is not None and inputs:
            out.folder(args.output, "the directory")
        results = _score_many(args, client, inputs)
        failed += sum(r is None for r in results)
        for output, scores, one in zip(outputs, results, inputs):
            if scores is None:
                continue
            if args.top:
                print(f"== {label(one.path)}")
            _report_outputs(args, scores, None if args.output is None else args.output / output,
                            one, None, out)
    return 2 if failed else 0


def _score_many(args: argparse.Namespace, client, inputs: list) -> list:
    """The raw scores of each alignment in one schedule, None for each that
    failed (reported in one line)."""
    if not inputs:
        return []
    alphabets = {(one.job.alphabet.q, one.job.alphabet.excluded) for one in inputs}
    if len(alphabets) > 1:
        raise InputError("--alphabet auto chose different alphabets for the "
                         "alignments: name one with --alphabet")
    if args.method not in DIRECT_METHODS:
        try:
            return score_many([one.job for one in inputs], [label(one.path) for one in inputs],
                              client)
        except tolvanex.BatchError as err:
            for _, name, error in err.failures:
                info(f"{PROG} mi: error: {name}: {one_line(error)}")
            return err.results
    results = []
    for one in inputs:
        try:
            results.append(_direct(args, one))
        except (InputError, ValueError, MemoryError) as err:
            info(f"{PROG} mi: error: {label(one.path)}: {one_line(err)}")
            results.append(None)
    return results
