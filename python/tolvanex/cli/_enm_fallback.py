"""``tolvanex enm``'s sparse modes in place of every eigenvector: where the
dense path's eigenvectors do not fit the budget, the views take the lowest
modes from the sparse solver, said once that path fits, and one refusal
states both estimates where neither fits."""

from __future__ import annotations

import argparse
from typing import NamedTuple, Optional

from tolvanex.analysis.enm import dense_memory
from tolvanex.parallel.memory import Budget, JobTooLarge, format_size, memory_budget

from ._common import in_option_words, info

NMD_MODES = 20  # the lowest non-zero modes an NMD file receives

# The elastic network's parameters as this command's options, for the
# errors of the API it calls (see _common.in_option_words).
OPTION_WORDS = (
    (r"\b(solver|eigensolver)='(\w+)'", r"--\1 \2"),
    (r"\beigensolver '(\w+)'", r"--eigensolver \1"),
    (r"\bthe (sparse|dense) path\b", r"the \1 solver"),
    (r"^(springs|cutoff|jobs|memory_limit|model|solver|eigensolver): ", r"--\1: "),
    (r"^coords: ", ""),  # the residues it names are the structure's
    (r"finite cutoff", "finite --cutoff"),
    (r"\bn_modes\b", "--modes"),
    (r"\bkeep_vectors\b", "--save-modes"),
    (r"\bmemory_limit\b", "--memory-limit"),
    (r"--memory_limit", "--memory-limit"),
    (r"\bcross_correlations\b", "--cross-correlations"),
    (r"\bcontact_correlations\b", "--contact-correlations"),
)


class _Fallback(NamedTuple):
    """The sparse solver's lowest modes in place of every eigenvector: how
    many, and what the dense path would have needed."""

    modes: int
    what: str  # the dense path, for the messages
    need: int
    budget: Budget


def _modes_that_fit(args: argparse.Namespace, n: int, available: int,
                    correlations: bool) -> Optional[_Fallback]:
    """Every eigenvector is the dense path's: where that does not fit the
    budget, the views take the lowest modes from the sparse solver (said
    on standard error once that path was found to fit), and --save-modes is
    refused with the hint. None: the dense path fits (or the budget is
    unknown)."""
    need = dense_memory(n, args.model, None, correlations)
    budget = memory_budget(args.memory_limit)
    if budget is None or need <= budget.bytes or args.eigensolver is not None:
        return None  # fits, or a LAPACK driver was asked for: the dense path decides
    what = f"every eigenvector (the dense {args.model.upper()} of {n} nodes)"
    sparse = args.cutoff is not None or args.springs == "cutoff"
    if args.save_modes is not None or not sparse:
        how = ("--modes K saves the K lowest modes from the sparse solver" if sparse else
               "--cutoff and --modes K take the sparse solver")
        raise JobTooLarge(f"{what} needs about {format_size(need)}; the budget is "
                          f"{budget.describe()}; {how}", need, budget)
    # One count whatever views are asked, so that the table sums the same
    # modes with --html alone as with --nmd: as many as an NMD file holds
    # (more only for a --mode beyond them).
    wanted = max(NMD_MODES, args.mode or 1 if args.mode_trajectory is not None else 1)
    return _Fallback(min(wanted, available), what, need, budget)


def _announce_fallback(fallback: _Fallback) -> None:
    k = fallback.modes
    info(in_option_words(
        f"{fallback.what} needs about {format_size(fallback.need)}, over the budget of "
        f"{fallback.budget.describe()}: taking the {k} lowest non-zero modes from the sparse "
        f"solver instead (--modes {k}, as many as an NMD file holds, whichever views are "
        f"asked); the fluctuations sum those {k} modes", OPTION_WORDS))


def _neither_fits(fallback: _Fallback, err: JobTooLarge) -> JobTooLarge:
    """One refusal stating both paths' estimates, when the sparse modes do
    not fit either."""
    k = fallback.modes
    # Refused on the host's own arrays, before the factor's analysis: the
    # whole job needs more still.
    near = "about" if "a factor of" in str(err) else "at least"
    sparse = f"{near} {format_size(err.need)}" if err.need else "more"
    return JobTooLarge(in_option_words(
        f"{fallback.what} needs about {format_size(fallback.need)}, and the {k} lowest "
        f"non-zero modes from the sparse solver (--modes {k}) {sparse}; the budget is "
        f"{fallback.budget.describe()}", OPTION_WORDS), max(fallback.need, err.need),
        fallback.budget)
