"""A random differential test of the two elastic-network solvers.

Small networks (7 to 400 nodes in one to four chains) of the shapes where
rigidity is in doubt: compact globules, rods, sheets, nearly collinear
stretches, two domains joined by a few contacts; every spring family; cut-offs
spread around the rigidity threshold. Each network goes through
`elastic_network(solver="dense")` and `elastic_network(solver="sparse")`:

- the verdict (an answer, the not-rigid refusal, another error) must be the
  same;
- where both answer, the largest relative difference of the fluctuations must
  stay within the accuracy the two results state (the sum of their bounds).

    python3 bench/sparse_network/differential.py --cases 5000 --seed 1 --workers 4

prints one JSON line a disagreement and a summary. The tests run a short
seeded run of it (python/tests/test_sparse_rigidity.py).
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np

SHAPES = ("globule", "rod", "sheet", "stretch", "domains")
SPRINGS = ("cutoff", "inverse-square", "hinsen", "constant", "function")


def _walk(rng, length: int, radius: float) -> np.ndarray:
    """A chain of 3.8 A steps kept inside a sphere of `radius`."""
    p = (rng.random(3) - 0.5) * radius
    out = []
    for _ in range(length):
        for _attempt in range(50):
            v = rng.normal(size=3)
            q = p + 3.8 * v / np.linalg.norm(v)
            if q @ q <= radius * radius:
                break
        p = q
        out.append(p)
    return np.array(out)


def _rod(rng, length: int) -> np.ndarray:
    """Nearly collinear: 3.8 A along x, lateral jitter of 0.01 to 0.5 A."""
    jitter = 10 ** rng.uniform(-2, np.log10(0.5))
    x = np.arange(length) * 3.8
    return np.column_stack([x, rng.normal(scale=jitter, size=(length, 2))])


def _sheet(rng, n: int) -> np.ndarray:
    """Nearly coplanar: a 4.8 x 3.8 A grid with out-of-plane jitter."""
    width = max(2, int(np.sqrt(n) * rng.uniform(0.5, 1.5)))
    k = np.arange(n)
    jitter = 10 ** rng.uniform(-3, 0)
    return np.column_stack([(k % width) * 4.8, (k // width) * 3.8,
                            rng.normal(scale=jitter, size=n)])


def make_case(seed: int, largest: int = 400) -> dict:
    """One random network: coordinates, chains, model, springs, cut-off."""
    rng = np.random.default_rng(seed)
    shape = SHAPES[rng.integers(len(SHAPES))]
    n = int(np.exp(rng.uniform(np.log(7), np.log(largest + 1))))
    chains = int(rng.integers(1, 5))
    if shape == "globule":
        sizes = np.array_split(np.arange(n), chains)
        radius = 2.0 * n ** (1 / 3) + 3.0
        xyz = np.vstack([_walk(rng, len(s), radius) for s in sizes if len(s)])
    elif shape == "rod":
        xyz = _rod(rng, n)
    elif shape == "sheet":
        xyz = _sheet(rng, n)
    elif shape == "stretch":  # a globule with a straight stretch out of it
        body = max(4, n // 2)
        g = _walk(rng, body, 2.0 * body ** (1 / 3) + 3.0)
        direction = rng.normal(size=3)
        direction /= np.linalg.norm(direction)
        steps = np.arange(1, n - body + 1)[:, None] * 3.8
        stretch = g[-1] + steps * direction + rng.normal(scale=10 ** rng.uniform(-2, -0.3),
                                                         size=(n - body, 3))
        xyz = np.vstack([g, stretch])
    else:  # two domains, their centres a little more than their radii apart
        half = max(4, n // 2)
        r = 2.0 * half ** (1 / 3) + 3.0
        a, b = _walk(rng, half, r), _walk(rng, n - half if n - half >= 4 else 4, r)
        b = b + np.array([2 * r + rng.uniform(-2.0, 6.0), 0.0, 0.0])
        xyz = np.vstack([a, b])
    n = len(xyz)
    chain_of = np.repeat(np.array(list("ABCD"[:chains])), int(np.ceil(n / chains)))[:n]
    model = "anm" if rng.random() < 0.8 else "gnm"
    springs = SPRINGS[rng.integers(len(SPRINGS))]
    # Around the threshold: short cut-offs leave loose nodes, long ones hold.
    cutoff = float(rng.uniform(4.5, 20.0))
    return {"seed": seed, "shape": shape, "n": n, "model": model, "springs": springs,
            "cutoff": round(cutoff, 3), "xyz": xyz, "chains": chain_of}


def _spring_argument(name: str):
    if name == "constant":
        return 2.5
    if name == "function":  # stiffer bonds along a chain
        return lambda d, s: np.where(s == 1, 10.0, 1.0)
    return name


def _run(case: dict, solver: str):
    from tolvanex.analysis.enm import NetworkInPieces, elastic_network

    try:
        r = elastic_network(case["xyz"], case["model"], case["cutoff"],
                            springs=_spring_argument(case["springs"]), solver=solver,
                            chains=list(case["chains"]), jobs=1)
    except NetworkInPieces:
        return "not rigid", None
    except ValueError as err:
        return f"error: {str(err).split(':')[0]}", None
    return "answer", r


def compare(case: dict) -> dict:
    """Both solvers on one network: verdicts, difference and stated bound."""
    verdict_d, dense = _run(case, "dense")
    verdict_s, sparse = _run(case, "sparse")
    out = {k: case[k] for k in ("seed", "shape", "n", "model", "springs", "cutoff")}
    out.update(dense=verdict_d, sparse=verdict_s, same=verdict_d == verdict_s)
    if dense is not None and sparse is not None:
        a, b = sparse.fluctuations, dense.fluctuations
        diff = float(np.max(np.abs(a - b) / np.abs(b)))
        bound = float(getattr(sparse, "accuracy", np.nan) + getattr(dense, "accuracy", np.nan))
        out.update(difference=diff, bound=bound, within=diff <= bound,
                   condition=float(getattr(sparse, "condition", np.nan)),
                   dense_condition=float(getattr(dense, "condition", np.nan)))
    return out


def run(cases: int, seed: int, workers: int = 1, largest: int = 400):
    """Every comparison of `cases` networks from `seed` on, in seed order."""
    seeds = [seed * 1_000_003 + k for k in range(cases)]
    if workers <= 1:
        return [compare(make_case(s, largest)) for s in seeds]
    with ProcessPoolExecutor(workers) as pool:
        return list(pool.map(compare, (make_case(s, largest) for s in seeds), chunksize=8))


def summary(results: list[dict]) -> dict:
    both = [r for r in results if "difference" in r]
    worst = max(both, key=lambda r: r["difference"] / r["bound"]) if both else None
    verdicts = {}
    for r in results:
        verdicts[r["dense"]] = verdicts.get(r["dense"], 0) + 1
    return {
        "cases": len(results),
        "verdict disagreements": sum(not r["same"] for r in results),
        "dense verdicts": verdicts,
        "both answered": len(both),
        "outside the stated bound": sum(not r["within"] for r in both),
        "soft (condition > 1e6)": sum(r["condition"] > 1e6 for r in both),
        "largest difference": max((r["difference"] for r in both), default=0.0),
        "largest difference / bound": (worst["difference"] / worst["bound"]) if worst else 0.0,
    }


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--workers", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--largest", type=int, default=400, help="most nodes of a network")
    args = parser.parse_args(argv)
    start = time.perf_counter()
    results = run(args.cases, args.seed, args.workers, args.largest)
    for r in results:
        if not r["same"] or not r.get("within", True):
            print(json.dumps(r))
    report = summary(results)
    report["seconds"] = round(time.perf_counter() - start, 1)
    print(json.dumps(report, indent=1))
    return 0 if report["verdict disagreements"] == 0 and \
        report["outside the stated bound"] == 0 else 1


if __name__ == "__main__":
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    sys.exit(main())
