"""One self-contained HTML page of an elastic network's results on the
structure: the C-alpha trace coloured by predicted fluctuation (or by the
experimental B-factors, or by the cross-correlations of a clicked residue),
and the lowest modes animated on it.

The page carries everything it needs: the viewer (3Dmol.js, inlined with
its licence), the page's own script, and the data as JSON. It opens from
disk (file://) without a network.

The data are kept compact. Coordinates are rounded to 0.001 A (the PDB
columns' precision), modes packed as float32, and the cross-correlations,
which only colour the structure, as an upper triangle of int8 levels
(round(127 C), steps of 0.008) while the structure has at most
`MAX_EMBEDDED_CORRELATIONS` residues; a larger page computes a clicked
residue's row in the browser from the embedded modes alone, and its legend
says so. For 1IEP (two chains, 548 C-alpha atoms) the page is about 0.9 MB,
0.54 MB of it the viewer.
"""

from __future__ import annotations

import base64
import html
import json
import math
import pathlib
import re
from typing import Optional

import numpy as np

from ..analysis.enm import Fluctuations, bfactor_fit
from ..io import InputError
from ..io._files import PathLike, label_of
from .assets import HERE, viewer_script

DEFAULT_MODES = 10
DEFAULT_AMPLITUDE = 2.0  # angstrom, RMSD of the largest excursion
MAX_EMBEDDED_CORRELATIONS = 2000


def _packed_floats(values: np.ndarray) -> str:
    return base64.b64encode(np.asarray(values, dtype="<f4").tobytes()).decode("ascii")


def _packed_correlations(matrix: np.ndarray) -> str:
    n = matrix.shape[0]
    upper = np.triu_indices(n)  # row by row, the diagonal first in each row
    levels = np.rint(np.clip(matrix[upper], -1.0, 1.0) * 127.0).astype(np.int8)
    return base64.b64encode(levels.tobytes()).decode("ascii")


def _finite_list(values, digits: int) -> list:
    return [round(float(v), digits) if math.isfinite(v) else None for v in values]


def view_data(structure, result: Fluctuations, *, modes: int = DEFAULT_MODES,
              title: Optional[str] = None, amplitude: float = DEFAULT_AMPLITUDE) -> dict:
    """The data the page embeds, as a JSON-ready dict.

    Parameters
    ----------
    structure : Structure
        What `result` was computed from (its coords, names, numbers,
        insertion_codes, chains and bfactors are read).
    result : Fluctuations
        From `elastic_network` with ``keep_vectors=True`` (and, for exact
        correlations, ``cross_correlations=True``).
    modes : int, default 10
        The lowest non-zero modes to embed (fewer when fewer were kept).
    title : str, optional
        The page's heading (the structure's file name by default).
    amplitude : float, default 2.0
        The animation's starting amplitude, RMSD in angstrom.

    Returns
    -------
    dict

    Raises
    ------
    ValueError
        The result has no eigenvectors, does not match the structure, or
        `modes` or `amplitude` is out of range.

    Examples
    --------
    >>> from tolvanex import Structure, elastic_network, shipped_file
    >>> s = Structure(shipped_file("1ubq.pdb"))
    >>> data = view_data(s, elastic_network(s.coords, keep_vectors=True), modes=3)
    >>> len(data["residues"]["names"]), [m["index"] for m in data["modes"]]
    (76, [1, 2, 3])
    """
    coords = np.asarray(structure.coords, dtype=np.float64)
    n = len(coords)
    if result.vectors is None:
        raise ValueError("result: the page animates the modes; compute it with "
                         "keep_vectors=True")
    if len(result.fluctuations) != n:
        raise ValueError(f"result: {len(result.fluctuations)} fluctuations for a structure of "
                         f"{n} residues")
    if int(modes) != modes or modes < 1:
        raise ValueError(f"modes: a count of at least 1 is expected, got {modes}")
    amplitude = float(amplitude)
    if not (math.isfinite(amplitude) and amplitude > 0):
        raise ValueError(f"amplitude: a positive distance is expected, got {amplitude}")
    skip = len(result.eigenvalues) - result.modes  # the zero modes come first
    count = min(int(modes), result.modes)
    vectors = result.vectors[:, skip:skip + count]
    values = result.eigenvalues[skip:skip + count]
    b = np.asarray(structure.bfactors, dtype=np.float64)
    fit = bfactor_fit(result.fluctuations, b)
    scaled = math.isfinite(fit.scale) and fit.scale > 0
    # The prediction on the B-factors' scale: the line bfactor_fit draws.
    predicted = fit.predicted(result.fluctuations) if scaled else result.fluctuations
    correlations = None
    if result.cross_correlations is not None and n <= MAX_EMBEDDED_CORRELATIONS:
        # `modes`: how many modes the matrix sums, when not every one.
        correlations = {"form": "int8-upper",
                        "data": _packed_correlations(result.cross_correlations),
                        "modes": None if result.all_modes else result.modes}
    # One colour scale for the prediction and the experiment (both in A^2
    # once scaled), from the 2nd to the 98th percentile of the two together,
    # so that a few loose termini do not wash out the rest.
    both = np.concatenate([predicted, b])
    both = both[np.isfinite(both)]
    shared = None
    if scaled and both.size:
        low, high = np.percentile(both, [2.0, 98.0])
        if high > low:
            shared = [round(float(low), 4), round(float(high), 4)]
    numbers = [f"{num}{code}" for num, code in zip(structure.numbers,
                                                     structure.insertion_codes)]
    return {
        "title": title if title is not None else pathlib.Path(structure.path).name,
        "model": result.model,
        "residues": {"names": list(structure.names), "numbers": numbers,
                     "chains": list(structure.chains)},
        "coords": [round(float(v), 3) for v in coords.reshape(-1)],
        "bfactors": _finite_list(b, 2),
        "predicted": _finite_list(predicted, 4),
        "predictedLabel": (f"predicted B-factor (\u00c5\u00b2, {fit.offset:.4g} + "
                           f"{fit.scale:.4g} \u00d7 fluctuation)" if scaled
                           else "predicted fluctuation"),
        "range": shared,
        "r": fit.r if math.isfinite(fit.r) else None,
        "summary": f"{result.model.upper()}, {n} C-alpha atoms, {result.modes} non-zero modes "
                   f"summed" + (f"; Pearson r with the B-factors {fit.r:.3f}"
                                if math.isfinite(fit.r) else ""),
        "modes": [{"index": k + 1, "eigenvalue": float(values[k]),
                   "vector": _packed_floats(vectors[:, k])} for k in range(count)],
        "correlations": correlations,
        "amplitude": amplitude,
    }


def _script_text(code: str) -> str:
    # Inside <script>, only "</script" (in any case) ends the element early;
    # in a string, "<\/" is the same text.
    return re.sub(r"</(script)", r"<\\/\1", code, flags=re.IGNORECASE)


def view_html(structure, result: Fluctuations, *, modes: int = DEFAULT_MODES,
              title: Optional[str] = None, amplitude: float = DEFAULT_AMPLITUDE) -> str:
    """The page's text (see `write_view`).

    Parameters
    ----------
    structure, result, modes, title, amplitude
        As for `view_data`.

    Returns
    -------
    str

    Raises
    ------
    ValueError
        As for `view_data`.
    FileNotFoundError
        The viewer's script is not installed (`tolvanex.view.assets`).

    Examples
    --------
    >>> from tolvanex import Structure, elastic_network, shipped_file
    >>> s = Structure(shipped_file("1ubq.pdb"))
    >>> page = view_html(s, elastic_network(s.coords, keep_vectors=True))  # doctest: +SKIP
    """
    data = view_data(structure, result, modes=modes, title=title, amplitude=amplitude)
    viewer = viewer_script()
    payload = json.dumps(data, separators=(",", ":"), allow_nan=False)
    # "<" escaped as \u003c, so that no "</script>" can appear in the JSON.
    payload = payload.replace("<", "\\u003c")
    licences = "\n\n".join(f"--- {name} ---\n{text.strip()}" for name, text in viewer.licences)
    template = (HERE / "page.html").read_text(encoding="utf-8")
    own = (HERE / "viewer.js").read_text(encoding="utf-8")
    style = (HERE / "page.css").read_text(encoding="utf-8")
    parts = {
        "@TITLE@": html.escape(data["title"]),
        "@SUMMARY@": html.escape(data["summary"]),
        "@STYLE@": style,
        "@VERSION@": html.escape(viewer.version),
        "@LICENCES@": html.escape(licences),
        "@DATA@": payload,
        "@VIEWER@": _script_text(viewer.code),
        "@PAGE_SCRIPT@": _script_text(own),
    }
    # One pass over the template, so that no replaced text is searched again.
    out, rest = [], template
    while True:
        at = rest.find("@")
        if at < 0:
            out.append(rest)
            break
        end = rest.find("@", at + 1)
        key = rest[at:end + 1] if end > at else ""
        if key in parts:
            out.append(rest[:at] + parts[key])
            rest = rest[end + 1:]
        else:
            out.append(rest[:at + 1])
            rest = rest[at + 1:]
    return "".join(out)


def write_view(path: PathLike, structure, result: Fluctuations, *,
               modes: int = DEFAULT_MODES, title: Optional[str] = None,
               amplitude: float = DEFAULT_AMPLITUDE) -> None:
    """Writes one self-contained HTML page of an elastic network's results.

    The page (it works offline, opened from disk) shows the C-alpha trace
    coloured by the predicted fluctuation on the B-factors' scale (the line
    of `bfactor_fit`), with a legend; a toggle colours it by the experimental B-factors instead. Each
    of the lowest `modes` modes can be chosen and played: an ANM mode moves
    the atoms along a sinusoidal cycle whose largest excursion has the
    chosen RMSD (angstrom); a GNM mode, which has no direction, cycles the
    colours through its components instead. Clicking a residue colours the
    structure by its cross-correlation with every other (-1 blue, +1 red).
    The script exposes ``window.tolvanexView`` (``ready``, ``residueCount``,
    ``currentMode``, ``frame``, ``play(k)``, ``select(i)``, ...).

    Parameters
    ----------
    path : str or path-like
        The .html file to write.
    structure : Structure
        What `result` was computed from.
    result : Fluctuations
        From `elastic_network(..., keep_vectors=True)`; the prediction is
        shown on the B-factors' scale, through `bfactor_fit`'s line; with
        ``cross_correlations=True`` the page carries the exact matrix
        (otherwise it computes a clicked residue's row from the embedded
        modes).
    modes : int, default 10
        The lowest non-zero modes offered.
    title : str, optional
        The page's heading.
    amplitude : float, default 2.0
        The animation's starting amplitude (RMSD in angstrom).

    Raises
    ------
    ValueError
        As for `view_data`.
    FileNotFoundError
        The viewer's script is not installed.
    InputError
        The file cannot be written.

    Examples
    --------
    >>> from tolvanex import Structure, elastic_network, shipped_file
    >>> s = Structure(shipped_file("1ubq.pdb"))
    >>> r = elastic_network(s.coords, keep_vectors=True, cross_correlations=True)
    >>> write_view("/tmp/1ubq.html", s, r)  # doctest: +SKIP
    """
    text = view_html(structure, result, modes=modes, title=title, amplitude=amplitude)
    data = text.encode("utf-8")
    try:
        with open(path, "wb") as handle:
            handle.write(data)
    except OSError as err:
        raise InputError(f"cannot write {label_of(path)}: {err.strerror or err}") from None
