"""What the subcommands share: the parser that reports usage errors in one
line, the help formatter, argument types and the line on standard error."""

from __future__ import annotations

import argparse
import contextlib
import os
import pathlib
import re
import signal
import sys
import threading
import time
from typing import Callable, NoReturn, Sequence

from tolvanex import JobTooLarge
from tolvanex.io import (InputError, StandardOutputError, checked_standard_output,
                         standard_output_reason)
from tolvanex.parallel.cluster import WorkerImportError  # Dask itself is not imported

PROG = "tolvanex"


_GIVEN = "_options_given"  # the namespace's record of the options Once has seen


class Once(argparse._StoreAction):
    """A single-valued option: given twice with different values, an error
    before any work ("--nmd given twice (a.nmd, b.nmd); one file is
    written"), where argparse would keep the last without a word. Every
    Parser stores with it (options of several values use "append")."""

    def __call__(self, parser, namespace, values, option_string=None):
        if option_string is not None and self.nargs is None:
            given = namespace.__dict__.setdefault(_GIVEN, {})
            if self.dest in given and given[self.dest][1] != values:
                first, value = given[self.dest]
                named = option_string if first == option_string else \
                    f"{first} and {option_string}"
                what = "one file is written" if isinstance(values, pathlib.PurePath) \
                    else "one value is taken"
                parser.error(f"{named} given twice ({value}, {values}); {what}")
            given.setdefault(self.dest, (option_string, values))
        super().__call__(parser, namespace, values, option_string)


class Parser(argparse.ArgumentParser):
    """A parser whose usage errors are one line on standard error (status 2)
    and whose single-valued options may be given once (Once)."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        # Groups share the parser's registry: every "store" option is Once.
        self.register("action", None, Once)
        self.register("action", "store", Once)

    def parse_known_args(self, args=None, namespace=None):
        parsed, rest = super().parse_known_args(args, namespace)
        parsed.__dict__.pop(_GIVEN, None)
        return parsed, rest

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")

    def _print_message(self, message: str, file=None) -> None:
        # --help and --version print before any command runs: a reader that
        # left (| head) or a full device ends them as it ends a command,
        # quietly or with one line, never a traceback. Flushed here, or the
        # failure would come as the interpreter exits.
        file = file or sys.stderr
        try:
            super()._print_message(message, file)
            file.flush()
        except OSError as err:
            if file is not sys.stderr:
                _silence_standard_output()
                _to_stderr(f"{self.prog}: error: cannot write standard output: "
                           f"{standard_output_reason(err)}")
            raise SystemExit(2) from None


class Formatter(argparse.RawDescriptionHelpFormatter):
    """Descriptions as written; the defaults that say something shown."""

    def _get_help_string(self, action: argparse.Action) -> str:
        text = action.help or ""
        if "%(default)" not in text and action.default not in (None, False, argparse.SUPPRESS):
            text += " (default: %(default)s)"
        return text


def integer(low: int, what: str) -> Callable[[str], int]:
    """An argument type: an integer of at least `low`."""
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"a whole number is expected, got {text!r}") \
                from None
        if value < low:
            raise argparse.ArgumentTypeError(f"{what} of at least {low} is expected, got {value}")
        return value
    return parse


def jobs(text: str) -> int:
    """An argument type: a positive thread count, or -1 for every core."""
    value = integer(-1, "a thread count")(text)
    if value == 0:
        raise argparse.ArgumentTypeError("a positive thread count or -1 (every core) is expected")
    return value


def distance(text: str) -> float:
    """An argument type: a positive finite distance in angstrom."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"a distance in angstrom is expected, got {text!r}") \
            from None
    if not value > 0 or value == float("inf"):
        raise argparse.ArgumentTypeError(f"a positive finite distance is expected, got {text}")
    return value


SIZE_HELP = ("a number with an optional unit, B, K, M, G or T (KB, KiB, ... alike: powers of "
             "1024); a number alone is GiB; 0 for no limit")


def add_memory_limit(group, refuse: str) -> None:
    """Every subcommand's --memory-limit, in one grammar and one wording;
    `refuse` says what is refused ("refuse a job")."""
    group.add_argument("--memory-limit", type=size, metavar="SIZE",
                       help=f"{refuse} estimated above SIZE (4G, 512M, 1.5GiB: {SIZE_HELP}; "
                            "default: $TOLVANEX_MEMORY_LIMIT, in the same units, else the "
                            "memory available)")


def size(text: str) -> str:
    """An argument type: a memory size by the one grammar of every host
    (`tolvanex.parallel.memory.parse_size`: "4" is 4 GiB), checked here and
    kept as typed for the functions that take a ``memory_limit``."""
    from tolvanex.parallel.memory import parse_size

    try:
        parse_size(text, "--memory-limit")
    except ValueError as err:
        raise argparse.ArgumentTypeError(str(err).partition(": ")[2]) from None
    return text


def info(message: str) -> None:
    """A line on standard error: what was read and computed."""
    print(message, file=sys.stderr, flush=True)


def no_correlation(scale: float) -> str:
    """Why `bfactor_fit` gave no Pearson r, knowing its scale (NaN when the
    B-factors are constant)."""
    if not scale == scale:
        return ("the B-factors are all equal: they carry no information, so no correlation "
                "is reported and the prediction is left unscaled")
    return ("the predicted fluctuations are all equal to rounding (spread below 1e-12 of "
            "their mean): no correlation is reported")


def label(path: pathlib.Path) -> str:
    """How a path is named in messages."""
    return "standard input" if str(path) == "-" else str(path)


def structure_name(path: pathlib.Path) -> str:
    """How a picture's title names a structure: its file's stem, without
    the compression's and the format's suffixes (1abc.cif.gz: 1abc)."""
    if str(path) == "-":
        return "standard input"
    name = pathlib.Path(path).name
    for suffix in (".gz", ".cif", ".mmcif", ".pdb", ".ent"):
        if name.lower().endswith(suffix) and len(name) > len(suffix):
            name = name[:-len(suffix)]
    return name


def one_line(err: BaseException) -> str:
    """The first line of an exception's message (or its type's name)."""
    text = str(err).strip()
    return text.splitlines()[0] if text else type(err).__name__


class Step:
    """Prints what a long step does, then how long it took.

    Parameters
    ----------
    what : str
        The step, as the line shows it.
    stream : file, optional
        Where the line goes (standard output by default, read when entered).
    """

    def __init__(self, what: str, stream=None):
        self.what = what
        self.stream = stream

    def __enter__(self):
        if self.stream is None:
            self.stream = sys.stdout
        print(f"... {self.what}", end="", flush=True, file=self.stream)
        self.start = time.perf_counter()
        return self

    def __exit__(self, kind, value, trace):
        print(f" ({time.perf_counter() - self.start:.2f} s)" if kind is None else "", flush=True,
              file=self.stream)
        return False


class Terminated(BaseException):
    """SIGTERM arrived (kill, a batch system's time limit): the command ends
    as an interrupt does, so that what it staged is removed on the way out.
    Not an Exception, so that no handler of errors takes it for one."""


# From an error to the exit status and the one line that reports it; the
# first row whose type matches is taken. A problem with the input or the
# options is 2; a missing library, module or memory, or a lost cluster, 1.
EXIT_STATUS: tuple[tuple[type[BaseException], int, str], ...] = (
    (KeyboardInterrupt, 130, "interrupted"),
    (Terminated, 143, "terminated"),
    (WorkerImportError, 1, "error: {message}"),  # cluster workers without the package
    (ValueError, 2, "error: {message}"),  # InputError is a ValueError
    # Refused before any work: the request (size, solver) is what to change.
    (JobTooLarge, 2, "error: too large for this machine: {message}"),
    (MemoryError, 1, "error: out of memory: {message}"),
    (ImportError, 1, "error: {message} (install python3-biopython, python3-matplotlib and "
                     "python3-tqdm, or pip install 'tolvanex[all]')"),
    # A print that bypassed the checked stream when the reader left (| head).
    (BrokenPipeError, 2, "error: cannot write standard output: "
                         f"{standard_output_reason(BrokenPipeError())}"),
    (OSError, 1, "error: {message}"),  # no library, a lost scheduler (ConnectionError)
)


def in_option_words(message: str, words: Sequence[tuple[str, str]]) -> str:
    """An error of the Python API told in a command's words: each parameter
    it names (``solver='sparse'``, ``n_modes``) named as the option that
    sets it (``--solver sparse``, ``--modes``).

    Parameters
    ----------
    message : str
        The API's message.
    words : sequence of (pattern, replacement)
        Regular expressions and what replaces them, applied in order.

    Returns
    -------
    str

    Examples
    --------
    >>> in_option_words("solver='sparse': needs a finite cutoff",
    ...                 [(r"solver='(\\w+)'", r"--solver \\1"),
    ...                  (r"finite cutoff", "finite --cutoff")])
    '--solver sparse: needs a finite --cutoff'
    """
    for pattern, replacement in words:
        message = re.sub(pattern, replacement, message)
    return message


def exit_status(err: BaseException,
                words: Sequence[tuple[str, str]] = ()) -> tuple[int, str]:
    """The exit status for an error, and its line ("" for none).

    Parameters
    ----------
    err : BaseException
        The error that ended a command.
    words : sequence of (pattern, replacement), default ()
        The command's `in_option_words` table, applied to every error but
        the command line's own (InputError, already in its words).

    Returns
    -------
    (int, str)
        The status and the message after "tolvanex CMD: ".

    Raises
    ------
    BaseException
        `err` itself when no row of the table matches (a bug: a traceback).
    """
    for kind, status, form in EXIT_STATUS:
        if isinstance(err, kind):
            message = one_line(err)
            if not isinstance(err, InputError):
                message = in_option_words(message, words)
            return status, form.format(message=message) if form else ""
    raise err


@contextlib.contextmanager
def _terminated_as_an_error():
    """SIGTERM raises Terminated while the block runs (on the main thread,
    where Python runs signal handlers, and unless the host set a handler)."""
    if (threading.current_thread() is not threading.main_thread()
            or signal.getsignal(signal.SIGTERM) is not signal.SIG_DFL):
        yield
        return

    def terminate(signum, frame):
        raise Terminated()
    signal.signal(signal.SIGTERM, terminate)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)


def _silence_standard_output() -> None:
    try:
        descriptor = sys.stdout.fileno()
    except (AttributeError, OSError, ValueError):  # not a file (a test's StringIO)
        return
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, descriptor)
    os.close(devnull)


def run_command(run: Callable[[], int], where: str, lead: str = "",
                words: Sequence[tuple[str, str]] = ()) -> int:
    """Runs a command, turning its errors into an exit status and one line.

    Parameters
    ----------
    run : callable
        The command; returns its exit status.
    where : str
        The command's name, which starts the error line.
    lead : str, default ""
        Printed before the line (the demo's newline ends a step's line).
    words : sequence of (pattern, replacement), default ()
        How the command names the API's parameters (`in_option_words`).

    Returns
    -------
    int
        The command's status, or the error's (see EXIT_STATUS).
    """
    try:
        # A failed print names standard output; a SIGTERM removes the
        # outputs staged, as an interrupt does.
        with _terminated_as_an_error(), checked_standard_output():
            return run()
    except BaseException as err:  # noqa: B902 - every error goes through the table
        if isinstance(err, SystemExit):
            raise
        status, message = exit_status(err, words)
        if isinstance(err, (BrokenPipeError, StandardOutputError)):
            # What is still buffered would fail again as the interpreter
            # exits, as a message after the command's last line.
            _silence_standard_output()
        if message:
            _to_stderr(f"{lead}{where}: {message}")
        return status


def _to_stderr(line: str) -> None:
    """The error line, unless standard error cannot take it either (2> a
    full device): the exit status then says it all."""
    try:
        print(line, file=sys.stderr, flush=True)
    except OSError:
        pass
