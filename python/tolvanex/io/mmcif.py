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

import pathlib
import struct
import zlib
from typing import Iterable, Mapping, Optional, Sequence, Union

import numpy as np

from .._words import plural
from ._files import InputError

MMCIF_SUFFIXES = (".cif", ".mmcif")
"""Output names ending so (in any case, before an optional .gz) get mmCIF;
any other name PDB."""

GZIP_SUFFIX = ".gz"
"""A structure output named so is gzipped, in the format of the name
before it (the inputs read gzip too)."""

PDB_MAX_ATOMS = 99999
PDB_RESIDUE_NUMBERS = (-999, 9999)
PDB_COORDINATES = (-999.999, 9999.999)  # %8.3f


def wants_gzip(path) -> bool:
    """Whether a structure output's name asks for gzip (ends in .gz)."""
    return str(path).lower().endswith(GZIP_SUFFIX)


def _format_name(path) -> str:
    """The lower-cased name with a trailing .gz taken off: what tells the
    format."""
    name = str(path).lower()
    return name[:-len(GZIP_SUFFIX)] if name.endswith(GZIP_SUFFIX) else name


def wants_mmcif(path) -> bool:
    """Whether an output's name asks for mmCIF (.cif, .mmcif, gzipped or
    not)."""
    return _format_name(path).endswith(MMCIF_SUFFIXES)


def check_structure_name(path, formats: Sequence[str], option: str) -> None:
    """That a structure output's name ends in one of `formats`, optionally
    followed by .gz; else InputError naming the option and what it got."""
    name = _format_name(path)
    if not name.endswith(tuple(formats)):
        got = "".join(s.lower() for s in pathlib.PurePath(str(path)).suffixes[-2:])
        raise InputError(f"{option} {path}: the extension must be one of {', '.join(formats)}, "
                         f"each optionally followed by .gz (got {got or 'none'})")


def gzip_bytes(data: bytes) -> bytes:
    """`data` as a gzip member that depends on the data alone: no file
    name, modification time 0 and 'unknown' operating system in the
    header, so that one run's output has the same bytes every time."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    body = compressor.compress(data) + compressor.flush()
    header = b"\x1f\x8b\x08\x00" + b"\x00\x00\x00\x00" + b"\x02\xff"
    return header + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def structure_bytes(data: bytes, path, gzipped: Optional[bool] = None) -> bytes:
    """What a structure output named `path` holds: `data`, gzipped when
    `gzipped` says so (by default when the name ends in .gz)."""
    return gzip_bytes(data) if (wants_gzip(path) if gzipped is None else gzipped) else data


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


def _number(v: Union[str, float]) -> str:
    """A number given as text as it is ('?' for none), else its shortest
    text."""
    if isinstance(v, str):
        return v.strip() or "?"
    return real(v)


def atom_site_row(serial: int, hetero: bool, element: str, name: str, altloc: str,
                  resname: str, chain: str, number: Union[int, str], icode: str, xyz,
                  occupancy: Union[float, str], bfactor: Union[float, str], model: int) -> str:
    """One row of the _atom_site loop (author and label fields alike: the
    structure's own chain ids and names; label_seq_id, the entity's own
    numbering, is not known and left out). A number given as text (a
    coordinate, occupancy or B-factor copied from a file) is written as it
    is, a float as its shortest text."""
    values = ["HETATM" if hetero else "ATOM", str(serial), cif_value(element) if element else "?",
              cif_value(name), cif_value(altloc.strip()), cif_value(resname), cif_value(chain),
              ".", cif_value(icode.strip()) if icode.strip() else "?",
              *(_number(c) for c in xyz), _number(occupancy), _number(bfactor),
              cif_value(str(number).strip()), cif_value(resname), cif_value(chain),
              cif_value(name), str(model)]
    return " ".join(values)


def _pdb_element(line: str, name: str) -> str:
    """A PDB record's element: columns 77-78, or when blank told from the
    atom name's columns (a name starting in column 13 has a two-letter
    element, one starting in column 14 a one-letter one)."""
    element = line[76:78].strip()
    if element:
        return element
    letters = "".join(c for c in line[12:14] if c.isalpha())
    return (letters if line[12] != " " else letters[:1]) or name[:1]


def pdb_atom_rows(lines: Sequence[str], bfactors: Mapping[int, float],
                  elements: Mapping[int, str]) -> list[str]:
    """Every ATOM and HETATM record of a PDB file's `lines` (every model,
    location and repeated record, in file order) as _atom_site rows, the
    numbers as their text in the file; a line in `bfactors` gets that
    B-factor instead of its own, a line in `elements` that element."""
    rows, model = [], 1
    for number, line in enumerate(lines):
        if line.startswith("MODEL "):
            try:
                model = int(line[10:14].strip() or line[5:].split()[0])
            except (ValueError, IndexError):
                model += 1
            continue
        if not line.startswith(("ATOM  ", "HETATM")):
            continue
        line = line.ljust(80)
        name = line[12:16].strip()
        bfactor = bfactors.get(number, line[60:66])
        element = elements.get(number) or _pdb_element(line, name)
        rows.append(atom_site_row(len(rows) + 1, line.startswith("HETATM"), element, name,
                                  line[16], line[17:21].strip(), line[21].strip(),
                                  line[22:26], line[26],
                                  (line[30:38], line[38:46], line[46:54]), line[54:60],
                                  bfactor, model))
    return rows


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
