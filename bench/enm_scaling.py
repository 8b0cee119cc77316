#!/usr/bin/python3
"""Elastic networks from 2,000 to 100,000 residues: the whole job, file to
fluctuations, of `tolvanex enm` (one core and every core) beside ProDy and
bio3d, with wall time, peak memory and the sparse factor's size.

    PYTHONPATH=python /usr/bin/python3 bench/enm_scaling.py [--sizes 2000 5000 ...]
        [--models anm gnm] [--peers prody bio3d] [--timeout 900] [-o bench/enm_scaling.md]

Every run is a fresh process measured by /usr/bin/time -v (elapsed wall
clock, maximum resident set size), so interpreter start-up, reading the
file and writing the table count. Inputs are bench/make_assembly.py's
assemblies (seed 1, 400 residues a chain, one residue per 120 A^3) written
to build/bench/. ANM at 15 A, GNM at 10 A, unit springs.

One core: OPENBLAS_NUM_THREADS=OMP_NUM_THREADS=1 and --jobs 1. Every core:
the variables unset and --jobs -1. Peers, one core: ProDy's every-mode path
(dense Hessian, calcModes(None)) where it fits in time and memory
(`--dense-peer-max`), its sparse Hessian and 20 modes (buildHessian(...,
sparse=True), calcModes(20)) beyond; bio3d's nma() (ANM, ff "anm") and
gnm() where they fit. Runs that may pass 3 GB are serialised through
/tmp/bigmem.lock (flock; the wait is not timed), and each has a time limit
(--timeout, coreutils' timeout).

Capsids (--capsids T:N ...): bench/capsids/make_capsid.py's icosahedral
shells of 60 copies of an N-residue unit in T chains (seed 1), each beside
the compact assembly of the same number of residues (at the capsids'
density, 130 A^3 a residue), on the sparse path (--solver sparse), one
core, with --memory-limit (--capsid-limit, 4 GiB: a job whose estimate
passes it is refused before any numeric work); ANM only up to --anm-max
residues. The table states each run's factor non-zeros and the library's
estimate (written to -o as well). Peers do not run there.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
DATA = ROOT / "build" / "bench"
CUTOFF = {"anm": 15.0, "gnm": 10.0}
CAPSID_DENSITY = 130.0  # make_capsid.py's A^3 a residue, which its compact twins take too

PRODY = r"""
import sys, numpy as np, prody
prody.confProDy(verbosity="none")
path, model, cutoff, every = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4] == "1"
atoms = prody.parseMMCIF(path).select("calpha")
if model == "anm":
    m = prody.ANM()
    m.buildHessian(atoms, cutoff=cutoff, sparse=not every)
else:
    m = prody.GNM()
    m.buildKirchhoff(atoms, cutoff=cutoff, sparse=not every)
m.calcModes(n_modes=None if every else 20, zeros=False)
np.savetxt(sys.argv[5], prody.calcSqFlucts(m))
"""

BIO3D = r"""
suppressMessages(library(bio3d))
a <- commandArgs(TRUE)
pdb <- read.cif(a[1])
ca <- trim.pdb(pdb, atom.select(pdb, "calpha"))
f <- if (a[2] == "anm") fluct.nma(nma(ca, ff = "anm", cutoff = as.numeric(a[3]), mass = FALSE)) else
  fluct.nma(gnm(ca, cutoff = as.numeric(a[3])))
write(f, a[4], ncolumns = 1)
"""


def assembly(n: int, density: float | None = None) -> pathlib.Path:
    """The compact assembly of n residues (at make_assembly.py's density, or
    at `density` A^3 a residue)."""
    path = DATA / (f"assembly_{n}.cif.gz" if density is None else
                   f"assembly_{n}_density{density:g}.cif.gz")
    if not path.exists():
        extra = [] if density is None else ["--density", f"{density:g}"]
        subprocess.run([sys.executable, str(HERE / "make_assembly.py"), str(n), "-o",
                        str(path), *extra], check=True)
    return path


def capsid(t: int, n: int) -> pathlib.Path:
    path = DATA / f"capsid_t{t}_{n}.cif.gz"
    if not path.exists():
        subprocess.run([sys.executable, str(HERE / "capsids" / "make_capsid.py"), "-T", str(t),
                        "-N", str(n), "--out", str(path)], check=True)
    return path


def measured(command: list[str], env: dict, timeout: float, big: bool) -> dict:
    """Runs `command` under /usr/bin/time -v (and under /tmp/bigmem.lock when
    `big`; the wait for the lock is neither timed nor limited): wall seconds,
    peak RSS (bytes), standard error, status ("ok", "timeout", "failed: ...")."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        full = ["/usr/bin/time", "-v", "-o", report.name, "timeout", str(int(timeout))] + command
        if big:
            full = ["flock", "/tmp/bigmem.lock"] + full
        done = subprocess.run(full, env=env, capture_output=True, text=True)
        text = open(report.name).read()
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", text)
    seconds = None
    if wall:
        h, m, s = wall.groups()
        seconds = int(h or 0) * 3600 + int(m) * 60 + float(s)
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    if done.returncode == 124:
        status = "timeout"
    elif done.returncode == 0:
        status = "ok"
    else:
        status = "failed: " + (done.stderr.strip().splitlines() or ["?"])[-1][:160]
    return {"status": status, "wall": seconds, "rss": int(rss.group(1)) * 1024 if rss else None,
            "stderr": done.stderr}


def is_big(n: int, model: str) -> bool:
    """Whether a run may pass 3 GB (then it waits for /tmp/bigmem.lock)."""
    return n >= 50000 or (model == "anm" and n >= 15000)


def environment(one_core: bool) -> dict:
    env = dict(os.environ)
    env["PYTHONPATH"] = str(ROOT / "python")
    for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
        if one_core:
            env[var] = "1"
        else:
            env.pop(var, None)
    return env


def tolvanex_run(path, n, model, one_core, timeout, solver="auto", extra=()) -> dict:
    out = tempfile.mktemp(suffix=".csv")
    command = ["/usr/bin/python3", "-m", "tolvanex", "enm", str(path), "--model", model,
               "--solver", solver, "--jobs", "1" if one_core else "-1", "-o", out, *extra]
    result = measured(command, environment(one_core), timeout, big=is_big(n, model))
    line = next((l for l in result["stderr"].splitlines() if "solver " in l), "")
    found = re.search(r"solver (\w+) \(([^;]*);(?: factor with (\d+) non-zeros,)?", line)
    residual = re.search(r"residual [^=]*= ([0-9.e+-]+)", line)
    result["solver"] = f"{found.group(1)}, {found.group(2)}" if found else "?"
    result["factor"] = int(found.group(3)) if found and found.group(3) else None
    result["residual"] = residual.group(1) if residual else "?"
    estimate = re.search(r"estimate ([0-9.]+ [KMGT]?i?B)\)", line)
    result["estimate"] = estimate.group(1) if estimate else "-"
    if os.path.exists(out):
        os.unlink(out)
    return result


def prody_run(path, n, model, every, timeout) -> dict:
    out = tempfile.mktemp(suffix=".txt")
    command = ["/usr/bin/python3", "-c", PRODY, str(path), model, str(CUTOFF[model]),
               "1" if every else "0", out]
    result = measured(command, environment(True), timeout, big=is_big(n, model))
    result["solver"] = "dense, every mode" if every else "sparse, 20 modes"
    if os.path.exists(out):
        os.unlink(out)
    return result


def bio3d_run(path, n, model, timeout) -> dict:
    out = tempfile.mktemp(suffix=".txt")
    command = ["Rscript", "-e", BIO3D, str(path), model, str(CUTOFF[model]), out]
    result = measured(command, environment(True), timeout, big=is_big(n, model))
    result["solver"] = "nma()" if model == "anm" else "gnm()"
    if os.path.exists(out):
        os.unlink(out)
    return result


def cell(result: dict) -> tuple[str, str]:
    if result["status"] == "timeout":
        return "> timeout", "-"
    if result["status"] != "ok":
        return "failed", "-"
    wall = f"{result['wall']:.2f} s"
    rss = f"{result['rss'] / 2 ** 30:.2f} GiB" if result["rss"] else "-"
    return wall, rss


def capsid_rows(args) -> list[str]:
    """Each capsid beside the compact assembly of its size, sparse path, one
    core, under --capsid-limit."""
    lines = ["| residues | model | shape | tolvanex, 1 core | peak | factor non-zeros | "
             "estimate | residual |", "|---|---|---|---|---|---|---|---|"]
    for shape in args.capsids:
        t, unit = (int(v) for v in shape.split(":"))
        n = 60 * unit
        shapes = [(f"capsid T={t} (60 x {unit})", capsid(t, unit)),
                  ("compact", assembly(n, CAPSID_DENSITY))]
        for model in args.models:
            if model == "anm" and n > args.anm_max:
                continue
            for shape, path in shapes:
                one = tolvanex_run(path, n, model, True, args.timeout, solver="sparse",
                                   extra=("--memory-limit", args.capsid_limit))
                wall, rss = cell(one)
                if one["status"].startswith("failed"):
                    wall = one["status"][len("failed: "):]
                lines.append(f"| {n:,} | {model.upper()} | {shape} | {wall} | {rss} | "
                             f"{one['factor'] or '-'} | {one['estimate']} | {one['residual']} |")
                print(lines[-1], file=sys.stderr, flush=True)
    return lines


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+",
                        default=[2000, 5000, 10000, 20000, 50000, 100000])
    parser.add_argument("--models", nargs="+", default=["anm", "gnm"])
    parser.add_argument("--peers", nargs="*", default=["prody", "bio3d"])
    parser.add_argument("--timeout", type=float, default=900.0)
    parser.add_argument("--dense-peer-max", type=int, default=2000,
                        help="largest size for the peers' every-mode paths")
    parser.add_argument("--one-core-only", action="store_true",
                        help="leave out the all-cores runs")
    parser.add_argument("--capsids", nargs="+", metavar="T:N",
                        help="icosahedral capsids (triangulation T, N residues a unit), each "
                             "beside a compact assembly of 60 N residues, instead of --sizes")
    parser.add_argument("--anm-max", type=int, default=12000,
                        help="largest capsid for the ANM")
    parser.add_argument("--capsid-limit", default="4G",
                        help="--memory-limit of the capsid runs")
    parser.add_argument("-o", "--output", type=pathlib.Path)
    args = parser.parse_args(argv)
    rows = []
    load = open("/proc/loadavg").read().split()[:3]
    if args.capsids:
        table = "\n".join(capsid_rows(args))
        print(table)
        if args.output:
            args.output.write_text(table + "\n")
        print(f"load average before the runs: {' '.join(load)}; after: "
              f"{' '.join(open('/proc/loadavg').read().split()[:3])}; {os.cpu_count()} cores")
        return 0
    for n in args.sizes:
        path = assembly(n)
        for model in args.models:
            row = {"n": n, "model": model}
            row["one"] = tolvanex_run(path, n, model, True, args.timeout)
            if not args.one_core_only:
                row["all"] = tolvanex_run(path, n, model, False, args.timeout)
            if "prody" in args.peers:
                row["prody"] = prody_run(path, n, model, n <= args.dense_peer_max,
                                         args.timeout)
            if "bio3d" in args.peers and n <= args.dense_peer_max:
                row["bio3d"] = bio3d_run(path, n, model, args.timeout)
            rows.append(row)
            print(n, model, {k: (v["status"], v["wall"], v.get("solver"))
                             for k, v in row.items() if isinstance(v, dict)},
                  file=sys.stderr, flush=True)
    lines = ["| residues | model | tolvanex, 1 core | peak | solver | factor non-zeros | "
             "residual | tolvanex, all cores | ProDy, 1 core (path) | peak | bio3d, 1 core | "
             "peak | faster than the faster peer |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for row in rows:
        one = row["one"]
        w1, r1 = cell(one)
        wa, _ = cell(row["all"]) if "all" in row else ("not run", "-")
        peers = [row[p] for p in ("prody", "bio3d") if p in row and row[p]["status"] == "ok"]
        best = min((p["wall"] for p in peers), default=None)
        ratio = f"{best / one['wall']:.0f}x" if best and one["status"] == "ok" else "-"
        pw, pr = cell(row["prody"]) if "prody" in row else ("-", "-")
        bw, br = cell(row["bio3d"]) if "bio3d" in row else ("not run", "-")
        path = f" ({row['prody']['solver']})" if "prody" in row else ""
        lines.append(f"| {row['n']:,} | {row['model'].upper()} | {w1} | {r1} | "
                     f"{one.get('solver', '-')} "
                     f"| {one['factor'] or '-'} | {one['residual']} | {wa} | {pw}{path} | {pr} "
                     f"| {bw} | {br} | {ratio} |")
    table = "\n".join(lines)
    print(table)
    print(f"load average before the runs: {' '.join(load)}; after: "
          f"{' '.join(open('/proc/loadavg').read().split()[:3])}; {os.cpu_count()} cores")
    if args.output:
        args.output.write_text(table + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
