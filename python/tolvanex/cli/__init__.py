"""The ``tolvanex`` command line.

    tolvanex mi ALIGNMENT [--method sumi] [--apc] [--top 10] [-o scores.npy]
    tolvanex enm STRUCTURE [--chain A] [--cutoff 15] [-o fluctuations.csv] [--plot f.png]
    tolvanex demo [demo options]

``mi`` scores every pair of alignment columns with one of the four
mutual-information routines and prints the highest-scoring pairs; ``enm``
predicts each residue's fluctuation from the contact network of a structure's
C-alpha atoms and sets it beside the experimental B-factors; ``demo`` runs
the demo (tolvanex.cli.demo). Tables go to standard output, what
was read and computed to standard error. One module per subcommand
(tolvanex.cli.mi, .enm, .demo), each using the package's public API only.

A problem with the input or the output (a missing, unreadable or malformed
file, rows of different lengths, no C-alpha atoms, an unknown option, a
reader that closed the pipe of standard output) is reported as one line
on standard error and exits with status 2; a missing library or memory
exits with 1 (the table is tolvanex.cli._common.EXIT_STATUS).
"""

from __future__ import annotations

import argparse
import sys
from typing import Sequence

import tolvanex

from . import demo, enm, mi
from ._common import PROG, Parser, run_command

__all__ = ["build_parser", "main"]


def build_parser() -> argparse.ArgumentParser:
    """The ``tolvanex`` parser with its subcommands.

    Returns
    -------
    argparse.ArgumentParser
        A parser whose usage errors print one line and exit with status 2.
    """
    parser = Parser(prog=PROG, description="Coupling scores of alignment columns and "
                    "fluctuations of structures, computed by libTolvanex.",
                    formatter_class=argparse.RawDescriptionHelpFormatter,
                    epilog="Run 'tolvanex COMMAND --help' for a command's options.")
    parser.add_argument("--version", action="version", version=f"{PROG} {tolvanex.__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True,
                                     parser_class=Parser)
    mi.add_parser(commands)
    enm.add_parser(commands)
    commands.add_parser("demo", add_help=False,
                        help="run the demo on the shipped data (tolvanex demo --help)")
    return parser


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
        return demo.main(argv[1:], prog=f"{PROG} demo")
    args = build_parser().parse_args(argv)
    return run_command(lambda: args.run(args), f"{PROG} {args.command}",
                       words=getattr(args, "option_words", ()))
