"""The alphabets: the letters of each code, read from the shipped table
(data/alphabets.tsv, which the R package reads too) or a user's table file,
and the row bytes every reader accepts."""

from __future__ import annotations

import dataclasses
import functools
import os
import pathlib
import re
from typing import Iterable, Mapping

import numpy as np

from ._files import InputError, PathLike, shipped_file


AMINO_ACIDS = "ACDEFGHIKLMNPQRSTVWY"
Q, EXCLUDED = 21, 1  # the 20 amino acids, then one code for gaps and unknowns

ALPHABET_TABLE = "alphabets.tsv"
_COLUMNS = ("alphabet", "code", "kind", "letters")
_KINDS = ("ordinary", "excluded")

# Bytes that may stand in an aligned row: letters, gaps ('-', '.', '~') and '*'.
_RESIDUE = np.zeros(256, dtype=bool)
for _c in b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-.*~":
    _RESIDUE[_c] = True
_RESIDUE_BYTES = bytes(np.flatnonzero(_RESIDUE).astype(np.uint8))
_LOWER_AND_DOT = bytes(range(ord("a"), ord("z") + 1)) + b"."
_UPPER_LETTERS = bytes(range(ord("A"), ord("Z") + 1))
_BLANKS = b" \t\r"
_RANGE = re.compile(r"/(-?\d+)-(-?\d+)$")

@dataclasses.dataclass(frozen=True)
class Alphabet:
    """How letters become codes: q codes, the last g of them excluded.

    Parameters
    ----------
    name : str
        What the alphabet is called in messages ("protein", "rna", ...).
    groups : tuple of str
        The letters of each code, code 0 first (upper case). A code's first
        letter is the one it stands for; its further letters are read as
        that one (and counted as partners).
    excluded : int
        g: the last g codes are the excluded codes (gaps, unknowns).

    Letters on no group (and every byte that is not a letter) are read as
    the last code, which must be an excluded one; lower case as upper case.

    Examples
    --------
    >>> rna = alphabet("rna")
    >>> rna.q, rna.excluded, rna.ordinary
    (5, 1, 'ACGU')
    >>> Alphabet("purines", ("AG", "CTU", "-N"), 1).q
    3
    """

    name: str
    groups: tuple
    excluded: int

    def __post_init__(self):
        groups = tuple(str(g).upper() for g in self.groups)
        object.__setattr__(self, "groups", groups)
        where = f"alphabet {self.name}"
        if not 1 <= self.excluded <= len(groups):
            raise ValueError(f"{where}: at least one excluded code (the last) is needed, "
                             f"{self.excluded} of {len(groups)} given")
        seen: dict[str, int] = {}
        for code, letters in enumerate(groups):
            if code < self.m and not letters:
                raise ValueError(f"{where}: ordinary code {code} has no letter")
            for letter in letters:
                if len(letter.encode("ascii", errors="replace")) != 1 or not letter.isprintable() \
                        or letter.isspace():
                    raise ValueError(f"{where}: {letter!r} is not a printable ASCII letter")
                if letter in seen and seen[letter] != code:
                    raise ValueError(f"{where}: {letter!r} is given to codes {seen[letter]} "
                                     f"and {code}")
                seen[letter] = code

    @property
    def q(self) -> int:
        """The alphabet size."""
        return len(self.groups)

    @property
    def m(self) -> int:
        """The number of ordinary codes, q - g."""
        return self.q - self.excluded

    @property
    def ordinary(self) -> str:
        """The letter each ordinary code stands for, in code order."""
        return "".join(g[0] for g in self.groups[:self.m])

    @functools.cached_property
    def table(self) -> np.ndarray:
        """(256,) uint8: the code of every byte (lower case as upper case)."""
        table = np.full(256, self.q - 1, dtype=np.uint8)
        for code, letters in enumerate(self.groups):
            for letter in letters:
                table[ord(letter)] = code
                table[ord(letter.lower())] = code
        return table

    @functools.cached_property
    def kinds(self) -> np.ndarray:
        """(256,) uint8: 0 a code's own letter, 1 a partner read as it,
        2 a named excluded letter, 3 outside the alphabet."""
        kinds = np.full(256, 3, dtype=np.uint8)
        for code, letters in enumerate(self.groups):
            for k, letter in enumerate(letters):
                kind = 2 if code >= self.m else (0 if k == 0 else 1)
                kinds[ord(letter)] = kinds[ord(letter.lower())] = kind
        return kinds

    @functools.cached_property
    def own_letters(self) -> bytes:
        """The bytes of kind 0 (each ordinary code's own letter, both cases)."""
        return bytes(np.flatnonzero(self.kinds == 0).astype(np.uint8))

    @classmethod
    def from_table(cls, rows: Iterable[Mapping[str, str]] | PathLike, name: str | None = None
                   ) -> "Alphabet":
        """An alphabet from rows of the alphabet table (code, kind, letters).

        Parameters
        ----------
        rows : iterable of mappings, or a path
            Rows with the keys "code", "kind" ("ordinary" or "excluded") and
            "letters"; or a tab-separated file with those columns (and
            optionally "alphabet"), '#' lines being comments.
        name : str, optional
            The alphabet's name (default: the file's stem, or "custom").

        Returns
        -------
        Alphabet

        Raises
        ------
        ValueError
            Codes that are not 0 .. q-1 once each, excluded codes that are
            not the last ones, a letter given to two codes.

        Examples
        --------
        >>> Alphabet.from_table([dict(code="0", kind="ordinary", letters="A"),
        ...                      dict(code="1", kind="excluded", letters="-")]).q
        2
        """
        if isinstance(rows, (str, os.PathLike)):
            path = pathlib.Path(rows)
            rows = _table_rows(path)
            # A table of several alphabets (as the shipped one) needs the
            # one meant named; its codes would otherwise clash.
            held = list(dict.fromkeys(row.get("alphabet") for row in rows
                                      if row.get("alphabet") is not None))
            if name is not None and held:
                if name not in held:
                    raise ValueError(f"alphabet {name}: not in {path} (it holds "
                                     f"{', '.join(held)})")
                rows = [row for row in rows if row.get("alphabet") == name]
            elif len(held) > 1:
                raise ValueError(f"{path} holds {len(held)} alphabets ({', '.join(held)}): "
                                 f"name one as {path}:{held[0]}")
            name = name or (held[0] if held else path.name.split(".")[0])
        name = name or "custom"
        rows = list(rows)
        codes: dict[int, tuple[str, str]] = {}
        for row in rows:
            try:
                code = int(row["code"])
            except (KeyError, ValueError):
                raise ValueError(f"alphabet {name}: a code is a whole number, got "
                                 f"{row.get('code')!r}") from None
            kind = row.get("kind", "")
            if kind not in _KINDS:
                raise ValueError(f"alphabet {name}: kind 'ordinary' or 'excluded' expected, "
                                 f"got {kind!r}")
            if code in codes:
                raise ValueError(f"alphabet {name}: code {code} is given twice")
            codes[code] = (kind, row.get("letters", "") or "")
        if sorted(codes) != list(range(len(codes))):
            raise ValueError(f"alphabet {name}: the codes must be 0 .. q-1, got "
                             f"{sorted(codes)}")
        kinds = [codes[c][0] for c in range(len(codes))]
        g = kinds.count("excluded")
        if kinds != ["ordinary"] * (len(kinds) - g) + ["excluded"] * g:
            raise ValueError(f"alphabet {name}: the excluded codes must be the last ones")
        return cls(name, tuple(codes[c][1] for c in range(len(codes))), g)


def _table_rows(path: pathlib.Path) -> list[dict[str, str]]:
    """The rows of an alphabet table file, as dicts of its columns."""
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as err:
        raise InputError(f"cannot read the alphabet table {path}: "
                         f"{getattr(err, 'strerror', None) or err}") from None
    lines = [(n, line) for n, line in enumerate(text.splitlines(), 1)
             if line.strip() and not line.startswith("#")]
    if not lines:
        raise InputError(f"{path}: an alphabet table with a header line "
                         f"({', '.join(_COLUMNS[1:])}) is expected")
    head = lines[0][1].split("\t")
    missing = [c for c in _COLUMNS[1:] if c not in head]
    if missing:
        raise InputError(f"{path}:{lines[0][0]}: the header lacks {', '.join(missing)}")
    rows = []
    for n, line in lines[1:]:
        cells = line.split("\t")
        if len(cells) != len(head):
            raise InputError(f"{path}:{n}: {len(head)} tab-separated fields expected, "
                             f"got {len(cells)}")
        rows.append(dict(zip(head, cells), line=str(n)))
    return rows


@functools.lru_cache(maxsize=None)
def _shipped_alphabets() -> dict[str, Alphabet]:
    rows: dict[str, list] = {}
    for row in _table_rows(shipped_file(ALPHABET_TABLE)):
        rows.setdefault(row["alphabet"], []).append(row)
    return {name: Alphabet.from_table(r, name) for name, r in rows.items()}


def alphabet_names() -> tuple[str, ...]:
    """The names of the shipped alphabets ("protein", "dna", "rna").

    Examples
    --------
    >>> alphabet_names()
    ('protein', 'dna', 'rna')
    """
    return tuple(_shipped_alphabets())


def alphabet(which: "str | PathLike | Alphabet" = "protein") -> Alphabet:
    """A shipped alphabet by name, a user's table file, or `which` itself.

    Parameters
    ----------
    which : str, path or Alphabet, default "protein"
        "protein" (20 amino acids + 1 excluded code: q = 21, g = 1), "dna"
        (ACGT, U read as T), "rna" (ACGU, T read as U; both q = 5, g = 1),
        a path to a table file in the columns of data/alphabets.tsv, or an
        Alphabet. A table holding several alphabets (an "alphabet" column,
        as data/alphabets.tsv) takes the one named after a colon:
        "alphabets.tsv:dna".

    Returns
    -------
    Alphabet

    Examples
    --------
    >>> alphabet("dna").ordinary
    'ACGT'
    """
    if isinstance(which, Alphabet):
        return which
    shipped = _shipped_alphabets()
    key = os.fspath(which)
    if key.lower() in shipped:
        return shipped[key.lower()]
    if pathlib.Path(key).is_file():
        return Alphabet.from_table(key)
    table, _, name = key.rpartition(":")
    if table and name and pathlib.Path(table).is_file():
        return Alphabet.from_table(table, name)
    raise ValueError(f"alphabet {key!r}: one of {', '.join(shipped)} or an alphabet table "
                     f"file is expected")
