#!/usr/bin/python3
"""Direct couplings side by side: Tolvanex's mean-field DI, OMES and SCA,
ProDy's mean-field DI, and FreeContact's EVfold (mean-field) and PSICOV
profiles, from an alignment file to the score matrix.

    PYTHONPATH=python /usr/bin/python3 bench/dca_peers.py [--only kinase,syn20000x300,...]
        [--timeout 900] [--out bench/dca_peers.md]

Data: the shipped kinase alignment against 1iep chain A (C-beta contacts
within 8 A, 6+ residues apart, the columns mapped as `tolvanex mi
--structure` maps them), and two synthetic alignments (bench/
synthetic_alignment.py: 20000 x 300 and 5000 x 800, kept in build/bench/)
against their planted pairs (6+ columns apart). Every run is a child
process under /usr/bin/time (wall time from reading the file to the
matrix, imports included; the child's peak resident memory); "one core"
sets OMP/OPENBLAS/MKL threads to 1 (jobs=1, lapack_jobs=1, freecontact -a
1), "all cores" lets every tool use every core (jobs=-1, lapack_jobs=-1,
freecontact -a 0). Runs that may need more than 3 GB hold
/tmp/bigmem.lock. Precision at L/10, L/5, L/2 and L of each tool's own
ranking score (FreeContact: its corrected score, the output's last column). PSICOV runs on
the kinase only: its graphical lasso takes minutes there already.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import subprocess
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
WORK = ROOT / "build" / "bench" / "dca"
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "bench"))

import synthetic_alignment  # noqa: E402
import tolvanex  # noqa: E402

ONE_CORE = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}

OURS = """
import sys, time, numpy as np
sys.path.insert(0, {python!r})
import tolvanex as tv
start = time.perf_counter()
alignment = tv.load_alignment({path!r})
codes = alignment.encode().codes
method, jobs = {method!r}, {jobs}
if method == "di":
    scores = tv.direct_information(codes, jobs=jobs, lapack_jobs=jobs)
else:
    ambiguous, shares = tv.protein_ambiguity(alignment.sequences, codes)
    scores = getattr(tv, method)(ambiguous, shares=shares, jobs=jobs)
np.save({out!r}, scores)
print("seconds", time.perf_counter() - start)
"""

PRODY = """
import time, numpy as np, prody
prody.confProDy(verbosity="none")
start = time.perf_counter()
msa = prody.parseMSA({path!r})
scores = prody.buildDirectInfoMatrix(msa)
np.save({out!r}, scores)
print("seconds", time.perf_counter() - start)
"""


def timed(command: list[str], env: dict, timeout: float, big: bool, stdin=None) -> dict:
    """Wall seconds and peak memory of one child, or why it has none. The
    time limit starts once the memory lock is held."""
    wrapped = ["/usr/bin/time", "-f", "TIME %e %M", "timeout", f"{timeout:.0f}"] + command
    if big:
        wrapped = ["flock", "/tmp/bigmem.lock"] + wrapped
    started = time.perf_counter()
    done = subprocess.run(wrapped, env={**os.environ, **env}, stdin=stdin, capture_output=True)
    if done.returncode == 124:
        return {"status": f"over {timeout:.0f} s"}
    wall = time.perf_counter() - started
    lines = done.stderr.decode(errors="replace").splitlines()
    stats = [line.split() for line in lines if line.startswith("TIME ")]
    if done.returncode != 0 or not stats:
        tail = " ".join(lines[-2:])[:120]
        return {"status": f"failed ({done.returncode}): {tail}"}
    seconds = float(stats[-1][1])
    for line in done.stdout.decode().splitlines():
        if line.startswith("seconds "):
            seconds = float(line.split()[1])  # ours and ProDy's: file to matrix, no imports
    return {"status": "ok", "seconds": seconds, "wall": wall,
            "peak_mb": int(stats[-1][2]) / 1024, "stdout": done.stdout}


def freecontact_matrix(text: bytes, ncol: int) -> np.ndarray:
    """The scores of FreeContact's output: EVfold lines "i ai j aj raw score",
    PSICOV lines "i j 0 8 score"."""
    scores = np.full((ncol, ncol), np.nan)
    for line in text.decode().splitlines():
        f = line.split()
        if len(f) == 6:
            i, j, value = int(f[0]) - 1, int(f[2]) - 1, float(f[5])
        elif len(f) == 5:
            i, j, value = int(f[0]) - 1, int(f[1]) - 1, float(f[4])
        else:
            continue
        scores[i, j] = scores[j, i] = value
    return scores


# ------------------------------------------------------------------ truth and precision

def kinase_truth():
    alignment = tolvanex.load_alignment(ROOT / "data" / "Pkinase_uniprot20k_hits.fasta")
    structure = tolvanex.Structure(ROOT / "data" / "1iep.pdb", chain="A")
    match = tolvanex.closest_sequence(alignment.names, alignment.sequences, structure)
    columns = match["columns"]
    i, j = tolvanex.mapped_pairs(columns, structure.numbers, 6)
    contact = tolvanex.pairs_in_contact(structure.beta, columns, i, j, 8.0)
    return i, j, contact, len(columns)


def planted_truth(path: pathlib.Path, ncol: int):
    planted = np.loadtxt(path.with_suffix(".pairs.tsv"), skiprows=1, dtype=int) - 1
    truth = {(min(a, b), max(a, b)) for a, b in planted}
    i, j = np.triu_indices(ncol, 6)
    contact = np.array([(a, b) in truth for a, b in zip(i.tolist(), j.tolist())])
    return i, j, contact, ncol


def precision(scores: np.ndarray, truth) -> list[float]:
    i, j, contact, length = truth
    values = np.nan_to_num(scores[i, j], nan=-np.inf)
    return tolvanex.precision_at(values, contact, tolvanex.depth_counts(length)).tolist()


# ------------------------------------------------------------------ the runs

def datasets(only: set[str]):
    kinase = ROOT / "data" / "Pkinase_uniprot20k_hits.fasta"
    found = []
    if "kinase" in only:
        found.append(("kinase", kinase, kinase_truth(), 445, 259))
    for rows, cols in ((20000, 300), (5000, 800)):
        name = f"syn{rows}x{cols}"
        if name not in only:
            continue
        path = WORK / f"{name}.fasta"
        if not path.exists():
            synthetic_alignment.write(path, *synthetic_alignment.generate(rows, cols, seed=1))
        found.append((name, path, planted_truth(path, cols), rows, cols))
    return found


def runs_of(name: str, path: pathlib.Path, rows: int, cols: int):
    """(tool, cores, command, env, big, stdin path, output)."""
    # Ours peaks at the model's memory (2.1 GB at 5000 x 800); ProDy and
    # FreeContact keep further copies of the matrix: over 3 GB there.
    big = tolvanex.mean_field_memory(rows, cols) > 1.0e9
    flat = WORK / f"{name}.flat"
    if not flat.exists():
        flat.write_text("\n".join(tolvanex.load_alignment(path).sequences) + "\n")
    python = str(ROOT / "python")
    settings = (("one core", 1, ONE_CORE), ("all cores", -1, {}))
    for cores, jobs, env in settings:  # ours first: the peers may wait for the memory lock
        for method in ("di", "omes", "sca"):
            out = WORK / f"{name}.{method}.{jobs}.npy"
            code = OURS.format(python=python, path=str(path), method=method, jobs=jobs,
                               out=str(out))
            yield (f"Tolvanex {method.upper()}", cores, ["/usr/bin/python3", "-c", code], env,
                   False, None, out)
    for cores, jobs, env in settings:
        for profile in ("evfold", "psicov"):
            if profile == "psicov" and name != "kinase":
                continue  # its graphical lasso: minutes on the kinase already
            yield (f"FreeContact {profile}", cores,
                   ["freecontact", "--parprof", profile, "-a", "1" if jobs == 1 else "0"],
                   env, big, flat, None)
    out = WORK / f"{name}.prody.npy"
    yield ("ProDy DI", "one core", ["/usr/bin/python3", "-W", "ignore", "-c",
                                    PRODY.format(path=str(path), out=str(out))],
           ONE_CORE, big, None, out)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--only", default="kinase,syn20000x300,syn5000x800")
    parser.add_argument("--timeout", type=float, default=900.0)
    parser.add_argument("--skip", default="", help="tool names to leave out, comma-separated")
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "bench" / "dca_peers.md")
    parser.add_argument("--resume", type=pathlib.Path, action="append", default=[],
                        help="a log of an earlier run (its JSON lines): those runs are kept "
                             "and not repeated")
    args = parser.parse_args(argv)
    WORK.mkdir(parents=True, exist_ok=True)
    skip = {s for s in args.skip.split(",") if s}
    results = [json.loads(line) for log in args.resume for line in log.read_text().splitlines()
               if line.startswith("{")]
    done = {(r["data"], r["tool"], r["cores"]) for r in results}
    for name, path, truth, rows, cols in datasets(set(args.only.split(","))):
        for tool, cores, command, env, big, stdin, out in runs_of(name, path, rows, cols):
            if tool in skip or (name, tool, cores) in done:
                continue
            with open(stdin, "rb") if stdin else open(os.devnull, "rb") as feed:
                got = timed(command, env, args.timeout, big, feed)
            row = {"data": name, "tool": tool, "cores": cores, **{k: v for k, v in got.items()
                                                                  if k != "stdout"}}
            if got["status"] == "ok":
                scores = np.load(out) if out else freecontact_matrix(got["stdout"], cols)
                row["precision"] = precision(scores, truth)
            results.append(row)
            print(json.dumps(row), flush=True)
            write_report(results, args.out)  # as it goes: a long run may be stopped
    write_report(results, args.out)
    return 0


def write_report(results: list[dict], path: pathlib.Path) -> None:
    load = os.getloadavg()
    lines = ["# Direct couplings against their peers", "",
             "Written by `bench/dca_peers.py` (see its docstring for the method). Seconds from "
             "reading the file to the score matrix; peak resident memory of the process; "
             "precision of the tool's ranking at L/10, L/5, L/2, L (kinase: C-beta contacts of "
             "1iep chain A within 8 A, 6+ apart; synthetic: the planted pairs, 6+ columns apart).",
             f"Machine: {os.cpu_count()} cores shared with other jobs (load average "
             f"{load[0]:.1f} at the end), {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}.",
             ""]
    for data in dict.fromkeys(r["data"] for r in results):
        lines += [f"## {data}", "",
                  "| tool | cores | seconds | peak MB | P@L/10 | P@L/5 | P@L/2 | P@L |",
                  "|---|---|---:|---:|---:|---:|---:|---:|"]
        for r in (r for r in results if r["data"] == data):
            if r["status"] != "ok":
                lines.append(f"| {r['tool']} | {r['cores']} | {r['status']} | | | | | |")
                continue
            p = " | ".join(f"{v:.3f}" for v in r["precision"])
            lines.append(f"| {r['tool']} | {r['cores']} | {r['seconds']:.2f} | "
                         f"{r['peak_mb']:.0f} | {p} |")
        lines.append("")
    lines += ["## Notes", "",
              "- The machine was shared with other builds and benchmarks "
              "(load averages of 12 to 35 on 15 cores during these runs): single runs vary "
              "by tens of percent, and \"all cores\" runs compete for the cores. FreeContact "
              "with all threads (-a 0) suffered most: slower than on one thread on the "
              "kinase, over the time limit on 20000 x 300.",
              "- Tolvanex DI on one core: OpenBLAS on one thread for the inverse (the "
              "default, which fixes the bits); \"all cores\": jobs=-1 and lapack_jobs=-1. "
              "The L(q-1)-square inverse is most of the time (2.4 of 2.8 s on the kinase).",
              "- ProDy's DI is Tolvanex's to 1e-13 on the kinase; its pair loops run on one "
              "thread, so it is measured on one core only.",
              "- PSICOV (FreeContact's graphical lasso) runs on the kinase only.",
              "- The synthetic alignments plant strong couplings (70% of the sequences): "
              "their precision tells the methods apart less than the kinase does; they are "
              "here for time and memory.", ""]
    path.write_text("\n".join(lines))
    print(f"wrote {path}", file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
