#!/usr/bin/python3
"""The library, through its Python package, against the tools users pick
instead, on the same inputs, in one run; prints a table of times and ratios.

    PYTHONPATH=python TOLVANEX_LIBRARY=build/release/src/libTolvanex.so \
        /usr/bin/python3 bench/peers.py [--quick]

Every peer runs on one core (OMP_NUM_THREADS, OPENBLAS_NUM_THREADS and
MKL_NUM_THREADS are set to 1 before numpy loads), except the numpy
pseudo-inverse "all threads" row. The numpy pseudo-inverse runs in a child
interpreter of its own, with OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset in
that command alone and the thread count given: once with the BLAS numpy gets
from the system's alternatives and, when Debian's libopenblas0-pthread is
installed, with OpenBLAS put first on that child's loader path. The peers compute related,
not identical, quantities: ProDy's mutual information handles ambiguous
residues its own way, its Hessian comes from coordinates directly, and the
numpy closed forms round differently; they serve here as speed references
only. Times are the best of several runs (wall clock).
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import time

if "--pinv-child" not in sys.argv:  # the child keeps the thread count it is given
    for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ[_var] = "1"

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import tolvanex  # noqa: E402

LETTERS = np.frombuffer(b"ACDEFGHIKLMNPQRSTVWY-", dtype="S1")


def best(fn, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def alignment(rows: int, cols: int, seed: int = 1):
    """Random sequences of the 20 amino acids and gaps (10%), as ProDy's
    character array and as the library's codes (gap = 20, q = 21)."""
    rng = np.random.default_rng(seed)
    codes = rng.integers(0, 20, size=(rows, cols))
    codes[rng.random((rows, cols)) < 0.1] = 20
    return LETTERS[codes], np.asfortranarray(codes.astype(np.int32))


def globule(n: int, seed: int = 2) -> np.ndarray:
    """n points uniform in a sphere at the C-alpha density of a globular
    protein (one per 110 cubic angstrom)."""
    rng = np.random.default_rng(seed)
    radius = (n * 110.0 * 3 / (4 * np.pi)) ** (1 / 3)
    points = rng.normal(size=(n, 3))
    points /= np.linalg.norm(points, axis=1)[:, None]
    return points * radius * rng.random(n)[:, None] ** (1 / 3)


OPENBLAS_DIR = "/usr/lib/x86_64-linux-gnu/openblas-pthread"


def numpy_pinv_child(threads: int, n: int, repeat: int, openblas: bool):
    """Times (V * (1/lam)) @ V.T over modes 7..n in a child interpreter with
    the given BLAS thread count; with `openblas`, Debian's OpenBLAS is put
    first on the loader path (libopenblas0-pthread), else numpy keeps the
    BLAS the system's alternatives give it. Returns (BLAS library, s)."""
    env = dict(os.environ)
    env.pop("OPENBLAS_CORETYPE", None)
    env.pop("OPENBLAS_L2_SIZE", None)
    for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        env[var] = str(threads)
    if openblas:
        env["LD_LIBRARY_PATH"] = OPENBLAS_DIR + os.pathsep + env.get("LD_LIBRARY_PATH", "")
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--pinv-child", str(n),
                          str(repeat)], env=env, capture_output=True, text=True, check=True)
    blas, seconds = out.stdout.strip().splitlines()[-1].split()
    return blas, float(seconds)


def pinv_child(n: int, repeat: int) -> None:
    rng = np.random.default_rng(3)
    v = rng.normal(size=(n, n))
    lam = rng.uniform(1.0, 2.0, size=n)
    vs, inv = v[:, 6:], 1.0 / lam[6:]
    seconds = best(lambda: (vs * inv) @ vs.T, repeat)
    with open("/proc/self/maps") as maps:
        libs = {line.split()[-1] for line in maps if "blas" in line}
    blas = "OpenBLAS" if any("openblas" in lib for lib in libs) else \
        ("reference-BLAS" if libs else "unknown-BLAS")
    print(blas, seconds)


def reused_contact_dist(coords: np.ndarray, cutoff: float):
    """A contactDist call through ctypes into five output matrices that are
    allocated once, so that no new pages are faulted in per call."""
    from tolvanex._bindings import library as _library
    from tolvanex._bindings.convert import double_ptr, double_ref, int_ptr, int_ref
    n = coords.shape[0]
    contacts = np.zeros((n, n), dtype=np.int32, order="F")
    out = [np.zeros((n, n), order="F") for _ in range(4)]
    x, y, z = (np.ascontiguousarray(coords[:, k]) for k in range(3))
    routine = _library.load().routine("contactDist")
    return lambda: routine(int_ptr(contacts), *(double_ptr(m) for m in out), int_ref(n),
                           double_ref(cutoff * cutoff), double_ptr(x), double_ptr(y), double_ptr(z))


class CallProcesses:
    """K child processes (forked, so they share the parent's codes) that
    each make one full library call when told, for the ceiling of K-way
    parallelism: K independent calls, nothing shared but the machine."""

    def __init__(self, k: int, codes, method: str, g: int):
        import multiprocessing as mp
        ctx = mp.get_context("fork")
        self.start, self.done = ctx.Barrier(k + 1), ctx.Barrier(k + 1)
        self.procs = [ctx.Process(target=self._child, args=(codes, method, g), daemon=True)
                      for _ in range(k)]
        for proc in self.procs:
            proc.start()

    def _child(self, codes, method, g):
        while True:
            self.start.wait()
            tolvanex.mutual_information(codes, 21, g, method)
            self.done.wait()

    def round(self) -> float:
        """Wall time from the common start to the end of the last call."""
        self.start.wait()
        began = time.perf_counter()
        self.done.wait()
        return time.perf_counter() - began

    def close(self):
        for proc in self.procs:
            proc.kill()
            proc.join()


def peak_rss_mib() -> float:
    """This process's peak resident memory (VmHWM): unlike ru_maxrss, which
    a child started by fork and exec inherits from its parent, it starts
    afresh with each program."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def jobs_table(rep: int, rows: int = 20000, cols: int = 800,
               ks=None, methods=("ormi", "sumi")) -> None:
    """mutual_information(jobs=K) beside its ceiling, K processes each
    making one full call, measured in the same rounds."""
    from tolvanex.parallel import costs, planner
    _, codes = alignment(rows, cols)
    ks = ks or sorted({2, 4, 8, cores() - 1, cores()})
    print(f"\nmutual_information(jobs=K), {rows} x {cols}, q = 21: ORMI, and SUMI with g = 1;"
          f" load average before: {os.getloadavg()[0]:.1f}")
    print(f"Best of {rep} rounds; each round times one call, the K-thread call and K")
    print("processes each making one full call (wall time to the last one's end).")
    print("\n| method | K | cover (calls) | model: work, speed-up / K | one call s | K threads s "
          "| speed-up / K | K processes s | ceiling / K | threads / ceiling |")
    print("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|")
    for method in methods:
        g = 0 if method == "ormi" else 1
        one_call = lambda: tolvanex.mutual_information(codes, 21, g, method)  # noqa: E731
        for k in ks:
            model = planner.estimate(cols, k, costs.COUPLING)
            threaded = lambda k=k: tolvanex.mutual_information(  # noqa: E731
                codes, 21, g, method, jobs=k, progress=False)
            threaded()  # the pool's threads start here, not in a timed call
            procs = CallProcesses(k, codes, method, g)
            ones, threads, ceilings = [], [], []
            try:
                for _ in range(rep):
                    ones.append(best(one_call, 1))
                    threads.append(best(threaded, 1))
                    ceilings.append(procs.round())
            finally:
                procs.close()
            one, thr, ceil = min(ones), min(threads), min(ceilings)
            print(f"| {method.upper()} | {k} | {model.cover} ({model.calls}) | "
                  f"{model.work:.2f}, {model.efficiency:.2f} | {one:.3f} | {thr:.3f} | "
                  f"{one / thr / k:.2f} | {ceil:.3f} | {one / ceil:.2f} | "
                  f"{(one / thr) / (k * one / ceil):.2f} |", flush=True)
    print(f"load average after: {os.getloadavg()[0]:.1f}")


def cluster_table(rep: int, rows: int = 20000, cols: int = 800, workers=None) -> None:
    """mutual_information(client=...) on a LocalCluster of worker processes
    (one thread each, loopback), against one call."""
    import logging

    from distributed import Client, LocalCluster
    _, codes = alignment(rows, cols)
    workers = workers or [4, 8, cores()]
    print(f"\nmutual_information(client=...), {rows} x {cols}, q = 21, ORMI; LocalCluster of"
          f" K worker processes, 1 thread each; load average before: {os.getloadavg()[0]:.1f}")
    print("\n| K workers | one call s | cluster s | speed-up / K |")
    print("|---:|---:|---:|---:|")
    for k in workers:
        with LocalCluster(n_workers=k, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None, silence_logs=logging.CRITICAL,
                          scheduler_kwargs=dict(dashboard=False,
                                                dashboard_address="127.0.0.1:0")) as cluster, \
                Client(cluster) as client:
            tolvanex.mutual_information(codes[:, :50], 21, client=client)  # warm the workers
            ones, runs = [], []
            for _ in range(rep):
                ones.append(best(lambda: tolvanex.mutual_information(codes, 21), 1))
                runs.append(best(lambda: tolvanex.mutual_information(codes, 21, client=client), 1))
            one, run = min(ones), min(runs)
            print(f"| {k} | {one:.3f} | {run:.3f} | {one / run / k:.2f} |", flush=True)
    print(f"load average after: {os.getloadavg()[0]:.1f}")


def memory_child(mode: str, rows: int, cols: int) -> None:
    """One row of the memory table in a fresh interpreter: time and peak
    resident memory of the process (and of every cluster worker)."""
    codes = alignment_codes(rows, cols)
    base = peak_rss_mib()
    if mode.startswith("cluster"):
        import logging

        from distributed import Client, LocalCluster
        k = int(mode[len("cluster"):])
        with LocalCluster(n_workers=k, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None, silence_logs=logging.CRITICAL,
                          memory_limit=0,
                          scheduler_kwargs=dict(dashboard=False,
                                                dashboard_address="127.0.0.1:0")) as cluster, \
                Client(cluster) as client:
            start = time.perf_counter()
            tolvanex.mutual_information(codes, 21, client=client)
            seconds = time.perf_counter() - start
            peaks = client.run(peak_rss_mib)
        worker_peak = max(peaks.values())
    else:
        start = time.perf_counter()
        tolvanex.mutual_information(codes, 21, jobs=int(mode), progress=False)
        seconds = time.perf_counter() - start
        worker_peak = None
    print(seconds, base, peak_rss_mib(), worker_peak if worker_peak is not None else "-")


def alignment_codes(rows: int, cols: int) -> np.ndarray:
    """The codes of alignment(rows, cols), made column block by column block
    so that a large one needs no int64 temporaries."""
    rng = np.random.default_rng(1)
    codes = np.empty((rows, cols), dtype=np.int32, order="F")
    for start in range(0, cols, 100):
        stop = min(cols, start + 100)
        block = rng.integers(0, 20, size=(rows, stop - start), dtype=np.int32)
        block[rng.random((rows, stop - start)) < 0.1] = 20
        codes[:, start:stop] = block
    return codes


def memory_table(rows: int = 100000, cols: int = 2000, modes=None) -> None:
    """Time and peak memory of one large alignment through threads and a
    local cluster of 3 workers, each in a fresh interpreter."""
    modes = modes or ["1", "4", "8", str(cores()), "cluster3"]
    print(f"\nmutual_information on {rows} x {cols}, q = 21, ORMI; load average before: "
          f"{os.getloadavg()[0]:.1f}")
    print("\n| run | s | process peak MiB (input alone) | worker peak MiB |")
    print("|---|---:|---:|---:|")
    for mode in modes:
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--memory-child", mode,
                              str(rows), str(cols)], capture_output=True, text=True, check=True)
        seconds, base, peak, worker = out.stdout.strip().splitlines()[-1].split()
        name = f"cluster of {mode[7:]} workers" if mode.startswith("cluster") else f"jobs={mode}"
        worker = worker if worker == "-" else f"{float(worker):.0f}"
        print(f"| {name} | {float(seconds):.1f} | {float(peak):.0f} ({float(base):.0f}) | "
              f"{worker} |", flush=True)
    print(f"load average after: {os.getloadavg()[0]:.1f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="fewer repetitions")
    parser.add_argument("--jobs-only", action="store_true",
                        help="only the mutual_information(jobs=K) table")
    parser.add_argument("--shape", nargs=2, type=int, metavar=("ROWS", "COLS"),
                        default=(20000, 800), help="alignment of the jobs and cluster tables")
    parser.add_argument("--cluster", action="store_true",
                        help="only the mutual_information(client=...) table")
    parser.add_argument("--memory", action="store_true",
                        help="only the 100000 x 2000 time and memory table (minutes)")
    parser.add_argument("--pinv-child", nargs=2, type=int, help=argparse.SUPPRESS)
    parser.add_argument("--memory-child", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.pinv_child:
        pinv_child(*args.pinv_child)
        return
    if args.memory_child:
        mode, rows, cols = args.memory_child
        memory_child(mode, int(rows), int(cols))
        return
    if args.jobs_only:
        jobs_table(2 if args.quick else 3, *args.shape)
        return
    if args.cluster:
        cluster_table(2 if args.quick else 3, *args.shape)
        return
    if args.memory:
        memory_table()
        return
    import prody
    from scipy.spatial.distance import cdist

    prody.confProDy(verbosity="none")
    rep = 2 if args.quick else 3
    rows = []  # (case, library, library s, peer, peer s)

    def row(case, lib_name, lib_s, peer_name, peer_s):
        rows.append((case, lib_name, lib_s, peer_name, peer_s))
        print(f"  {case}: {lib_name} {lib_s:.4f} s, {peer_name} {peer_s:.4f} s", flush=True)

    print(f"library {tolvanex.library_path()}; {cores()} cores", flush=True)
    for n in (10000, 2000):
        chars, codes = alignment(n, 300)
        case = f"mutual information {n} x 300, q = 21"
        lib = {m: best(lambda m=m: tolvanex.mutual_information(
                   codes, 21, excluded=0 if m == "ormi" else 1, method=m), rep)
               for m in tolvanex.METHODS}
        plain = best(lambda: prody.buildMutinfoMatrix(chars, ambiguity=False), rep)
        default = best(lambda: prody.buildMutinfoMatrix(chars), rep)
        row(case, "ORMI", lib["ormi"], "prody buildMutinfoMatrix(ambiguity=False)", plain)
        row(case, "ORMI", lib["ormi"], "prody buildMutinfoMatrix() (defaults)", default)
        for m in ("sumi", "esmi", "demi"):
            row(case, m.upper(), lib[m], "prody buildMutinfoMatrix() (defaults)", default)

    coords = globule(2000)
    anm = prody.ANM("globule")
    lib_s = best(lambda: tolvanex.hessian(tolvanex.contact_network(coords, 15.0)), rep)
    peer_s = best(lambda: anm.buildHessian(coords, cutoff=15.0, gamma=1.0), rep)
    row("Hessian, 2000 nodes, 15 A", "contactDist + buildHess", lib_s,
        "prody ANM.buildHessian", peer_s)

    lib_s = best(lambda: tolvanex.contact_network(coords, 15.0), rep)
    row("distances, 2000 points", "contactDist (5 matrices)", lib_s,
        "scipy cdist(sqeuclidean)", best(lambda: cdist(coords, coords, "sqeuclidean"), rep))
    row("distances, 2000 points", "contactDist (5 matrices)", lib_s,
        "numpy broadcast ((a-b)**2).sum", best(
            lambda: ((coords[:, None, :] - coords[None, :, :]) ** 2).sum(-1), rep))
    # Most of a fresh call is the operating system providing 160 MB of new
    # pages; the routine itself, writing into outputs kept from call to call:
    row("distances, 2000 points", "contactDist (5 matrices), outputs reused",
        best(reused_contact_dist(coords, 15.0), rep),
        "scipy cdist(sqeuclidean)", best(lambda: cdist(coords, coords, "sqeuclidean"), rep))

    n = 1500
    rng = np.random.default_rng(3)
    v = np.asfortranarray(rng.normal(size=(n, n)))
    lam = rng.uniform(1.0, 2.0, size=n)
    lib_s = best(lambda: tolvanex.pseudo_inverse(v, lam, skip=6), max(1, rep - 1))
    variants = [(1, False)]
    if os.path.isdir(OPENBLAS_DIR):
        variants += [(1, True), (cores(), True)]
    for threads, openblas in variants:
        blas, peer_s = numpy_pinv_child(threads, n, rep, openblas)
        row(f"pseudo-inverse, n = {n}, modes 7..n", "invHess", lib_s,
            f"numpy (V * (1/lam)) @ V.T, {blas}, {threads} thread{'s' if threads > 1 else ''}",
            peer_s)

    c = np.asfortranarray(rng.normal(size=(1000, 1000)))

    def closed_form():
        row_sum, col_sum, diag = c.sum(1), c.sum(0), np.diag(c)
        return (c.sum() - row_sum - col_sum + diag) - (2 * 1000 - 2) * (row_sum - diag)

    row("B-factor sums, N = 1000", "getBfacs (N^3 ordered sums)",
        best(lambda: tolvanex.bfactor_sums(c), rep), "numpy O(N^2) closed form",
        best(closed_form, rep))

    print("\n| case | library | library s | peer | peer s | peer / library |")
    print("|---|---|---:|---|---:|---:|")
    for case, lib_name, lib_s, peer_name, peer_s in rows:
        print(f"| {case} | {lib_name} | {lib_s:.4f} | {peer_name} | {peer_s:.4f} | "
              f"{peer_s / lib_s:.2f} |")

    jobs_table(rep)


if __name__ == "__main__":
    main()
