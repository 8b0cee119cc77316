"""How messages and pictures count things: "1 residue", "2 residues"."""

from __future__ import annotations


def plural(count: int, noun: str, many: str | None = None) -> str:
    """The count and its noun, singular for exactly one.

    Parameters
    ----------
    count : int
        How many.
    noun : str
        The singular ("residue", "C-alpha atom").
    many : str, optional
        The plural when it is not the noun with an s ("matrices").

    Returns
    -------
    str

    Examples
    --------
    >>> plural(1, "zero mode"), plural(6, "zero mode"), plural(0, "pair")
    ('1 zero mode', '6 zero modes', '0 pairs')
    >>> plural(2, "matrix", "matrices")
    '2 matrices'
    """
    return f"{count} {noun if count == 1 else many or noun + 's'}"
