"""The alignment container (names, the letters of its rows, where from) and
the byte helpers the format readers share."""

from __future__ import annotations

import dataclasses

import numpy as np

from ._files import PathLike
from .alphabets import _RANGE, _RESIDUE, Alphabet
from .encoding import Encoded, encode_letters


@dataclasses.dataclass
class Alignment:
    """An alignment as read: names, the letters of its rows, and where from.

    Attributes
    ----------
    names : list of str
        The sequence identifiers, in file order.
    letters : (N, L) numpy.ndarray of uint8
        The aligned rows as bytes, upper case (A2M insert states dropped).
    format : str
        "fasta", "a2m" or "stockholm".
    source : str
        The file, as messages name it.
    raw_rows : list of bytes or None
        A2M only: each row as the file has it, insert states included (the
        residue numbers of a sequence count its inserts); None otherwise.

    Examples
    --------
    >>> a = Alignment(["s1", "s2"], np.frombuffer(b"AC-DACGD", np.uint8).reshape(2, 4),
    ...               "fasta", "toy")
    >>> a.shape, a.sequences, a.encode().codes.tolist()
    ((2, 4), ['AC-D', 'ACGD'], [[0, 1, 20, 2], [0, 1, 5, 2]])
    """

    names: list
    letters: np.ndarray
    format: str
    source: str
    raw_rows: list | None = None

    @property
    def shape(self) -> tuple[int, int]:
        """(sequences, columns)."""
        return tuple(self.letters.shape)

    @property
    def sequences(self) -> list[str]:
        """The aligned rows as strings."""
        return [row.tobytes().decode("latin-1") for row in self.letters]

    def encode(self, alphabet_: "str | PathLike | Alphabet" = "protein") -> Encoded:
        """The codes of the rows (see `encode_letters`)."""
        return encode_letters(self.letters, alphabet_)

    def index(self, name: str) -> int:
        """The row of the sequence `name` (its full identifier, or the part
        before a '/start-end' suffix when that is unique).

        Raises
        ------
        ValueError
            No such sequence, or the short name is not unique.
        """
        if name in self.names:
            return self.names.index(name)
        short = [k for k, n in enumerate(self.names) if _RANGE.sub("", n) == name]
        if len(short) == 1:
            return short[0]
        if short:
            raise ValueError(f"{self.source}: {len(short)} sequences are named {name!r}: "
                             f"give the full name with its /start-end")
        raise ValueError(f"{self.source}: no sequence named {name!r}")


def start_of(name: str) -> int | None:
    """The first residue number of a sequence named "ID/start-end", else None.

    Parameters
    ----------
    name : str
        A sequence identifier.

    Returns
    -------
    int or None

    Examples
    --------
    >>> start_of("KPCA_HUMAN/339-593"), start_of("plain")
    (339, None)
    """
    found = _RANGE.search(name)
    return int(found.group(1)) if found else None


def _line_of(data: bytes, offset: int) -> int:
    return data.count(b"\n", 0, offset) + 1


def _bad_byte(line: bytes) -> int | None:
    """The position of the first byte of a row piece that is no residue."""
    bad = np.flatnonzero(~_RESIDUE[np.frombuffer(line, dtype=np.uint8)])
    return int(bad[0]) if len(bad) else None


def _describe(byte: int) -> str:
    char = chr(byte)
    return repr(char) if char.isprintable() and byte < 128 else f"byte 0x{byte:02x}"
