"""The companion library's structure reader (tvm_structure_read): the atoms
of the first model of a PDB or mmCIF file, gzipped or not, as arrays.

Every host reads structures through it, so one file gives the same atoms
and the same doubles in Python, R and the command line. `tolvanex.io`'s
`Structure` builds on it; this module is the binding.
"""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass

import numpy as np

from .library import load_models

# Mirrors of include/tolvanex_models.h.
_OK, _BAD_ARGUMENT, _OUT_OF_MEMORY, _TOO_LARGE = 0, 1, 3, 4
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


class _Status(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 1024)]


class _Options(ctypes.Structure):
    _fields_ = [("chain", ctypes.c_char_p), ("altloc_policy", ctypes.c_int32),
                ("altloc_letter", ctypes.c_char), ("hetero", ctypes.c_int32),
                ("calpha_only", ctypes.c_int32), ("min_calpha", ctypes.c_int32),
                ("memory_limit", ctypes.c_size_t)]


def _functions() -> ctypes.CDLL:
    lib = load_models()
    if not getattr(lib, "_tolvanex_structure_typed", False):
        handle = ctypes.c_void_p
        lib.tvm_structure_read.argtypes = [ctypes.c_char_p, ctypes.POINTER(_Options),
                                           ctypes.POINTER(handle), ctypes.POINTER(_Status)]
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
    memory_limit : int, default 0
        Bytes reading may use (0: no limit).

    Returns
    -------
    AtomArrays

    Raises
    ------
    ValueError
        The file is missing or malformed, or an argument is out of range
        (one line naming the file or the argument).
    MemoryError
        Out of memory, or more than `memory_limit` needed.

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
                       1 if hetero else 0, 1 if calpha_only else 0, int(min_calpha),
                       int(memory_limit))
    lib = _functions()
    handle, status = ctypes.c_void_p(), _Status()
    code = lib.tvm_structure_read(os.fsencode(path), ctypes.byref(options),
                                  ctypes.byref(handle), ctypes.byref(status))
    if code != _OK:
        message = status.message.decode("utf-8", errors="replace")
        if code in (_OUT_OF_MEMORY, _TOO_LARGE):
            raise MemoryError(message)
        raise ValueError(message)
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
