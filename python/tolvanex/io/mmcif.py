"""mmCIF text for the structures the package writes, and what a PDB file's
fixed columns cannot hold.

A PDB record has one column for the chain, five for the atom serial, four
for the residue number, three for the residue name and four for the atom
name. Past those, a PDB writer either cuts (chains AA and AB become A) or
wraps (atom 100000 becomes 0), and the file no longer holds the structure:
such structures are written as mmCIF, whose values have no width, and a
request for PDB output is refused before any work with the reason.
"""

from __future__ import annotations

from typing import Iterable, Optional, Sequence

import numpy as np

from .._words import plural

MMCIF_SUFFIXES = (".cif", ".mmcif")
"""Output names ending so (in any case) get mmCIF; any other name PDB."""

PDB_MAX_ATOMS = 99999
PDB_RESIDUE_NUMBERS = (-999, 9999)
PDB_COORDINATES = (-999.999, 9999.999)  # %8.3f


def wants_mmcif(path) -> bool:
    """Whether an output's name asks for mmCIF (.cif, .mmcif)."""
    return str(path).lower().endswith(MMCIF_SUFFIXES)


def _first(values: Iterable[str], count: int = 3) -> str:
    seen: list[str] = []
    for v in values:
        if v not in seen:
            seen.append(v)
            if len(seen) > count:
                return ", ".join(seen[:count]) + ", ..."
    return ", ".join(seen)


def pdb_limits(chains: Sequence[str], numbers: Sequence[int], atoms: int,
               residue_names: Sequence[str] = (), atom_names: Sequence[str] = (),
               coordinates=None) -> list[str]:
    """What of a structure a PDB file's columns cannot hold, one phrase per
    reason (empty when a PDB file holds all of it); `coordinates`, an
    array of them when given."""
    reasons = []
    long_chains = [c for c in chains if len(c) > 1]
    if long_chains:
        count = len(set(chains))
        reasons.append(f"chain ids of several characters: {_first(long_chains)} of "
                       f"{plural(count, 'chain')}")
    if atoms > PDB_MAX_ATOMS:
        reasons.append(f"{atoms:,} atoms, at most {PDB_MAX_ATOMS:,}")
    low, high = PDB_RESIDUE_NUMBERS
    outside = [int(n) for n in numbers if not low <= int(n) <= high]
    if outside:
        reasons.append(f"residue numbers {min(outside)} to {max(outside)}, outside {low} to "
                       f"{high}")
    if coordinates is not None and len(coordinates):
        xyz = np.asarray(coordinates, dtype=np.float64)
        lowest, highest = float(xyz.min()), float(xyz.max())
        if lowest < PDB_COORDINATES[0] or highest > PDB_COORDINATES[1]:
            reasons.append(f"coordinates from {lowest:g} to {highest:g} A, outside "
                           f"{PDB_COORDINATES[0]} to {PDB_COORDINATES[1]}")
    long_names = [r for r in residue_names if len(r) > 3]
    if long_names:
        reasons.append(f"residue names of more than 3 characters: {_first(long_names)}")
    long_atoms = [a for a in atom_names if len(a) > 4]
    if long_atoms:
        reasons.append(f"atom names of more than 4 characters: {_first(long_atoms)}")
    return reasons


_RESERVED = ("data_", "loop_", "save_", "global_", "stop_")


def cif_value(value: Optional[str]) -> str:
    """One mmCIF value: bare where the grammar allows it, else quoted (or a
    text field when it holds both quote marks); '.' for an empty one."""
    if value is None or value == "":
        return "."
    if any(c in "\r\n" for c in value):
        raise ValueError(f"an mmCIF value on one line is expected, got {value!r}")
    bare = (not any(c.isspace() for c in value) and value[0] not in "_#$'\"[];"
            and value not in (".", "?") and not value.lower().startswith(_RESERVED))
    if bare:
        return value
    if "'" not in value:
        return f"'{value}'"
    if '"' not in value:
        return f'"{value}"'
    return f"\n;{value}\n;\n"


ATOM_SITE = ("group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id",
             "label_comp_id", "label_asym_id", "label_seq_id", "pdbx_PDB_ins_code",
             "Cartn_x", "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "auth_seq_id",
             "auth_comp_id", "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num")


def real(v: float) -> str:
    """The shortest text that reads back as the same double."""
    return repr(float(v))


def atom_site_row(serial: int, hetero: bool, element: str, name: str, altloc: str,
                  resname: str, chain: str, number: int, icode: str, xyz, occupancy: float,
                  bfactor: float, model: int) -> str:
    """One row of the _atom_site loop (author and label fields alike: the
    structure's own chain ids and names; label_seq_id, the entity's own
    numbering, is not known and left out). A coordinate given as text is
    written as it is, a number as its shortest text."""
    values = ["HETATM" if hetero else "ATOM", str(serial), cif_value(element) if element else "?",
              cif_value(name), cif_value(altloc.strip()), cif_value(resname), cif_value(chain),
              ".", cif_value(icode.strip()) if icode.strip() else "?",
              *(c if isinstance(c, str) else real(c) for c in xyz), real(occupancy), real(bfactor),
              str(int(number)), cif_value(resname), cif_value(chain), cif_value(name),
              str(model)]
    return " ".join(values)


def mmcif_text(name: str, rows: Sequence[str], title: str = "") -> str:
    """A data block with the title (as _struct.title) and the _atom_site
    loop of `rows` (from `atom_site_row`)."""
    block = "".join(c if c.isalnum() or c in "-_." else "_" for c in name) or "tolvanex"
    lines = [f"data_{block}", "#", f"_entry.id {cif_value(block)}"]
    heading = " ".join(title.split())
    if heading:
        lines += [f"_struct.entry_id {cif_value(block)}", f"_struct.title {cif_value(heading)}"]
    lines += ["#", "loop_"] + [f"_atom_site.{tag}" for tag in ATOM_SITE]
    lines += rows
    lines.append("#")
    return "\n".join(lines) + "\n"
