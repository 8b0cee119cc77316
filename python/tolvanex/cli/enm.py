"""``tolvanex enm``: predicted fluctuations of a structure's residues beside
their B-factors."""

from __future__ import annotations

import argparse
import pathlib
import sys

import numpy as np

import tolvanex
from tolvanex.io import PLOT_FORMATS, TABLE_FORMATS, InputError, output_format

from ._common import Formatter, Step, distance, info, label


def _steps_on_stderr():
    return lambda what: Step(what, sys.stderr)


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


def add_parser(commands: argparse._SubParsersAction) -> argparse.ArgumentParser:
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
        description=ENM_DESCRIPTION, epilog=ENM_EPILOG, formatter_class=Formatter)
    parser.add_argument("structure", type=pathlib.Path, metavar="STRUCTURE",
                        help="PDB or mmCIF file, gzipped or not")
    parser.add_argument("--chain", help="use only this chain (default: every chain)")
    parser.add_argument("--cutoff", type=distance, default=15.0, metavar="ANGSTROM",
                        help="contact distance of the network")
    parser.add_argument("-o", "--output", type=pathlib.Path, metavar="FILE",
                        help="write the table to FILE (.csv or .tsv) instead of printing it")
    parser.add_argument("--plot", type=pathlib.Path, metavar="FILE",
                        help="draw B-factors and scaled prediction along the chain (.png, "
                             ".pdf or .svg; needs matplotlib)")
    parser.set_defaults(run=run)
    return parser


def run(args: argparse.Namespace) -> int:
    """Runs ``tolvanex enm`` on parsed arguments.

    Parameters
    ----------
    args : argparse.Namespace
        As the parser of `add_parser` gives them.

    Returns
    -------
    int
        The exit status (0).

    Raises
    ------
    InputError
        A problem with the structure or with an output file's name.
    """
    if args.output is not None:
        output_format(args.output, tuple(TABLE_FORMATS), "-o")
    if args.plot is not None:
        output_format(args.plot, PLOT_FORMATS, "--plot")
    structure = tolvanex.Structure(args.structure, chain=args.chain)
    n = len(structure.bfactors)
    chains = ", ".join(f"{c} ({stop - start})" for c, start, stop in structure.chain_spans())
    info(f"{label(args.structure)}: {n} C-alpha atoms, chains {chains}")
    # The steps are shown on a terminal's standard error, and kept out of
    # the table otherwise.
    result = tolvanex.anm_fluctuations(structure.coords, args.cutoff,
                                       steps=_steps_on_stderr() if sys.stderr.isatty() else None)
    msf, contacts, zero_modes = result.fluctuations, result.contacts, result.zero_modes
    info(f"{contacts} contacts within {args.cutoff:g} A; {zero_modes} zero modes")
    if zero_modes != 6:
        info(f"warning: {zero_modes} zero modes instead of 6: the network falls apart into "
              "pieces at this cut-off, so some fluctuations are not meaningful (raise --cutoff)")
    b = structure.bfactors
    scale, r = tolvanex.bfactor_fit(msf, b)
    header = ("index", "chain", "residue", "name", "bfactor", "fluctuation", "predicted_b")
    rows = [(k + 1, structure.chains[k], structure.numbers[k], structure.names[k],
             float(b[k]), float(msf[k]), scale * float(msf[k])) for k in range(n)]
    if args.output is not None:
        tolvanex.write_table(header, rows, args.output)
        info(f"wrote {n} rows to {args.output}")
    else:
        print(f"{'index':>5}  {'chain':<5}  {'residue':>7}  {'name':<4}  {'B-factor':>9}  "
              f"{'fluctuation':>11}  {'predicted B':>11}")
        for k, chain, number, name, bk, fk, pk in rows:
            print(f"{k:>5}  {chain:<5}  {number:>7}  {name:<4}  {bk:>9.2f}  {fk:>11.5f}  "
                  f"{pk:>11.2f}")
    if np.ptp(b) > 0:
        info(f"Pearson r (predicted fluctuation vs experimental B-factor) = {r:.3f} "
              f"over {n} C-alpha atoms")
    else:
        info("the B-factors are all equal: no correlation to report")
    if args.plot is not None:
        try:
            tolvanex.plot_fluctuations(structure, msf, r, args.plot, label(args.structure))
        except OSError as err:
            raise InputError(f"cannot write {args.plot}: {err.strerror or err}") from None
        info(f"drew {args.plot}")
    return 0
