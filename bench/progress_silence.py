"""How long each direct-coupling stage stays silent: the longest gap between
two progress reports of one stage, beside the stage's length, for the
weights, DI (mean field) and PLM on one alignment.

    PYTHONPATH=python /usr/bin/python3 bench/progress_silence.py [--rows 999 --columns 161]
        [--jobs 4] [--methods weights,di,plm]

The alignment is synthetic (seed 1): a random ancestor, each cell replaced by
a random code with probability 0.3. A bar that moves needs reports a
fraction of a second apart whatever the stage; this prints them in seconds.
"""

from __future__ import annotations

import argparse
import os
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import tolvanex  # noqa: E402
from tolvanex.analysis import direct_scores  # noqa: E402


def alignment(rows: int, columns: int) -> np.ndarray:
    rng = np.random.default_rng(1)
    ancestor = rng.integers(0, 21, columns)
    return np.array([np.where(rng.random(columns) < 0.3, rng.integers(0, 21, columns), ancestor)
                     for _ in range(rows)])


class Recorder:
    """Each stage's first and last report and its longest silence."""

    def __init__(self) -> None:
        self.start = time.perf_counter()
        self.stages: dict[str, list[float]] = {}
        self.last: tuple[str, float] | None = None

    def __call__(self, stage: str, done: float, total: float) -> None:
        now = time.perf_counter()
        name = "iterations" if stage.startswith("iteration ") else stage
        first, _, silence = self.stages.get(name, [now, now, 0.0])
        if self.last is not None and self.last[0] == name:
            silence = max(silence, now - self.last[1])
        self.stages[name] = [first, now, silence]
        self.last = (name, now)

    def print(self, label: str) -> None:
        for name, (first, last, silence) in self.stages.items():
            print(f"{label:8} {name:48} {last - first:7.2f} s long, longest silence "
                  f"{silence:5.2f} s")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=999)
    parser.add_argument("--columns", type=int, default=161)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--methods", default="weights,di,plm")
    args = parser.parse_args()
    codes = alignment(args.rows, args.columns)
    print(f"{args.rows} x {args.columns}, {args.jobs} threads")
    for method in args.methods.split(","):
        record = Recorder()
        begin = time.perf_counter()
        if method == "weights":
            tolvanex.sequence_weights(codes, 0.8, jobs=args.jobs, progress=record)
        else:
            direct_scores(method, codes, q=21, m=20, jobs=args.jobs, progress=record)
        print(f"{method}: {time.perf_counter() - begin:.2f} s in all")
        record.print(method)


if __name__ == "__main__":
    main()
