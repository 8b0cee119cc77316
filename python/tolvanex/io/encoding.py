"""Aligned letters to the integer codes the coupling routines read: one
table look-up over the (N, L) byte matrix, the guess of a nucleic-acid
alphabet read as protein and the warning of rows padded to one length."""

from __future__ import annotations

import dataclasses
import mmap
import warnings
from typing import Sequence

import numpy as np

from ._files import PathLike
from .._bindings import coevolution as _coev
from .alphabets import Alphabet, alphabet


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
    name, total, nucleic, u, t = _coev.letter_content(letters)  # the library's rule
    if name != "protein":
        why = (f"chosen by content: {100 * nucleic / total:.0f}% of the letters are "
               f"A, C, G, T, U or N, {u} U and {t} T")
    else:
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
    if letters.ndim != 2:
        return ""
    runs = _coev.padded_rows(letters)  # the library's rule
    if runs is None:
        return ""
    return (f"the rows look unaligned, padded with gaps at the end to one length (final gap "
            f"runs of {runs[0]} to {runs[1]} cells and no gap inside a row); "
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
