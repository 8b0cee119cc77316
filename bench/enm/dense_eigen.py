"""The dense eigendecomposition's price of fixed bits: libTolvanexModels'
entry (tvm_eigen_symmetric, LAPACK on one OpenBLAS thread whatever the
caller set) beside scipy's call of the same driver on 1 and 4 OpenBLAS
threads, whose last bits differ between the two.

    /usr/bin/python3 bench/enm/dense_eigen.py [--nodes 76,1000] [--repeat 3]

Random-walk C-alpha chains (3.8 A-ish steps), ANM at 15 A, every eigenpair
and the 26 lowest (20 modes beside the six rigid ones); best of --repeat.

Measured on the shared 15-core machine (OpenBLAS 0.3.21, pthreads):

    order  count  entry    scipy 1 thread  scipy 4 threads
      228  all    0.003 s  0.003 s         0.008 s
      228  26     0.002 s  0.002 s         0.007 s
     3000  all    3.17 s   3.19 s          1.69 s
     3000  26     1.22 s   1.19 s          0.38 s

The entry costs what one thread costs: about twice four threads' time for
every mode of a 1,000-residue ANM (three times for a subset). The sparse
path, the default from 100 residues on, has no dense eigendecomposition.
"""

from __future__ import annotations

import argparse

import numpy as np
import scipy.linalg

import tolvanex
from tolvanex._bindings.library import openblas_thread_functions
from tolvanex._bindings.eigen import symmetric_eigen

from timing import best  # this folder's timing rule


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", default="76,1000")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    get, put = openblas_thread_functions()
    rng = np.random.default_rng(3)
    print("order  count  entry    scipy 1 thread  scipy 4 threads")
    for n in (int(v) for v in args.nodes.split(",")):
        xyz = np.cumsum(rng.normal(size=(n, 3)), 0) * 2.2
        h = tolvanex.hessian(tolvanex.contact_network(xyz, 15.0))
        for count in (None, 26):
            subset = None if count is None else [0, count - 1]
            ours = best(lambda: symmetric_eigen(h, count), args.repeat)
            put(1)
            one = best(lambda: scipy.linalg.eigh(h, driver="evr", subset_by_index=subset),
                       args.repeat)
            put(4)
            four = best(lambda: scipy.linalg.eigh(h, driver="evr", subset_by_index=subset),
                        args.repeat)
            print(f"{3 * n:5d}  {count or 'all':>5}  {ours:.3f} s  {one:.3f} s         "
                  f"{four:.3f} s")


if __name__ == "__main__":
    main()
