"""Networks that are not rigid: their pieces and loose nodes, the nodes a
free motion moves, and the one refusal (`NetworkInPieces`) both paths
raise, in one wording."""

from __future__ import annotations

import re
from typing import Optional, Sequence

import numpy as np

from ..._bindings import elastic_network as _lib
from ..._words import plural
from .results import RIGID_MODES, NetworkInPieces

def _components(contacts: np.ndarray) -> np.ndarray:
    """Each node's piece (connected component) of the contact graph,
    numbered in the order of their first node (`tvm_enm_pieces`)."""
    first, second = np.nonzero(contacts)
    return _lib.pieces(contacts.shape[0], first, second)[0]


def _loose_nodes(contacts: np.ndarray, model: str) -> tuple[list[int], int]:
    """The nodes outside the largest piece of the contact graph (or, in one
    piece, the ANM nodes with fewer than three contacts), and the number of
    pieces."""
    first, second = np.nonzero(np.triu(contacts, 1))
    return _lib.loose_nodes(model, contacts.shape[0], first, second)


def _describe(nodes: list[int], labels: Optional[Sequence[str]], limit: int = 12) -> str:
    names = [labels[k] if labels is not None else f"node {k}" for k in nodes[:limit]]
    more = f" and {len(nodes) - limit} more" if len(nodes) > limit else ""
    return ", ".join(names) + more


def _check_apart(sq_dist: np.ndarray, model: str, labels: Optional[Sequence[str]]) -> None:
    """Raises naming the first two nodes at one position: the ANM's spring
    between them has no direction (its Hessian block is 0/0), and a 1/r^2
    spring is infinite."""
    same = np.argwhere(np.triu(sq_dist == 0.0, 1))
    if same.size:
        why = "the ANM's spring between them has no direction" if model == "anm" \
            else "the 1/r^2 spring between them is infinite"
        first, second = (_describe([int(k)], labels) for k in same[0])
        raise ValueError(f"coords: {first} and {second} are at the same position ({why})")



def _piece_gap(coords: np.ndarray, label: np.ndarray) -> float:
    """The smallest distance between the largest piece and the rest
    (`tvm_enm_piece_gap`)."""
    return _lib.piece_gap(coords, label, int(np.bincount(label).argmax()))


def _not_rigid(model: str, zero: int, *, at_least: bool, cutoff: float, count: int,
               kind: str, loose: list[int], gap: float, labels) -> NetworkInPieces:
    """The one refusal of both paths for more zero modes than rigid motions.
    kind: "pieces" (the springs' graph is in `count` pieces), "springs" (ANM
    nodes with fewer than three) or "motion" (a free motion of a network in
    one piece: a hinge, nodes nearly on a line or in a plane)."""
    rigid = RIGID_MODES[model]
    where = "every pair" if cutoff == np.inf else f"{cutoff:g} A"
    state, which = {
        "pieces": (f"falls into {count} pieces", "outside the largest piece"),
        "springs": ("holds some nodes by fewer than three springs", "loose"),
        "motion": ("has a free motion beyond its rigid-body ones (a hinge, or nodes nearly on "
                   "a line or in a plane)", "moved most"),
    }[kind]
    # Pieces far apart are separate molecules: a longer cut-off would only
    # tie them together with springs that are not there.
    if kind == "pieces" and gap > 2.0 * cutoff:
        hint = (f"its pieces are {gap:.0f} A apart, far beyond the cut-off: analyse one piece "
                "(chain) at a time")
    else:
        hint = "raise the cut-off"
    message = (f"{'at least ' if at_least else ''}{plural(zero, 'zero mode')} where the "
               f"{model.upper()} has {rigid}: the network at {where} {state}, so their "
               "fluctuations are unbounded"
               + (f"; {which}: {_describe(loose, labels)}" if loose else "") + f" ({hint})")
    return NetworkInPieces(message, zero, rigid, loose, gap if kind == "pieces" else float("nan"))


def _free_motion_nodes(coords: np.ndarray, model: str, zero_vectors: np.ndarray) -> list[int]:
    """The nodes the zero modes beyond the rigid motions move most (at
    least a quarter of the largest squared amplitude;
    `tvm_enm_free_motion_nodes`)."""
    return _lib.free_motion_nodes(model, coords, zero_vectors)


def _sparse_pieces_error(model: str, coords: np.ndarray, first, second, err,
                         cutoff: float, labels) -> NetworkInPieces:
    """The library's refusal as the dense path words it: its pieces from the
    pairs, the zero modes it counted, the loose nodes it found."""
    rigid = RIGID_MODES[model]
    n = coords.shape[0]
    loose = list(err.loose)
    count, gap = 1, float("nan")
    found, count = _lib.loose_nodes(model, n, first, second)
    if count > 1:
        loose = found
        gap = _piece_gap(coords, _lib.pieces(n, first, second)[0])
    degree_loose = found if count == 1 else []
    if count > 1:
        kind, zero = "pieces", rigid * count
    elif degree_loose:
        kind, zero, loose = "springs", rigid + 1, degree_loose
    else:
        counted = re.search(r"at least (\d+) zero modes", str(err))
        kind, zero = "motion", int(counted.group(1)) if counted else rigid + 1
    # The zero modes are not all counted on this path: at least those found.
    return _not_rigid(model, zero, at_least=True, cutoff=cutoff, count=count, kind=kind,
                      loose=loose, gap=gap, labels=labels)
