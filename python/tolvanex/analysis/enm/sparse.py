"""The sparse path of an elastic network: libTolvanexModels' cell-list
contacts, grounded sparse Cholesky factor and its selected inverse (every
non-zero mode, exactly) or shift-invert Lanczos for the lowest modes."""

from __future__ import annotations

import re

import numpy as np

from ..._words import plural
from ...parallel.executors import thread_count
from ...parallel.memory import JobTooLarge, format_size, memory_budget, refuse_if_too_large
from ..._bindings import elastic_network as _lib
from .dense import _cross_correlations, pseudo_inverse_diagonal
from .results import RIGID_MODES, Fluctuations, _step
from .rigidity import _describe, _sparse_pieces_error
from .springs import pair_springs
def _normalised(traces: np.ndarray, diagonal: np.ndarray) -> np.ndarray:
    d = np.sqrt(diagonal)
    return traces / (d[:, None] * d[None, :])


def _sparse_network(*, coords, model, cutoff, springs, spring_name, n_modes, jobs, full_cc,
                    chosen, contact_correlations, keep_vectors, chains, labels,
                    memory_limit, steps, hint: str = "") -> Fluctuations:
    from ..._bindings import enm as sn

    n = coords.shape[0]
    d = 3 if model == "anm" else 1
    rigid = RIGID_MODES[model]
    budget = memory_budget(memory_limit)
    limit = 0 if budget is None else budget.bytes
    with _step(steps, f"contacts of {n} C-alpha atoms within {cutoff:g} A (cell lists)"):
        try:
            pairs = sn.contact_pairs(coords, cutoff, jobs, limit)
        except JobTooLarge as err:
            # The library's refusal states its estimate and the limit it was
            # given; the host states the budget as the caller set it.
            counted = re.search(r"the list of (\d+ contacts?)", str(err))
            raise JobTooLarge(f"the contact list of {n} nodes within {cutoff:g} A"
                              + (f" ({counted.group(1)})" if counted else "")
                              + f" needs about {format_size(err.need)}; the budget is "
                              f"{budget.describe()}", err.need, budget) from None
    first, second, sq = pairs
    same = np.flatnonzero(sq == 0.0)
    if same.size and (model == "anm" or spring_name == "inverse-square"):
        why = "the ANM's spring between them has no direction" if model == "anm" \
            else "the 1/r^2 spring between them is infinite"
        a, b = (_describe([int(v)], labels) for v in (first[same[0]], second[same[0]]))
        raise ValueError(f"coords: {a} and {b} are at the same position ({why})")
    with _step(steps, f"spring constants of {plural(len(first), 'contact')}"):
        k = pair_springs(first, second, sq, springs, chains)
    negative = np.flatnonzero(k < 0)
    if negative.size:
        p = int(negative[0])
        raise ValueError(f"springs: the sparse solver needs springs of at least 0, got "
                         f"{k[p]} for the contact of {_describe([int(first[p])], labels)} and "
                         f"{_describe([int(second[p])], labels)} (solver='dense' takes any)")
    kept = k > 0  # a spring of constant 0 adds nothing
    if not kept.all():
        first, second, sq, k = first[kept], second[kept], sq[kept], k[kept]
    contacts = len(pairs.first)
    # The host's own arrays beside the library's estimate: the pairs, their
    # springs, the results and what each asked-for output needs (the
    # library's rule, R's too).
    order = d * n
    extra = _lib.sparse_host_memory(model, n, len(first), n_modes or 0,
                                    n if full_cc else 0 if chosen is None else len(chosen),
                                    bool(contact_correlations))
    # The library checks its own estimate after the symbolic analysis and
    # before any numeric work, against what the host's arrays leave of the
    # budget: a job too large is refused as early as a separate estimate
    # would refuse it, without a second analysis.
    what = f"the sparse {model.upper()} of {n} nodes ({order} x {order})"
    try:
        if limit and extra >= limit:
            refuse_if_too_large(extra, what, memory_limit)
        with _step(steps, "sparse Cholesky factorisation"):
            net = sn.SparseNetwork(model, coords, first, second, k, jobs=jobs,
                                   memory_limit=limit - extra if limit else 0)
    except sn.NotRigid as err:
        raise _sparse_pieces_error(model, coords, first, second, err, cutoff,
                                   labels) from None
    except JobTooLarge as err:
        # The library's refusal carries its estimate (and its message the
        # factor's size): no second analysis.
        found = re.search(r"a factor of (\d+) non-zeros", str(err))
        if found is None or budget is None or not err.need:
            raise
        need = err.need + extra
        raise JobTooLarge(f"{what[:-1]}, a factor of {found.group(1)} non-zeros) needs about "
                          f"{format_size(need)}; the budget is {budget.describe()}"
                          + (f"; {hint}" if hint else ""), need, budget) from None
    # The modes alone never form the inverse: their peak is the factor's
    # and the Lanczos basis's, not the selected inversion's.
    need = (net.memory_bytes if n_modes is None else net.modes_memory_bytes(n_modes)) + extra
    with net:
        conditioning = net.condition()
        vectors = None
        if n_modes is None:
            with _step(steps, "selected inversion (every non-zero mode)"):
                msf = net.fluctuations()
            values = np.empty(0)
            eigensolver = "selected inversion"
            with _step(steps, "residual check"):
                residual = net.residual()
        else:
            with _step(steps, f"shift-invert Lanczos ({plural(n_modes, 'lowest mode')})"):
                values, vectors = net.lowest_modes(n_modes)
            diagonal = pseudo_inverse_diagonal(vectors, values, skip=0, jobs=jobs)
            msf = diagonal[0::3] + diagonal[1::3] + diagonal[2::3] if model == "anm" \
                else diagonal
            eigensolver = "shift-invert Lanczos"
            with _step(steps, "residual check"):
                residual = _lib.mode_residual(model, coords, first, second, k, values, vectors)
        correlations = pair_values = None
        if full_cc or chosen is not None:
            nodes = np.arange(n) if full_cc else chosen
            with _step(steps, f"cross-correlations ({len(nodes)} x {len(nodes)})"):
                if n_modes is None:
                    block = net.block(nodes)
                    traces = sum(block[a::d, a::d] for a in range(d)) if d == 3 else block
                    del block
                    correlations = np.asfortranarray(_normalised(traces, np.diagonal(traces)))
                else:
                    # The modes' pseudo-inverse on the nodes' rows alone, in
                    # invHess's order (the library's, R's too).
                    rows = (d * np.asarray(nodes, dtype=np.int64)[:, None]
                            + np.arange(d)).ravel()
                    block = _lib.mode_block(vectors, values, rows,
                                            1 if jobs is None else thread_count(jobs))
                    traces = ((block[0::3, 0::3] + block[1::3, 1::3]) + block[2::3, 2::3]
                              if d == 3 else block)
                    del block
                    correlations = np.asfortranarray(_normalised(traces, np.diagonal(traces)))
        if contact_correlations:
            with _step(steps, f"correlations of {plural(len(first), 'contact pair')}"):
                if n_modes is None:
                    blocks = net.pair_covariances(first, second)
                    trace = np.trace(blocks, axis1=1, axis2=2) if d == 3 else blocks[:, 0, 0]
                    pair_values = trace / np.sqrt(msf[first] * msf[second])
                else:
                    every = _cross_correlations(vectors, values, 0, model, jobs)
                    pair_values = every[first, second]
        factor = net.factor_nonzeros
    return Fluctuations(
        fluctuations=msf, eigenvalues=values, contacts=contacts, zero_modes=rigid,
        model=model, cutoff=cutoff, springs=spring_name,
        modes=order - rigid if n_modes is None else n_modes, all_modes=n_modes is None,
        eigensolver=eigensolver, vectors=vectors if keep_vectors else None,
        cross_correlations=correlations, loose=[], solver="sparse", residual=residual,
        condition=conditioning.condition, accuracy=conditioning.accuracy, memory=need, factor_nonzeros=factor, correlation_nodes=chosen,
        pairs=np.stack([first, second]) if contact_correlations else None,
        pair_correlations=pair_values)
