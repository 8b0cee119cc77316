#!/usr/bin/python3
"""The structure readers side by side on one large mmCIF file: the
companion library's (tolvanex.Structure, through tvm_structure_read) and the
package's former pure-Python one (python_reader.py beside this file), from
the file to the C-alpha arrays.

    /usr/bin/python3 bench/structures/make_large_cif.py 1000000 -o build/bench/large.cif
    PYTHONPATH=python /usr/bin/python3 bench/structures/bench_readers.py build/bench/large.cif
"""

from __future__ import annotations

import argparse
import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import python_reader  # noqa: E402

import tolvanex  # noqa: E402


def best_of(runs: int, read):
    times, result = [], None
    for _ in range(runs):
        start = time.perf_counter()
        result = read()
        times.append(time.perf_counter() - start)
    return min(times), result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--skip-former", action="store_true",
                        help="time the library's reader alone")
    args = parser.parse_args()
    new_time, new = best_of(args.runs, lambda: tolvanex.Structure(args.path))
    print(f"{args.path}: {len(new.coords)} C-alpha atoms")
    print(f"library reader (tvm_structure_read): {new_time:.2f} s")
    if not args.skip_former:
        old_time, old = best_of(1, lambda: python_reader.Structure(args.path))
        same = (np.array_equal(old.coords, new.coords) and old.chains == new.chains
                and old.numbers == new.numbers and old.names == new.names)
        print(f"former Python reader:                {old_time:.2f} s "
              f"({old_time / new_time:.1f} times longer); same atoms: {same}")


if __name__ == "__main__":
    main()
