"""Sequence-weight files: one line per sequence, its name and its weight.

The format is a tab-separated table with the header ``name<TAB>weight`` and
the weights in their shortest exact form (``repr``), so that a file written
and read back gives the same doubles. Lines starting with ``#`` are
comments.
"""

from __future__ import annotations

import math
import pathlib
from typing import Sequence

import numpy as np

from ._files import InputError, PathLike, read_bytes
from .._words import plural

HEADER = ("name", "weight")


def write_weights(path: PathLike, names: Sequence[str], weights: np.ndarray,
                  option: str = "--save-weights") -> None:
    """Writes one weight per sequence with the sequence names.

    Parameters
    ----------
    path : path-like
        The file to write (a .tsv table, whatever its extension).
    names : sequence of str
        The sequence identifiers, in alignment order.
    weights : (N,) array
        Their weights.
    option : str
        The option that named the file, for messages.

    Raises
    ------
    InputError
        The counts differ, or the file cannot be written.

    Examples
    --------
    >>> write_weights("w.tsv", ["s1", "s2"], np.array([0.5, 1.0]))  # doctest: +SKIP
    """
    weights = np.asarray(weights, dtype=np.float64)
    if len(names) != weights.size:
        raise InputError(f"{option} {path}: {plural(len(names), 'name')} but "
                         f"{plural(weights.size, 'weight')}")
    lines = ["\t".join(HEADER)] + [f"{n}\t{float(w)!r}" for n, w in zip(names, weights)]
    try:
        pathlib.Path(path).write_text("\n".join(lines) + "\n")
    except OSError as err:
        raise InputError(f"{option} {path}: cannot write: {err.strerror or err}") from None


def read_weights(path: PathLike, names: Sequence[str], option: str = "--weights") -> np.ndarray:
    """The weights of a file written by `write_weights`, checked against the
    alignment: the same sequences (names) in the same order, every weight
    finite and non-negative, not all zero.

    Parameters
    ----------
    path : path-like
        The weights file ("-" for standard input).
    names : sequence of str
        The alignment's sequence identifiers, in order.
    option : str
        The option that named the file, for messages.

    Returns
    -------
    (N,) float64 array

    Raises
    ------
    InputError
        The file is missing or malformed, or does not match the alignment.

    Examples
    --------
    >>> import tempfile, os
    >>> path = os.path.join(tempfile.mkdtemp(), "w.tsv")
    >>> write_weights(path, ["s1", "s2"], np.array([0.5, 1.0]))
    >>> read_weights(path, ["s1", "s2"])
    array([0.5, 1. ])
    """
    text = read_bytes(path, "weights").decode("utf-8", "replace")
    rows = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if not rows and tuple(fields) == HEADER:
            rows.append(None)
            continue
        if len(fields) != 2:
            raise InputError(f"{path}:{number}: a name and a weight separated by a tab "
                             f"expected")
        try:
            value = float(fields[1])
        except ValueError:
            raise InputError(f"{path}:{number}: {fields[1]!r} is not a number") from None
        if not math.isfinite(value) or value < 0:
            raise InputError(f"{path}:{number}: weight {fields[1]} is not finite and >= 0")
        rows.append((fields[0], value))
    rows = [r for r in rows if r is not None]
    if len(rows) != len(names):
        raise InputError(f"{option} {path}: {plural(len(rows), 'weight')} for an alignment "
                         f"of {plural(len(names), 'sequence')}")
    for k, ((name, _), expected) in enumerate(zip(rows, names)):
        if name != expected:
            raise InputError(f"{option} {path}: sequence {k + 1} is {name!r} in the file but "
                             f"{expected!r} in the alignment")
    weights = np.array([v for _, v in rows], dtype=np.float64)
    if not weights.sum() > 0:
        raise InputError(f"{option} {path}: every weight is zero")
    return weights
