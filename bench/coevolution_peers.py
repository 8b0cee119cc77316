"""From an alignment file to the ORMI matrix on one core: this package's
reader, encoder and computeORMI against ProDy's parseMSA and
buildMutinfoMatrix(turbo=True), on the same FASTA (or Stockholm) file.

    PYTHONPATH=python /usr/bin/python3 -W ignore bench/coevolution_peers.py \
        [--rows 100000] [--cols 300] [--repeat 5] [--file PATH] [--stockholm]

The file is made once (kept in build/bench/): rows of the shipped kinase
alignment drawn at random, its 259 columns and 41 of them again, 10% of the
cells replaced by a random amino acid, 'X' read as a gap, so that ProDy and
ORMI see the same 21 symbols. Every measurement runs in a fresh interpreter
with OMP_NUM_THREADS = OPENBLAS_NUM_THREADS = MKL_NUM_THREADS = 1 (and
jobs=1): wall time from the start of reading to the matrix (imports
excluded, reported apart), the reading part alone, and the child's peak
resident memory. Runs of the two tools alternate; the best and the median
of --repeat runs are printed, with the load average before and after.
The values are compared once: ProDy's scores in nats over ln 2 against
ORMI's in bits, off the diagonal (ProDy leaves 0 there, ORMI each column's
entropy).
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
ONE_CORE = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}


def make_file(path: pathlib.Path, rows: int, cols: int, stockholm: bool) -> None:
    import numpy as np
    sys.path.insert(0, str(ROOT / "python"))
    import tolvanex.io

    source = tolvanex.io.load_alignment(ROOT / "data" / "Pkinase_uniprot20k_hits.fasta")
    rng = np.random.default_rng(7)
    picked = source.letters[rng.integers(0, source.shape[0], size=rows)]
    extra = max(0, cols - source.shape[1])
    columns = np.concatenate([np.arange(min(cols, source.shape[1])),
                              rng.integers(0, source.shape[1], size=extra)])
    letters = picked[:, columns].copy()
    mutated = rng.random(letters.shape) < 0.10
    amino = np.frombuffer(b"ACDEFGHIKLMNPQRSTVWY", np.uint8)
    letters[mutated] = amino[rng.integers(0, 20, size=int(mutated.sum()))]
    letters[letters == ord("X")] = ord("-")
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as out:
        if stockholm:
            out.write(b"# STOCKHOLM 1.0\n")
            for k in range(rows):
                # Names padded to one width: ProDy's reader wants the rows in
                # one column.
                out.write(b"%-24s" % (b"s%d/1-%d" % (k, cols)) + letters[k].tobytes() + b"\n")
            out.write(b"//\n")
        else:
            for k in range(rows):
                out.write(b">s%d/1-%d\n" % (k, cols) + letters[k].tobytes() + b"\n")


def child(tool: str, path: str, save: str | None) -> None:
    """One measurement, printed as JSON."""
    import time

    started = time.perf_counter()
    import numpy as np
    if tool == "tolvanex":
        import tolvanex
        import tolvanex.io
    else:
        import prody
        prody.confProDy(verbosity="none")
    imported = time.perf_counter()
    if tool == "tolvanex":
        alignment = tolvanex.io.load_alignment(path)
        parsed = time.perf_counter()
        codes = alignment.encode("protein").codes
        del alignment
        read = time.perf_counter()
        scores = tolvanex.mutual_information(codes, 21, method="ormi", jobs=1)
    else:
        msa = prody.parseMSA(path)
        read = parsed = time.perf_counter()
        scores = prody.buildMutinfoMatrix(msa, turbo=True)
    done = time.perf_counter()
    if save:
        np.save(save, scores)
    # The high-water mark of this process's own memory (VmHWM starts anew at
    # exec; ru_maxrss would carry the parent's).
    status = pathlib.Path("/proc/self/status").read_text()
    peak = int(next(line.split()[1] for line in status.splitlines()
                    if line.startswith("VmHWM:"))) / 1024
    print(json.dumps(dict(imports=imported - started, parse=parsed - imported,
                          read=read - imported, total=done - imported, peak_mib=peak)))


def run_child(tool: str, path: pathlib.Path, save: str | None = None) -> dict:
    env = dict(os.environ, **ONE_CORE)
    env["PYTHONPATH"] = str(ROOT / "python") + os.pathsep + env.get("PYTHONPATH", "")
    out = subprocess.run([sys.executable, "-W", "ignore", os.path.abspath(__file__), "--child",
                          tool, str(path)] + ([save] if save else []),
                         env=env, check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main() -> None:
    if sys.argv[1:2] == ["--child"]:
        child(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--cols", type=int, default=300)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--stockholm", action="store_true")
    parser.add_argument("--file", type=pathlib.Path)
    args = parser.parse_args()
    # .sth: the extension ProDy's parseMSA takes for Stockholm.
    suffix = "sth" if args.stockholm else "fasta"
    path = args.file or ROOT / "build" / "bench" / f"kinase_{args.rows}x{args.cols}.{suffix}"
    if not path.exists():
        make_file(path, args.rows, args.cols, args.stockholm)
    print(f"{path} ({path.stat().st_size / 1e6:.1f} MB); load average before: "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}")

    import numpy as np
    tmp = ROOT / "build" / "bench"
    ours, theirs = tmp / "ormi.npy", tmp / "prody.npy"
    first = {"tolvanex": [run_child("tolvanex", path, str(ours))],
             "prody": [run_child("prody", path, str(theirs))]}
    a, b = np.load(ours), np.load(theirs) / np.log(2)
    off = ~np.eye(len(a), dtype=bool)
    print(f"values: ORMI (bits) against ProDy / ln 2, off the diagonal: largest difference "
          f"{np.abs(a[off] - b[off]).max():.2e} (largest score {a[off].max():.3f})")
    for _ in range(args.repeat - 1):
        for tool in ("tolvanex", "prody"):
            first[tool].append(run_child(tool, path))
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print()
    print("| tool | parse (s) | parse + encode (s) | file to matrix (s) | "
          "peak memory (MiB) | imports (s) |")
    print("|---|---|---|---|---|---|")
    names = {"tolvanex": "tolvanex: load_alignment + encode + mutual_information(ormi, jobs=1)",
             "prody": "ProDy: parseMSA + buildMutinfoMatrix(turbo=True)"}
    for tool, runs in first.items():
        parse = [r["parse"] for r in runs]
        read = [r["read"] for r in runs]
        total = [r["total"] for r in runs]
        print(f"| {names[tool]} | {min(parse):.2f} / {statistics.median(parse):.2f} | "
              f"{min(read):.2f} / {statistics.median(read):.2f} | "
              f"{min(total):.2f} / {statistics.median(total):.2f} | "
              f"{max(r['peak_mib'] for r in runs):.0f} | "
              f"{statistics.median(r['imports'] for r in runs):.2f} |")
    ratio_best = min(r["total"] for r in first["prody"]) / min(r["total"] for r in first["tolvanex"])
    ratio_median = statistics.median(r["total"] for r in first["prody"]) / \
        statistics.median(r["total"] for r in first["tolvanex"])
    print(f"\nbest / median of {args.repeat} runs each; ProDy's time over ours: "
          f"{ratio_best:.2f}x (best), {ratio_median:.2f}x (median)")


if __name__ == "__main__":
    main()
