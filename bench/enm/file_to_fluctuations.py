"""From a structure file to per-residue fluctuations: Tolvanex beside ProDy
and bio3d, time and peak memory, with the split between reading, Hessian,
eigen-decomposition and fluctuations.

Each run is its own process (Python or Rscript), started by this script,
which reads the child's peak resident memory from the kernel
(getrusage(RUSAGE_CHILDREN) after one child). One core: OMP_NUM_THREADS=1
and OPENBLAS_NUM_THREADS=1 for every tool; all cores: neither set, and
Tolvanex with jobs=-1.

    /usr/bin/python3 bench/enm/file_to_fluctuations.py FILE [FILE ...]
        [--tools tolvanex,tolvanex20,prody,prody20,bio3d] [--cores one|all]
        [--repeat 2] [--json out.jsonl]

Tools: tolvanex (ANM, 15 A, unit springs, every mode: dsyevd and the
pseudo-inverse's diagonal), tolvanex20 (the 20 lowest non-zero modes,
shift-invert Lanczos), prody (ANM, calcModes(n_modes=None), calcSqFlucts),
prody20 (its default calcModes(), 20 modes), bio3d (read.pdb, nma(ff =
"anm", mass = FALSE, temp = NULL), whose result carries the fluctuations).
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import resource
import subprocess
import sys
import time

REPO = pathlib.Path(__file__).resolve().parents[2]

TOLVANEX = r"""
import json, sys, time
t0 = time.perf_counter()
import tolvanex
from tolvanex.analysis.enm import elastic_network
split = {}
class Step:
    def __init__(self, what): self.what = what
    def __enter__(self): self.t = time.perf_counter()
    def __exit__(self, *a):
        key = ("hessian" if self.what.startswith(("contact", "Hessian")) else
               "eigen" if self.what.startswith("eigen") else "fluctuations")
        split[key] = split.get(key, 0.0) + time.perf_counter() - self.t
t = time.perf_counter()
s = tolvanex.Structure(sys.argv[1])
split["read"] = time.perf_counter() - t
modes = None if sys.argv[2] == "all" else int(sys.argv[2])
jobs = None if sys.argv[3] == "one" else -1
r = elastic_network(s.coords, "anm", 15.0, n_modes=modes, jobs=jobs, steps=Step)
split["total"] = time.perf_counter() - t0
split["residues"] = len(s.coords)
split["first"] = float(r.fluctuations[0])
print(json.dumps(split))
"""

PRODY = r"""
import json, sys, time
t0 = time.perf_counter()
import prody
prody.confProDy(verbosity="none")
split = {}
t = time.perf_counter()
ca = prody.parsePDB(sys.argv[1]).select("calpha")
split["read"] = time.perf_counter() - t
t = time.perf_counter()
anm = prody.ANM()
anm.buildHessian(ca, cutoff=15.0)
split["hessian"] = time.perf_counter() - t
t = time.perf_counter()
if sys.argv[2] == "all":
    anm.calcModes(n_modes=None, zeros=False)
else:
    anm.calcModes()
split["eigen"] = time.perf_counter() - t
t = time.perf_counter()
msf = prody.calcSqFlucts(anm)
split["fluctuations"] = time.perf_counter() - t
split["total"] = time.perf_counter() - t0
split["residues"] = int(ca.numAtoms())
split["first"] = float(msf[0])
print(json.dumps(split))
"""

BIO3D = r"""
t0 <- proc.time()[["elapsed"]]
suppressMessages(library(bio3d))
args <- commandArgs(TRUE)
t <- proc.time()[["elapsed"]]
pdb <- read.pdb(args[1])
read <- proc.time()[["elapsed"]] - t
t <- proc.time()[["elapsed"]]
m <- suppressMessages(nma(pdb, ff = "anm", mass = FALSE, temp = NULL))
job <- proc.time()[["elapsed"]] - t
cat(sprintf('{"read": %.4f, "nma": %.4f, "total": %.4f, "residues": %d, "first": %.17g}\n',
            read, job, proc.time()[["elapsed"]] - t0, length(m$fluctuations),
            m$fluctuations[1]))
"""


def run(tool: str, path: str, cores: str) -> dict:
    env = dict(os.environ)
    env["PYTHONPATH"] = str(REPO / "python")
    if cores == "one":
        env["OMP_NUM_THREADS"] = env["OPENBLAS_NUM_THREADS"] = "1"
    else:
        env.pop("OMP_NUM_THREADS", None)
        env.pop("OPENBLAS_NUM_THREADS", None)
    if tool.startswith("tolvanex"):
        command = ["/usr/bin/python3", "-c", TOLVANEX, path,
                   "all" if tool == "tolvanex" else tool[len("tolvanex"):], cores]
    elif tool.startswith("prody"):
        command = ["/usr/bin/python3", "-W", "ignore", "-c", PRODY, path,
                   "all" if tool == "prody" else "20"]
    else:
        command = ["Rscript", "-e", BIO3D, path]
    start = time.perf_counter()
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    wall = time.perf_counter() - start
    peak_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if done.returncode != 0:
        return {"tool": tool, "file": path, "cores": cores, "error": done.stderr[-500:]}
    line = [text for text in done.stdout.splitlines() if text.startswith("{")][-1]
    record = json.loads(line)
    record.update(tool=tool, file=path, cores=cores, wall=wall, peak_gb=peak_kb / 2**20,
                  load=os.getloadavg()[0])
    return record


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--tools", default="tolvanex,tolvanex20,prody,prody20,bio3d")
    parser.add_argument("--cores", default="one", choices=("one", "all"))
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--json", help="append each record to this file (JSON lines)")
    args = parser.parse_args()
    for path in args.files:
        for _ in range(args.repeat):
            for tool in args.tools.split(","):
                # One child per wrapper process, so that RUSAGE_CHILDREN's
                # maximum is this run's own.
                out = subprocess.run([sys.executable, __file__, "--one", tool, path,
                                      args.cores], capture_output=True, text=True)
                record = out.stdout.strip() or json.dumps(
                    {"tool": tool, "file": path, "error": out.stderr[-500:]})
                print(record, flush=True)
                if args.json:
                    with open(args.json, "a") as handle:
                        handle.write(record + "\n")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--one"]:
        print(json.dumps(run(sys.argv[2], sys.argv[3], sys.argv[4])))
    else:
        main()
