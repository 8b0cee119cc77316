"""Reading alignments: FASTA, A2M or Stockholm, gzipped or not, or standard
input as "-", and encoding their rows as the coupling routines read them.

Read with Biopython's SeqIO and AlignIO; a problem with the file raises
`InputError`, whose message is one line naming the file and the problem.
"""

from __future__ import annotations

import io

import numpy as np

from ._files import InputError, PathLike, first_line, label_of, suffix_of, read_text

AMINO_ACIDS = "ACDEFGHIKLMNPQRSTVWY"
Q, EXCLUDED = 21, 1  # the 20 amino acids, then one code for gaps and unknowns

# Insert states of A2M: lower-case residues and the '.' that pads them.
_A2M_INSERTS = str.maketrans("", "", "abcdefghijklmnopqrstuvwxyz.")


def _fasta_rows(text: str, path: PathLike) -> tuple[list[str], list[str], str]:
    """Names and rows of FASTA or A2M text, and which of the two it is.

    A2M (also read for .a2m and .a3m files) marks insert states with
    lower-case residues and '.', which are dropped: the upper-case residues
    and '-' are the aligned columns. A FASTA file whose rows differ in length
    but agree once their lower-case residues and dots are dropped is read as
    A2M too; rows of the same length are kept whole (an aligned FASTA file
    may use lower case for residues).
    """
    from Bio import SeqIO

    try:
        records = list(SeqIO.parse(io.StringIO(text), "fasta"))
    except Exception as err:
        raise InputError(f"{label_of(path)}: malformed fasta alignment: "
                         f"{first_line(err)}") from None
    names = [record.id for record in records]
    rows = [str(record.seq) for record in records]
    kind = "a2m" if suffix_of(path) in (".a2m", ".a3m") else "fasta"
    if kind == "fasta" and len({len(r) for r in rows}) > 1:
        matched = [r.translate(_A2M_INSERTS) for r in rows]
        if len({len(r) for r in matched}) == 1:
            return names, matched, "a2m"
    if kind == "a2m":
        rows = [r.translate(_A2M_INSERTS) for r in rows]
    return names, rows, kind


def read_alignment(path: PathLike) -> tuple[list[str], list[str]]:
    """Names and upper-cased aligned rows of an alignment file.

    Parameters
    ----------
    path : str or path-like
        A FASTA, A2M or Stockholm file, gzipped or not, or "-" for standard
        input. The format is told from the content ('>' or '# STOCKHOLM');
        A2M insert states are dropped (see `_fasta_rows`).

    Returns
    -------
    names : list of str
        The sequence identifiers, in file order.
    sequences : list of str
        The aligned rows, upper case, all of one length.

    Raises
    ------
    InputError
        The file is missing or unreadable, of neither format, malformed, its
        rows differ in length, or it has fewer than 2 rows or 2 columns.
    """
    text = read_text(path, "alignment")
    label = label_of(path)
    first = text.lstrip()[:20]
    if first.startswith("# STOCKHOLM"):
        kind = "stockholm"
        from Bio import AlignIO
        try:
            alignment = AlignIO.read(io.StringIO(text), kind)
        except Exception as err:  # Biopython raises ValueError and others
            raise InputError(f"{label}: malformed {kind} alignment: {first_line(err)}") from None
        names = [record.id for record in alignment]
        rows = [str(record.seq) for record in alignment]
    elif first.startswith(">"):
        names, rows, kind = _fasta_rows(text, path)
    else:
        raise InputError(f"{label}: neither FASTA/A2M ('>') nor Stockholm ('# STOCKHOLM')")
    lengths = [len(r) for r in rows]
    if lengths and min(lengths) != max(lengths):
        odd = next(k for k, n in enumerate(lengths) if n != lengths[0])
        raise InputError(f"{label}: malformed {kind} alignment: rows of different lengths "
                         f"({names[0]!r} has {lengths[0]} columns, {names[odd]!r} "
                         f"(row {odd + 1}) has {lengths[odd]})")
    if len(rows) < 2 or lengths[0] < 2:
        raise InputError(f"{label}: an alignment of at least 2 sequences and 2 columns is needed")
    return names, [r.upper() for r in rows]


def encode(sequences: list[str]) -> np.ndarray:
    """Integer codes of aligned rows, as the coupling routines read them.

    Parameters
    ----------
    sequences : list of str
        Aligned rows of one length, upper case.

    Returns
    -------
    (N, L) numpy.ndarray of int32, Fortran order
        The 20 amino acids ACDEFGHIKLMNPQRSTVWY as 0..19, everything else
        (gaps, X, ...) as 20: with q = Q = 21 and g = EXCLUDED = 1.
    """
    table = np.full(256, 20, dtype=np.int32)
    for code, letter in enumerate(AMINO_ACIDS):
        table[ord(letter)] = code
    raw = np.frombuffer("".join(sequences).encode("ascii", errors="replace"), dtype=np.uint8)
    return np.asfortranarray(table[raw].reshape(len(sequences), -1))
