"""Reading structures: the C-alpha atoms (and a C-beta position per residue)
of the first model of a PDB or mmCIF file, gzipped or not.

The atoms come from the companion library's reader (tvm_structure_read,
through `tolvanex._bindings.structure`), the one the R package and the command
line use, so that one file gives the same atoms and the same bits in every
host: the coordinates are the correctly rounded doubles of the file's text.
A problem with the file raises `InputError`, whose message is one line
naming the file and the problem.
"""

from __future__ import annotations

import os
import pathlib
import tempfile
from typing import NamedTuple, Optional

import numpy as np

from .._bindings import elastic_network
from .._bindings import structure as structure_files
from ._files import InputError, PathLike, is_stdin, label_of, read_bytes
from .mmcif import (pdb_limits, structure_bytes, wants_gzip, wants_mmcif, write_atoms,
                    write_pdb_records)

ALTLOC_POLICIES = ("A", "occupancy", "first")
"""How `Structure` picks among an atom's alternate locations: "A" (blank
and A, as ProDy and bio3d do: an atom listed only at other locations is left
out, and a residue whose C-alpha is goes with it), "occupancy" (the highest
occupancy, the first listed on ties), "first" (the first listed); another
single character keeps that location (and blank) in the same way as "A",
and must be one the file uses. A record repeating an earlier one (the same
atom at the same location) is a duplicate: the first is kept."""

GAP_DISTANCE = 4.2
"""Consecutive C-alpha atoms of one chain farther apart than this (in
angstrom) mark a gap: residues missing from the model."""


class Gap(NamedTuple):
    """Residues missing between two consecutive C-alpha atoms of a chain.

    chain: the chain id; before, after: indices (0-based, in the
    structure's order) of the residues on either side; distance: their
    C-alpha distance in angstrom; missing: residue numbers skipped
    (after's number - before's number - 1; 0 when only the distance tells).
    """

    chain: str
    before: int
    after: int
    distance: float
    missing: int


def _line_break(raw: bytes) -> bytes:
    """What ends the lines of a file: a line feed (a CR before it is part of
    the line's text), or a carriage return alone in a file without one."""
    return b"\r" if b"\n" not in raw and b"\r" in raw else b"\n"


def _read(path: PathLike, label: str, **options) -> structure_files.AtomArrays:
    """The atoms the companion's reader keeps (the models set how many C-alpha
    atoms they need);
    standard input through a temporary file named in messages as read."""
    if not is_stdin(path):
        try:
            return structure_files.read_atoms(path, **options)
        except ValueError as err:
            raise InputError(str(err)) from None
    raw = read_bytes(path, "structure")
    with tempfile.TemporaryDirectory(prefix="tolvanex-") as folder:
        copy = pathlib.Path(folder) / "structure"
        copy.write_bytes(raw)
        try:
            atoms = structure_files.read_atoms(copy, **options)
        except ValueError as err:
            raise InputError(str(err).replace(os.fspath(copy), label)) from None
        except MemoryError as err:
            raise MemoryError(str(err).replace(os.fspath(copy), label)) from None
    atoms.raw = raw if atoms.format == "pdb" else None
    return atoms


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
    altloc : str, default "A"
        Which alternate location of an atom to keep (see ALTLOC_POLICIES):
        "A" as ProDy and bio3d, "occupancy" for the highest occupancy,
        "first", or another location's letter.
    hetero : bool, default False
        Also take the C-alpha atoms of HETATM records of amino acids
        (selenomethionine, phosphorylated residues, ...); ATOM records only
        by default.

    Attributes
    ----------
    coords : (N, 3) numpy.ndarray
        C-alpha coordinates in angstrom, chain by chain in file order, the
        correctly rounded doubles of the file's text.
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
        Their B-factors; NaN where the record has none (a PDB line cut
        short before columns 61-66 or blank there, an mmCIF ? or .).
    bfactors_missing : int
        Atom records of the kept residues without a B-factor (every atom,
        not only the C-alpha ones).
    chains, numbers : list
        Each atom's chain id and residue number.
    insertion_codes : list of str
        Each residue's insertion code ("" for none).
    names : list of str
        Each residue's three-letter name.
    sequence : str
        The one-letter sequence (X for unknown residues).
    gaps : list of Gap
        Where residues are missing from a chain (consecutive C-alpha atoms
        more than GAP_DISTANCE apart).
    altloc : str
        The alternate-location policy used.
    alternates : int
        Residues that had alternate locations (letters in the file's
        alternate-location field); altloc_letters: the letters used.
    dropped : int
        Residues left out because their C-alpha is only at locations the
        policy does not keep ("A" or a letter; as ProDy and bio3d);
        dropped_residues names the first few.
    duplicates : int
        Residues with a repeated atom record (the same atom at the same
        location: the first is kept); duplicate_residues names the first
        few.
    hetero : int
        C-alpha atoms taken from HETATM records (0 unless `hetero`).
    hetero_skipped : int
        Amino-acid C-alpha atoms of HETATM records left out.
    atoms_read : int
        Atom records of the file's first model (every chain and location).
    path, label : str
        The file, and how messages name it.
    format : str
        "pdb" or "mmcif".

    Raises
    ------
    InputError
        The file is missing, unreadable or malformed, has no chain `chain`,
        no C-alpha atoms, or an atom of a kept residue
        with a non-finite coordinate (the message names the atom); `altloc`
        is a letter the file does not use (the message lists those it uses).
    MemoryError
        Out of memory while reading.

    Examples
    --------
    >>> from tolvanex.io import shipped_file
    >>> s = Structure(shipped_file("1ubq.pdb"))
    >>> len(s.coords), s.sequence[:5], s.coords[0].tolist()
    (76, 'MQIFV', [26.266, 25.413, 2.842])
    """

    def __init__(self, path: PathLike, chain: str | None = None, altloc: str = "A",
                 hetero: bool = False) -> None:
        if not isinstance(altloc, str) or not (altloc in ALTLOC_POLICIES or len(altloc) == 1):
            raise ValueError(f"altloc: one of {', '.join(ALTLOC_POLICIES)} or a location's "
                             f"letter is expected, got {altloc!r}")
        label = label_of(path)
        self.path, self.label = str(path), label
        atoms = _read(path, label, chain=chain, altloc=altloc, hetero=hetero)
        self.format = atoms.format
        # The bytes a copy with other B-factors starts from (PDB files only).
        self._raw = read_bytes(path, "structure") if atoms.format == "pdb" and \
            not is_stdin(path) else getattr(atoms, "raw", None)
        self._atoms = atoms
        self.altloc = altloc
        self.alternates, self.altloc_letters = atoms.alternates, atoms.altloc_letters
        self.dropped, self.dropped_residues = atoms.dropped, atoms.dropped_residues
        self.duplicates, self.duplicate_residues = atoms.duplicates, atoms.duplicate_residues
        self.hetero, self.hetero_skipped = atoms.hetero_taken, atoms.hetero_skipped
        self.atoms_read = atoms.records
        ca = atoms.ca
        self.coords = atoms.xyz[ca]
        self.bfactors = atoms.bfactors[ca]
        self.bfactors_missing = int(np.isnan(atoms.bfactors).sum())
        self.chains = np.char.decode(atoms.chain[ca], "utf-8", "replace").tolist()
        self.numbers = atoms.residue_numbers[ca].tolist()
        self.insertion_codes = [code.strip() for code in
                                np.char.decode(atoms.icode[ca], "utf-8", "replace").tolist()]
        self.names = np.char.decode(atoms.resname[ca], "utf-8", "replace").tolist()
        self.sequence = atoms.letters
        self.beta, self.beta_origin = self._beta(atoms)
        self.gaps = self._find_gaps()

    @staticmethod
    def _beta(atoms: structure_files.AtomArrays) -> tuple[np.ndarray, list[str]]:
        """Each residue's C-beta position, and where it comes from."""
        ca = atoms.xyz[atoms.ca]
        beta = ca.copy()
        origin = np.full(len(ca), "CA, no CB", dtype=object)
        glycine = atoms.resname[atoms.ca] == b"GLY"
        origin[glycine] = "CA"
        backbone = (atoms.cb < 0) & ~glycine & (atoms.n >= 0) & (atoms.c >= 0)
        if backbone.any():
            # Ideal C-beta from the backbone: fixed combination of the N->CA
            # and CA->C bond vectors and their cross product (tetrahedral
            # C-alpha, L-amino acid chirality).
            at = ca[backbone]
            b = at - atoms.xyz[atoms.n[backbone]]
            c = atoms.xyz[atoms.c[backbone]] - at
            a = np.cross(b, c)
            beta[backbone] = -0.58273431 * a + 0.56802827 * b - 0.54067466 * c + at
            origin[backbone] = "ideal"
        observed = atoms.cb >= 0
        beta[observed] = atoms.xyz[atoms.cb[observed]]
        origin[observed] = "CB"
        return beta, origin.tolist()

    def _find_gaps(self) -> list[Gap]:
        # The library's finder, R's too: the squares summed x, y, then z.
        codes = np.unique(np.asarray(self.chains, dtype=object), return_inverse=True)[1]
        breaks, steps = elastic_network.chain_breaks(self.coords, codes, GAP_DISTANCE)
        numbers = np.asarray(self.numbers, dtype=np.int64)
        gaps = []
        for k, distance in zip(breaks.tolist(), steps.tolist()):
            skipped = max(int(numbers[k + 1] - numbers[k]) - 1, 0)
            gaps.append(Gap(self.chains[k], k, k + 1, distance, skipped))
        return gaps

    def chain_spans(self) -> list[tuple[str, int, int]]:
        """(chain id, first index, stop index) of each chain's run of residues."""
        spans, start = [], 0
        for k in range(1, len(self.chains) + 1):
            if k == len(self.chains) or self.chains[k] != self.chains[start]:
                spans.append((self.chains[start], start, k))
                start = k
        return spans

    def residue_label(self, k: int) -> str:
        """How messages name residue k: "MET 1 (chain A)"."""
        chain = f" (chain {self.chains[k]})" if self.chains[k] else ""
        return f"{self.names[k]} {self.numbers[k]}{self.insertion_codes[k]}{chain}"

    def pdb_limits(self) -> list[str]:
        """What of the atoms `write_bfactors` writes a PDB file cannot hold
        (several-character chain ids, more than 99,999 atoms, residue
        numbers outside -999 .. 9999, long names, coordinates outside
        -999.999 .. 9999.999), one phrase per reason;
        empty for a PDB input, whose copy keeps its own text."""
        if self._raw is not None:
            return []
        atoms = self._atoms
        return pdb_limits(atoms.chain, atoms.residue_numbers, len(atoms.xyz), atoms.resname,
                          atoms.name, atoms.xyz)

    def write_bfactors(self, values, path: PathLike, mmcif: Optional[bool] = None,
                       gzipped: Optional[bool] = None) -> None:
        """A copy of the structure with `values` in the B-factor field of
        every atom of the residues read, for colouring in a molecular
        viewer.

        A name ending in .cif or .mmcif gets mmCIF, any other name PDB; a
        further .gz (1abc.cif.gz) gzips it. For a PDB input either holds
        every atom record of the file (every model, location and HETATM
        record: ligands, waters, ions), their text as in the file but the
        values in the B-factor field of the records of the residues read;
        the PDB copy is the file itself with only those columns changed.
        For an mmCIF input either holds the atoms read (the kept location
        of each), their coordinates, occupancies and names as read; a PDB
        file only when its columns can hold them (`pdb_limits`).

        Parameters
        ----------
        values : (N,) array_like
            One value per residue; in a PDB file printed with two decimals
            (clipped to the column's -99.99 .. 999.99), in mmCIF as the
            shortest text of the double.
        path : str or path-like
            The file to write.
        mmcif : bool, optional
            mmCIF (True) or PDB (False); by default as the name says.
        gzipped : bool, optional
            Gzip the file (the same bytes on every run: no name and no time
            in its header); by default when the name ends in .gz.

        Raises
        ------
        ValueError
            Not one value per residue, or a PDB file asked for a structure
            it cannot hold (the message names the reason and .cif).
        InputError
            The file cannot be written.

        Examples
        --------
        >>> from tolvanex.io import shipped_file
        >>> s = Structure(shipped_file("1ubq.pdb"))
        >>> s.write_bfactors(np.arange(76.0), "/tmp/ubq-index.pdb")  # doctest: +SKIP
        """
        values = np.asarray(values, dtype=np.float64)
        if values.shape != (len(self.coords),):
            raise ValueError(f"values: {len(self.coords)} values expected (one per residue), "
                             f"got shape {values.shape}")
        if wants_mmcif(path) if mmcif is None else mmcif:
            self._write_mmcif(values, path, wants_gzip(path) if gzipped is None else gzipped)
            return
        if self._raw is not None:
            out = self._pdb_copy(values)
        else:
            reasons = self.pdb_limits()
            if reasons:
                raise ValueError(f"{label_of(path)}: a PDB file cannot hold this structure "
                                 f"({'; '.join(reasons)}); name a .cif file to write mmCIF")
            out = self._pdb_records(values)
        out = structure_bytes(out, path, gzipped)
        try:
            with open(path, "wb") as handle:
                handle.write(out)
        except OSError as err:
            raise InputError(f"cannot write {label_of(path)}: {err.strerror or err}") from None

    @staticmethod
    def _column(values: np.ndarray) -> list[str]:
        return [f"{min(max(float(v), -99.99), 999.99):6.2f}" for v in values]

    def _pdb_copy(self, values: np.ndarray) -> bytes:
        """Every byte of the PDB input but the B-factor columns of the
        residues' records as read: line breaks, later models, a last line
        without one. Every record of a residue gets its value, at every
        alternate location and in repeated records too, so that a viewer
        colours the residue one way whichever location it draws."""
        column = self._column(values)
        atoms = self._atoms
        sep = _line_break(self._raw)
        lines = self._raw.split(sep)
        for line_number, k in zip(atoms.record_line.tolist(), atoms.record_residue.tolist()):
            line = lines[line_number]
            end = b"\r" if line.endswith(b"\r") and sep == b"\n" else b""
            line = line[:len(line) - len(end)].ljust(66)
            lines[line_number] = line[:60] + column[k].encode() + line[66:] + end
        return sep.join(lines)

    def _atom_text(self) -> dict[str, list[str]]:
        atoms = self._atoms
        return {field: np.char.decode(getattr(atoms, field), "utf-8", "replace").tolist()
                for field in ("name", "resname", "chain", "element", "icode", "altloc")}

    def _pdb_records(self, values: np.ndarray) -> bytes:
        """The kept atoms alone as PDB records, one location each, as read
        (the caller has checked that the columns hold them)."""
        column = self._column(values)
        atoms, text = self._atoms, self._atom_text()
        records = []
        for j, (x, y, z) in enumerate(atoms.xyz.tolist()):
            name = text["name"][j]
            name = name if len(name) == 4 else f" {name:<3}"
            records.append(
                f"{'HETATM' if atoms.hetero[j] else 'ATOM  '}{j + 1:>5} {name}"
                f"{text['altloc'][j]}{text['resname'][j]:>3} {text['chain'][j] or ' '}"
                f"{int(atoms.residue_numbers[j]):>4}{text['icode'][j]}   "
                f"{x:8.3f}{y:8.3f}{z:8.3f}{float(atoms.occupancies[j]):6.2f}"
                f"{column[int(atoms.residue[j])]}          {text['element'][j][:2]:>2}")
        return ("\n".join(records + ["END"]) + "\n").encode()

    def _write_mmcif(self, values: np.ndarray, path: PathLike, gzipped: bool) -> None:
        """For a PDB input every atom record of the file, else the kept
        atoms, as an mmCIF _atom_site loop, every value as read (chain ids
        of any length, every atom numbered) but the B-factors."""
        atoms, name = self._atoms, self.label
        if self._raw is not None:
            write_pdb_records(path, name, gzipped, self._raw, atoms.record_line,
                              values[atoms.record_residue], atoms.line, atoms.element)
            return
        write_atoms(path, name, gzipped, hetero=atoms.hetero, element=atoms.element,
                    atom_name=atoms.name, altloc=atoms.altloc, residue_name=atoms.resname,
                    chain=atoms.chain, insertion_code=atoms.icode,
                    residue_number=atoms.residue_numbers, xyz=atoms.xyz,
                    occupancy=atoms.occupancies, bfactor=values[atoms.residue])
