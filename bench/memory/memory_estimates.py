#!/usr/bin/python3
"""Each elastic-network path's memory estimate beside the memory the job
really takes, from 10 to 200,000 residues.

    PYTHONPATH=python /usr/bin/python3 bench/memory/memory_estimates.py [--cases dense-anm:548 ...]
        [--cap BYTES] [--budget 3.5G] [--json results.jsonl]
    PYTHONPATH=python /usr/bin/python3 bench/memory/memory_estimates.py --table bench/memory/results.jsonl

Every case is a fresh process that imports the package, makes its nodes and
warms the path it measures up on the first 200 of them (all of them below
200), so that the code of the libraries' kernels (hundreds of KiB of
OpenBLAS, CHOLMOD and LAPACK pages, paged in on first use and shared with
every other process) and OpenBLAS's buffers are in the baseline, as they are
in any process that has run one job; it returns the warm-up's freed heap to the system (malloc_trim, so
that the job cannot hide in pages the warm-up left behind), then resets the
kernel's high-water mark (/proc/self/clear_refs) and runs `elastic_network`
once. Two peaks: the resident one, the high-water mark of the resident set
(VmHWM) minus the resident set just before the job, what the job itself
added at its largest (in whole 4 KiB pages, and blind to what the job
places in heap pages the process already holds); and the malloc one, the
most bytes the job held from malloc at once, counted at every allocation by
heap_peak.c (LD_PRELOAD), exact at any size. The estimate is the one the job states
(`Fluctuations.memory`, the figure the budget is checked against).

Nodes: the C-alpha atoms of data/ structures where the size is one of theirs
(10: the first ten of 1ubq, 76: 1ubq, 548: 1iep), else a jittered cubic grid
at protein density (one node per 120 A^3, seed 3). ANM at 15 A, GNM at 10 A,
unit springs, one thread (OPENBLAS_NUM_THREADS=1, jobs=1). Each child runs
under an address-space limit (--cap, prlimit) so that no measurement passes
it, and with `memory_limit` --budget (3.5G: the job plans its workspaces, and
whether the factor is kept beside its inverse, for that budget, as it does
for the memory available; a job whose estimate is above it is refused
before any work, and the table says so).
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
SHIM = ROOT / "build" / "bench" / "libheappeak.so"

CASES = ["dense-anm:10", "dense-anm:76", "dense-anm:548", "dense-anm:1000", "dense-anm:2000",
         "dense-gnm:10", "dense-gnm:76", "dense-gnm:548", "dense-gnm:2000", "dense-gnm:5000",
         "sparse-anm:10", "sparse-anm:76", "sparse-anm:548", "sparse-anm:2000",
         "sparse-anm:5000", "sparse-anm:10000",
         "sparse-gnm:10", "sparse-gnm:76", "sparse-gnm:548", "sparse-gnm:2000",
         "sparse-gnm:20000", "sparse-gnm:100000", "sparse-gnm:200000",
         "modes-gnm:76", "modes-anm:548", "modes-gnm:20000", "modes-anm:20000"]

CHILD = r"""
import ctypes, json, sys
import numpy as np
import tolvanex
from tolvanex.analysis.enm import elastic_network

path, model, n, root, budget = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
solver, modes = ("dense", None) if path == "dense" else ("sparse", 20 if path == "modes" else None)
files = {10: "1ubq.pdb", 76: "1ubq.pdb", 548: "1iep.pdb"}
if n in files:
    xyz = tolvanex.Structure(f"{root}/data/{files[n]}").coords[:n]
else:
    side = int(np.ceil(n ** (1 / 3)))
    grid = np.stack(np.meshgrid(*[np.arange(side)] * 3, indexing="ij"), -1).reshape(-1, 3)[:n]
    xyz = grid * 4.93 + np.random.default_rng(3).uniform(-1.0, 1.0, grid.shape)

def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024

warm = xyz[:min(n, 200)]  # the same path on (at most 200 of) the same nodes
elastic_network(warm, model, solver=solver, n_modes=None if modes is None else 3, jobs=1,
                memory_limit=budget)
import gc
gc.collect()
ctypes.CDLL(None).malloc_trim(0)  # the warm-up's freed heap back to the system
heap = ctypes.CDLL(None)
heap.heap_peak.restype = heap.heap_in_use.restype = ctypes.c_longlong
base = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
heap.heap_peak_reset()
held = heap.heap_in_use()
result = elastic_network(xyz, model, solver=solver, n_modes=modes, jobs=1, memory_limit=budget)
peak = status("VmHWM") - base
print(json.dumps(dict(estimate=int(result.memory), peak=int(peak),
                      heap=int(heap.heap_peak() - held), base=int(base), solver=result.solver,
                      nodes=n, factor=int(result.factor_nonzeros or 0))))
"""


def run_case(case: str, cap: int, budget: str, timeout: float) -> dict:
    path, _, rest = case.partition("-")
    model, _, n = rest.partition(":")
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1",
               PYTHONPATH=str(ROOT / "python"), LD_PRELOAD=str(SHIM))
    start = time.perf_counter()
    done = subprocess.run(["prlimit", f"--as={cap}", "timeout", str(int(timeout)),
                           sys.executable, "-c", CHILD, path, model, n, str(ROOT), budget],
                          capture_output=True, text=True, env=env)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        return dict(case=case, failed=done.stderr.strip().splitlines()[-1:] or ["?"],
                    seconds=seconds)
    found = json.loads(done.stdout.strip().splitlines()[-1])
    found.update(case=case, seconds=seconds)
    return found


def mib(b: float) -> str:
    if b < 2 ** 20:
        return f"{b / 2 ** 10:,.0f} KiB"
    return f"{b / 2 ** 20:,.1f} MiB" if b < 2 ** 30 else f"{b / 2 ** 30:,.2f} GiB"


def build_shim() -> None:
    """The malloc count (heap_peak.c), built once into build/bench."""
    source = HERE / "heap_peak.c"
    if SHIM.exists() and SHIM.stat().st_mtime >= source.stat().st_mtime:
        return
    SHIM.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", str(SHIM), str(source)], check=True)


def table(results: list[dict]) -> str:
    rows = ["| path | model | residues | estimate | peak resident | estimate / resident | "
            "peak malloc | estimate / malloc | factor non-zeros | wall |",
            "|---|---|---|---|---|---|---|---|---|---|"]
    for r in results:
        path, _, rest = r["case"].partition("-")
        model, _, n = rest.partition(":")
        name = {"dense": "dense, every mode", "sparse": "sparse, selected inversion",
                "modes": "sparse, 20 modes (Lanczos)"}[path]
        if "failed" in r:
            rows.append(f"| {name} | {model.upper()} | {int(n):,} | - | - | {r['failed'][0]} | "
                        f"- | - | - | {r['seconds']:.1f} s |")
            continue
        ratio = r["estimate"] / max(r["peak"], 1)
        counted = r["estimate"] / max(r["heap"], 1)
        rows.append(f"| {name} | {model.upper()} | {int(n):,} | {mib(r['estimate'])} | "
                    f"{mib(r['peak'])} | {ratio:.2f} | {mib(r['heap'])} | {counted:.2f} | "
                    f"{r['factor'] or '-'} | {r['seconds']:.1f} s |")
    return "\n".join(rows)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", nargs="+", default=CASES)
    parser.add_argument("--cap", default=str(4 * 2 ** 30), help="address-space cap in bytes")
    parser.add_argument("--budget", default="3.5G",
                        help="memory_limit of each job (what it may plan its workspaces for)")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--json", type=pathlib.Path, help="append each result here")
    parser.add_argument("--table", type=pathlib.Path,
                        help="only print the table of results stored by --json")
    args = parser.parse_args(argv)
    if args.table:
        print(table([json.loads(line) for line in args.table.read_text().splitlines()]))
        return 0
    build_shim()
    results = []
    for case in args.cases:
        result = run_case(case, int(args.cap), args.budget, args.timeout)
        print(json.dumps(result), flush=True)
        results.append(result)
        if args.json:
            with args.json.open("a") as f:
                f.write(json.dumps(result) + "\n")
    print(table(results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
