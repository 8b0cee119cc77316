"""Reading structures: the C-alpha atoms (and a C-beta position per residue)
of the first model of a PDB or mmCIF file, gzipped or not.

Read with Bio.PDB; a problem with the file raises `InputError`, whose
message is one line naming the file and the problem.
"""

from __future__ import annotations

import io

import numpy as np

from ._files import InputError, PathLike, first_content_line, first_line, label_of, read_text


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

        text = read_text(path, "structure")
        label = label_of(path)
        cif = first_content_line(text).startswith("data_")
        parser = MMCIFParser(QUIET=True) if cif else PDBParser(QUIET=True)
        try:
            model = next(iter(parser.get_structure("input", io.StringIO(text))))
        except StopIteration:
            raise InputError(f"{label}: no model in the structure file") from None
        except Exception as err:
            raise InputError(f"{label}: malformed {'mmCIF' if cif else 'PDB'} file: "
                             f"{first_line(err)}") from None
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
