"""The package's former pure-Python structure reader, kept beside the
benchmark to time the companion library's reader against it. Reading
structures: the C-alpha atoms (and a C-beta position per residue)
of the first model of a PDB or mmCIF file, gzipped or not.

The coordinates are read as doubles from the file's own text (Python's
float(), which rounds correctly), so that one file gives the same bits in
every host that reads it the same way. A problem with the file raises
`InputError`, whose message is one line naming the file and the problem.
"""

from __future__ import annotations

import math
import re
from typing import NamedTuple

import numpy as np

from tolvanex.io._files import InputError, PathLike, first_content_line, first_line, label_of, read_bytes

# One-letter codes of the standard amino acids and of the modified ones
# that structures commonly carry (as their parent residue); X otherwise.
_LETTERS = {
    "ALA": "A", "ARG": "R", "ASN": "N", "ASP": "D", "CYS": "C", "GLN": "Q", "GLU": "E",
    "GLY": "G", "HIS": "H", "ILE": "I", "LEU": "L", "LYS": "K", "MET": "M", "PHE": "F",
    "PRO": "P", "SER": "S", "THR": "T", "TRP": "W", "TYR": "Y", "VAL": "V",
    "SEC": "U", "PYL": "O", "ASX": "B", "GLX": "Z", "UNK": "X",
    "MSE": "M", "SEP": "S", "TPO": "T", "PTR": "Y", "HYP": "P", "MLY": "K", "M3L": "K",
    "CSO": "C", "CSD": "C", "CME": "C", "CSS": "C", "KCX": "K", "LLP": "K", "PCA": "E",
    "HIC": "H", "MLZ": "K", "ALY": "K", "CGU": "E", "NLE": "L", "OCS": "C", "SAC": "S",
    "FME": "M", "DAL": "A", "DLE": "L", "DVA": "V", "DPR": "P", "DSN": "S", "DTH": "T",
    "DPN": "F", "DTY": "Y", "DTR": "W", "DCY": "C", "DAS": "D", "DGL": "E", "DHI": "H",
    "DIL": "I", "DLY": "K", "DSG": "N", "DGN": "Q", "DAR": "R", "MVA": "V", "HSD": "H",
    "HSE": "H", "HSP": "H", "HID": "H", "HIE": "H", "HIP": "H", "CYX": "C", "ASH": "D",
    "GLH": "E", "LYN": "K",
}

ALTLOC_POLICIES = ("A", "occupancy", "first")
"""How `Structure` picks among an atom's alternate locations: "A" (blank
and A, as ProDy and bio3d do; an atom listed only at other locations keeps
its first one), "occupancy" (the highest occupancy, the first listed on
ties), "first" (the first listed); any other single character keeps that
location (and blank) in the same way as "A"."""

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


class _Atom(NamedTuple):
    hetero: bool
    name: str
    altloc: str
    resname: str
    chain: str
    number: int
    icode: str
    xyz: tuple
    occupancy: float
    bfactor: float
    element: str
    line: int  # the record's line in the file (0-based), -1 for mmCIF


def _number(text: str, what: str, where: str) -> float:
    try:
        return float(text)
    except ValueError:
        raise InputError(f"{where}: {what} {text.strip()!r} is not a number") from None


def _line_break(raw: bytes) -> bytes:
    """What ends the lines of a file: a line feed (a CR before it is part of
    the line's text), or a carriage return alone in a file without one."""
    return b"\r" if b"\n" not in raw and b"\r" in raw else b"\n"


def _pdb_atoms(text: str, label: str, sep: str = "\n") -> list[_Atom]:
    atoms: list[_Atom] = []
    models = 0
    # Lines at the file's own line breaks, numbered as the bytes are, so
    # that the writer finds each record where it was.
    for k, line in enumerate(text.split(sep)):
        if line.endswith("\r"):
            line = line[:-1]
        record = line[:6]
        if record.startswith("MODEL"):
            models += 1
            if models > 1:
                break
            continue
        if record.startswith("ENDMDL"):
            break
        if record != "ATOM  " and record != "HETATM":
            continue
        where = f"{label}, line {k + 1}"
        if len(line) < 54:
            raise InputError(f"{where}: an atom record of {len(line)} characters (at least "
                             "54 are needed for its coordinates)")
        xyz = tuple(_number(line[a:a + 8], "coordinate", where) for a in (30, 38, 46))
        occupancy = _number(line[54:60], "occupancy", where) if line[54:60].strip() else 1.0
        bfactor = _number(line[60:66], "B-factor", where) if line[60:66].strip() else 0.0
        try:
            number = int(line[22:26])
        except ValueError:
            raise InputError(f"{where}: residue number {line[22:26].strip()!r} is not an "
                             "integer") from None
        atoms.append(_Atom(record == "HETATM", line[12:16].strip(), line[16].strip(),
                           line[17:20].strip(), line[21].strip(), number, line[26].strip(),
                           xyz, occupancy, bfactor, line[76:78].strip(), k))
    return atoms


_TOKEN = re.compile(r"""'(?:[^']|'(?=\S))*'(?=\s|$)|"(?:[^"]|"(?=\S))*"(?=\s|$)|\S+""")


def _cif_atoms(text: str, label: str) -> list[_Atom]:
    lines = text.splitlines()
    k, n = 0, len(lines)
    while k < n:
        if lines[k].strip() == "loop_" and k + 1 < n and lines[k + 1].lstrip().startswith(
                "_atom_site."):
            break
        k += 1
    else:
        raise InputError(f"{label}: no _atom_site loop in the mmCIF file")
    names: list[str] = []
    k += 1
    while k < n and lines[k].lstrip().startswith("_atom_site."):
        names.append(lines[k].strip()[len("_atom_site."):].split()[0])
        k += 1
    column = {name: c for c, name in enumerate(names)}

    def pick(*choices: str) -> int:
        for choice in choices:
            if choice in column:
                return column[choice]
        return -1

    need = {"x": pick("Cartn_x"), "y": pick("Cartn_y"), "z": pick("Cartn_z"),
            "atom": pick("auth_atom_id", "label_atom_id"),
            "residue": pick("auth_comp_id", "label_comp_id"),
            "chain": pick("auth_asym_id", "label_asym_id"),
            "number": pick("auth_seq_id", "label_seq_id")}
    missing = [key for key, c in need.items() if c < 0]
    if missing:
        raise InputError(f"{label}: the _atom_site loop lacks {', '.join(missing)}")
    group, alt, icode = pick("group_PDB"), pick("label_alt_id"), pick("pdbx_PDB_ins_code")
    occ, biso, model = pick("occupancy"), pick("B_iso_or_equiv"), pick("pdbx_PDB_model_num")
    element = pick("type_symbol")

    def value(row: list[str], c: int, default: str = "") -> str:
        if c < 0:
            return default
        v = row[c]
        if v in ("?", "."):
            return default
        if v[:1] in "'\"" and len(v) >= 2 and v[-1] == v[0]:
            return v[1:-1]
        return v

    atoms: list[_Atom] = []
    first_model = None
    pending: list[str] = []
    for j in range(k, n):
        line = lines[j]
        stripped = line.strip()
        if not stripped or stripped.startswith("#") or stripped.startswith("_") \
                or stripped.startswith("loop_") or stripped.startswith("data_"):
            if pending:
                raise InputError(f"{label}, line {j}: an _atom_site row of {len(pending)} "
                                 f"values ({len(names)} expected)")
            break
        pending.extend(_TOKEN.findall(line))
        if len(pending) < len(names):
            continue
        if len(pending) > len(names):
            raise InputError(f"{label}, line {j + 1}: an _atom_site row of {len(pending)} "
                             f"values ({len(names)} expected)")
        row, pending = pending, []
        where = f"{label}, line {j + 1}"
        if model >= 0:
            this = value(row, model)
            if first_model is None:
                first_model = this
            elif this != first_model:
                break
        xyz = tuple(_number(value(row, need[a]), "coordinate", where) for a in "xyz")
        number_text = value(row, need["number"])
        try:
            number = int(number_text)
        except ValueError:
            raise InputError(f"{where}: residue number {number_text!r} is not an "
                             "integer") from None
        atoms.append(_Atom(value(row, group, "ATOM") == "HETATM", value(row, need["atom"]),
                           value(row, alt), value(row, need["residue"]),
                           value(row, need["chain"]), number, value(row, icode), xyz,
                           _number(value(row, occ, "1"), "occupancy", where),
                           _number(value(row, biso, "0"), "B-factor", where),
                           value(row, element), -1))
    return atoms


def _choose_altlocs(atoms: list[_Atom], policy: str) -> tuple[list[_Atom], int]:
    """One record per atom of each residue; how many residues had
    alternate locations."""
    kept: dict[tuple, list[_Atom]] = {}
    order: list[tuple] = []
    for atom in atoms:
        key = (atom.chain, atom.number, atom.icode, atom.name)
        if key not in kept:
            kept[key] = []
            order.append(key)
        kept[key].append(atom)
    chosen: list[_Atom] = []
    residues_with_alternates = set()
    for key in order:
        candidates = kept[key]
        if len(candidates) > 1 or candidates[0].altloc:
            residues_with_alternates.add(key[:3])
        if len(candidates) == 1:
            chosen.append(candidates[0])
            continue
        if policy == "first":
            pick = candidates[0]
        elif policy == "occupancy":
            pick = candidates[0]
            for atom in candidates[1:]:
                if atom.occupancy > pick.occupancy:
                    pick = atom
        else:
            wanted = [a for a in candidates if a.altloc in ("", policy)]
            pick = wanted[0] if wanted else candidates[0]
        chosen.append(pick)
    return chosen, len(residues_with_alternates)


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
        Their B-factors.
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
        Residues that had alternate locations.
    hetero : int
        C-alpha atoms taken from HETATM records (0 unless `hetero`).
    hetero_skipped : int
        Amino-acid C-alpha atoms of HETATM records left out.
    path, label : str
        The file, and how messages name it.
    format : str
        "pdb" or "mmcif".

    Raises
    ------
    InputError
        The file is missing, unreadable or malformed, has no chain `chain`,
        no C-alpha atoms, fewer than 7 of them, or an atom of a kept residue
        with a non-finite coordinate (the message names the atom).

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
        raw = read_bytes(path, "structure")
        text = raw.decode("utf-8", errors="replace")
        label = label_of(path)
        self.path, self.label = str(path), label
        cif = first_content_line(text).startswith("data_")
        self.format = "mmcif" if cif else "pdb"
        try:
            if cif:
                atoms, self._raw = _cif_atoms(text, label), None
            else:
                atoms, self._raw = _pdb_atoms(text, label, _line_break(raw).decode()), raw
        except InputError:
            raise
        except Exception as err:  # a reader's bug should still name the file
            raise InputError(f"{label}: malformed {'mmCIF' if cif else 'PDB'} file: "
                             f"{first_line(err)}") from None
        if not atoms:
            raise InputError(f"{label}: no C-alpha atoms found (no atom records; a protein "
                             "structure is needed)")
        chains_found = list(dict.fromkeys(a.chain for a in atoms))
        if chain is not None and chain not in chains_found:
            raise InputError(f"{label}: no chain {chain!r} (chains: "
                             f"{', '.join(chains_found) or 'none'})")
        atoms, self.alternates = _choose_altlocs(atoms, altloc)
        self.altloc = altloc
        residues: dict[tuple, dict[str, _Atom]] = {}
        for atom in atoms:
            if chain is not None and atom.chain != chain:
                continue
            residues.setdefault((atom.chain, atom.number, atom.icode), {})[atom.name] = atom
        coords, beta, origin, bfactors, chains, numbers, icodes, names, letters = (
            [], [], [], [], [], [], [], [], [])
        self._members: list[list[_Atom]] = []
        self.hetero = self.hetero_skipped = 0
        for (chain_id, number, icode), members in residues.items():
            ca = members.get("CA")
            if ca is None:
                continue
            if ca.hetero:
                if ca.resname not in _LETTERS:
                    continue  # a calcium ion, a ligand's carbon
                if not hetero:
                    self.hetero_skipped += 1
                    continue
                self.hetero += 1
            for atom in members.values():
                if not all(math.isfinite(v) for v in atom.xyz):
                    raise InputError(
                        f"{label}: atom {atom.name} of {atom.resname} {number}{icode}"
                        f"{' in chain ' + chain_id if chain_id else ''} has a non-finite "
                        f"coordinate ({', '.join(repr(v) for v in atom.xyz)})")
            coords.append(ca.xyz)
            where, position = self._beta(members)
            beta.append(position)
            origin.append(where)
            bfactors.append(ca.bfactor)
            chains.append(chain_id)
            numbers.append(number)
            icodes.append(icode)
            names.append(ca.resname)
            letters.append(_LETTERS.get(ca.resname, "X"))
            self._members.append(list(members.values()))
        where = f" in chain {chain}" if chain is not None else ""
        # A structure of modified residues alone (HETATM records) needs hetero.
        left_out = (f" ({self.hetero_skipped} more in HETATM records: hetero=True, or "
                    "--hetero, takes them)") if self.hetero_skipped else ""
        if not coords:
            raise InputError(f"{label}: no C-alpha atoms found{where}"
                             + (left_out or " (a protein structure is needed)"))
        if len(coords) < 7:
            raise InputError(f"{label}: {len(coords)} C-alpha atoms found{where}; at least 7 "
                             f"are needed{left_out}")
        self.coords = np.array(coords, dtype=np.float64)
        self.beta = np.array(beta, dtype=np.float64)
        self.beta_origin = origin
        self.bfactors = np.array(bfactors, dtype=np.float64)
        self.chains = chains
        self.numbers = numbers
        self.insertion_codes = icodes
        self.names = names
        self.sequence = "".join(letters)
        self.gaps = self._find_gaps()

    @staticmethod
    def _beta(members: dict[str, _Atom]) -> tuple[str, np.ndarray]:
        """Where the residue's C-beta position comes from, and the position."""
        ca = np.array(members["CA"].xyz, dtype=np.float64)
        if "CB" in members:
            return "CB", np.array(members["CB"].xyz, dtype=np.float64)
        if members["CA"].resname == "GLY":
            return "CA", ca
        if "N" in members and "C" in members:
            # Ideal C-beta from the backbone: fixed combination of the N->CA
            # and CA->C bond vectors and their cross product (tetrahedral
            # C-alpha, L-amino acid chirality).
            b = ca - np.array(members["N"].xyz, dtype=np.float64)
            c = np.array(members["C"].xyz, dtype=np.float64) - ca
            a = np.cross(b, c)
            return "ideal", -0.58273431 * a + 0.56802827 * b - 0.54067466 * c + ca
        return "CA, no CB", ca

    def _find_gaps(self) -> list[Gap]:
        gaps = []
        for chain_id, start, stop in self.chain_spans():
            for k in range(start + 1, stop):
                d = float(np.sqrt(((self.coords[k] - self.coords[k - 1]) ** 2).sum()))
                if d > GAP_DISTANCE:
                    skipped = max(self.numbers[k] - self.numbers[k - 1] - 1, 0)
                    gaps.append(Gap(chain_id, k - 1, k, d, skipped))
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

    def write_bfactors(self, values, path: PathLike) -> None:
        """A copy of the structure file with `values` in the B-factor column
        of every atom of the residues read (one value per residue), for
        colouring in a molecular viewer; other records are copied as they
        are. An mmCIF input is written as a PDB file of the residues read.

        Parameters
        ----------
        values : (N,) array_like
            One value per residue, printed with two decimals (clipped to the
            column's -99.99 .. 999.99).
        path : str or path-like
            The PDB file to write.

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
        column = [f"{min(max(float(v), -99.99), 999.99):6.2f}" for v in values]
        if self._raw is not None:
            # Every byte but the B-factor columns of those atoms' records
            # as read: line breaks, later models, a last line without one.
            sep = _line_break(self._raw)
            lines = self._raw.split(sep)
            for k, members in enumerate(self._members):
                cell = column[k].encode()
                for atom in members:
                    line = lines[atom.line]
                    end = b"\r" if line.endswith(b"\r") and sep == b"\n" else b""
                    line = line[:len(line) - len(end)].ljust(66)
                    lines[atom.line] = line[:60] + cell + line[66:] + end
            out = sep.join(lines)
        else:
            records, serial = [], 0
            for k, members in enumerate(self._members):
                for atom in members:
                    serial += 1
                    name = atom.name if len(atom.name) == 4 else f" {atom.name:<3}"
                    x, y, z = atom.xyz
                    records.append(
                        f"{'HETATM' if atom.hetero else 'ATOM  '}{serial % 100000:>5} {name}"
                        f"{atom.altloc[:1] or ' '}{atom.resname:>3} {atom.chain[:1] or ' '}"
                        f"{atom.number % 10000:>4}{atom.icode[:1] or ' '}   {x:8.3f}{y:8.3f}"
                        f"{z:8.3f}{atom.occupancy:6.2f}{column[k]}          "
                        f"{atom.element[:2]:>2}")
            out = ("\n".join(records + ["END"]) + "\n").encode()
        try:
            with open(path, "wb") as handle:
                handle.write(out)
        except OSError as err:
            raise InputError(f"cannot write {label_of(path)}: {err.strerror or err}") from None
