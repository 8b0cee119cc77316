#!/usr/bin/python3
"""ProDy's every-mode fluctuations of the shipped structures, stored for the
tests (python/tests/prody_fluctuations.json), so that the comparison runs
where ProDy is not installed.

    PYTHONPATH=python /usr/bin/python3 bench/prody_fixture.py

ProDy (Debian's python3-prody) builds its own Hessian and Kirchhoff matrix
from the C-alpha coordinates (the package's reader gives them, so both
sides start from the same numbers), decomposes it densely and sums every
non-zero mode (calcModes(None, zeros=False), calcSqFlucts). Springs: unit
within the cut-off, and ProDy's gamma function for 1/r^2 and Hinsen's
springs within it. Values are written with repr(), which round-trips.
"""

from __future__ import annotations

import json
import math
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402
import prody  # noqa: E402

import tolvanex  # noqa: E402

OUT = ROOT / "python" / "tests" / "prody_fluctuations.json"
# (model, springs, cut-off): the distance-dependent families on the ANM only:
# ProDy's Kirchhoff matrix hands its gamma function squared distances that
# differ from the coordinates' by some 1e-8 relative (single precision), so
# its GNM with such springs agrees to about 1e-7 only.
CASES = [("anm", "cutoff", 15.0), ("gnm", "cutoff", 10.0), ("anm", "inverse-square", 15.0),
         ("anm", "hinsen", 12.0)]


def hinsen(r: float) -> float:
    # Hinsen's C-alpha springs as the package states them (floor 2.9 A).
    r = max(r, 2.9)
    t = r / 10.0
    return (8.6e5 * t - 2.39e5) * 1e-2 if r < 4.0 else (128.0 / t ** 6) * 1e-2


def gamma_of(springs: str):
    if springs == "cutoff":
        return 1.0
    if springs == "inverse-square":
        return lambda dist2, i, j: 1.0 / dist2
    return lambda dist2, i, j: hinsen(math.sqrt(dist2))


def main() -> int:
    prody.confProDy(verbosity="none")
    table = {"prody": prody.__version__, "cases": {}}
    for name in ("1ubq", "1hpv", "1iep"):
        xyz = tolvanex.Structure(ROOT / "data" / f"{name}.pdb").coords
        for model, springs, cutoff in CASES:
            peer = prody.ANM() if model == "anm" else prody.GNM()
            build = peer.buildHessian if model == "anm" else peer.buildKirchhoff
            build(xyz, cutoff=cutoff, gamma=gamma_of(springs))
            peer.calcModes(n_modes=None, zeros=False)
            values = np.asarray(prody.calcSqFlucts(peer), dtype=np.float64)
            table["cases"][f"{name} {model} {springs} {cutoff:g}"] = [repr(float(v))
                                                                      for v in values]
    # One case a line: a change shows as the cases it touches.
    body = ",\n".join(f"{json.dumps(k)}: {json.dumps(v)}" for k, v in table["cases"].items())
    OUT.write_text(f'{{"prody": {json.dumps(table["prody"])}, "cases": {{\n{body}\n}}}}\n')
    print(f"wrote {OUT.relative_to(ROOT)} ({len(table['cases'])} cases)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    sys.exit(main())
