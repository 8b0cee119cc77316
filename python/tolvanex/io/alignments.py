"""Reading alignments (FASTA, A2M or Stockholm, gzipped or not, or standard
input as "-") and encoding their letters as the coupling routines read them.

The readers are this package's own, over the file's bytes: the work per
row is a few calls into Python's bytes methods, the letters land in one
(N, L) byte matrix, and the encoder is one table look-up over it. They are
strict: a file that breaks its format raises `InputError` with one line,
"FILE:LINE: what is wrong".

The alphabets (protein, DNA, RNA) come from the table data/alphabets.tsv
(tolvanex/data/alphabets.tsv in an installed package), which the R package
reads too, so that a file gives the same codes in every host. Case: lower-case letters are read as upper case, except in
A2M, where lower-case letters and '.' are insert states and dropped.
"""

from __future__ import annotations

import dataclasses
import functools
import mmap
import os
import pathlib
import re
import warnings
from typing import Iterable, Mapping, Sequence

import numpy as np

from ._files import InputError, PathLike, label_of, read_bytes, shipped_file, suffix_of

AMINO_ACIDS = "ACDEFGHIKLMNPQRSTVWY"
Q, EXCLUDED = 21, 1  # the 20 amino acids, then one code for gaps and unknowns

ALPHABET_TABLE = "alphabets.tsv"
_COLUMNS = ("alphabet", "code", "kind", "letters")
_KINDS = ("ordinary", "excluded")

# Bytes that may stand in an aligned row: letters, gaps ('-', '.', '~') and '*'.
_RESIDUE = np.zeros(256, dtype=bool)
for _c in b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-.*~":
    _RESIDUE[_c] = True
_LOWER_AND_DOT = bytes(range(ord("a"), ord("z") + 1)) + b"."
_UPPER_LETTERS = bytes(range(ord("A"), ord("Z") + 1))
_BLANKS = b" \t\r"
_RANGE = re.compile(r"/(-?\d+)-(-?\d+)$")


# ---------------------------------------------------------------- alphabets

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


# ---------------------------------------------------------------- encoding

@dataclasses.dataclass(frozen=True)
class Encoded:
    """Codes of an alignment and what the encoder met.

    Attributes
    ----------
    codes : (N, L) numpy.ndarray of int32, Fortran order
        As the coupling routines read them (q = alphabet.q, g =
        alphabet.excluded).
    alphabet : Alphabet
        The alphabet used.
    partners : int
        Letters read as their partner (T in RNA as U, U in DNA as T).
    excluded : int
        Cells holding a named excluded letter (gap, N, X, ...).
    outside : int
        Cells holding a letter outside the alphabet (read as the last,
        excluded code).
    outside_letters : str
        Those letters, the most frequent first.
    chosen : str
        "" when the alphabet was given; else why it was chosen.

    Examples
    --------
    >>> e = encode_letters(np.frombuffer(b"ACGTNT", np.uint8).reshape(2, 3), "rna")
    >>> e.codes.tolist(), e.partners, e.excluded, e.outside
    ([[0, 1, 2], [3, 4, 3]], 2, 1, 0)
    """

    codes: np.ndarray
    alphabet: Alphabet
    partners: int
    excluded: int
    outside: int
    outside_letters: str
    chosen: str = ""

    def summary(self) -> str:
        """One line: the alphabet, the excluded share and what was unusual.

        Examples
        --------
        >>> encode_letters(np.frombuffer(b"ACGT", np.uint8).reshape(1, 4), "rna").summary()
        'rna alphabet (q = 5, g = 1): 0.0% excluded; T read as U in 1 cell'
        """
        a = self.alphabet
        cells = max(1, self.codes.size)
        line = (f"{a.name} alphabet (q = {a.q}, g = {a.excluded}): "
                f"{100 * (self.excluded + self.outside) / cells:.1f}% excluded")
        if self.outside:
            line += (f", {self.outside} cell{'s' if self.outside > 1 else ''} outside the "
                     f"alphabet ({_shown_letters(self.outside_letters)})")
        if self.partners:
            pairs = [f"{g[1:]} read as {g[0]}" for g in a.groups[:a.m] if len(g) > 1]
            line += (f"; {', '.join(pairs)} in {self.partners} "
                     f"cell{'s' if self.partners > 1 else ''}")
        if self.chosen:
            line += f" [{self.chosen}]"
        return line


def _shown_letters(letters: str) -> str:
    shown = ", ".join(repr(c) for c in letters[:6])
    return shown + (", ..." if len(letters) > 6 else "")


def encode_letters(letters: np.ndarray, alphabet_: "str | PathLike | Alphabet" = "protein",
                   chosen: str = "") -> Encoded:
    """Codes of a byte matrix of aligned letters, and the encoder's counts.

    Parameters
    ----------
    letters : (N, L) numpy.ndarray of uint8
        One aligned row per sequence (ASCII letters and gaps).
    alphabet_ : str, path or Alphabet, default "protein"
        See `alphabet`; "auto" chooses by content (`guess_alphabet`).
    chosen : str, optional
        Why the alphabet was chosen, kept in the result.

    Returns
    -------
    Encoded

    Examples
    --------
    >>> e = encode_letters(np.frombuffer(b"ACGU-b", np.uint8).reshape(2, 3), "dna")
    >>> e.codes.tolist(), e.partners, e.excluded, e.outside
    ([[0, 1, 2], [3, 4, 4]], 1, 1, 1)
    """
    letters = np.asarray(letters, dtype=np.uint8)
    if letters.ndim != 2:
        raise ValueError(f"letters: an (N, L) byte matrix is expected, got {letters.ndim} "
                         f"dimensions")
    if isinstance(alphabet_, str) and alphabet_ == "auto":
        alphabet_, chosen = guess_alphabet(letters)
    a = alphabet(alphabet_)
    if a.q > 256:
        raise ValueError(f"alphabet {a.name}: at most 256 codes, got {a.q}")
    # Look-ups into an (L, N) int32 array, a few columns at a time from a
    # small transposed copy: read as its transpose, it is the (N, L)
    # Fortran-order matrix the routines take.
    table = a.table.astype(np.int32)
    codes_t = _fresh_int32(letters.shape[::-1])
    step = max(1, (1 << 22) // max(1, letters.shape[0]))
    for start in range(0, letters.shape[1], step):
        codes_t[start:start + step] = table[letters[:, start:start + step].T]
    codes = codes_t.T
    # The counts: what is left once the codes' own letters are deleted (a
    # few per cent of the cells, as a rule) is counted by byte.
    counts = np.zeros(256, dtype=np.int64)
    flat = letters.reshape(-1)
    for start in range(0, len(flat), 1 << 22):
        rest = flat[start:start + (1 << 22)].tobytes().translate(None, a.own_letters)
        counts += np.bincount(np.frombuffer(rest, dtype=np.uint8), minlength=256)
    by_kind = [int(counts[a.kinds == k].sum()) for k in range(4)]
    seen = np.flatnonzero((a.kinds == 3) & (counts > 0))
    order = bytes(seen[np.argsort(-counts[seen], kind="stable")].astype(np.uint8)
                  ).decode("latin-1")
    return Encoded(codes, a, by_kind[1], by_kind[2], by_kind[3], order, chosen)


def _fresh_int32(shape: tuple[int, int]) -> np.ndarray:
    """An uninitialised int32 array whose pages the kernel maps in one go.

    Large arrays get anonymous memory mapped with MAP_POPULATE: numpy's own
    allocation asks for transparent huge pages, and on a machine whose
    memory is fragmented (after the reader's buffers are freed, say) each
    fault may then wait for the kernel to compact memory, which made the
    encoder three times slower than the look-up itself. The array keeps its
    mapping alive and returns it when it goes.
    """
    count = int(np.prod(shape))
    populate = getattr(mmap, "MAP_POPULATE", 0)
    if count * 4 < (1 << 24) or not populate:
        return np.empty(shape, dtype=np.int32)
    try:
        buffer = mmap.mmap(-1, count * 4, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | populate)
    except OSError:
        return np.empty(shape, dtype=np.int32)
    return np.frombuffer(buffer, dtype=np.int32).reshape(shape)


def guess_alphabet(letters: np.ndarray) -> tuple[Alphabet, str]:
    """The alphabet that the letters look like, and a line saying why.

    Nucleic acids when at least 90% of the letters (gaps aside) are A, C,
    G, T, U or N: RNA when U outnumbers T, else DNA; protein otherwise.

    Parameters
    ----------
    letters : (N, L) numpy.ndarray of uint8

    Returns
    -------
    (Alphabet, str)

    Examples
    --------
    >>> guess_alphabet(np.frombuffer(b"ACGUUA", np.uint8).reshape(2, 3))[0].name
    'rna'
    """
    raw = np.ascontiguousarray(letters, dtype=np.uint8).tobytes()
    total = len(raw.translate(None, b"-.~*"))  # letters, gaps aside
    nucleic = total - len(raw.translate(None, b"-.~*ACGTUNacgtun"))
    of = {c: raw.count(c.encode()) + raw.count(c.lower().encode()) for c in "TU"}
    if total and nucleic >= 0.9 * total:
        name = "rna" if of["U"] > of["T"] else "dna"
        why = (f"chosen by content: {100 * nucleic / total:.0f}% of the letters are "
               f"A, C, G, T, U or N, {of['U']} U and {of['T']} T")
    else:
        name = "protein"
        why = (f"chosen by content: {100 * nucleic / max(1, total):.0f}% of the letters "
               f"are A, C, G, T, U or N")
    return alphabet(name), why


def padded_rows(letters: np.ndarray) -> str:
    """Why the rows look like unaligned sequences padded with gaps at the
    end to one length (as bio3d's read.fasta pads a file of unaligned
    sequences), or "" when they do not.

    The rule, the R package's too: every gap of every row is in its final
    run, and those runs are not all of one length. An aligned file nearly
    always has a gap inside some row.

    Parameters
    ----------
    letters : (N, L) numpy.ndarray of uint8

    Returns
    -------
    str

    Examples
    --------
    >>> rows = np.frombuffer(b"MKTAYIMKTA--MK----", np.uint8).reshape(3, 6)
    >>> padded_rows(rows)[:28]
    'the rows look unaligned, pad'
    >>> padded_rows(np.frombuffer(b"MK-AYIMKTA--", np.uint8).reshape(2, 6))
    ''
    """
    letters = np.asarray(letters, dtype=np.uint8)
    if letters.ndim != 2 or letters.shape[0] < 2 or not letters.shape[1]:
        return ""
    gap = (letters == ord("-")) | (letters == ord("."))
    if not gap.any():
        return ""
    # The final run: the gaps after the row's last non-gap.
    last = np.where(gap.all(axis=1), -1,
                    letters.shape[1] - 1 - np.argmax(~gap[:, ::-1], axis=1))
    trailing = letters.shape[1] - 1 - last
    if (gap.sum(axis=1) > trailing).any() or len(set(trailing.tolist())) < 2:
        return ""
    return (f"the rows look unaligned, padded with gaps at the end to one length (final gap "
            f"runs of {trailing.min()} to {trailing.max()} cells and no gap inside a row); "
            f"the scores of unaligned sequences mean nothing: align them first")


def encode(sequences: Sequence[str], alphabet_: "str | PathLike | Alphabet" = "protein"
           ) -> np.ndarray:
    """Integer codes of aligned rows, as the coupling routines read them.

    Parameters
    ----------
    sequences : sequence of str
        Aligned rows of one length (ASCII; lower case is read as upper case).
    alphabet_ : str, path or Alphabet, default "protein"
        See `alphabet`. For protein the 20 amino acids ACDEFGHIKLMNPQRSTVWY
        are 0..19 and everything else (gaps, X, ...) 20: q = Q = 21 and
        g = EXCLUDED = 1.

    Returns
    -------
    (N, L) numpy.ndarray of int32, Fortran order

    Examples
    --------
    >>> encode(["AC-Y", "XWb."]).tolist()
    [[0, 1, 20, 19], [20, 18, 20, 20]]
    >>> encode(["ACGU", "acgt"], "rna").tolist()
    [[0, 1, 2, 3], [0, 1, 2, 3]]
    """
    sequences = list(sequences)
    widths = {len(s) for s in sequences}
    if len(widths) > 1:
        raise ValueError(f"sequences: aligned rows of one length are expected, got lengths "
                         f"{sorted(widths)[:2]}")
    raw = "".join(sequences).encode("ascii", errors="replace")
    letters = np.frombuffer(raw, dtype=np.uint8).reshape(len(sequences), -1) if sequences \
        else np.zeros((0, 0), dtype=np.uint8)
    padded = padded_rows(letters)
    if padded:
        warnings.warn(f"sequences: {padded}", UserWarning, stacklevel=2)
    return encode_letters(letters, alphabet_).codes


# ---------------------------------------------------------------- alignments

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


def load_alignment(path: PathLike) -> Alignment:
    """An alignment file, read strictly.

    Parameters
    ----------
    path : str or path-like
        A FASTA, A2M or Stockholm file, gzipped or not, or "-" for standard
        input. The format is told from the content ('>' or '# STOCKHOLM').
        A .a2m or .a3m file is A2M: lower-case letters and '.' are insert
        states and dropped. A FASTA file whose rows hold lower-case letters
        or '.' is read as A2M too when its rows, those dropped, agree in
        length and keep an upper-case letter. Rows of other aligned FASTA
        (all in lower case, say) and of Stockholm are kept whole, lower case
        read as upper case.

    Returns
    -------
    Alignment

    Raises
    ------
    InputError
        One line, "FILE:LINE: what is wrong" where a line is at fault: a
        missing or unreadable file, neither format, a header without a
        sequence, a character that is no residue, rows of different
        lengths, a Stockholm file without its closing '//' or with a
        malformed '#=GF', '#=GS', '#=GR' or '#=GC' line, a sequence whose
        pieces add up to a different length, an alignment of fewer than 2
        sequences or 2 columns.

    Examples
    --------
    >>> load_alignment("data/fn3_seed.sto").shape  # doctest: +SKIP
    (98, 117)
    """
    data = read_bytes(path, "alignment")
    label = label_of(path)
    if data.startswith(b"\xef\xbb\xbf"):  # the UTF-8 byte order mark of Windows editors
        data = data[3:]
    if b"\r" in data:
        data = data.replace(b"\r\n", b"\n")
    start = len(data) - len(data.lstrip())
    first = data[start:start + 11]
    if first.startswith(b"# STOCKHOLM"):
        alignment = _read_stockholm(data, label)
    elif first.startswith(b">"):
        alignment = _read_fasta(data, label, suffix_of(path) in (".a2m", ".a3m"))
    elif not first:
        raise InputError(f"{label}: the file is empty")
    else:
        line = _line_of(data, start)
        raise InputError(f"{label}:{line}: neither FASTA/A2M ('>') nor Stockholm "
                         f"('# STOCKHOLM')")
    n, length = alignment.shape
    if n < 2 or length < 2:
        raise InputError(f"{label}: an alignment of at least 2 sequences and 2 columns is "
                         f"needed, got {n} x {length}")
    return alignment


def read_alignment(path: PathLike) -> tuple[list[str], list[str]]:
    """Names and upper-cased aligned rows of an alignment file.

    Parameters
    ----------
    path : str or path-like
        See `load_alignment`.

    Returns
    -------
    names : list of str
    sequences : list of str
        The aligned rows, upper case, all of one length.

    Raises
    ------
    InputError
        See `load_alignment`.

    Examples
    --------
    >>> names, rows = read_alignment("data/fn3_seed.sto")  # doctest: +SKIP
    """
    alignment = load_alignment(path)
    return alignment.names, alignment.sequences


def _line_of(data: bytes, offset: int) -> int:
    return data.count(b"\n", 0, offset) + 1


def _bad_byte(line: bytes) -> int | None:
    """The position of the first byte of a row piece that is no residue."""
    bad = np.flatnonzero(~_RESIDUE[np.frombuffer(line, dtype=np.uint8)])
    return int(bad[0]) if len(bad) else None


def _describe(byte: int) -> str:
    char = chr(byte)
    return repr(char) if char.isprintable() and byte < 128 else f"byte 0x{byte:02x}"


_HEAD_WORD = re.compile(rb"^[ \t]*(\S*)", re.M)
_RESIDUE_BYTES = bytes(np.flatnonzero(_RESIDUE).astype(np.uint8))


def _read_fasta(data: bytes, label: str, a2m: bool) -> Alignment:
    """FASTA or A2M: '>' headers, each followed by lines of its row.

    The work is a handful of bytes methods over the whole file (split at
    the headers, line breaks and blanks deleted in one pass, the rows
    joined) and a few per row; line numbers are looked up only for a
    message.
    """
    lead = len(data) - len(data.lstrip())
    quick = _one_line_rows(data, lead)
    if quick is not None:  # every row on one line: no further splitting
        names, pieces = quick
        above = data.count(b"\n", 0, lead)
        alignment = _fasta_rows(data, label, a2m, names, pieces, lambda k: 2 * k + 1 + above,
                                blanks_allowed=False)
        if alignment is not None:
            return alignment
    chunks = data[lead + 1:].split(b"\n>")
    parts = [chunk.partition(b"\n") for chunk in chunks]
    del chunks

    def line(k: int) -> int:  # the line of the k-th header
        offset = lead + sum(len(p[0]) + len(p[1]) + len(p[2]) + 2 for p in parts[:k])
        return _line_of(data, offset)

    words = _HEAD_WORD.findall(b"\n".join([p[0] for p in parts]))
    if len(words) != len(parts):  # a header with a byte that splits lines
        words = [(p[0].split(None, 1) or [b""])[0] for p in parts]
    if not all(words):
        k = words.index(b"")
        raise InputError(f"{label}:{line(k)}: malformed fasta alignment: a '>' header "
                         f"without a name")
    names = b"\0".join(words).decode("utf-8", errors="replace").split("\0")
    del words
    # The rows, joined by '>' (which no row holds: a '>' at a line's start
    # opens a header), lose their line breaks and blanks in one pass.
    pieces = b">".join([p[2] for p in parts]).translate(None, b"\n \t\r").split(b">")
    if len(pieces) != len(names):
        _fasta_bad_character(data, label)
    return _fasta_rows(data, label, a2m, names, pieces, line)


def _one_line_rows(data: bytes, lead: int):
    """Names and rows when the file alternates header lines and single row
    lines (the common layout), else None: one split into lines, the line
    starts checked as a whole."""
    body = data[lead:] if lead else data  # no copy of the whole file
    lines = body.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    if len(lines) % 2:
        return None
    lengths = np.fromiter(map(len, lines), dtype=np.int64, count=len(lines))
    if not lengths[1::2].all():
        return None
    starts = np.concatenate(([0], np.cumsum(lengths + 1)[:-1]))
    first = np.frombuffer(body, dtype=np.uint8)[np.minimum(starts, len(body) - 1)]
    header = first == ord(">")
    if not (header[0::2].all() and not header[1::2].any()):
        return None
    words = _HEAD_WORD.findall(b"\n".join(lines[0::2]).replace(b">", b" ", 1)
                               .replace(b"\n>", b"\n "))
    if len(words) != len(lines) // 2 or not all(words):
        return None
    names = b"\0".join(words).decode("utf-8", errors="replace").split("\0")
    return names, lines[1::2]


def _fasta_rows(data: bytes, label: str, a2m: bool, names: list, pieces: list,
                line, blanks_allowed: bool = True) -> Alignment | None:
    """The alignment of a FASTA file's names and rows (line breaks and
    blanks taken out); `line(k)` is the k-th header's line. None, with
    `blanks_allowed` False, when the rows still hold blanks."""
    lengths = np.fromiter(map(len, pieces), dtype=np.int64, count=len(pieces))
    if (lengths == 0).any():
        k = int(np.flatnonzero(lengths == 0)[0])
        raise InputError(f"{label}:{line(k)}: malformed fasta alignment: the header of "
                         f"{names[k]!r} has no sequence")
    kind = "a2m" if a2m else "fasta"
    raw_rows = None
    if a2m or lengths.min() != lengths.max() or _holds_insert_states(pieces):
        # A2M: drop the insert states (lower case and '.') of every row. A
        # FASTA file is A2M by its content when the rows so dropped agree in
        # length and keep an upper-case letter (rows all in lower case are
        # plain FASTA written small, read as upper case).
        matched = [piece.translate(None, _LOWER_AND_DOT) for piece in pieces]
        kept = np.fromiter(map(len, matched), dtype=np.int64, count=len(matched))
        if a2m or (kept.min() == kept.max() and kept[0] > 0
                   and _has_upper_letter(matched)):
            raw_rows, pieces, lengths, kind = pieces, matched, kept, "a2m"
    rows = b"".join(pieces)
    del pieces
    rest = rows.translate(None, _RESIDUE_BYTES)
    if rest:
        if not blanks_allowed and not rest.translate(None, b" \t"):
            return None
        _fasta_bad_character(data, label)
    if lengths.min() != lengths.max():
        k = int(np.flatnonzero(lengths != lengths[0])[0])
        raise InputError(f"{label}:{line(k)}: malformed {kind} alignment: rows of different "
                         f"lengths ({names[0]!r} has {lengths[0]} columns, {names[k]!r} "
                         f"(row {k + 1}) has {lengths[k]}"
                         + (")" if kind == "a2m" else "), also with A2M insert states dropped"))
    if kind == "a2m" and lengths[0] == 0:
        raise InputError(f"{label}: malformed a2m alignment: no match columns (upper case or "
                         f"'-') in the rows")
    letters = np.frombuffer(rows.upper(), dtype=np.uint8).reshape(len(names), int(lengths[0]))
    return Alignment(names, letters, kind, label, raw_rows)


def _holds_insert_states(pieces: list) -> bool:
    """Whether some row holds a lower-case letter or a '.'."""
    rows = b"".join(pieces)
    return len(rows.translate(None, _LOWER_AND_DOT)) != len(rows)


def _has_upper_letter(pieces: list) -> bool:
    rows = b"".join(pieces)
    return len(rows.translate(None, _UPPER_LETTERS)) != len(rows)


def _fasta_bad_character(data: bytes, label: str) -> None:
    """Raises naming the first line of a row with a byte that is no residue."""
    for n, line in enumerate(data.split(b"\n"), 1):
        if line.startswith(b">"):
            continue
        at = _bad_byte(line.translate(None, b" \t\r"))
        if at is not None:
            byte = line.translate(None, b" \t\r")[at]
            raise InputError(f"{label}:{n}: malformed fasta alignment: {_describe(byte)} is "
                             f"not a residue or gap character")
    raise InputError(f"{label}: a character that is no residue or gap")  # not reached


_GF, _GS, _GR, _GC = b"#=GF", b"#=GS", b"#=GR", b"#=GC"


def _read_stockholm(data: bytes, label: str) -> Alignment:
    """Stockholm 1.0: '# STOCKHOLM 1.0', markup and sequence lines in blocks,
    '//' at the end. Only one alignment per file is read."""
    lines = data.split(b"\n")
    first = next(k for k, line in enumerate(lines) if line.strip())
    pieces: dict[bytes, list[bytes]] = {}
    last_line: dict[bytes, int] = {}
    block: dict[bytes, int] = {}  # width of each sequence's piece in this block
    width = None  # the block's width
    closed = None
    annotations: list[tuple[int, bytes, int]] = []  # this block's #=GR: line, name, width

    def fail(n: int, what: str) -> None:
        line = what if what.startswith("malformed '#=") else \
            f"malformed stockholm alignment: {what}"
        raise InputError(f"{label}:{n}: {line}")

    def check_annotations() -> None:
        for n, name, length in annotations:
            if name not in block:
                fail(n, f"'#=GR' line for {_name(name)}, which has no row in this block")
            if length != block[name]:
                fail(n, f"'#=GR' annotation of {length} columns for {_name(name)}, whose "
                        f"row here has {block[name]}")
        annotations.clear()

    header = lines[first].split()
    if header[:2] != [b"#", b"STOCKHOLM"] or len(header) != 3 or header[2] != b"1.0":
        fail(first + 1, "the header must read '# STOCKHOLM 1.0'")
    quick = _one_block(lines, first, label)
    if quick is not None:
        return quick
    for k in range(first + 1, len(lines)):
        line = lines[k]
        n = k + 1
        if not line or line.isspace():
            check_annotations()
            block, width = {}, None
            continue
        if line.startswith(b"//"):
            if line.rstrip() != b"//":
                fail(n, "'//' ends the alignment and stands alone on its line")
            check_annotations()
            closed = n
            break
        if line.startswith(b"#="):
            tag = line[:4]
            if tag == _GF:
                fields = line.split(None, 2)
                if fields[0] != _GF or len(fields) < 3:
                    fail(n, "malformed '#=GF' line: '#=GF <feature> <text>' expected")
            elif tag == _GS:
                fields = line.split(None, 3)
                if fields[0] != _GS or len(fields) < 4:
                    fail(n, "malformed '#=GS' line: '#=GS <sequence> <feature> <text>' "
                            "expected")
            elif tag == _GR:
                fields = line.split()
                if fields[0] != _GR or len(fields) != 4:
                    fail(n, "malformed '#=GR' line: '#=GR <sequence> <feature> "
                            "<annotation>' expected")
                # The format lets a #=GR line stand anywhere in its block,
                # before its sequence's row too: checked when the block ends.
                annotations.append((n, fields[1], len(fields[3])))
            elif tag == _GC:
                fields = line.split()
                if fields[0] != _GC or len(fields) != 3:
                    fail(n, "malformed '#=GC' line: '#=GC <feature> <annotation>' expected")
                if width is not None and len(fields[2]) != width:
                    fail(n, f"'#=GC' annotation of {len(fields[2])} columns in a block of "
                            f"{width}")
            else:
                fail(n, f"unknown markup {_name(line.split()[0])}: '#=GF', '#=GS', '#=GR' "
                        f"or '#=GC' expected")
            continue
        if line.startswith(b"#"):
            continue  # a comment
        fields = line.split()
        if len(fields) != 2:
            fail(n, "a sequence line is '<name> <aligned residues>'" if len(fields) < 2 else
                 f"a sequence line is '<name> <aligned residues>', got {len(fields)} fields")
        name, piece = fields
        if name in block:
            fail(n, f"{_name(name)} has a second row in this block")
        if width is None:
            width = len(piece)
        elif len(piece) != width:
            fail(n, f"the row of {_name(name)} has {len(piece)} columns, the block's first "
                    f"{width}")
        block[name] = len(piece)
        pieces.setdefault(name, []).append(piece)
        last_line[name] = n
    if closed is None:
        fail(len(lines) - (1 if lines[-1] == b"" else 0),
             "the alignment is not closed by '//'")
    rest = next((k for k in range(closed, len(lines)) if lines[k].strip()), None)
    if rest is not None:
        fail(rest + 1, "text after the closing '//' (one alignment per file is read)")
    if not pieces:
        fail(closed, "an alignment without sequences")
    names = list(pieces)
    rows = [b"".join(pieces[name]) for name in names]
    if b"".join(rows).translate(None, _RESIDUE_BYTES):
        _stockholm_bad_character(lines, fail)
    lengths = list(map(len, rows))
    for name, row in zip(names, rows):
        if len(row) != lengths[0]:
            fail(last_line[name], f"the pieces of {_name(name)} add up to {len(row)} columns, "
                                  f"those of {_name(names[0])} to {lengths[0]}")
    letters = np.frombuffer(b"".join(rows).upper(), dtype=np.uint8).reshape(len(rows), -1)
    return Alignment([n.decode("utf-8", errors="replace") for n in names], letters,
                     "stockholm", label)


_SEQUENCE_LINE = re.compile(rb"^(\S+)[ \t]+(\S+)[ \t]*$", re.M)


def _one_block(lines: list, first: int, label: str) -> Alignment | None:
    """The common layout read in bulk: one block, no blank line and no
    '#=GR' line between the header and '//', every sequence line two
    fields. None for anything else, which the line-by-line reader then
    reads (and reports)."""
    try:
        close = lines.index(b"//", first + 1)
    except ValueError:
        return None
    if any(line.strip() for line in lines[close + 1:]):
        return None
    region = lines[first + 1:close]
    rows = [line for line in region if not line.startswith(b"#")]
    if not rows or not all(rows):
        return None
    columns = _one_column(rows)
    if columns is not None:
        names, letters = columns
        width = letters.shape[1]
    else:
        pairs = _SEQUENCE_LINE.findall(b"\n".join(rows))
        if len(pairs) != len(rows):
            return None
        names, pieces = zip(*pairs)
        width = len(pieces[0])
        if any(len(p) != width for p in pieces):
            return None
        letters = None
    if len(set(names)) != len(names):
        return None
    for line in region:
        if not line.startswith(b"#="):
            continue
        fields = line.split()
        tag = fields[0]
        if tag == _GF and len(fields) >= 3 or tag == _GS and len(fields) >= 4:
            continue
        if tag == _GC and len(fields) == 3 and len(fields[2]) == width:
            continue
        return None  # #=GR, or a fault the line-by-line reader names
    joined = b"".join(pieces) if letters is None else letters.tobytes()
    if joined.translate(None, _RESIDUE_BYTES):
        return None
    letters = np.frombuffer(joined.upper(), dtype=np.uint8).reshape(len(names), width)
    return Alignment([n.decode("utf-8", errors="replace") for n in names], letters,
                     "stockholm", label)


def _one_column(rows: list) -> tuple[list, np.ndarray] | None:
    """Names and letters of sequence lines of one length whose rows start in
    one column (names padded, as most tools write them), cut as one byte
    matrix; None for any other layout."""
    length = len(rows[0])
    if any(len(row) != length for row in rows):
        return None
    cells = np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(len(rows), length)
    first = rows[0]
    offset = len(first) - len(first.split()[-1]) if len(first.split()) == 2 else 0
    if offset <= 0:
        return None
    blank = (cells[:, :offset] == 32) | (cells[:, :offset] == 9)
    # A name, then blanks up to the row: no blank at the start, none but
    # blanks after the first one, at least one.
    if blank[:, 0].any() or not blank[:, -1].all() or \
            (np.logical_or.accumulate(blank, axis=1) != blank).any():
        return None
    letters = cells[:, offset:]  # a view: copied once, by tobytes
    names = cells[:, :offset].tobytes().split()
    if len(names) != len(rows):
        return None
    return names, letters


def _stockholm_bad_character(lines: list, fail) -> None:
    """Fails at the first sequence line whose row holds a byte that is no
    residue (the rows were checked as a whole first)."""
    for k, line in enumerate(lines):
        if line.startswith((b"#", b"//")) or not line.strip():
            continue
        name, piece = line.split()
        at = _bad_byte(piece)
        if at is not None:
            fail(k + 1, f"{_describe(piece[at])} in the row of {_name(name)} is not a residue "
                        f"or gap character")
    raise InputError("a character that is no residue or gap")  # not reached


def _name(raw: bytes) -> str:
    return repr(raw.decode("utf-8", errors="replace"))
