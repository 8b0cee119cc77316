"""From an alignment file to pseudo-likelihood scores (plmDCA + APC), beside
FreeContact's PSICOV and EVfold profiles on the same sequences.

    PYTHONPATH=python /usr/bin/python3 bench/plm_bench.py [--cases kinase,synthetic300,synthetic800]
        [--freecontact psicov,evfold] [--fit symmetric,asymmetric] [--threads -1]
        [--timeout 1800] [--out bench/plm_results.jsonl]

Cases: the shipped kinase alignment (445 x 259) on one core and on every
core, precision of the APC scores against 1IEP chain A (the demo's table:
C-beta contacts within 8 A, 6+ residues apart, L = the mapped columns);
synthetic alignments of 20000 x 300 and 5000 x 800 (bench/plm_synthetic.py,
seed 1) on every core. Every run is a fresh process under /usr/bin/time
(wall seconds, peak resident memory); ours also reports the part from the
start of reading the file to the scores (imports excluded), the iterations,
the final objective and gradient norm. Runs that may need more than 3 GB
take /tmp/bigmem.lock first, so that two such jobs never run at once.
FreeContact reads the same sequences as a flat file (one line each).
--fit runs our fit symmetric, asymmetric (each column's conditional on its
own) or both; --threads the thread count of the "every core" runs.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
WORK = ROOT / "build" / "bench"
KINASE = ROOT / "data" / "Pkinase_uniprot20k_hits.fasta"
STRUCTURE = ROOT / "data" / "1iep.pdb"
ONE_CORE = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}
SYNTHETIC = {"synthetic300": (20000, 300), "synthetic800": (5000, 800)}


def run_ours(path: str, threads: int, structure: str | None, fit: str = "symmetric") -> dict:
    """The child: file to APC scores, timed; precision when a structure is given."""
    sys.path.insert(0, str(ROOT / "python"))
    import numpy as np
    import tolvanex
    start = time.perf_counter()
    alignment = tolvanex.io.load_alignment(path)
    codes = alignment.encode("protein").codes
    result = tolvanex.plm_couplings(codes, threads=threads, fit=fit)
    seconds = time.perf_counter() - start
    estimate = (tolvanex.plm_asymmetric_memory if fit == "asymmetric" else tolvanex.plm_memory)
    out = dict(seconds=seconds, rows=codes.shape[0], cols=codes.shape[1], threads=threads, fit=fit,
               iterations=result.iterations, objective=result.objective,
               gradient_norm=result.gradient_norm, converged=result.converged,
               meff=result.meff, lambda_j=result.lambda_j,
               memory_estimate_gb=estimate(*codes.shape, threads=threads) / 1e9,
               checksum=float(np.nansum(result.apc)))
    if structure:
        chain = tolvanex.Structure(structure, chain="A")
        match = tolvanex.closest_sequence(alignment.names, alignment.sequences, chain)
        columns = match["columns"]
        pairs = tolvanex.mapped_pairs(columns, chain.numbers, 6)
        contacts = tolvanex.pairs_in_contact(chain.beta, columns, *pairs, 8.0)
        counts = tolvanex.depth_counts(len(columns))
        for name, matrix in (("plm", result.scores), ("plm_apc", result.apc)):
            p = tolvanex.precision_at(matrix[pairs[0], pairs[1]], contacts, counts)
            out[f"precision_{name}"] = [round(float(v), 3) for v in p]
        out["mapped_columns"] = len(columns)
    return out


def timed(command: list[str], env: dict, big: bool, timeout: float) -> tuple[float, float, str]:
    """Wall seconds, peak resident GB and standard output of one run."""
    prefix = ["flock", "/tmp/bigmem.lock"] if big else []
    full = prefix + ["/usr/bin/time", "-f", "TIME %e %M"] + command
    done = subprocess.run(full, env=env, capture_output=True, text=True, timeout=timeout)
    line = [l for l in done.stderr.splitlines() if l.startswith("TIME ")]
    if done.returncode != 0 or not line:
        raise RuntimeError(f"{command[0]} failed: {done.stderr[-500:]}")
    _, wall, rss = line[-1].split()
    return float(wall), int(rss) / 1e6, done.stdout


def flat_file(fasta: pathlib.Path) -> pathlib.Path:
    flat = WORK / (fasta.stem + ".flat")
    if not flat.exists():
        sys.path.insert(0, str(ROOT / "python"))
        import tolvanex
        rows = tolvanex.io.load_alignment(fasta).sequences
        flat.write_text("".join(r.upper().replace(".", "-") + "\n" for r in rows))
    return flat


def cases(names: list[str], many: int = -1):
    cores = os.cpu_count() or 1
    for name in names:
        if name == "kinase":
            yield name, KINASE, 1, str(STRUCTURE)
            yield name, KINASE, many, str(STRUCTURE)
        else:
            rows, cols = SYNTHETIC[name]
            fasta = WORK / f"synthetic_{rows}x{cols}.fasta"
            if not fasta.exists():
                sys.path.insert(0, str(ROOT / "bench"))
                import plm_synthetic
                codes, _ = plm_synthetic.alignment(rows, cols, seed=1)
                plm_synthetic.write(codes, fasta)
            yield name, fasta, many, None
    del cores


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", default="kinase,synthetic300,synthetic800")
    parser.add_argument("--freecontact", default="psicov,evfold")
    parser.add_argument("--timeout", type=float, default=1800)
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "bench" / "plm_results.jsonl")
    parser.add_argument("--fit", default="symmetric")
    parser.add_argument("--threads", type=int, default=-1)
    parser.add_argument("--child", nargs=4, metavar=("FILE", "THREADS", "STRUCTURE", "FIT"))
    args = parser.parse_args()
    if args.child:
        path, threads, structure, fit = args.child
        print(json.dumps(run_ours(path, int(threads), structure if structure != "-" else None,
                                  fit)))
        return
    WORK.mkdir(parents=True, exist_ok=True)
    profiles = [p for p in args.freecontact.split(",") if p]
    with args.out.open("a") as log:
        for name, path, threads, structure in cases(args.cases.split(","), args.threads):
            env = dict(os.environ, **(ONE_CORE if threads == 1 else {}))
            big = name == "synthetic800"
            for fit in args.fit.split(","):
                try:
                    wall, rss, stdout = timed([sys.executable, __file__, "--child", str(path),
                                               str(threads), structure or "-", fit], env, big,
                                              args.timeout)
                    row = dict(case=name, tool="tolvanex plm", wall_s=wall, peak_gb=rss,
                               load=os.getloadavg()[0], **json.loads(stdout))
                except RuntimeError as err:  # refused (over the memory available) or failed
                    row = dict(case=name, tool="tolvanex plm", threads=threads, fit=fit,
                               error=str(err)[-300:])
                print(json.dumps(row), flush=True)
                log.write(json.dumps(row) + "\n")
                log.flush()
            if not profiles:
                continue
            flat = flat_file(path)
            for profile in profiles:
                cores = 1 if threads == 1 else (os.cpu_count() or 1)
                command = ["freecontact", "--parprof", profile, "-a", str(cores), "-f", str(flat)]
                try:
                    wall, rss, _ = timed(command, env, big, args.timeout)
                    row = dict(case=name, tool=f"freecontact {profile}", threads=cores,
                               wall_s=wall, peak_gb=rss, load=os.getloadavg()[0])
                except subprocess.TimeoutExpired:
                    row = dict(case=name, tool=f"freecontact {profile}", threads=cores,
                               wall_s=None, timeout_s=args.timeout)
                except RuntimeError as err:
                    row = dict(case=name, tool=f"freecontact {profile}", threads=cores,
                               error=str(err)[-200:])
                print(json.dumps(row), flush=True)
                log.write(json.dumps(row) + "\n")
                log.flush()


if __name__ == "__main__":
    main()
