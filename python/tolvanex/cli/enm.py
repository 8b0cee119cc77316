"""``tolvanex enm``: predicted fluctuations of a structure's residues beside
their B-factors, from an anisotropic or Gaussian network model."""

from __future__ import annotations

import argparse
import pathlib
import sys
import numpy as np

import tolvanex
from tolvanex.analysis.enm import (DEFAULT_CUTOFF, EIGENSOLVERS, MIN_NODES, MODELS,
                                   RIGID_MODES, SOLVERS, SPRINGS, WARN_BELOW_DIGITS,
                                   NetworkInPieces, elastic_network)
from tolvanex.io import (PLOT_FORMATS, TABLE_FORMATS, InputError, check_distinct, check_writable,
                         output_format, staged_outputs)
from tolvanex._words import plural
from tolvanex.io.structures import ALTLOC_POLICIES
from tolvanex.parallel.memory import JobTooLarge
from tolvanex.io.modes import DEFAULT_AMPLITUDE, DEFAULT_FRAMES, trajectory_limits
from tolvanex.io.mmcif import check_structure_name, wants_mmcif
from tolvanex.plotting.enm import network_title, plot_cross_correlations, springs_text
from tolvanex.view import MAX_EMBEDDED_CORRELATIONS
from tolvanex.view.assets import viewer_files

from ._common import (Formatter, Step, add_memory_limit, distance, info, integer, jobs, label,
                      no_correlation, structure_name)
from ._enm_fallback import (NMD_MODES, OPTION_WORDS, _announce_fallback, _modes_that_fit,
                            _neither_fits)


def _steps_on_stderr():
    return lambda what: Step(what, sys.stderr)


ENM_DESCRIPTION = """\
Predicted fluctuations of a structure's residues beside their B-factors.

The C-alpha atoms of the first model (PDB or mmCIF, gzipped or not; ATOM
records, alternate location A) make an elastic network of springs between
the atoms within --cutoff Å:

  --model anm   the 3N x 3N Hessian, its eigenpairs and the pseudo-inverse
                without the six rigid-body modes; a residue's fluctuation is
                the trace of its 3 x 3 block (default cut-off 15 Å)
  --model gnm   the N x N Kirchhoff matrix, its eigenpairs and the
                pseudo-inverse without its one zero mode; a residue's
                fluctuation is its diagonal element (default cut-off 10 Å)

Spring constants (--springs): cutoff, one unit spring per contact (default);
inverse-square, 1/r² between every pair (the parameter-free ANM); hinsen,
Hinsen's C-alpha force field between every pair (as bio3d's "calpha").
--modes K sums only the K lowest non-zero modes (a partial eigensolver);
every mode by default. A network in pieces (more zero modes than 6 or 1)
is an error naming the loose residues.

Solvers (--solver): dense, the whole matrix and every eigenpair from LAPACK
(O(N^3) time, O(N^2) memory); sparse, the sparse matrix of the contacts, its
Cholesky factor with the rigid motions grounded and the factor's selected
inverse (every mode, exact), or shift-invert Lanczos for --modes (about
linear in N). auto takes the sparse one for larger structures and wherever
the dense one would not fit in memory, and the dense one where only it fits.
Every eigenvector (--nmd, --html, --mode-trajectory, --save-modes without
--modes) is the dense path's; where it does not fit, every view and the
table take the 20 lowest modes (an NMD file's) from the sparse solver
(--modes 20, said on standard error once it fits; where neither fits, one
refusal states both estimates) and --save-modes is refused with that hint.
Springs between every pair (no cut-off) are dense by nature: the sparse
solver refuses them; give --cutoff.
A job whose memory estimate exceeds --memory-limit (default
$TOLVANEX_MEMORY_LIMIT, else the memory available) is refused at once.
Every mode written (--nmd, --save-modes, --html) has its component of
largest magnitude positive (the first such on ties), on either solver and
in the R package alike.

The table lists each residue's fluctuation beside its experimental B-factor
(Å²) and the predicted B-factor, offset + scale x fluctuation, the line that
gives the prediction the B-factors' median and median absolute deviation
(a least-squares line would be pulled flat by a few free termini); the
Pearson correlation is reported, per chain too. Pictures are titled with
the file's stem, the model, its springs and cut-off, and the modes summed."""

ENM_EPILOG = """\
examples:
  tolvanex enm 1ubq.pdb
  tolvanex enm 1abc.cif.gz --chain B --model gnm -o fluctuations.csv --plot fluctuations.png
  tolvanex enm big.pdb --modes 20 --jobs -1 --pdb predicted.pdb
  tolvanex enm 1ubq.pdb --springs hinsen --cross-correlations dccm.png --cross-correlations dccm.npy
  tolvanex enm 1iep.pdb --html view.html --nmd modes.nmd --mode-trajectory mode1.pdb
  tolvanex enm assembly.cif.gz --springs hinsen --cutoff 13 --memory-limit 16G
  tolvanex enm assembly.cif.gz --solver sparse --modes 20 --save-modes modes.npz"""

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
    parser.add_argument("--model", choices=MODELS, default="anm",
                        help="anisotropic or Gaussian network model")
    parser.add_argument("--springs", choices=SPRINGS, default="cutoff",
                        help="spring constants: unit within the cut-off, 1/r², or Hinsen's "
                             "C-alpha force field")
    parser.add_argument("--cutoff", type=distance, metavar="ANGSTROM",
                        help="contact distance of the network in Å (default: 15 for anm, 10 "
                             "for gnm with unit springs; every pair for the other springs)")
    parser.add_argument("--modes", type=integer(1, "a mode count"), metavar="K",
                        help="sum only the K lowest non-zero modes (default: every mode)")
    parser.add_argument("--solver", choices=SOLVERS, default="auto",
                        help="dense (LAPACK, every eigenpair), sparse (sparse Cholesky "
                             "factor and selected inversion, or Lanczos for --modes), or the "
                             "faster one that fits")
    parser.add_argument("--eigensolver", choices=EIGENSOLVERS,
                        help="the dense solver's LAPACK driver (default: auto for every mode, "
                             "dsyevr or, on a symmetric assembly's repeated levels, divide "
                             "and conquer; "
                             "subset for --modes: only the modes summed, so every mode "
                             "without --modes)")
    add_memory_limit(parser, "refuse a job")
    parser.add_argument("--jobs", type=jobs, metavar="K",
                        help="threads for the solvers and the sums; -1 for "
                             "every core (default: as OpenBLAS is configured)")
    parser.add_argument("--altloc", default="A", metavar="WHICH",
                        help=f"alternate location kept: {', '.join(ALTLOC_POLICIES)} or a "
                             "location's letter")
    parser.add_argument("--hetero", action="store_true",
                        help="also take amino acids of HETATM records (selenomethionine, ...)")
    parser.add_argument("-o", "--output", type=pathlib.Path, metavar="FILE",
                        help="write the table to FILE (.csv or .tsv) instead of printing it")
    parser.add_argument("--pdb", type=pathlib.Path, metavar="FILE",
                        help="write a copy of the structure with the predicted B-factors (Å², "
                             "the table's) in the B-factor column (to colour it in a viewer); "
                             "mmCIF for a .cif or .mmcif name, else PDB, gzipped for a further "
                             ".gz (a PDB file holds "
                             "one-letter chains, 99,999 atoms, residue numbers to 9999)")
    parser.add_argument("--plot", type=pathlib.Path, metavar="FILE",
                        help="draw the B-factors and the predicted B-factors (Å²) along each "
                             "chain, per-chain r; more than 4 chains in one panel, their "
                             "borders marked (.png, .pdf or .svg; needs matplotlib)")
    parser.add_argument("--cross-correlations", type=pathlib.Path, metavar="FILE",
                        action="append", dest="correlations",
                        help="the residues' cross-correlation matrix: a picture (.png, .pdf, "
                             ".svg; axes in residue numbers, chains named) or the matrix "
                             "(.npy); may be given twice")
    parser.add_argument("--contact-correlations", type=pathlib.Path, metavar="FILE",
                        action="append",
                        help="the cross-correlation of every contact pair i < j (the "
                             "network's springs): a table (.csv, .tsv: i, j as the table's "
                             "index, each residue's chain, number and name, correlation) or "
                             "a structured array (.npy: i, j, correlation); on the sparse "
                             "solver from the selected inverse, without the N x N matrix; "
                             "may be given twice")
    parser.add_argument("--save-modes", type=pathlib.Path, metavar="FILE",
                        help="the summed modes: eigenvectors as columns (.npy), or eigenvalues "
                             "and eigenvectors (.npz)")
    views = parser.add_argument_group("modes for molecular viewers")
    views.add_argument("--nmd", type=pathlib.Path, metavar="FILE.nmd",
                       help=f"the lowest {NMD_MODES} non-zero modes (or --modes, if fewer) as "
                            "an NMD file for VMD's Normal Mode Wizard, scaled by "
                            "1/sqrt(eigenvalue); GNM modes have one component per residue")
    views.add_argument("--mode-trajectory", type=pathlib.Path, metavar="FILE.pdb",
                       help="a multi-model PDB (or mmCIF, FILE.cif; gzipped, FILE.pdb.gz) of "
                            "the C-alpha atoms "
                            "moving along one ANM mode (a sinusoidal cycle) for PyMOL or VMD")
    views.add_argument("--mode", type=integer(1, "a mode number"), metavar="K",
                       help="the mode of --mode-trajectory: K-th lowest non-zero (default 1)")
    views.add_argument("--frames", type=integer(3, "a frame count"), metavar="F",
                       help=f"models in --mode-trajectory (default {DEFAULT_FRAMES}): the "
                            "structure, then a cycle whose largest excursions each way reach "
                            "--amplitude")
    views.add_argument("--amplitude", type=distance, metavar="ANGSTROM",
                       help="RMSD from the structure of --mode-trajectory's largest excursion "
                            f"(default {DEFAULT_AMPLITUDE:g})")
    views.add_argument("--html", type=pathlib.Path, metavar="FILE.html",
                       help="one self-contained page (opens offline): the structure coloured "
                            "by predicted fluctuation or B-factor, the lowest 10 modes "
                            "animated, a clicked residue's cross-correlations")
    parser.set_defaults(run=run, option_words=OPTION_WORDS)
    return parser


STRUCTURE_FORMATS = (".pdb", ".cif", ".mmcif")


def _check_outputs(args: argparse.Namespace) -> None:
    """Every output's format, and that it can be written, before any work."""
    outputs = [("-o", args.output, tuple(TABLE_FORMATS)), ("--pdb", args.pdb, None),
               ("--plot", args.plot, tuple(PLOT_FORMATS))]
    outputs += [("--cross-correlations", path, tuple(PLOT_FORMATS) + (".npy",))
                for path in args.correlations or []]
    outputs += [("--contact-correlations", path, tuple(TABLE_FORMATS) + (".npy",))
                for path in args.contact_correlations or []]
    outputs.append(("--save-modes", args.save_modes, (".npy", ".npz")))
    outputs += [("--nmd", args.nmd, (".nmd",)),
                ("--mode-trajectory", args.mode_trajectory, STRUCTURE_FORMATS),
                ("--html", args.html, (".html", ".htm"))]
    for option, path, formats in outputs:
        if path is None:
            continue
        if formats is STRUCTURE_FORMATS:  # gzipped when the name ends in .gz
            check_structure_name(path, formats, option)
        elif formats is not None:
            output_format(path, formats, option)
        check_writable(path, option)
    check_distinct((option, path) for option, path, _ in outputs)
    if args.mode_trajectory is None:
        for option, value in (("--mode", args.mode), ("--frames", args.frames),
                              ("--amplitude", args.amplitude)):
            if value is not None:
                raise InputError(f"{option} goes with --mode-trajectory")
    elif args.model == "gnm":
        raise InputError("--mode-trajectory: a GNM mode gives each residue a size, not a "
                         "direction, to move along; use --model anm")
    elif args.modes is not None and (args.mode or 1) > args.modes:
        raise InputError(f"--mode {args.mode}: only the "
                         f"{plural(args.modes, 'lowest non-zero mode')} "
                         f"{'is' if args.modes == 1 else 'are'} computed (--modes)")
    if args.html is not None:
        try:
            viewer_files()
        except FileNotFoundError as err:
            raise InputError(f"--html: {err}") from None
    viewing = any(getattr(args, name, None) is not None
                  for name in ("nmd", "mode_trajectory", "html"))
    if args.solver == "sparse" and args.modes is None and (args.save_modes is not None
                                                           or viewing):
        option = ("--save-modes" if args.save_modes is not None
                  else "--nmd, --html, --mode-trajectory")
        raise InputError(f"{option}: the sparse solver saves the --modes K lowest modes "
                         "(every eigenvector is a dense matrix); give --modes, or --solver "
                         "dense")
    if not (args.altloc in ALTLOC_POLICIES or len(args.altloc) == 1):
        raise InputError(f"--altloc: one of {', '.join(ALTLOC_POLICIES)} or a location's "
                         f"letter is expected, got {args.altloc!r}")


def _check_structure_outputs(args: argparse.Namespace, structure) -> None:
    """That a PDB file asked for can hold what it is to hold, before any
    work: else one line naming the reason and .cif."""
    outputs = []
    if args.pdb is not None and not wants_mmcif(args.pdb):
        outputs.append(("--pdb", args.pdb, "structure", structure.pdb_limits()))
    if args.mode_trajectory is not None and not wants_mmcif(args.mode_trajectory):
        outputs.append(("--mode-trajectory", args.mode_trajectory, "trajectory",
                        trajectory_limits(structure.chains, structure.numbers,
                                          structure.names, structure.coords)))
    for option, path, what, reasons in outputs:
        if reasons:
            raise InputError(f"{option} {path}: a PDB file cannot hold this {what} "
                             f"({'; '.join(reasons)}); name a .cif file to write mmCIF")


def _modes_title(name: str, result, modes: str) -> str:
    """A file's title naming the modes it holds, not those summed."""
    return f"{name}: {result.model.upper()}, {springs_text(result.springs, result.cutoff)}, " \
        f"{modes}"


def _springs_text(springs: str, cutoff: float) -> str:
    within = "between every pair" if cutoff == np.inf else f"within {cutoff:g} A"
    return {"cutoff": "unit springs", "inverse-square": "1/r^2 springs",
            "hinsen": "Hinsen's C-alpha springs"}[springs] + " " + within


def _solver_text(result) -> str:
    """Which solver ran, its size and its residual check, in one line."""
    from tolvanex.parallel.memory import format_size

    check = "|Hx - b|/|b|" if result.all_modes else "max |Hv - lambda v|/|H|"
    size = (f"factor with {result.factor_nonzeros} non-zeros, "
            if result.solver == "sparse" else "")
    return (f"solver {result.solver} ({result.eigensolver}; {size}estimate "
            f"{format_size(result.memory)}); residual {check} = {result.residual:.1e}"
            + _accuracy_text(result))


def _digits(accuracy: float) -> int:
    return max(0, int(np.floor(-np.log10(accuracy)))) if accuracy > 0 else 16


def _accuracy_text(result) -> str:
    """The condition and the relative accuracy it leaves, for the solver line."""
    if not np.isfinite(result.accuracy):
        return ""
    return (f"; condition {result.condition:.1e}, relative accuracy {result.accuracy:.1e} "
            f"(about {_digits(result.accuracy)} digits)")


def _conditioning_warning(result) -> str | None:
    """One line when the network's condition costs more than a few digits."""
    if not np.isfinite(result.accuracy) or _digits(result.accuracy) >= WARN_BELOW_DIGITS:
        return None
    return (f"warning: the network is soft (lowest non-zero mode {1 / result.condition:.1e} "
            f"of the highest): about {_digits(result.accuracy)} digits of the fluctuations "
            f"are right (relative accuracy {result.accuracy:.1e})")


def _report_structure(structure, path: pathlib.Path) -> None:
    n = len(structure.bfactors)
    chains = ", ".join(f"{c or '(blank)'} ({stop - start})"
                       for c, start, stop in structure.chain_spans())
    info(f"{label(path)}: {plural(n, 'C-alpha atom')}, chains {chains}")
    for gap in structure.gaps:
        missing = f"{plural(gap.missing, 'residue')} missing" if gap.missing else "a chain break"
        info(f"gap in chain {gap.chain or '(blank)'}: {missing} between "
             f"{structure.residue_label(gap.before)} and {structure.residue_label(gap.after)} "
             f"({gap.distance:.1f} A apart); the network spans it")
    if structure.alternates:
        kept = {"A": "location A (and blank), as ProDy and bio3d",
                "occupancy": "the highest occupancy", "first": "the first listed"}.get(
                    structure.altloc, f"location {structure.altloc} (and blank)")
        info(f"alternate locations in {plural(structure.alternates, 'residue')}: kept {kept} "
             "(--altloc)")
    if structure.dropped:
        info(f"left out {plural(structure.dropped, 'residue')} whose C-alpha is only at other "
             f"alternate locations than {structure.altloc}: {structure.dropped_residues} "
             "(--altloc occupancy or first keeps them)")
    if structure.duplicates:
        info(f"duplicate atom records in {plural(structure.duplicates, 'residue')}, kept the "
             f"first of each: {structure.duplicate_residues}")
    if structure.bfactors_missing:
        count = structure.bfactors_missing
        calpha = int(np.isnan(structure.bfactors).sum())
        why = ("a line cut short before columns 61-66, or blank there"
               if structure.format == "pdb" else "? or . as B_iso_or_equiv, or no such field")
        info(f"no B-factor in {plural(count, 'atom record')} ({why}): {calpha} of "
             f"{plural(n, 'C-alpha atom')} without one, left out of the fit and the "
             "correlation")
    if structure.hetero_skipped:
        info(f"left out {plural(structure.hetero_skipped, 'amino acid')} of HETATM records "
             "(--hetero takes them)")
    elif structure.hetero:
        info(f"took {plural(structure.hetero, 'amino acid')} of HETATM records")


def _write_views(out, args: argparse.Namespace, structure, result, title: str) -> None:
    """The NMD file, the mode trajectory and the page, those asked for,
    staged in `out` (a `tolvanex.io.StagedOutputs`) with the other outputs."""
    skip = len(result.eigenvalues) - result.modes  # the zero modes first
    name = structure_name(args.structure)
    n = len(structure.coords)
    available = (3 * n if args.model == "anm" else n) - result.zero_modes
    residues = dict(residue_names=structure.names, residue_numbers=structure.numbers,
                    chains=structure.chains)
    if args.nmd is not None:
        count = min(NMD_MODES, result.modes)
        held = (f"the {plural(count, 'lowest non-zero mode')} of {available}"
                if count < available else f"every non-zero mode ({count})")
        with out.writing(args.nmd, "--nmd") as path:
            tolvanex.write_nmd(path, structure.coords, result.vectors[:, skip:skip + count],
                               result.eigenvalues[skip:skip + count],
                               # An NMD file has no word for a missing one.
                               bfactors=structure.bfactors if np.isfinite(
                                   structure.bfactors).all() else None,
                               title=_modes_title(name, result, held),
                               load=args.nmd, **residues)
        what = "3N components" if args.model == "anm" else "one component per residue"
        out.report(f"wrote the {plural(count, 'lowest non-zero mode')} ({what}) to {args.nmd}")
    if args.mode_trajectory is not None:
        k = args.mode or 1
        frames = args.frames or DEFAULT_FRAMES
        amplitude = args.amplitude or DEFAULT_AMPLITUDE
        with out.writing(args.mode_trajectory, "--mode-trajectory") as path:
            tolvanex.write_mode_trajectory(
                path, structure.coords, result.vectors[:, skip + k - 1],
                amplitude=amplitude, frames=frames, insertion_codes=structure.insertion_codes,
                title=_modes_title(name, result, f"mode {k} of {available}"),
                mmcif=wants_mmcif(args.mode_trajectory), **residues)
        out.report(f"wrote {frames} frames along mode {k} (RMSD {amplitude:g} A at the "
                   f"largest excursion) to {args.mode_trajectory}")
    if args.html is not None:
        with out.writing(args.html, "--html") as path:
            tolvanex.write_view(path, structure, result, title=title)
        out.report(f"wrote {args.html} (the structure and its lowest "
                   f"{plural(min(10, result.modes), 'mode')}; open it in a browser)")


CONTACT_HEADER = ("i", "j", "chain_i", "residue_i", "name_i", "chain_j", "residue_j", "name_j",
                  "correlation")


def _write_contact_correlations(out, target: pathlib.Path, structure, result) -> None:
    """Each contact pair's correlation, staged in `out` with the other
    outputs: i and j 1-based as the fluctuation table's index."""
    first, second = result.pairs
    values = result.pair_correlations
    with out.writing(target, "--contact-correlations") as path:
        if target.suffix.lower() == ".npy":
            table = np.empty(len(values), dtype=[("i", "<i8"), ("j", "<i8"),
                                                  ("correlation", "<f8")])
            table["i"], table["j"], table["correlation"] = first + 1, second + 1, values
            np.save(path, table)
        else:
            numbers = [f"{number}{code}" for number, code in zip(structure.numbers,
                                                                  structure.insertion_codes)]
            chains, names = structure.chains, structure.names
            rows = ((i + 1, j + 1, chains[i], numbers[i], names[i], chains[j], numbers[j],
                     names[j], c)
                    for i, j, c in zip(first.tolist(), second.tolist(), values.tolist()))
            tolvanex.write_table(CONTACT_HEADER, rows, path, "--contact-correlations")
    out.report(f"wrote the correlations of {plural(len(values), 'contact pair')} to {target}")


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
    ValueError
        The network is in pieces at this cut-off (NetworkInPieces), or
        another problem with the options.
    """
    _check_outputs(args)
    structure = tolvanex.Structure(args.structure, chain=args.chain, altloc=args.altloc,
                                   hetero=args.hetero)
    n = len(structure.bfactors)
    if n < MIN_NODES[args.model]:
        raise InputError(f"{label(args.structure)}: {plural(n, 'C-alpha atom')} found; the "
                         f"{args.model.upper()} needs at least {MIN_NODES[args.model]}")
    _report_structure(structure, args.structure)
    _check_structure_outputs(args, structure)
    available = (3 * n if args.model == "anm" else n) - RIGID_MODES[args.model]
    if args.modes is not None and args.modes > available:
        raise InputError(f"--modes {args.modes}: the {args.model.upper()} of "
                         f"{plural(n, 'C-alpha atom')} of {label(args.structure)} has "
                         f"{plural(available, 'non-zero mode')}")
    if args.mode_trajectory is not None and (args.mode or 1) > available:
        raise InputError(f"--mode {args.mode}: the {args.model.upper()} of "
                         f"{plural(n, 'C-alpha atom')} of {label(args.structure)} has "
                         f"{plural(available, 'non-zero mode')}")
    viewing = any(path is not None for path in (args.nmd, args.mode_trajectory, args.html))
    page_correlations = args.html is not None and n <= MAX_EMBEDDED_CORRELATIONS
    fallback = None
    if args.solver == "auto" and args.modes is None and (viewing or
                                                         args.save_modes is not None):
        fallback = _modes_that_fit(args, n, available,
                                   bool(args.correlations) or page_correlations)
        if fallback is not None:
            args.modes = fallback.modes
    # The steps are shown on a terminal's standard error, and kept out of
    # the table otherwise.
    labels = [structure.residue_label(k) for k in range(n)]
    try:
        result = elastic_network(
            structure.coords, args.model, args.cutoff, springs=args.springs,
            n_modes=args.modes, jobs=args.jobs,
            cross_correlations=bool(args.correlations) or page_correlations,
            solver=args.solver, eigensolver=args.eigensolver, memory_limit=args.memory_limit,
            keep_vectors=args.save_modes is not None or viewing, chains=structure.chains,
            bfactors=structure.bfactors, labels=labels, contact_correlations=bool(args.contact_correlations),
            steps=_steps_on_stderr() if sys.stderr.isatty() else None)
    except NetworkInPieces as err:
        message = str(err)
        if err.gap == err.gap and args.chain is None:  # pieces far apart: one chain at a time
            message = message.replace("analyse one piece (chain) at a time",
                                      "choose one chain with --chain")
        raise InputError(message) from None
    except JobTooLarge as err:
        if fallback is None:
            raise
        raise _neither_fits(fallback, err) from None
    if fallback is not None:
        _announce_fallback(fallback)
    msf = result.fluctuations
    model = args.model.upper()
    cutoff = DEFAULT_CUTOFF[args.model] if args.cutoff is None and args.springs == "cutoff" \
        else result.cutoff
    info(f"{model}, {_springs_text(args.springs, cutoff)}: "
         f"{plural(result.contacts, 'contact')}; {plural(result.zero_modes, 'zero mode')}")
    if result.all_modes:
        summed = f"every non-zero mode ({result.modes})"
    else:
        order = 3 * n if args.model == "anm" else n
        summed = (f"the {plural(result.modes, 'lowest non-zero mode')} of "
                  f"{order - result.zero_modes}")
    info(f"summed {summed}; {_solver_text(result)}")
    soft = _conditioning_warning(result)
    if soft is not None:
        info(soft)
    b = structure.bfactors
    # Residues without a B-factor (NaN) take no part in the fit or the
    # correlations (the library's fit leaves them out); they still get a
    # predicted B-factor from the line.
    fits = result.bfactor_fits
    fit = fits.fit
    r = fit.r
    # B-factors that carry no information give nothing to scale by: the
    # prediction is then the fluctuation itself.
    scaled = bool(np.isfinite(fit.scale))
    predicted = fit.predicted(msf) if scaled else msf
    header = ("index", "chain", "residue", "name", "bfactor", "fluctuation", "predicted_b")
    rows = [(k + 1, structure.chains[k], f"{structure.numbers[k]}{structure.insertion_codes[k]}",
             structure.names[k], float(b[k]), float(msf[k]), float(predicted[k]))
            for k in range(n)]
    if args.output is None:
        print(f"{'index':>5}  {'chain':<5}  {'residue':>7}  {'name':<4}  {'B-factor':>9}  "
              f"{'fluctuation':>11}  {'predicted B':>11}")
        for k, chain, number, name, bk, fk, pk in rows:
            print(f"{k:>5}  {chain:<5}  {number:>7}  {name:<4}  {bk:>9.2f}  {fk:>11.5f}  "
                  f"{pk:>11.2f}")
    if np.isfinite(r):
        info(f"Pearson r (predicted fluctuation vs experimental B-factor) = {r:.3f} "
             f"over {plural(fits.nodes, 'C-alpha atom')}")
        spans = structure.chain_spans()
        if len(spans) > 1:
            parts = []
            for chain, _, _ in spans:
                part = fits.chain(chain).fit.r
                parts.append(f"{chain or '(blank)'} " + (f"{part:.3f}" if np.isfinite(part)
                                                          else "-"))
            info("per chain: " + ", ".join(parts))
    else:
        info(no_correlation(fit.scale) if fits.nodes else
             "no C-alpha atom has a B-factor: no correlation is reported and the prediction "
             "is left unscaled")
    title = network_title(structure_name(args.structure), result)
    # All outputs or none: each is written under a temporary name and moved
    # into place when every one succeeded.
    with staged_outputs(info) as out:
        if args.output is not None:
            with out.writing(args.output, "-o") as path:
                tolvanex.write_table(header, rows, path)
            out.report(f"wrote {plural(n, 'row')} to {args.output}")
        if args.pdb is not None:
            with out.writing(args.pdb, "--pdb") as path:
                structure.write_bfactors(predicted, path, mmcif=wants_mmcif(args.pdb))
            out.report(f"wrote {args.pdb} (predicted B-factors in the B-factor column"
                       + ("" if scaled else ", unscaled") + ")")
        if args.plot is not None:
            with out.writing(args.plot, "--plot") as path:
                tolvanex.plot_fluctuations(structure, result, r, path, title)
            out.report(f"drew {args.plot}")
        for target in args.correlations or []:
            with out.writing(target, "--cross-correlations") as path:
                if target.suffix.lower() == ".npy":
                    np.save(path, result.cross_correlations)
                else:
                    plot_cross_correlations(structure, result.cross_correlations, path, title)
            out.report(f"wrote the {n} x {n} cross-correlations to {target}"
                       if target.suffix.lower() == ".npy" else f"drew {target}")
        for target in args.contact_correlations or []:
            _write_contact_correlations(out, target, structure, result)
        if args.save_modes is not None:
            skip = len(result.eigenvalues) - result.modes
            vectors = result.vectors[:, skip:]
            with out.writing(args.save_modes, "--save-modes") as path:
                if args.save_modes.suffix.lower() == ".npz":
                    np.savez(path, eigenvalues=result.eigenvalues[skip:], vectors=vectors)
                else:
                    np.save(path, vectors)
            out.report(f"wrote {plural(result.modes, 'mode')} to {args.save_modes}")
        _write_views(out, args, structure, result, title)
    return 0
