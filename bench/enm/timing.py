"""The one timing rule of the benchmarks in this folder: the best wall time
of `repeat` calls (the least disturbed by whatever else the machine runs)."""

from __future__ import annotations

import time


def best(call, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)
