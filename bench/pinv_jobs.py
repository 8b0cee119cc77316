#!/usr/bin/python3
"""pseudo_inverse(jobs=K) against one call, on the same inputs, in one run;
prints a markdown table of times, speed-ups and the machine's load.

    PYTHONPATH=python TOLVANEX_LIBRARY=build/release/src/libTolvanex.so \\
        /usr/bin/python3 bench/pinv_jobs.py [--sizes 3000 6000] [--jobs 4 8 -1] [--repeat 3] \
        [--cluster WORKERS THREADS]

Inputs: V1 = V2 uniform in [-1, 1], eigenvalues in [0.5, 20], a random
permutation as the mode list, skip 6. Every K-thread result is compared
with the one-call result bit for bit. The ceiling column: K threads each
making one independent call of order n/2 at once, against one such call
alone (how much running K calls at once slows each, with no split at all).
--cluster adds a row for pseudo_inverse(client=...) on a LocalCluster of
WORKERS processes with THREADS threads each on the loopback (the ceiling
column is left empty there). Times are wall clock, best of --repeat runs.
"""

from __future__ import annotations

import argparse
import os
import sys
import threading
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import tolvanex  # noqa: E402
from tolvanex.parallel import costs, executors, planner  # noqa: E402


def load() -> str:
    return "%.1f" % os.getloadavg()[0]


def best(fn, repeat: int):
    times, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def concurrent_calls(k: int, v, lam, modes) -> float:
    """Wall time of k threads each making one call at once."""
    threads = [threading.Thread(target=tolvanex.pseudo_inverse, args=(v, lam, modes))
               for _ in range(k)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[3000, 6000])
    parser.add_argument("--jobs", type=int, nargs="+", default=[4, 8, -1])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--cluster", type=int, nargs=2, metavar=("WORKERS", "THREADS"))
    args = parser.parse_args()
    client = None
    if args.cluster:
        from distributed import Client, LocalCluster
        cluster = LocalCluster(processes=True, n_workers=args.cluster[0],
                               threads_per_worker=args.cluster[1], dashboard_address=None,
                               host="127.0.0.1")
        client = Client(cluster)
    cores = executors.available_cores()
    print(f"library {tolvanex.library_path()}, {cores} cores, load {load()} at start")
    print("| n | K | cover | tasks | one call s | K threads s | speed-up | / K | ceiling / K "
          "| bits | load |")
    print("|---:|---:|---|---:|---:|---:|---:|---:|---:|---|---|")
    for n in args.sizes:
        rng = np.random.default_rng(n)
        v = np.asfortranarray(rng.uniform(-1.0, 1.0, (n, n)))
        lam = rng.uniform(0.5, 20.0, n)
        modes = rng.permutation(n)
        half = n // 2
        vh = np.asfortranarray(v[:half, :half])
        lh, mh = lam[:half], rng.permutation(half)
        before = load()
        one, expected = best(lambda: tolvanex.pseudo_inverse(v, lam, modes=modes), args.repeat)
        alone, _ = best(lambda: tolvanex.pseudo_inverse(vh, lh, mh), args.repeat)
        for jobs in args.jobs:
            k = cores if jobs == -1 else jobs
            name, tasks = planner.plan(n, k, costs.InversionCost(n - 6))
            before = load()
            split, got = best(lambda: tolvanex.pseudo_inverse(v, lam, modes=modes, jobs=jobs),
                              args.repeat)
            same = np.array_equal(got.view(np.int64), expected.view(np.int64))
            together = min(concurrent_calls(k, vh, lh, mh) for _ in range(args.repeat))
            print(f"| {n} | {k} | {name} | {len(tasks)} | {one:.3f} | {split:.3f} "
                  f"| {one / split:.2f} | {one / split / k:.2f} | {alone / together:.2f} "
                  f"| {'identical' if same else 'DIFFER'} | {before}-{load()} |", flush=True)
            del got
        if client is not None:
            k = sum(client.nthreads().values())
            name, tasks = planner.plan(n, k, costs.InversionCost(n - 6))
            before = load()
            split, got = best(lambda: tolvanex.pseudo_inverse(v, lam, modes=modes, client=client),
                              args.repeat)
            same = np.array_equal(got.view(np.int64), expected.view(np.int64))
            print(f"| {n} | {k} (cluster {args.cluster[0]} x {args.cluster[1]}) | {name} "
                  f"| {len(tasks)} | {one:.3f} | {split:.3f} | {one / split:.2f} "
                  f"| {one / split / k:.2f} | | {'identical' if same else 'DIFFER'} "
                  f"| {before}-{load()} |", flush=True)
            del got


if __name__ == "__main__":
    main()
