"""The companion library's structure files: the reader (tvm_structure_read:
the atoms of the first model of a PDB or mmCIF file, gzipped or not, as
arrays), the limits of a PDB file's columns (tvm_structure_pdb_limits) and
the mmCIF writers (tvm_structure_write_mmcif, _write_pdb_as_mmcif).

Every host reads and writes structures through them, so one file gives the
same atoms and the same doubles in Python, R and the command line, and
their copies the same bytes. `tolvanex.io`'s `Structure` and mode
trajectories build on it; this module is the binding, every call through
the run context (`context.Run`).
"""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import Optional, Sequence

import numpy as np

from .context import CONTEXT_P, MEMORY_BUDGET, Run
from .library import load_models

# Mirrors of include/tolvanex_models.h.
_ALTLOC = {"A": 0, "occupancy": 1, "first": 2}
_ALTLOC_LETTER = 3
_WIDTH = 8
(_COUNT_ATOMS, _COUNT_RESIDUES, _COUNT_RECORDS_READ, _COUNT_ALTLOC_RESIDUES,
 _COUNT_DUPLICATE_RESIDUES, _COUNT_HETERO_TAKEN, _COUNT_HETERO_SKIPPED,
 _COUNT_ALTLOC_DROPPED, _COUNT_FORMAT, _COUNT_RECORDS) = range(10)
(_ATOM_RESIDUE_NUMBER, _ATOM_RESIDUE, _ATOM_LINE, _RESIDUE_CA, _RESIDUE_N, _RESIDUE_C,
 _RESIDUE_CB, _RECORD_LINE, _RECORD_RESIDUE) = range(9)
(_CHAIN, _RESIDUE_NAME, _ATOM_NAME, _ELEMENT, _INSERTION_CODE, _ALTLOC_TEXT, _RECORD_TYPE,
 _ONE_LETTER) = range(8)


class _Options(ctypes.Structure):
    _fields_ = [("chain", ctypes.c_char_p), ("altloc_policy", ctypes.c_int32),
                ("altloc_letter", ctypes.c_char), ("hetero", ctypes.c_int32),
                ("calpha_only", ctypes.c_int32), ("min_calpha", ctypes.c_int32)]


class _Text(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("width", ctypes.c_int64)]


class _PdbColumns(ctypes.Structure):
    _fields_ = [("atoms", ctypes.c_int64),
                ("chain_count", ctypes.c_int64), ("chains", _Text),
                ("number_count", ctypes.c_int64), ("numbers", ctypes.c_void_p),
                ("residue_name_count", ctypes.c_int64), ("residue_names", _Text),
                ("atom_name_count", ctypes.c_int64), ("atom_names", _Text),
                ("coordinate_count", ctypes.c_int64), ("coordinates", ctypes.c_void_p)]


class _MmcifAtoms(ctypes.Structure):
    _fields_ = [("count", ctypes.c_int64), ("record_type", ctypes.c_void_p),
                ("element", _Text), ("atom_name", _Text), ("altloc", _Text),
                ("residue_name", _Text), ("chain", _Text), ("insertion_code", _Text),
                ("residue_number", ctypes.c_void_p), ("xyz", ctypes.c_void_p),
                ("occupancy", ctypes.c_void_p), ("bfactor", ctypes.c_void_p),
                ("model", ctypes.c_void_p), ("xyz_decimals", ctypes.c_int32)]


class _MmcifOutput(ctypes.Structure):
    _fields_ = [("path", ctypes.c_char_p), ("name", ctypes.c_char_p),
                ("title", ctypes.c_char_p), ("gzip", ctypes.c_int32)]


def _functions() -> ctypes.CDLL:
    lib = load_models()
    if not getattr(lib, "_tolvanex_structure_typed", False):
        handle = ctypes.c_void_p
        lib.tvm_structure_read.argtypes = [ctypes.c_char_p, ctypes.POINTER(_Options),
                                           ctypes.POINTER(handle), CONTEXT_P]
        lib.tvm_structure_read.restype = ctypes.c_int
        lib.tvm_structure_free.argtypes = [handle]
        lib.tvm_structure_free.restype = None
        lib.tvm_structure_count.argtypes = [handle, ctypes.c_int32]
        lib.tvm_structure_count.restype = ctypes.c_int64
        lib.tvm_structure_reals.argtypes = [handle, ctypes.c_int32]
        lib.tvm_structure_reals.restype = ctypes.POINTER(ctypes.c_double)
        lib.tvm_structure_integers.argtypes = [handle, ctypes.c_int32]
        lib.tvm_structure_integers.restype = ctypes.POINTER(ctypes.c_int64)
        lib.tvm_structure_text.argtypes = [handle, ctypes.c_int32]
        lib.tvm_structure_text.restype = ctypes.c_void_p
        lib.tvm_structure_note.argtypes = [handle, ctypes.c_int32]
        lib.tvm_structure_note.restype = ctypes.c_char_p
        lib.tvm_structure_pdb_limits.argtypes = [ctypes.POINTER(_PdbColumns), ctypes.c_char_p,
                                                 ctypes.c_size_t,
                                                 ctypes.POINTER(ctypes.c_int64), CONTEXT_P]
        lib.tvm_structure_pdb_limits.restype = ctypes.c_int
        lib.tvm_structure_write_mmcif.argtypes = [ctypes.POINTER(_MmcifOutput),
                                                  ctypes.POINTER(_MmcifAtoms), CONTEXT_P]
        lib.tvm_structure_write_mmcif.restype = ctypes.c_int
        lib.tvm_structure_write_pdb_as_mmcif.argtypes = [
            ctypes.POINTER(_MmcifOutput), ctypes.c_char_p, ctypes.c_int64, ctypes.c_int64,
            ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_void_p, _Text,
            CONTEXT_P]
        lib.tvm_structure_write_pdb_as_mmcif.restype = ctypes.c_int
        lib._tolvanex_structure_typed = True
    return lib


@dataclass
class AtomArrays:
    """What tvm_structure_read returns, copied into numpy arrays.

    Per kept atom (residue by residue): xyz (n, 3), bfactors, occupancies,
    residue_numbers, residue (its residue's index), line (0-based line in a
    PDB file, -1 for mmCIF), and the byte-string columns chain, resname,
    name, element (dtype S8), icode, altloc (S1, b" " for blank), hetero
    (bool). Per kept residue: ca, n, c, cb (atom indices, -1 when absent)
    and letters (its one-letter code). Per record of a kept residue (every
    location and duplicate): record_line, record_residue. Counts: records
    (of the first model), alternates (residues with alternate locations),
    duplicates (residues with repeated records), hetero, hetero_skipped,
    dropped (residues whose C-alpha is only at locations not kept), and
    the notes altloc_letters, duplicate_residues, dropped_residues; format
    "pdb" or "mmcif".
    """

    xyz: np.ndarray
    bfactors: np.ndarray
    occupancies: np.ndarray
    residue_numbers: np.ndarray
    residue: np.ndarray
    line: np.ndarray
    chain: np.ndarray
    resname: np.ndarray
    name: np.ndarray
    element: np.ndarray
    icode: np.ndarray
    altloc: np.ndarray
    hetero: np.ndarray
    ca: np.ndarray
    n: np.ndarray
    c: np.ndarray
    cb: np.ndarray
    letters: str
    record_line: np.ndarray
    record_residue: np.ndarray
    records: int
    alternates: int
    duplicates: int
    hetero_taken: int
    hetero_skipped: int
    dropped: int
    altloc_letters: str
    duplicate_residues: str
    dropped_residues: str
    format: str


def read_atoms(path: str | os.PathLike, chain: str | None = None, altloc: str = "A",
               hetero: bool = False, calpha_only: bool = False, min_calpha: int = 0,
               memory_limit: int = 0) -> AtomArrays:
    """The first model's atoms of a structure file, chosen as
    tvm_structure_read chooses them.

    Parameters
    ----------
    path : str or path-like
        A PDB or mmCIF file, gzipped or not.
    chain : str, optional
        Only this chain (every chain by default).
    altloc : str, default "A"
        "A" (blank and A; atoms only at other locations are left out),
        "occupancy", "first", or another location's letter (one the file
        uses).
    hetero : bool, default False
        Also the amino acids of HETATM records.
    calpha_only : bool, default False
        Only the C-alpha atoms in the atom arrays.
    min_calpha : int, default 0
        Fewer C-alpha atoms is an error.
    memory_limit : int or None, default 0
        Bytes reading may use (0: no limit; None: the library's budget
        rule).

    Returns
    -------
    AtomArrays

    Raises
    ------
    ValueError
        The file is missing or malformed, or an argument is out of range
        (one line naming the file or the argument).
    MemoryError
        Out of memory, or more than `memory_limit` needed (JobTooLarge,
        with the estimate).

    Examples
    --------
    >>> from tolvanex.io import shipped_file
    >>> atoms = read_atoms(shipped_file("1ubq.pdb"), calpha_only=True)
    >>> len(atoms.ca), atoms.letters[:5], atoms.xyz[0].tolist()
    (76, 'MQIFV', [26.266, 25.413, 2.842])
    """
    if chain is not None and not isinstance(chain, str):
        raise ValueError(f"chain: a chain id (str) is expected, got {chain!r}")
    if altloc in _ALTLOC:
        policy, letter = _ALTLOC[altloc], b"A"
    elif isinstance(altloc, str) and len(altloc) == 1 and altloc.isascii() and altloc != " ":
        policy, letter = _ALTLOC_LETTER, altloc.encode()
    else:
        raise ValueError(f"altloc: one of {', '.join(_ALTLOC)} or a location's letter is "
                         f"expected, got {altloc!r}")
    options = _Options(None if chain is None else chain.encode(), policy, letter,
                       1 if hetero else 0, 1 if calpha_only else 0, int(min_calpha))
    lib = _functions()
    run = Run()
    run.context.memory_limit = MEMORY_BUDGET if memory_limit is None else int(memory_limit)
    handle = ctypes.c_void_p()
    code = lib.tvm_structure_read(os.fsencode(path), ctypes.byref(options),
                                  ctypes.byref(handle), run.pointer)
    run.check(code, io=ValueError)  # the file's problem: a ValueError, as every bad input
    try:
        return _copy(lib, handle)
    finally:
        lib.tvm_structure_free(handle)


def _copy(lib: ctypes.CDLL, handle: ctypes.c_void_p) -> AtomArrays:
    def count(which: int) -> int:
        return int(lib.tvm_structure_count(handle, which))

    atoms, residues, records = count(_COUNT_ATOMS), count(_COUNT_RESIDUES), count(_COUNT_RECORDS)

    def reals(which: int, n: int) -> np.ndarray:
        return np.ctypeslib.as_array(lib.tvm_structure_reals(handle, which), (n,)).copy() \
            if n else np.zeros(0)

    def integers(which: int, n: int) -> np.ndarray:
        return np.ctypeslib.as_array(lib.tvm_structure_integers(handle, which), (n,)).copy() \
            if n else np.zeros(0, dtype=np.int64)

    def text(which: int, n: int, width: int) -> np.ndarray:
        data = ctypes.string_at(lib.tvm_structure_text(handle, which), n * width) if n else b""
        return np.frombuffer(data, dtype=f"S{width}").copy()

    def note(which: int) -> str:
        return lib.tvm_structure_note(handle, which).decode("utf-8", errors="replace")

    return AtomArrays(
        xyz=reals(0, 3 * atoms).reshape(atoms, 3), bfactors=reals(1, atoms),
        occupancies=reals(2, atoms), residue_numbers=integers(_ATOM_RESIDUE_NUMBER, atoms),
        residue=integers(_ATOM_RESIDUE, atoms), line=integers(_ATOM_LINE, atoms),
        chain=text(_CHAIN, atoms, _WIDTH), resname=text(_RESIDUE_NAME, atoms, _WIDTH),
        name=text(_ATOM_NAME, atoms, _WIDTH), element=text(_ELEMENT, atoms, _WIDTH),
        icode=text(_INSERTION_CODE, atoms, 1), altloc=text(_ALTLOC_TEXT, atoms, 1),
        hetero=text(_RECORD_TYPE, atoms, 1) == b"H",
        ca=integers(_RESIDUE_CA, residues), n=integers(_RESIDUE_N, residues),
        c=integers(_RESIDUE_C, residues), cb=integers(_RESIDUE_CB, residues),
        letters=text(_ONE_LETTER, residues, 1).tobytes().decode("ascii"),
        record_line=integers(_RECORD_LINE, records),
        record_residue=integers(_RECORD_RESIDUE, records),
        records=count(_COUNT_RECORDS_READ), alternates=count(_COUNT_ALTLOC_RESIDUES),
        duplicates=count(_COUNT_DUPLICATE_RESIDUES), hetero_taken=count(_COUNT_HETERO_TAKEN),
        hetero_skipped=count(_COUNT_HETERO_SKIPPED), dropped=count(_COUNT_ALTLOC_DROPPED),
        altloc_letters=note(0), duplicate_residues=note(1), dropped_residues=note(2),
        format="mmcif" if count(_COUNT_FORMAT) == 1 else "pdb")


def _text(values: Sequence[str]) -> np.ndarray:
    """A text column as the library reads it: UTF-8, NUL-padded to the
    longest value."""
    if isinstance(values, np.ndarray) and values.dtype.kind == "S":
        return np.ascontiguousarray(values.reshape(-1))
    return np.array([str(v).encode("utf-8", "surrogateescape") for v in values],
                    dtype=bytes).reshape(-1)


def _column(array: np.ndarray) -> _Text:
    return _Text(array.ctypes.data if array.size else None, array.dtype.itemsize)


def _pointer(array: Optional[np.ndarray]):
    return array.ctypes.data if array is not None and array.size else None


def _integers(values) -> np.ndarray:
    return np.ascontiguousarray(np.asarray(values, dtype=np.int64).reshape(-1))


def _reals(values) -> np.ndarray:
    return np.ascontiguousarray(np.asarray(values, dtype=np.float64).reshape(-1))


def pdb_limits(chains: Sequence[str], numbers: Sequence[int], atoms: int,
               residue_names: Sequence[str] = (), atom_names: Sequence[str] = (),
               coordinates=None) -> list[str]:
    """What of a structure a PDB file's columns cannot hold, one phrase per
    reason, as tvm_structure_pdb_limits words them (empty when a PDB file
    holds all of it)."""
    chain_text, residue_text, atom_text = _text(chains), _text(residue_names), _text(atom_names)
    number_array = _integers(numbers)
    xyz = np.zeros(0) if coordinates is None else _reals(coordinates)
    columns = _PdbColumns(int(atoms), len(chain_text), _column(chain_text),
                          len(number_array), _pointer(number_array),
                          len(residue_text), _column(residue_text),
                          len(atom_text), _column(atom_text), len(xyz), _pointer(xyz))
    lib, run = _functions(), Run()
    length = ctypes.c_int64(0)
    text = ctypes.create_string_buffer(1024)
    code = lib.tvm_structure_pdb_limits(ctypes.byref(columns), text, len(text),
                                        ctypes.byref(length), run.pointer)
    if code != 0 and length.value >= len(text):
        text = ctypes.create_string_buffer(length.value + 1)
        code = lib.tvm_structure_pdb_limits(ctypes.byref(columns), text, len(text),
                                            ctypes.byref(length), run.pointer)
    run.check(code)
    words = text.value.decode("utf-8", "replace")
    return words.split("\n") if words else []


def _output(path, name: str, title: str, gzip: bool) -> _MmcifOutput:
    return _MmcifOutput(os.fsencode(path), name.encode("utf-8", "surrogateescape"),
                        title.encode("utf-8", "surrogateescape"), 1 if gzip else 0)


def _written(code: int, run: Run) -> None:
    run.check(code)  # an I/O failure: OSError


def write_mmcif(path, name: str, *, hetero, element, atom_name, altloc, residue_name, chain,
                insertion_code, residue_number, xyz, occupancy, bfactor, model=None,
                xyz_decimals: int = -1, title: str = "", gzip: bool = False) -> None:
    """Atoms as one mmCIF _atom_site loop, written by
    tvm_structure_write_mmcif: per atom its record type (`hetero`), the
    text columns (str, or bytes arrays as `AtomArrays` holds them), residue
    numbers, (n, 3) coordinates (with `xyz_decimals` decimals, or their
    shortest text), occupancies, B-factors and models (1 when None). The
    data block is named after `name`, a file name; OSError when the file
    cannot be written."""
    numbers = _integers(residue_number)
    n = len(numbers)
    text = {key: _text(v) for key, v in (
        ("element", element), ("atom_name", atom_name), ("altloc", altloc),
        ("residue_name", residue_name), ("chain", chain), ("insertion_code", insertion_code))}
    kind = np.where(np.asarray(hetero, dtype=bool).reshape(-1), b"H", b"A").astype("S1")
    coords, occ, beta = _reals(xyz), _reals(occupancy), _reals(bfactor)
    models = None if model is None else _integers(model)
    for key, array in [*text.items(), ("hetero", kind), ("occupancy", occ),
                       ("bfactor", beta), ("model", models)]:
        if array is not None and len(array) != n:
            raise ValueError(f"{key}: {n} values expected (one per atom), got {len(array)}")
    if coords.size != 3 * n:
        raise ValueError(f"xyz: {3 * n} coordinates expected (3 per atom), got {coords.size}")
    atoms = _MmcifAtoms(n, _pointer(kind), *(_column(text[k]) for k in (
        "element", "atom_name", "altloc", "residue_name", "chain", "insertion_code")),
        _pointer(numbers), _pointer(coords), _pointer(occ), _pointer(beta), _pointer(models),
        int(xyz_decimals))
    run = Run()
    output = _output(path, name, title, gzip)
    _written(_functions().tvm_structure_write_mmcif(ctypes.byref(output), ctypes.byref(atoms),
                                                    run.pointer), run)


def write_pdb_as_mmcif(path, name: str, pdb_text: bytes, record_line, record_bfactor,
                       element_line, element, gzip: bool = False) -> None:
    """Every ATOM and HETATM record of a PDB file's text as mmCIF
    (tvm_structure_write_pdb_as_mmcif): the records on `record_line`
    (0-based) get `record_bfactor`, those on `element_line` the element
    given there when it is not empty. OSError when the file cannot be
    written."""
    lines, values = _integers(record_line), _reals(record_bfactor)
    if len(lines) != len(values):
        raise ValueError(f"record_bfactor: {len(lines)} values expected (one per record), "
                         f"got {len(values)}")
    at, names = _integers(element_line), _text(element)
    if len(at) != len(names):
        raise ValueError(f"element: {len(at)} values expected (one per line), got {len(names)}")
    run = Run()
    output = _output(path, name, "", gzip)
    _written(_functions().tvm_structure_write_pdb_as_mmcif(
        ctypes.byref(output), pdb_text, len(pdb_text), len(lines), _pointer(lines),
        _pointer(values), len(at), _pointer(at), _column(names), run.pointer), run)
