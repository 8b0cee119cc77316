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

from ._files import InputError, PathLike, label_of, read_bytes, suffix_of
from ._alignment import Alignment, _line_of, start_of
from .alphabets import (ALPHABET_TABLE, AMINO_ACIDS, EXCLUDED, Q, Alphabet, alphabet,
                        alphabet_names)
from .encoding import Encoded, encode, encode_letters, guess_alphabet, padded_rows
from .fasta import _read_fasta
from .stockholm import _read_stockholm

__all__ = ["ALPHABET_TABLE", "AMINO_ACIDS", "Alignment", "Alphabet", "EXCLUDED", "Encoded", "Q",
           "alphabet", "alphabet_names", "encode", "encode_letters", "guess_alphabet",
           "load_alignment", "padded_rows", "read_alignment", "start_of"]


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
