"""LAPACK's dense drivers on a compact assembly and on a symmetric shell:
dsyevr (relatively robust representations), dsyevd (divide and conquer)
and dsyevx (bisection and inverse iteration), every eigenpair and the 26
lowest (20 modes beside the six rigid ones), on 1 and 4 OpenBLAS threads
(scipy's calls), beside libTolvanexModels' entry (one thread, driver
"auto": the choice by the spectrum). ANM Hessians at 15 A.

    /usr/bin/python3 bench/capsids/make_capsid.py -T 1 -N 17 --out build/bench/capsid_t1_17.cif
    /usr/bin/python3 bench/make_assembly.py 1020 -o build/bench/assembly_1020.cif
    PYTHONPATH=python /usr/bin/python3 bench/enm/eigen_drivers.py \
        build/bench/assembly_1020.cif build/bench/capsid_t1_17.cif

Also prints the spectrum's levels as the library's rule counts them (see
tvm_eigen_symmetric): the eigenvalues that share a level with another.
Results: eigen_drivers.md.
"""

from __future__ import annotations

import argparse
import os

import numpy as np
import scipy.linalg

import tolvanex
from tolvanex._bindings.library import openblas_thread_functions
from tolvanex._bindings.eigen import symmetric_eigen

from timing import best  # this folder's timing rule


def anm_hessian(path: str) -> np.ndarray:
    coords = np.asarray(tolvanex.Structure(path).coords, dtype=float)
    return tolvanex.hessian(tolvanex.contact_network(coords, 15.0))


def shared_level(values: np.ndarray, relative: float) -> int:
    """Eigenvalues within relative * max|value| of a neighbour."""
    close = np.diff(values) <= relative * np.max(np.abs(values))
    shared = np.zeros(len(values), bool)
    shared[:-1] |= close
    shared[1:] |= close
    return int(shared.sum())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("structures", nargs="+")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--threads", default="1,4")
    args = parser.parse_args()
    get, put = openblas_thread_functions()
    print(f"load average at start: {os.getloadavg()}")
    print("input  order  count  driver  threads  seconds")
    for path in args.structures:
        h = anm_hessian(path)
        n = len(h)
        name = os.path.basename(path)
        values = np.linalg.eigvalsh(h)
        print(f"{name}: levels shared at 1e-8: {shared_level(values, 1e-8)} of {n}, at 1e-6: "
              f"{shared_level(values, 1e-6)}, at 1e-4: {shared_level(values, 1e-4)}")
        for count in (None, 26):
            subset = None if count is None else [0, count - 1]
            ours = best(lambda: symmetric_eigen(h, count, "auto" if count is None else "evr"),
                        args.repeat)
            print(f"{name}  {n}  {count or 'all'}  entry  1  {ours:.2f}", flush=True)
            for driver in ("evr", "evd", "evx"):
                if driver == "evd" and count is not None:
                    continue
                if driver == "evx" and count is None:
                    continue
                for threads in (int(t) for t in args.threads.split(",")):
                    put(threads)
                    took = best(lambda: scipy.linalg.eigh(h, driver=driver,
                                                          subset_by_index=subset), args.repeat)
                    print(f"{name}  {n}  {count or 'all'}  {driver}  {threads}  {took:.2f}",
                          flush=True)
            put(1)


if __name__ == "__main__":
    main()
