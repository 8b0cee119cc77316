"""The Stockholm reader: one block or several, interleaved or not; #=GS
and #=GC lines are read past."""

from __future__ import annotations

import re

import numpy as np

from ._files import InputError
from ._alignment import Alignment, _bad_byte, _describe
from .alphabets import _RESIDUE_BYTES


_GF, _GS, _GR, _GC = b"#=GF", b"#=GS", b"#=GR", b"#=GC"


def _read_stockholm(data: bytes, label: str) -> Alignment:
    """Stockholm 1.0: '# STOCKHOLM 1.0', markup and sequence lines in blocks,
    '//' at the end. Only one alignment per file is read."""
    lines = data.split(b"\n")
    first = next(k for k, line in enumerate(lines) if line.strip())
    pieces: dict[bytes, list[bytes]] = {}
    last_line: dict[bytes, int] = {}
    block: dict[bytes, int] = {}  # width of each sequence's piece in this block
    width = None  # the block's width
    closed = None
    annotations: list[tuple[int, bytes, int]] = []  # this block's #=GR: line, name, width

    def fail(n: int, what: str) -> None:
        line = what if what.startswith("malformed '#=") else \
            f"malformed stockholm alignment: {what}"
        raise InputError(f"{label}:{n}: {line}")

    def check_annotations() -> None:
        for n, name, length in annotations:
            if name not in block:
                fail(n, f"'#=GR' line for {_name(name)}, which has no row in this block")
            if length != block[name]:
                fail(n, f"'#=GR' annotation of {length} columns for {_name(name)}, whose "
                        f"row here has {block[name]}")
        annotations.clear()

    header = lines[first].split()
    if header[:2] != [b"#", b"STOCKHOLM"] or len(header) != 3 or header[2] != b"1.0":
        fail(first + 1, "the header must read '# STOCKHOLM 1.0'")
    quick = _one_block(lines, first, label)
    if quick is not None:
        return quick
    for k in range(first + 1, len(lines)):
        line = lines[k]
        n = k + 1
        if not line or line.isspace():
            check_annotations()
            block, width = {}, None
            continue
        if line.startswith(b"//"):
            if line.rstrip() != b"//":
                fail(n, "'//' ends the alignment and stands alone on its line")
            check_annotations()
            closed = n
            break
        if line.startswith(b"#="):
            tag = line[:4]
            if tag == _GF:
                fields = line.split(None, 2)
                if fields[0] != _GF or len(fields) < 3:
                    fail(n, "malformed '#=GF' line: '#=GF <feature> <text>' expected")
            elif tag == _GS:
                fields = line.split(None, 3)
                if fields[0] != _GS or len(fields) < 4:
                    fail(n, "malformed '#=GS' line: '#=GS <sequence> <feature> <text>' "
                            "expected")
            elif tag == _GR:
                fields = line.split()
                if fields[0] != _GR or len(fields) != 4:
                    fail(n, "malformed '#=GR' line: '#=GR <sequence> <feature> "
                            "<annotation>' expected")
                # The format lets a #=GR line stand anywhere in its block,
                # before its sequence's row too: checked when the block ends.
                annotations.append((n, fields[1], len(fields[3])))
            elif tag == _GC:
                fields = line.split()
                if fields[0] != _GC or len(fields) != 3:
                    fail(n, "malformed '#=GC' line: '#=GC <feature> <annotation>' expected")
                if width is not None and len(fields[2]) != width:
                    fail(n, f"'#=GC' annotation of {len(fields[2])} columns in a block of "
                            f"{width}")
            else:
                fail(n, f"unknown markup {_name(line.split()[0])}: '#=GF', '#=GS', '#=GR' "
                        f"or '#=GC' expected")
            continue
        if line.startswith(b"#"):
            continue  # a comment
        fields = line.split()
        if len(fields) != 2:
            fail(n, "a sequence line is '<name> <aligned residues>'" if len(fields) < 2 else
                 f"a sequence line is '<name> <aligned residues>', got {len(fields)} fields")
        name, piece = fields
        if name in block:
            fail(n, f"{_name(name)} has a second row in this block")
        if width is None:
            width = len(piece)
        elif len(piece) != width:
            fail(n, f"the row of {_name(name)} has {len(piece)} columns, the block's first "
                    f"{width}")
        block[name] = len(piece)
        pieces.setdefault(name, []).append(piece)
        last_line[name] = n
    if closed is None:
        fail(len(lines) - (1 if lines[-1] == b"" else 0),
             "the alignment is not closed by '//'")
    rest = next((k for k in range(closed, len(lines)) if lines[k].strip()), None)
    if rest is not None:
        fail(rest + 1, "text after the closing '//' (one alignment per file is read)")
    if not pieces:
        fail(closed, "an alignment without sequences")
    names = list(pieces)
    rows = [b"".join(pieces[name]) for name in names]
    if b"".join(rows).translate(None, _RESIDUE_BYTES):
        _stockholm_bad_character(lines, fail)
    lengths = list(map(len, rows))
    for name, row in zip(names, rows):
        if len(row) != lengths[0]:
            fail(last_line[name], f"the pieces of {_name(name)} add up to {len(row)} columns, "
                                  f"those of {_name(names[0])} to {lengths[0]}")
    letters = np.frombuffer(b"".join(rows).upper(), dtype=np.uint8).reshape(len(rows), -1)
    return Alignment([n.decode("utf-8", errors="replace") for n in names], letters,
                     "stockholm", label)


_SEQUENCE_LINE = re.compile(rb"^(\S+)[ \t]+(\S+)[ \t]*$", re.M)


def _one_block(lines: list, first: int, label: str) -> Alignment | None:
    """The common layout read in bulk: one block, no blank line and no
    '#=GR' line between the header and '//', every sequence line two
    fields. None for anything else, which the line-by-line reader then
    reads (and reports)."""
    try:
        close = lines.index(b"//", first + 1)
    except ValueError:
        return None
    if any(line.strip() for line in lines[close + 1:]):
        return None
    region = lines[first + 1:close]
    rows = [line for line in region if not line.startswith(b"#")]
    if not rows or not all(rows):
        return None
    columns = _one_column(rows)
    if columns is not None:
        names, letters = columns
        width = letters.shape[1]
    else:
        pairs = _SEQUENCE_LINE.findall(b"\n".join(rows))
        if len(pairs) != len(rows):
            return None
        names, pieces = zip(*pairs)
        width = len(pieces[0])
        if any(len(p) != width for p in pieces):
            return None
        letters = None
    if len(set(names)) != len(names):
        return None
    for line in region:
        if not line.startswith(b"#="):
            continue
        fields = line.split()
        tag = fields[0]
        if tag == _GF and len(fields) >= 3 or tag == _GS and len(fields) >= 4:
            continue
        if tag == _GC and len(fields) == 3 and len(fields[2]) == width:
            continue
        return None  # #=GR, or a fault the line-by-line reader names
    joined = b"".join(pieces) if letters is None else letters.tobytes()
    if joined.translate(None, _RESIDUE_BYTES):
        return None
    letters = np.frombuffer(joined.upper(), dtype=np.uint8).reshape(len(names), width)
    return Alignment([n.decode("utf-8", errors="replace") for n in names], letters,
                     "stockholm", label)


def _one_column(rows: list) -> tuple[list, np.ndarray] | None:
    """Names and letters of sequence lines of one length whose rows start in
    one column (names padded, as most tools write them), cut as one byte
    matrix; None for any other layout."""
    length = len(rows[0])
    if any(len(row) != length for row in rows):
        return None
    cells = np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(len(rows), length)
    first = rows[0]
    offset = len(first) - len(first.split()[-1]) if len(first.split()) == 2 else 0
    if offset <= 0:
        return None
    blank = (cells[:, :offset] == 32) | (cells[:, :offset] == 9)
    # A name, then blanks up to the row: no blank at the start, none but
    # blanks after the first one, at least one.
    if blank[:, 0].any() or not blank[:, -1].all() or \
            (np.logical_or.accumulate(blank, axis=1) != blank).any():
        return None
    letters = cells[:, offset:]  # a view: copied once, by tobytes
    names = cells[:, :offset].tobytes().split()
    if len(names) != len(rows):
        return None
    return names, letters


def _stockholm_bad_character(lines: list, fail) -> None:
    """Fails at the first sequence line whose row holds a byte that is no
    residue (the rows were checked as a whole first)."""
    for k, line in enumerate(lines):
        if line.startswith((b"#", b"//")) or not line.strip():
            continue
        name, piece = line.split()
        at = _bad_byte(piece)
        if at is not None:
            fail(k + 1, f"{_describe(piece[at])} in the row of {_name(name)} is not a residue "
                        f"or gap character")
    raise InputError("a character that is no residue or gap")  # not reached


def _name(raw: bytes) -> str:
    return repr(raw.decode("utf-8", errors="replace"))
