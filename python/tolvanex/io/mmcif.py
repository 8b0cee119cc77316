"""mmCIF text for the structures the package writes, and what a PDB file's
fixed columns cannot hold.

A PDB record has one column for the chain, five for the atom serial, four
for the residue number, three for the residue name and four for the atom
name. Past those, a PDB writer either cuts (chains AA and AB become A) or
wraps (atom 100000 becomes 0), and the file no longer holds the structure:
such structures are written as mmCIF, whose values have no width, and a
request for PDB output is refused before any work with the reason.

The limits' words and the mmCIF text are the companion library's
(tvm_structure_pdb_limits, tvm_structure_write_mmcif), the ones the R
package calls too, so that both hosts refuse alike and write the same bytes.
"""

from __future__ import annotations

import pathlib
import struct
import zlib
from typing import Optional, Sequence

from .._bindings import structure as structure_files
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


def pdb_limits(chains: Sequence[str], numbers: Sequence[int], atoms: int,
               residue_names: Sequence[str] = (), atom_names: Sequence[str] = (),
               coordinates=None) -> list[str]:
    """What of a structure a PDB file's columns cannot hold, one phrase per
    reason (empty when a PDB file holds all of it); `coordinates`, an
    array of them when given. The text columns may be lists of str or
    bytes arrays (dtype S) as the reader gives them."""
    return structure_files.pdb_limits(chains, numbers, atoms, residue_names, atom_names,
                                      coordinates)


def _written(write) -> None:
    """Runs one of the library's writers; a file it cannot write is an
    InputError with its one line."""
    try:
        write()
    except OSError as err:
        raise InputError(str(err)) from None


def write_atoms(path, name: str, gzipped: bool, **columns) -> None:
    """Atoms as an mmCIF _atom_site loop (structure_files.write_mmcif's
    columns), gzipped when asked; InputError when the file cannot be
    written."""
    _written(lambda: structure_files.write_mmcif(path, name, gzip=gzipped, **columns))


def write_pdb_records(path, name: str, gzipped: bool, pdb_text: bytes, record_line,
                      record_bfactor, element_line, element) -> None:
    """Every atom record of a PDB file's text as mmCIF, the records on
    `record_line` with their new B-factors (structure_files.
    write_pdb_as_mmcif); InputError when the file cannot be written."""
    _written(lambda: structure_files.write_pdb_as_mmcif(
        path, name, pdb_text, record_line, record_bfactor, element_line, element,
        gzip=gzipped))
