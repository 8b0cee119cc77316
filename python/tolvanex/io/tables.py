"""Writing results: matrices (.npy, .tsv, .csv) and tables (.csv, .tsv)."""

from __future__ import annotations

import csv
import pathlib
from typing import Sequence

import numpy as np

from ._files import InputError

MATRIX_FORMATS = {".npy": None, ".tsv": "\t", ".csv": ","}
TABLE_FORMATS = {".tsv": "\t", ".csv": ","}
PLOT_FORMATS = (".png", ".pdf", ".svg")


def output_format(path: pathlib.Path, formats: Sequence[str], option: str) -> str:
    """The lower-cased extension of an output file, checked against `formats`.

    Parameters
    ----------
    path : pathlib.Path
        The output file.
    formats : sequence of str
        The extensions allowed, with their dots.
    option : str
        The option that named the file, for the message.

    Returns
    -------
    str
        The extension.

    Raises
    ------
    InputError
        The extension is not one of `formats`.
    """
    suffix = pathlib.Path(path).suffix.lower()
    if suffix not in formats:
        raise InputError(f"{option} {path}: the extension must be one of "
                         f"{', '.join(formats)} (got {suffix or 'none'})")
    return suffix


def write_matrix(matrix: np.ndarray, path: pathlib.Path, option: str = "-o") -> None:
    """Writes a matrix in the format its file's extension names.

    Parameters
    ----------
    matrix : numpy.ndarray
        The matrix to write.
    path : pathlib.Path
        A .npy file (numpy's format, exact), or a .tsv or .csv text file
        with one row per line, 17 significant digits (exact when read back).
    option : str, default "-o"
        The option that named the file, for messages.

    Raises
    ------
    InputError
        An unknown extension, or the file cannot be written.

    Examples
    --------
    >>> write_matrix(np.eye(2), pathlib.Path("identity.tsv"))  # doctest: +SKIP
    """
    delimiter = MATRIX_FORMATS[output_format(path, tuple(MATRIX_FORMATS), option)]
    try:
        if delimiter is None:
            with open(path, "wb") as out:
                np.save(out, matrix)
        else:
            np.savetxt(path, matrix, fmt="%.17g", delimiter=delimiter)
    except OSError as err:
        raise InputError(f"cannot write {path}: {err.strerror or err}") from None


def write_table(header: Sequence[str], rows: Sequence[Sequence[object]],
                path: pathlib.Path, option: str = "-o") -> None:
    """Writes rows as CSV or TSV, as the file's extension names.

    Parameters
    ----------
    header : sequence of str
        The column names, written as the first line.
    rows : sequence of sequences
        The values; floats in their shortest exact form.
    path : pathlib.Path
        A .csv or .tsv file.
    option : str, default "-o"
        The option that named the file, for messages.

    Raises
    ------
    InputError
        An unknown extension, or the file cannot be written.

    Examples
    --------
    >>> write_table(["a", "b"], [(1, 0.5)], pathlib.Path("t.csv"))  # doctest: +SKIP
    """
    delimiter = TABLE_FORMATS[output_format(path, tuple(TABLE_FORMATS), option)]
    try:
        with open(path, "w", newline="") as out:
            writer = csv.writer(out, delimiter=delimiter, lineterminator="\n")
            writer.writerow(header)
            for row in rows:
                writer.writerow([repr(v) if isinstance(v, float) else v for v in row])
    except OSError as err:
        raise InputError(f"cannot write {path}: {err.strerror or err}") from None
