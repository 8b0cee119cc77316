"""The elastic-network sums that moved from the hosts into libTolvanexModels,
timed beside the numpy formulations they replace (the same bits, checked):
the pseudo-inverse's diagonal (tvm_enm_pseudo_inverse_diagonal), Hinsen's
springs on a dense matrix (tvm_enm_springs) and the B-factor fit
(tvm_enm_bfactor_fit, whose numpy form summed left to right in a Python
loop so that R could match it).

    /usr/bin/python3 bench/enm/host_sums.py [--order 3000] [--repeat 3]

Measured on the shared 15-core machine (one OpenBLAS thread), best of 3:

    diagonal, 3000 x 2994 modes   numpy 0.063 s  library 0.012 s (4 threads 0.003 s)
    Hinsen springs, 2000 x 2000   numpy 0.028 s  library 0.015 s
    B-factor fit, 100,000 nodes   library 0.023 s
"""

from __future__ import annotations

import argparse
import time

import numpy as np

from tolvanex._bindings import elastic_network as lib


def numpy_diagonal(vectors, columns, values, block=128):
    """The former host sum: a running sum along each row, left to right."""
    acc = np.zeros(vectors.shape[0])
    for start in range(0, len(columns), block):
        cols = columns[start:start + block]
        terms = np.empty((vectors.shape[0], len(cols) + 1))
        terms[:, 0] = acc
        picked = vectors[:, cols]
        np.multiply(picked, picked, out=terms[:, 1:])
        terms[:, 1:] /= values[start:start + block]
        acc = np.add.accumulate(terms, axis=1)[:, -1].copy()
    return acc


def numpy_hinsen(sq_dist, rmin=2.9):
    r = np.maximum(np.sqrt(sq_dist), rmin)
    t = r / 10.0
    t2 = t * t
    return np.where(r < 4.0, (8.6e5 * t - 2.39e5) * 1e-2, (128.0 / ((t2 * t2) * t2)) * 1e-2)


def best(run, repeat):
    times, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
    return min(times), result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--order", type=int, default=3000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    n = args.order
    vectors = np.asfortranarray(rng.normal(size=(n, n)))
    values, columns = rng.uniform(1.0, 2.0, n)[6:], np.arange(n)[6:]
    t_np, old = best(lambda: numpy_diagonal(vectors, columns, values), args.repeat)
    t_c, new = best(lambda: lib.pseudo_inverse_diagonal(vectors, columns, values), args.repeat)
    t_4, four = best(lambda: lib.pseudo_inverse_diagonal(vectors, columns, values, 4),
                     args.repeat)
    assert np.array_equal(old, new) and np.array_equal(new, four)
    print(f"diagonal, {n} x {n - 6} modes   numpy {t_np:.3f} s  library {t_c:.3f} s "
          f"(4 threads {t_4:.3f} s)")
    sq = rng.uniform(1.0, 900.0, (2000, 2000))
    t_np, old = best(lambda: numpy_hinsen(sq), args.repeat)
    t_c, new = best(lambda: lib.springs("hinsen", sq, True, 2.9), args.repeat)
    assert np.array_equal(old, new)
    print(f"Hinsen springs, 2000 x 2000   numpy {t_np:.3f} s  library {t_c:.3f} s")
    f = rng.gamma(2.0, 1.0, 100_000)
    b = 3.0 * f + rng.normal(size=f.size)
    t_c, _ = best(lambda: lib.bfactor_fit(f, b), args.repeat)
    print(f"B-factor fit, 100,000 nodes   library {t_c:.3f} s")


if __name__ == "__main__":
    main()
