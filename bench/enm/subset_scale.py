"""What a dense mode subset pays for judging its zero modes against the
largest eigenvalue: libTolvanexModels' tvm_eigen_largest
(the sparse path's Lanczos on the dense matrix, which it only reads) beside
the subset's own eigensolve (tvm_eigen_symmetric over the 26 lowest pairs:
20 modes beside the six rigid ones, on one OpenBLAS thread as the library
runs it), and how far the estimate is from LAPACK's own top value (scipy's
dsyevr over that one eigenvalue).

    /usr/bin/python3 bench/enm/subset_scale.py [--nodes 1000,3000] [--repeat 2]

Random-walk C-alpha chains (3.8 A-ish steps), ANM at 15 A; best of --repeat.
The eigensolve reduces the matrix to tridiagonal form (dsytrd, O(n^3));
the Lanczos run is one pass over the lower triangle a step (O(n^2), bound by
memory: about 10 GB/s here), 37 steps at 1,000 residues and 29 at 3,000.

Measured on the shared 15-core machine (OpenBLAS 0.3.21, pthreads), before
(a second dsyevr over the top value, range 'I') and after:

    residues  order  26 lowest  largest   extra  relative difference
    before:
        1000   3000     1.27 s    1.27 s   100 %
        3000   9000    43.24 s   43.77 s   101 %
    after:
        1000   3000     1.27 s    0.12 s   9.6 %  1.7e-16
        3000   9000    46.42 s    1.04 s   2.2 %  1.0e-15

(the Lanczos run holds at most 121 vectors of the order: 8.7 MB at 3,000
residues, beside the 648 MB Hessian.) The rest of a dense subset run
(contact network, Hessian, sums) is unchanged.
"""

from __future__ import annotations

import argparse

import numpy as np

import tolvanex
from tolvanex._bindings.eigen import largest_eigenvalue, symmetric_eigen

from timing import best  # this folder's timing rule


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", default="1000,3000")
    parser.add_argument("--repeat", type=int, default=2)
    args = parser.parse_args()
    rng = np.random.default_rng(3)
    import scipy.linalg
    print("residues  order  26 lowest  largest   extra  relative difference")
    for n in (int(v) for v in args.nodes.split(",")):
        xyz = np.cumsum(rng.normal(size=(n, 3)), 0) * 2.2
        h = tolvanex.hessian(tolvanex.contact_network(xyz, 15.0))
        # Each call on a fresh Fortran-ordered copy, as the dense path passes it.
        low = best(lambda: symmetric_eigen(np.array(h, order="F"), 26), args.repeat)
        # The largest eigenvalue only reads the matrix: no copy, as the
        # dense path hands it its Fortran-ordered Hessian.
        work = np.array(h, order="F")
        top = best(lambda: largest_eigenvalue(work), args.repeat)
        # LAPACK's own top eigenvalue (dsyevr over that one value), to show
        # how far the Lanczos estimate is from it.
        order = h.shape[0]
        exact = scipy.linalg.eigh(h, eigvals_only=True, driver="evr",
                                  subset_by_index=[order - 1, order - 1])[0]
        difference = abs(largest_eigenvalue(work) - exact) / exact
        print(f"{n:8d}  {order:5d}  {low:7.2f} s  {top:6.2f} s  {100 * top / low:4.1f} %"
              f"  {difference:.1e}", flush=True)


if __name__ == "__main__":
    main()
