"""What every reader shares: opening a file (or standard input, gunzipped
when it is gzip data), naming it in messages, and the one error a problem
with an input file raises."""

from __future__ import annotations

import gzip
import os
import pathlib
import sys
import zlib
from typing import Union

PathLike = Union[str, "os.PathLike[str]"]
STDIN = "-"
_PACKAGE_DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
_REPOSITORY_DATA = pathlib.Path(__file__).resolve().parents[3] / "data"


class InputError(ValueError):
    """A problem with an input file, reported to the user as one line.

    Examples
    --------
    >>> try:
    ...     read_bytes("/no/such/file.fasta", "alignment")
    ... except InputError as err:
    ...     print(err)
    alignment file not found: /no/such/file.fasta
    """


def shipped_file(name: str) -> pathlib.Path:
    """Path of a data file the package ships (the demo's alignment, say).

    Parameters
    ----------
    name : str
        A file name of the repository's data/ folder, without directories.

    Returns
    -------
    pathlib.Path
        The installed package's copy (tolvanex/data/NAME) when there is one,
        else the repository's data/NAME for a source checkout. When neither
        exists the path is returned anyway, so that reading it reports a
        missing file by name.

    Examples
    --------
    >>> shipped_file("alphabets.tsv").name
    'alphabets.tsv'
    """
    if pathlib.PurePath(name).name != name:
        raise ValueError(f"shipped_file: a plain file name is expected, got {name!r}")
    for folder in (_PACKAGE_DATA, _REPOSITORY_DATA):
        if (folder / name).is_file():
            return folder / name
    return (_PACKAGE_DATA if _PACKAGE_DATA.is_dir() else _REPOSITORY_DATA) / name


def is_stdin(path: PathLike) -> bool:
    return os.fspath(path) == STDIN


def label_of(path: PathLike) -> str:
    return "standard input" if is_stdin(path) else os.fspath(path)


def read_bytes(path: PathLike, what: str) -> bytes:
    """The content of a file (or of standard input for "-"), gunzipped when
    it is gzip data.

    Parameters
    ----------
    path : str or path-like
        The file, or "-" for standard input.
    what : str
        What the file is ("alignment", "structure"), for messages.

    Returns
    -------
    bytes

    Raises
    ------
    InputError
        The file is missing, not a regular file, unreadable or bad gzip data.

    Examples
    --------
    >>> read_bytes("data/1ubq.pdb", "structure")[:6]  # doctest: +SKIP
    b'HEADER'
    """
    try:
        if is_stdin(path):
            raw = sys.stdin.buffer.read()
        else:
            path = pathlib.Path(path)
            if not path.exists():
                raise InputError(f"{what} file not found: {path}")
            if not path.is_file():
                raise InputError(f"{what} file {path} is not a regular file")
            raw = path.read_bytes()
        if raw[:2] == b"\x1f\x8b":
            raw = gzip.decompress(raw)
    except (OSError, EOFError, zlib.error) as err:  # gzip.BadGzipFile is an OSError
        reason = getattr(err, "strerror", None) or str(err) or type(err).__name__
        raise InputError(f"cannot read {what} file {label_of(path)}: {reason}") from None
    return raw


def read_text(path: PathLike, what: str) -> str:
    """The decoded content of a file, gunzipped when it is gzip data (UTF-8,
    undecodable bytes replaced); see `read_bytes`."""
    return read_bytes(path, what).decode("utf-8", errors="replace")


def suffix_of(path: PathLike) -> str:
    """The file's extension, lower-cased, with a .gz after it ignored."""
    suffixes = [s.lower() for s in pathlib.PurePath(os.fspath(path)).suffixes]
    if suffixes and suffixes[-1] == ".gz":
        suffixes.pop()
    return suffixes[-1] if suffixes else ""


def first_line(err: BaseException) -> str:
    text = str(err).strip()
    return text.splitlines()[0] if text else type(err).__name__


def first_content_line(text: str) -> str:
    """The first line that is neither blank nor a '#' comment."""
    for line in text.splitlines():
        stripped = line.strip()
        if stripped and not stripped.startswith("#"):
            return stripped
    return ""
