"""The FASTA reader, and A2M, FASTA whose lower-case letters and '.' are
insert states (kept in `Alignment.raw_rows`, dropped from the columns)."""

from __future__ import annotations

import re

import numpy as np

from ._files import InputError
from ._alignment import Alignment, _bad_byte, _describe, _line_of
from .alphabets import _LOWER_AND_DOT, _RESIDUE_BYTES, _UPPER_LETTERS


_HEAD_WORD = re.compile(rb"^[ \t]*(\S*)", re.M)


def _read_fasta(data: bytes, label: str, a2m: bool) -> Alignment:
    """FASTA or A2M: '>' headers, each followed by lines of its row.

    The work is a handful of bytes methods over the whole file (split at
    the headers, line breaks and blanks deleted in one pass, the rows
    joined) and a few per row; line numbers are looked up only for a
    message.
    """
    lead = len(data) - len(data.lstrip())
    quick = _one_line_rows(data, lead)
    if quick is not None:  # every row on one line: no further splitting
        names, pieces = quick
        above = data.count(b"\n", 0, lead)
        alignment = _fasta_rows(data, label, a2m, names, pieces, lambda k: 2 * k + 1 + above,
                                blanks_allowed=False)
        if alignment is not None:
            return alignment
    chunks = data[lead + 1:].split(b"\n>")
    parts = [chunk.partition(b"\n") for chunk in chunks]
    del chunks

    def line(k: int) -> int:  # the line of the k-th header
        offset = lead + sum(len(p[0]) + len(p[1]) + len(p[2]) + 2 for p in parts[:k])
        return _line_of(data, offset)

    words = _HEAD_WORD.findall(b"\n".join([p[0] for p in parts]))
    if len(words) != len(parts):  # a header with a byte that splits lines
        words = [(p[0].split(None, 1) or [b""])[0] for p in parts]
    if not all(words):
        k = words.index(b"")
        raise InputError(f"{label}:{line(k)}: malformed fasta alignment: a '>' header "
                         f"without a name")
    names = b"\0".join(words).decode("utf-8", errors="replace").split("\0")
    del words
    # The rows, joined by '>' (which no row holds: a '>' at a line's start
    # opens a header), lose their line breaks and blanks in one pass.
    pieces = b">".join([p[2] for p in parts]).translate(None, b"\n \t\r").split(b">")
    if len(pieces) != len(names):
        _fasta_bad_character(data, label)
    return _fasta_rows(data, label, a2m, names, pieces, line)


def _one_line_rows(data: bytes, lead: int):
    """Names and rows when the file alternates header lines and single row
    lines (the common layout), else None: one split into lines, the line
    starts checked as a whole."""
    body = data[lead:] if lead else data  # no copy of the whole file
    lines = body.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    if len(lines) % 2:
        return None
    lengths = np.fromiter(map(len, lines), dtype=np.int64, count=len(lines))
    if not lengths[1::2].all():
        return None
    starts = np.concatenate(([0], np.cumsum(lengths + 1)[:-1]))
    first = np.frombuffer(body, dtype=np.uint8)[np.minimum(starts, len(body) - 1)]
    header = first == ord(">")
    if not (header[0::2].all() and not header[1::2].any()):
        return None
    words = _HEAD_WORD.findall(b"\n".join(lines[0::2]).replace(b">", b" ", 1)
                               .replace(b"\n>", b"\n "))
    if len(words) != len(lines) // 2 or not all(words):
        return None
    names = b"\0".join(words).decode("utf-8", errors="replace").split("\0")
    return names, lines[1::2]


def _fasta_rows(data: bytes, label: str, a2m: bool, names: list, pieces: list,
                line, blanks_allowed: bool = True) -> Alignment | None:
    """The alignment of a FASTA file's names and rows (line breaks and
    blanks taken out); `line(k)` is the k-th header's line. None, with
    `blanks_allowed` False, when the rows still hold blanks."""
    lengths = np.fromiter(map(len, pieces), dtype=np.int64, count=len(pieces))
    if (lengths == 0).any():
        k = int(np.flatnonzero(lengths == 0)[0])
        raise InputError(f"{label}:{line(k)}: malformed fasta alignment: the header of "
                         f"{names[k]!r} has no sequence")
    kind = "a2m" if a2m else "fasta"
    raw_rows = None
    if a2m or lengths.min() != lengths.max() or _holds_insert_states(pieces):
        # A2M: drop the insert states (lower case and '.') of every row. A
        # FASTA file is A2M by its content when the rows so dropped agree in
        # length and keep an upper-case letter (rows all in lower case are
        # plain FASTA written small, read as upper case).
        matched = [piece.translate(None, _LOWER_AND_DOT) for piece in pieces]
        kept = np.fromiter(map(len, matched), dtype=np.int64, count=len(matched))
        if a2m or (kept.min() == kept.max() and kept[0] > 0
                   and _has_upper_letter(matched)):
            raw_rows, pieces, lengths, kind = pieces, matched, kept, "a2m"
    rows = b"".join(pieces)
    del pieces
    rest = rows.translate(None, _RESIDUE_BYTES)
    if rest:
        if not blanks_allowed and not rest.translate(None, b" \t"):
            return None
        _fasta_bad_character(data, label)
    if lengths.min() != lengths.max():
        k = int(np.flatnonzero(lengths != lengths[0])[0])
        raise InputError(f"{label}:{line(k)}: malformed {kind} alignment: rows of different "
                         f"lengths ({names[0]!r} has {lengths[0]} columns, {names[k]!r} "
                         f"(row {k + 1}) has {lengths[k]}"
                         + (")" if kind == "a2m" else "), also with A2M insert states dropped"))
    if kind == "a2m" and lengths[0] == 0:
        raise InputError(f"{label}: malformed a2m alignment: no match columns (upper case or "
                         f"'-') in the rows")
    letters = np.frombuffer(rows.upper(), dtype=np.uint8).reshape(len(names), int(lengths[0]))
    return Alignment(names, letters, kind, label, raw_rows)


def _holds_insert_states(pieces: list) -> bool:
    """Whether some row holds a lower-case letter or a '.'."""
    rows = b"".join(pieces)
    return len(rows.translate(None, _LOWER_AND_DOT)) != len(rows)


def _has_upper_letter(pieces: list) -> bool:
    rows = b"".join(pieces)
    return len(rows.translate(None, _UPPER_LETTERS)) != len(rows)


def _fasta_bad_character(data: bytes, label: str) -> None:
    """Raises naming the first line of a row with a byte that is no residue."""
    for n, line in enumerate(data.split(b"\n"), 1):
        if line.startswith(b">"):
            continue
        at = _bad_byte(line.translate(None, b" \t\r"))
        if at is not None:
            byte = line.translate(None, b" \t\r")[at]
            raise InputError(f"{label}:{n}: malformed fasta alignment: {_describe(byte)} is "
                             f"not a residue or gap character")
    raise InputError(f"{label}: a character that is no residue or gap")  # not reached
