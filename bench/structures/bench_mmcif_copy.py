#!/usr/bin/python3
"""Times the mmCIF copy of a structure (Structure.write_bfactors to a .cif
name), written by the library (tvm_structure_write_mmcif and
_write_pdb_as_mmcif), for a large mmCIF assembly (the kept-atom path) and a
PDB file (every record).

    /usr/bin/python3 bench/structures/make_large_cif.py 1000000 -o build/bench/large.cif
    /usr/bin/python3 bench/structures/bench_mmcif_copy.py build/bench/large.cif data/1iep.pdb

Each file is read once, then copied three times; the best time is printed.
"""

from __future__ import annotations

import argparse
import pathlib
import tempfile
import time

import numpy as np

import tolvanex


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+", type=pathlib.Path)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        for path in args.files:
            s = tolvanex.Structure(path)
            values = np.linspace(0.0, 99.0, len(s.coords))
            best = float("inf")
            for _ in range(3):
                start = time.perf_counter()
                s.write_bfactors(values, pathlib.Path(folder) / "copy.cif")
                best = min(best, time.perf_counter() - start)
            size = (pathlib.Path(folder) / "copy.cif").stat().st_size
            print(f"{path.name}: {len(s.coords)} residues, {size / 2**20:.1f} MiB of mmCIF "
                  f"in {best:.3f} s")


if __name__ == "__main__":
    main()
