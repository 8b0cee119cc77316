"""Reading the files users bring: alignments and structures.

One module for every front end (the demo, the command line), so that a file
is read, checked and encoded the same way wherever it comes in. A problem
with the file itself raises `InputError`, whose message is one line that
names the file and the problem.

Alignments (FASTA or Stockholm, optionally gzipped) are read with Biopython's
AlignIO; structures (PDB or mmCIF, optionally gzipped) with Bio.PDB.
"""

from __future__ import annotations

import gzip
import io
import pathlib

import numpy as np

AMINO_ACIDS = "ACDEFGHIKLMNPQRSTVWY"
Q, EXCLUDED = 21, 1  # the 20 amino acids, then one code for gaps and unknowns


class InputError(ValueError):
    """A problem with an input file, reported to the user as one line."""


def _text(path: pathlib.Path, what: str) -> str:
    if not path.is_file():
        raise InputError(f"{what} file not found: {path}")
    try:
        raw = path.read_bytes()
        if raw[:2] == b"\x1f\x8b":
            raw = gzip.decompress(raw)
        return raw.decode("utf-8", errors="replace")
    except (OSError, EOFError, gzip.BadGzipFile) as err:
        raise InputError(f"cannot read {what} file {path}: {err}") from None


def read_alignment(path: pathlib.Path) -> tuple[list[str], list[str]]:
    """Names and upper-cased aligned sequences of a FASTA or Stockholm file."""
    from Bio import AlignIO

    text = _text(path, "alignment")
    first = text.lstrip()[:20]
    if first.startswith("# STOCKHOLM"):
        kind = "stockholm"
    elif first.startswith(">"):
        kind = "fasta"
    else:
        raise InputError(f"{path}: neither FASTA ('>') nor Stockholm ('# STOCKHOLM')")
    try:
        alignment = AlignIO.read(io.StringIO(text), kind)
    except Exception as err:  # Biopython raises ValueError and others
        raise InputError(f"{path}: malformed {kind} alignment: {str(err).splitlines()[0]}") from None
    names = [record.id for record in alignment]
    sequences = [str(record.seq).upper() for record in alignment]
    if len(sequences) < 2 or len(sequences[0]) < 2:
        raise InputError(f"{path}: an alignment of at least 2 sequences and 2 columns is needed")
    return names, sequences


def encode(sequences: list[str]) -> np.ndarray:
    """(N sequences, L columns) int32 codes, Fortran order: the 20 amino
    acids as 0..19, everything else as 20."""
    table = np.full(256, 20, dtype=np.int32)
    for code, letter in enumerate(AMINO_ACIDS):
        table[ord(letter)] = code
    raw = np.frombuffer("".join(sequences).encode("ascii", errors="replace"), dtype=np.uint8)
    return np.asfortranarray(table[raw].reshape(len(sequences), -1))


class Structure:
    """C-alpha atoms of the first model: coordinates, B-factors, chains,
    residue numbers and the one-letter sequence; and one C-beta position per
    residue for contact maps.

    Attributes
    ----------
    coords : (n, 3) float64
        C-alpha coordinates, in chain order.
    beta : (n, 3) float64
        The residue's C-beta atom; C-alpha for glycine. A residue whose
        C-beta is missing from the file (a truncated side chain) gets the
        ideal C-beta placed from its N, C-alpha and C atoms (tetrahedral
        geometry, within 0.1-0.4 A of observed ones), or its C-alpha when
        part of that backbone is missing too.
    beta_origin : list of str
        Per residue, where `beta` comes from: "CB", "CA" (glycine),
        "ideal" (placed from the backbone) or "CA, no CB" (fallback).
    bfactors : (n,) float64
        C-alpha B-factors.
    chains, numbers : list
        Chain id and residue number of each residue.
    sequence : str
        One-letter codes (X for unknown residues).
    """

    def __init__(self, path: pathlib.Path):
        from Bio.PDB import MMCIFParser, PDBParser, is_aa
        from Bio.SeqUtils import seq1

        text = _text(path, "structure")
        cif = text.lstrip().startswith("data_")
        parser = MMCIFParser(QUIET=True) if cif else PDBParser(QUIET=True)
        try:
            model = next(iter(parser.get_structure(path.stem, io.StringIO(text))))
        except StopIteration:
            raise InputError(f"{path}: no model in the structure file") from None
        except Exception as err:
            raise InputError(f"{path}: malformed {'mmCIF' if cif else 'PDB'} file: "
                            f"{str(err).splitlines()[0] if str(err) else type(err).__name__}") from None
        coords, beta, origin, bfactors, chains, numbers, letters = [], [], [], [], [], [], []
        for chain in model:
            for residue in chain:
                if is_aa(residue, standard=False) and "CA" in residue:
                    atom = residue["CA"]
                    coords.append(atom.coord)
                    where, position = self._beta(residue)
                    beta.append(position)
                    origin.append(where)
                    bfactors.append(atom.bfactor)
                    chains.append(chain.id)
                    numbers.append(residue.id[1])
                    letters.append(seq1(residue.get_resname()))
        if len(coords) < 7:
            raise InputError(f"{path}: {len(coords)} C-alpha atoms found; at least 7 are needed")
        self.coords = np.array(coords, dtype=np.float64)
        self.beta = np.array(beta, dtype=np.float64)
        self.beta_origin = origin
        self.bfactors = np.array(bfactors, dtype=np.float64)
        self.chains = chains
        self.numbers = numbers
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

    def chain_spans(self):
        """(chain id, first index, stop index) of each chain's run of residues."""
        spans, start = [], 0
        for k in range(1, len(self.chains) + 1):
            if k == len(self.chains) or self.chains[k] != self.chains[start]:
                spans.append((self.chains[start], start, k))
                start = k
        return spans


