"""Markdown tables from the JSON lines of file_to_fluctuations.py: per
structure and tool, the best wall time of the repeats, its split (read,
Hessian, eigen-decomposition, fluctuations; bio3d's nma() as one), peak
memory and the load average when it ran.

    /usr/bin/python3 bench/enm/table.py runs.jsonl [more.jsonl ...]
"""

from __future__ import annotations

import json
import pathlib
import sys
from collections import defaultdict

LABEL = {"tolvanex": "Tolvanex, every mode", "tolvanex20": "Tolvanex, 20 modes",
         "prody": "ProDy, every mode", "prody20": "ProDy, 20 modes (its default)",
         "bio3d": "bio3d nma(), every mode"}


def main() -> None:
    runs = defaultdict(list)
    for name in sys.argv[1:]:
        for line in pathlib.Path(name).read_text().splitlines():
            record = json.loads(line)
            if "error" in record:
                continue
            runs[(record["cores"], record["file"], record["tool"])].append(record)
    for cores in ("one", "all"):
        keys = sorted({k[1] for k in runs if k[0] == cores},
                      key=lambda f: next(r["residues"] for k, v in runs.items()
                                         if k[1] == f for r in v))
        if not keys:
            continue
        print(f"\n{'One core' if cores == 'one' else 'All cores'}\n")
        print("| residues | tool | wall s (runs) | read | Hessian | eigen | fluctuations "
              "| peak GB | load |")
        print("|---:|---|---:|---:|---:|---:|---:|---:|---:|")
        for path in keys:
            for tool in LABEL:
                records = runs.get((cores, path, tool))
                if not records:
                    continue
                best = min(records, key=lambda r: r["wall"])
                walls = ", ".join(f"{r['wall']:.2f}" for r in records)
                if tool == "bio3d":
                    split = f"{best['read']:.2f} | nma() {best['nma']:.2f} | | "
                else:
                    split = (f"{best['read']:.2f} | {best['hessian']:.2f} | "
                             f"{best['eigen']:.2f} | {best['fluctuations']:.3f}")
                print(f"| {best['residues']} | {LABEL[tool]} | {best['wall']:.2f} ({walls}) | "
                      f"{split} | {best['peak_gb']:.2f} | {best['load']:.1f} |")


if __name__ == "__main__":
    main()
