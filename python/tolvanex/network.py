"""Contact network of points in space: contacts, Hessian, pseudo-inverse and
B-factor sums."""

from __future__ import annotations

import math
from typing import NamedTuple

import numpy as np

from . import _library, _pinv_parallel, blocking
from ._convert import (as_int, as_real, double_ptr, double_ref, int_matrix, int_ptr,
                       int_ref, real_matrix, square)


class ContactNetwork(NamedTuple):
    """The five N x N matrices of a contact network (Fortran order).

    contacts: int32, 1 where two nodes lie within the cut-off, else 0.
    diff_x, diff_y, diff_z: coordinate of the lower-numbered node minus that
    of the higher-numbered one, in both triangles (so they are symmetric).
    sq_dist: squared distances. All diagonals are 0.
    """

    contacts: np.ndarray
    diff_x: np.ndarray
    diff_y: np.ndarray
    diff_z: np.ndarray
    sq_dist: np.ndarray


def contact_network(coords, cutoff: float) -> ContactNetwork:
    """Differences, squared distances and contacts of N nodes.

    coords: (N, 3) x, y, z coordinates. cutoff: contact radius (>= 0); nodes
    at a distance of at most `cutoff` are in contact (the squared distance is
    compared with cutoff * cutoff).
    """
    xyz = real_matrix(coords, "coords")
    if xyz.shape[1] != 3:
        raise ValueError(f"coords: an (N, 3) array is expected, got shape {xyz.shape}")
    cutoff = as_real(cutoff, "cutoff")
    if math.isnan(cutoff) or cutoff < 0:
        raise ValueError(f"cutoff: a non-negative distance is expected, got {cutoff}")
    n = as_int(xyz.shape[0], "coords rows", 0, 2**31 - 1)
    x, y, z = (np.ascontiguousarray(xyz[:, k]) for k in range(3))
    contacts = np.zeros((n, n), dtype=np.int32, order="F")
    dx, dy, dz, sq = (np.zeros((n, n), dtype=np.float64, order="F") for _ in range(4))
    _library.load().routine("contactDist")(
        int_ptr(contacts), double_ptr(dx), double_ptr(dy), double_ptr(dz), double_ptr(sq),
        int_ref(n), double_ref(cutoff * cutoff), double_ptr(x), double_ptr(y), double_ptr(z))
    return ContactNetwork(contacts, dx, dy, dz, sq)


def hessian(network, springs=1.0) -> np.ndarray:
    """The 3N x 3N spring-network Hessian of a contact network.

    network: a ContactNetwork (or the five matrices in its order).
    springs: one spring constant for every contact, or an N x N matrix of
    them (element (r, c) for the contact of r with c).
    Node p owns rows and columns 3p, 3p+1, 3p+2 (x, y, z).
    """
    if len(network) != 5:
        raise ValueError("network: a ContactNetwork (five N x N matrices) is expected")
    contacts = int_matrix(network[0], "network.contacts")
    n = square(contacts, "network.contacts")
    if 3 * n > 2**31 - 1:
        raise ValueError(f"network: {n} nodes exceed the 32-bit order of the Hessian")
    fields = ("diff_x", "diff_y", "diff_z", "sq_dist")
    dx, dy, dz, sq = (real_matrix(m, "network." + f) for m, f in zip(network[1:], fields))
    for m, f in zip((dx, dy, dz, sq), fields):
        square(m, "network." + f, n)
    if np.ndim(springs) == 0:
        g = np.full((n, n), as_real(springs, "springs"), dtype=np.float64, order="F")
    else:
        g = real_matrix(springs, "springs")
        square(g, "springs", n)
    hess = np.zeros((3 * n, 3 * n), dtype=np.float64, order="F")
    _library.load().routine("buildHess")(
        int_ref(n), int_ptr(contacts), double_ptr(hess), double_ptr(g),
        double_ptr(dx), double_ptr(dy), double_ptr(dz), double_ptr(sq))
    return hess


def pseudo_inverse(vectors, eigenvalues, modes=None, skip: int = 6, right=None,
                   jobs: int = 1, client=None) -> np.ndarray:
    """Sum over positions m = skip .. n-1 of v w^T / eigenvalues[m], where v
    is column modes[m] of `vectors` and w the same column of `right`.

    Parameters
    ----------
    vectors : (n, n) array_like
        Eigenvectors as columns (numpy.linalg.eigh's order); they supply the
        factor of the result's row index.
    eigenvalues : (n,) array_like
        Position m goes with modes[m].
    modes : (n,) array_like of int, optional
        0-based column numbers (default 0 .. n-1, the eigh order); only
        positions skip .. n-1 are read.
    skip : int
        Leading positions left out, the zero modes (6 for a 3D Hessian).
    right : (n, n) array_like, optional
        The eigenvectors of the column index (default `vectors`). Element
        (j, i), i < j, receives the terms of (i, j), so the result is
        symmetric in any case.
    jobs : int
        Threads; -1 uses every available core. With jobs > 1 the rows are
        cut into blocks and the terms summed through independent library
        calls on unions of blocks (tolvanex._pinv_parallel; the covers
        compute 4-16% more terms than one call at orders of a few thousand,
        up to 30% at small orders), bit-identical to jobs=1.
    client : distributed.Client, optional
        Runs the same calls on a Dask cluster instead: each task receives
        only the rows of `vectors` and `right` it reads; bit-identical to
        one call. The workers must import this package and find the library
        (PYTHONPATH, TOLVANEX_LIBRARY). Give `jobs` or `client`, not both.

    Returns
    -------
    (n, n) float64 array, Fortran order. With eigh's output of a Hessian
    this is its pseudo-inverse.
    """
    v1 = real_matrix(vectors, "vectors")
    n = square(v1, "vectors")
    v2 = v1 if right is None else real_matrix(right, "right")
    square(v2, "right", n)
    lam = real_matrix(eigenvalues, "eigenvalues", ndim=1)
    if lam.shape[0] != n:
        raise ValueError(f"eigenvalues: {n} values expected, got {lam.shape[0]}")
    skip = as_int(skip, "skip", 0)
    jobs = as_int(jobs, "jobs", -1)
    if jobs == 0:
        raise ValueError("jobs: a positive thread count or -1 (every core) expected")
    if client is not None and jobs != 1:
        raise ValueError("jobs: give a thread count or a client, not both")
    if modes is None:
        mode_list = np.arange(1, n + 1, dtype=np.int32)
    else:
        chosen = int_matrix(modes, "modes", ndim=1)
        if chosen.shape[0] != n:
            raise ValueError(f"modes: {n} column numbers expected, got {chosen.shape[0]}")
        used = chosen[skip:]
        if used.size and (used.min() < 0 or used.max() >= n):
            raise ValueError(f"modes: column numbers must lie in [0, {n})")
        mode_list = (chosen + 1).astype(np.int32)  # the library counts modes from 1
    routine = _library.load().routine("invHess")
    if skip < n and (client is not None or jobs != 1):
        columns = mode_list[skip:].astype(np.intp) - 1
        used_values = np.ascontiguousarray(lam[skip:])
        if client is not None:
            from .cluster import pseudo_inverse_sums  # Dask is imported only there
            return pseudo_inverse_sums(client, v1, v2, columns, used_values)
        workers = blocking.available_cores() if jobs == -1 else jobs
        _, tasks = _pinv_parallel.plan(n, n - skip, workers)
        if len(tasks) > 1:
            return _pinv_parallel.threaded_sums(routine, v1, v2, columns, used_values,
                                                workers, tasks)
    pinv = np.zeros((n, n), dtype=np.float64, order="F")
    routine(int_ref(n), double_ptr(pinv), double_ptr(v1), int_ptr(mode_list), double_ptr(lam),
            int_ref(min(skip, 2**31 - 1)), double_ptr(v2))
    return pinv


def bfactor_sums(matrix) -> np.ndarray:
    """Per-node B-factor sums of an N x N matrix C: for node i, the sum over
    j, k other than i of C(j, k) minus (2N-2) times the sum of C(i, j), j != i."""
    c = real_matrix(matrix, "matrix")
    n = square(c, "matrix")
    sums = np.zeros(n, dtype=np.float64)
    _library.load().routine("getBfacs")(int_ref(n), double_ptr(c), double_ptr(sums))
    return sums
