"""Reading the files users bring: alignments and structures.

One module for every front end (the demo, the command line), so that a file
is read, checked and encoded the same way wherever it comes in. A problem
with the file itself raises `InputError`, whose message is one line that
names the file and the problem.

Alignments (FASTA, A2M or Stockholm, optionally gzipped, or standard input
as "-") are read with Biopython's SeqIO and AlignIO; structures (PDB or
mmCIF, optionally gzipped) with Bio.PDB. The data the package ships (the
demo's alignment and structures) are found with `shipped_file`.
"""

from __future__ import annotations

import gzip
import io
import os
import pathlib
import sys
import zlib
from typing import Union

import numpy as np

AMINO_ACIDS = "ACDEFGHIKLMNPQRSTVWY"
Q, EXCLUDED = 21, 1  # the 20 amino acids, then one code for gaps and unknowns

PathLike = Union[str, "os.PathLike[str]"]
STDIN = "-"
# Insert states of A2M: lower-case residues and the '.' that pads them.
_A2M_INSERTS = str.maketrans("", "", "abcdefghijklmnopqrstuvwxyz.")
_PACKAGE_DATA = pathlib.Path(__file__).resolve().parent / "data"
_REPOSITORY_DATA = pathlib.Path(__file__).resolve().parents[2] / "data"


class InputError(ValueError):
    """A problem with an input file, reported to the user as one line."""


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
    """
    if pathlib.PurePath(name).name != name:
        raise ValueError(f"shipped_file: a plain file name is expected, got {name!r}")
    for folder in (_PACKAGE_DATA, _REPOSITORY_DATA):
        if (folder / name).is_file():
            return folder / name
    return (_PACKAGE_DATA if _PACKAGE_DATA.is_dir() else _REPOSITORY_DATA) / name


def _is_stdin(path: PathLike) -> bool:
    return os.fspath(path) == STDIN


def _label(path: PathLike) -> str:
    return "standard input" if _is_stdin(path) else os.fspath(path)


def _text(path: PathLike, what: str) -> str:
    """The decoded content of a file, gunzipped when it is gzip data."""
    try:
        if _is_stdin(path):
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
        raise InputError(f"cannot read {what} file {_label(path)}: {reason}") from None
    return raw.decode("utf-8", errors="replace")


def _suffix(path: PathLike) -> str:
    """The file's extension, lower-cased, with a .gz after it ignored."""
    suffixes = [s.lower() for s in pathlib.PurePath(os.fspath(path)).suffixes]
    if suffixes and suffixes[-1] == ".gz":
        suffixes.pop()
    return suffixes[-1] if suffixes else ""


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
        raise InputError(f"{_label(path)}: malformed fasta alignment: "
                         f"{_first_line(err)}") from None
    names = [record.id for record in records]
    rows = [str(record.seq) for record in records]
    kind = "a2m" if _suffix(path) in (".a2m", ".a3m") else "fasta"
    if kind == "fasta" and len({len(r) for r in rows}) > 1:
        matched = [r.translate(_A2M_INSERTS) for r in rows]
        if len({len(r) for r in matched}) == 1:
            return names, matched, "a2m"
    if kind == "a2m":
        rows = [r.translate(_A2M_INSERTS) for r in rows]
    return names, rows, kind


def _first_line(err: BaseException) -> str:
    text = str(err).strip()
    return text.splitlines()[0] if text else type(err).__name__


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
    text = _text(path, "alignment")
    label = _label(path)
    first = text.lstrip()[:20]
    if first.startswith("# STOCKHOLM"):
        kind = "stockholm"
        from Bio import AlignIO
        try:
            alignment = AlignIO.read(io.StringIO(text), kind)
        except Exception as err:  # Biopython raises ValueError and others
            raise InputError(f"{label}: malformed {kind} alignment: {_first_line(err)}") from None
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


class Structure:
    """C-alpha atoms of the first model of a structure file, and one C-beta
    position per residue for contact maps.

    Parameters
    ----------
    path : str or path-like
        A PDB or mmCIF file, gzipped or not (told from the content: mmCIF
        starts with a data_ block).
    chain : str, optional
        Keep only this chain's residues (all chains by default).

    Attributes
    ----------
    coords : (N, 3) numpy.ndarray
        C-alpha coordinates in angstrom, chain by chain in file order.
    beta : (N, 3) numpy.ndarray
        The residue's C-beta atom; C-alpha for glycine. A residue whose
        C-beta is missing from the file (a truncated side chain) gets the
        ideal C-beta placed from its N, C-alpha and C atoms (tetrahedral
        geometry, within 0.1-0.4 A of observed ones), or its C-alpha when
        part of that backbone is missing too.
    beta_origin : list of str
        Per residue, where `beta` comes from: "CB", "CA" (glycine),
        "ideal" (placed from the backbone) or "CA, no CB" (fallback).
    bfactors : (N,) numpy.ndarray
        Their B-factors.
    chains, numbers : list
        Each atom's chain id and residue number.
    names : list of str
        Each residue's three-letter name.
    sequence : str
        The one-letter sequence (X for unknown residues).

    Raises
    ------
    InputError
        The file is missing, unreadable or malformed, has no model, no chain
        `chain`, no C-alpha atoms, or fewer than 7 of them.
    """

    def __init__(self, path: PathLike, chain: str | None = None) -> None:
        from Bio.PDB import MMCIFParser, PDBParser, is_aa
        from Bio.SeqUtils import seq1

        text = _text(path, "structure")
        label = _label(path)
        cif = _first_content_line(text).startswith("data_")
        parser = MMCIFParser(QUIET=True) if cif else PDBParser(QUIET=True)
        try:
            model = next(iter(parser.get_structure("input", io.StringIO(text))))
        except StopIteration:
            raise InputError(f"{label}: no model in the structure file") from None
        except Exception as err:
            raise InputError(f"{label}: malformed {'mmCIF' if cif else 'PDB'} file: "
                             f"{_first_line(err)}") from None
        chains_found = [c.id for c in model]
        if chain is not None and chain not in chains_found:
            raise InputError(f"{label}: no chain {chain!r} (chains: "
                             f"{', '.join(chains_found) or 'none'})")
        coords, beta, origin, bfactors, chains, numbers, names, letters = (
            [], [], [], [], [], [], [], [])
        for part in model:
            if chain is not None and part.id != chain:
                continue
            for residue in part:
                if is_aa(residue, standard=False) and "CA" in residue:
                    atom = residue["CA"]
                    coords.append(atom.coord)
                    where, position = self._beta(residue)
                    beta.append(position)
                    origin.append(where)
                    bfactors.append(atom.bfactor)
                    chains.append(part.id)
                    numbers.append(residue.id[1])
                    names.append(residue.get_resname())
                    letters.append(seq1(residue.get_resname()))
        where = f" in chain {chain}" if chain is not None else ""
        if not coords:
            raise InputError(f"{label}: no C-alpha atoms found{where} (a protein structure "
                             "is needed)")
        if len(coords) < 7:
            raise InputError(f"{label}: {len(coords)} C-alpha atoms found{where}; at least 7 "
                             "are needed")
        self.coords = np.array(coords, dtype=np.float64)
        self.beta = np.array(beta, dtype=np.float64)
        self.beta_origin = origin
        self.bfactors = np.array(bfactors, dtype=np.float64)
        self.chains = chains
        self.numbers = numbers
        self.names = names
        self.sequence = "".join(letters)

    @staticmethod
    def _beta(residue) -> tuple[str, np.ndarray]:
        """Where the residue's C-beta position comes from, and the position."""
        ca = residue["CA"].coord.astype(np.float64)
        if "CB" in residue:
            return "CB", residue["CB"].coord.astype(np.float64)
        if residue.get_resname() == "GLY":
            return "CA", ca
        if "N" in residue and "C" in residue:
            # Ideal C-beta from the backbone: fixed combination of the N->CA
            # and CA->C bond vectors and their cross product (tetrahedral
            # C-alpha, L-amino acid chirality).
            b = ca - residue["N"].coord.astype(np.float64)
            c = residue["C"].coord.astype(np.float64) - ca
            a = np.cross(b, c)
            return "ideal", -0.58273431 * a + 0.56802827 * b - 0.54067466 * c + ca
        return "CA, no CB", ca

    def chain_spans(self) -> list[tuple[str, int, int]]:
        """(chain id, first index, stop index) of each chain's run of residues."""
        spans, start = [], 0
        for k in range(1, len(self.chains) + 1):
            if k == len(self.chains) or self.chains[k] != self.chains[start]:
                spans.append((self.chains[start], start, k))
                start = k
        return spans


def _first_content_line(text: str) -> str:
    """The first line that is neither blank nor a '#' comment."""
    for line in text.splitlines():
        stripped = line.strip()
        if stripped and not stripped.startswith("#"):
            return stripped
    return ""
