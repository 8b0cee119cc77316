"""Writing normal modes for molecular viewers: NMD files (VMD's Normal Mode
Wizard) and multi-model PDB trajectories of a structure moving along one
mode (PyMOL, VMD, Chimera play them as movies).

Both take plain arrays (coordinates, eigenvectors as columns, eigenvalues
and residue labels), check them, build the whole text and only then open
the file, so a mistake writes nothing.
"""

from __future__ import annotations

import math
import os
import textwrap
from typing import Optional, Sequence

import numpy as np

from ._files import InputError, PathLike, label_of
from .mmcif import pdb_limits, structure_bytes, wants_gzip, wants_mmcif, write_atoms

DEFAULT_FRAMES = 20
DEFAULT_AMPLITUDE = 2.0  # angstrom, RMSD of the largest displacement


def _coordinates(coords) -> np.ndarray:
    xyz = np.asarray(coords, dtype=np.float64)
    if xyz.ndim != 2 or xyz.shape[1] != 3 or not xyz.shape[0]:
        raise ValueError(f"coords: an (N, 3) array with N >= 1 is expected, got shape "
                         f"{xyz.shape}")
    if not np.isfinite(xyz).all():
        raise ValueError("coords: every coordinate must be finite")
    return xyz


def _labels(values: Optional[Sequence], n: int, what: str, default) -> list[str]:
    if values is None:
        return [str(default(k)) for k in range(n)]
    values = [str(v) for v in values]
    if len(values) != n:
        raise ValueError(f"{what}: {n} values expected (one per atom), got {len(values)}")
    return values


def _words(values: list[str], what: str, blank: Optional[str] = None) -> list[str]:
    """Labels as NMD words: a line's items are split at white space, so a
    label must be one word (a blank chain id is written as `blank`)."""
    out = []
    for v in values:
        if not v and blank is not None:
            v = blank
        if not v or any(c.isspace() for c in v):
            raise ValueError(f"{what}: every label must be one word without spaces, got {v!r}")
        out.append(v)
    return out


def _text(values) -> str:
    # repr is the shortest text that reads back as the same double.
    return " ".join(repr(float(v)) for v in values)


def nmd_text(coords, vectors, eigenvalues, *, residue_names: Optional[Sequence[str]] = None,
             residue_numbers: Optional[Sequence[int]] = None,
             chains: Optional[Sequence[str]] = None, bfactors=None, title: str = "tolvanex",
             atom_name: str = "CA", first_index: int = 1, load: Optional[str] = None) -> str:
    """The text of an NMD file (see `write_nmd`).

    Parameters
    ----------
    coords, vectors, eigenvalues, residue_names, residue_numbers, chains, bfactors, title, \
atom_name, first_index
        As for `write_nmd`.
    load : str, optional
        The file's own path, for a first line ``nmwiz_load PATH`` (left out
        when None or when the path has white space in it).

    Returns
    -------
    str
        The file's lines, each ending in a line break.

    Raises
    ------
    ValueError
        As for `write_nmd`.

    Examples
    --------
    >>> text = nmd_text(np.zeros((2, 3)), np.eye(6)[:, :1], [4.0])
    >>> text.splitlines()[-1]
    'mode 1 0.5 1.0 0.0 0.0 0.0 0.0 0.0'
    """
    xyz = _coordinates(coords)
    n = len(xyz)
    modes = np.asarray(vectors, dtype=np.float64)
    if modes.ndim == 1:
        modes = modes[:, None]
    if modes.ndim != 2 or modes.shape[0] not in (3 * n, n) or not modes.shape[1]:
        raise ValueError(f"vectors: modes as columns of 3N = {3 * n} (ANM) or N = {n} (GNM) "
                         f"components are expected, got shape {modes.shape}")
    values = np.asarray(eigenvalues, dtype=np.float64).reshape(-1)
    if values.shape != (modes.shape[1],):
        raise ValueError(f"eigenvalues: one per mode ({modes.shape[1]}) is expected, got "
                         f"{values.size}")
    if not (np.isfinite(values).all() and (values > 0).all()):
        raise ValueError("eigenvalues: the modes written must have positive eigenvalues "
                         "(leave the zero modes out)")
    if not np.isfinite(modes).all():
        raise ValueError("vectors: every component must be finite")
    names = _words(_labels(residue_names, n, "residue_names", lambda k: "UNK"),
                   "residue_names")
    numbers = _labels(residue_numbers, n, "residue_numbers", lambda k: k + 1)
    try:
        numbers = [str(int(v)) for v in numbers]
    except ValueError:
        raise ValueError("residue_numbers: integers are expected") from None
    chain_ids = _words(_labels(chains, n, "chains", lambda k: "A"), "chains", blank="_")
    heading = " ".join(title.split()) or "tolvanex"
    # `vmd -e FILE.nmd` runs the file as a script: its first line opens the
    # file itself in the Normal Mode Wizard, whose parser skips that line.
    lines = [f"nmwiz_load {load}"] if load and not any(c.isspace() for c in load) else []
    # ProDy's reader needs `name`; `title` is the older key for the same.
    lines += [f"name {heading}", f"title {heading}",
             "coordinates " + _text(xyz.reshape(-1)),
             "atomnames " + " ".join(_words([atom_name] * n, "atom_name")),
             "resnames " + " ".join(names),
             "resids " + " ".join(numbers),
             "chainids " + " ".join(chain_ids)]
    if bfactors is not None:
        b = np.asarray(bfactors, dtype=np.float64).reshape(-1)
        if b.shape != (n,):
            raise ValueError(f"bfactors: {n} values expected (one per atom), got {b.size}")
        lines.append("bfactors " + _text(b))
    for k in range(modes.shape[1]):
        # The scale is the mode's amplitude under unit temperature and
        # spring constant: 1 / sqrt(eigenvalue), so that viewers draw the
        # softer modes larger.
        scale = 1.0 / math.sqrt(values[k])
        lines.append(f"mode {first_index + k} {scale!r} " + _text(modes[:, k]))
    return "\n".join(lines) + "\n"


def _write(path: PathLike, text: str, gzipped: bool = False) -> None:
    data = text.encode("utf-8")  # before opening: a failure writes nothing
    data = structure_bytes(data, path, gzipped)
    try:
        with open(path, "wb") as handle:
            handle.write(data)
    except OSError as err:
        raise InputError(f"cannot write {label_of(path)}: {err.strerror or err}") from None


def write_nmd(path: PathLike, coords, vectors, eigenvalues, *,
              residue_names: Optional[Sequence[str]] = None,
              residue_numbers: Optional[Sequence[int]] = None,
              chains: Optional[Sequence[str]] = None, bfactors=None, title: str = "tolvanex",
              atom_name: str = "CA", first_index: int = 1,
              load: Optional[PathLike] = None) -> None:
    """Writes normal modes as an NMD file, the plain-text format of VMD's
    Normal Mode Wizard: one line per field, its items separated by spaces.

    The lines are ``nmwiz_load PATH`` (so that ``vmd -e PATH`` opens the
    file in the wizard), ``name`` and ``title`` (the same text),
    ``coordinates x1 y1 z1 x2 ...``, ``atomnames``,
    ``resnames``, ``resids``, ``chainids``, ``bfactors`` (when given), then
    ``mode INDEX SCALE v1 v2 ...`` per mode: INDEX counts from
    `first_index`, SCALE is 1 / sqrt(eigenvalue). Numbers are written as
    the shortest text that reads back as the same double, so the file holds
    exactly the values passed in. An ANM mode has 3N components (x, y, z of
    each atom in turn); a GNM mode has N, one per atom, since the Gaussian
    model gives each residue a scalar displacement without a direction (a
    viewer that only draws 3N-component modes as arrows cannot show these).

    Parameters
    ----------
    path : str or path-like
        The file to write.
    coords : (N, 3) array_like
        Atom positions (the C-alpha atoms) in angstrom.
    vectors : (3N, K) or (N, K) array_like
        The modes as columns (unit eigenvectors), ANM or GNM; one mode may
        be given as a vector.
    eigenvalues : (K,) array_like
        The modes' eigenvalues, all positive (zero modes are left out).
    residue_names, residue_numbers, chains : sequence, optional
        Per atom (UNK, 1..N and A by default); a blank chain id is written
        as ``_``, since an item cannot be empty.
    bfactors : (N,) array_like, optional
        Experimental B-factors, written as the ``bfactors`` line.
    title : str, default "tolvanex"
        The ``title`` line (white space runs become single spaces).
    atom_name : str, default "CA"
        The name of every atom.
    first_index : int, default 1
        The index of the first mode.
    load : str or path-like, optional
        The path the ``nmwiz_load`` line names (`path` by default): a
        caller that writes under a temporary name and moves the file into
        place gives the final name.

    Raises
    ------
    ValueError
        Shapes that do not match, a non-positive eigenvalue, a non-finite
        value, a label with a space in it; a name ending in .gz (the wizard
        and its nmwiz_load line read the plain file).
    InputError
        The file cannot be written.

    Examples
    --------
    >>> xyz = np.array([[0.0, 0, 0], [3.8, 0, 0], [3.8, 3.8, 0]])
    >>> write_nmd("/tmp/three.nmd", xyz, np.eye(9)[:, :2], [0.5, 2.0],
    ...           residue_names=["GLY", "ALA", "SER"])  # doctest: +SKIP
    """
    if wants_gzip(path):
        raise ValueError(f"path: an NMD file is plain text (VMD's wizard reads no gzip), got "
                         f"{label_of(path)}; name a .nmd file")
    _write(path, nmd_text(coords, vectors, eigenvalues, residue_names=residue_names,
                          residue_numbers=residue_numbers, chains=chains, bfactors=bfactors,
                          title=title, atom_name=atom_name, first_index=first_index,
                          load=os.fspath(path if load is None else load)))


def cycle_phases(frames: int) -> np.ndarray:
    """Where each frame of a cycle stands along the mode, as a fraction of
    the largest excursion: sin(2 pi f / frames), scaled so that the largest
    |value| is exactly 1 and mirrored so that the second half is exactly the
    negative of the first.

    Unless `frames` is a multiple of 4 no sample of the sine falls on its
    peak (3 frames give 0 and +-0.866, 7 frames at most 0.975): unscaled,
    the trajectory would never reach the amplitude it states.

    Examples
    --------
    >>> cycle_phases(4).tolist(), cycle_phases(3).tolist()
    ([0.0, 1.0, 0.0, -1.0], [0.0, 1.0, -1.0])
    """
    if int(frames) != frames or frames < 3:
        raise ValueError(f"frames: an integer >= 3 is expected (a cycle needs the structure "
                         f"and an excursion each way), got {frames}")
    frames = int(frames)
    phases = np.zeros(frames)
    for f in range(1, (frames + 1) // 2):
        phases[f] = math.sin(2.0 * math.pi * f / frames)
        phases[frames - f] = -phases[f]
    return phases / np.abs(phases).max()


def mode_frames(coords, vector, amplitude: float = DEFAULT_AMPLITUDE,
                frames: int = DEFAULT_FRAMES) -> np.ndarray:
    """The coordinates of a sinusoidal cycle along one ANM mode.

    Frame f (0 .. frames - 1) is ``coords + p[f] * d``, where p is
    `cycle_phases` (sin(2 pi f / frames) scaled to a largest |p| of 1) and d
    is the mode scaled so that its root-mean-square displacement over the N
    atoms is `amplitude`: ``d = amplitude * sqrt(N) * v / |v|``. Frame 0 is
    the structure itself; the frames nearest frames/4 and 3 frames/4 are the
    largest excursions, one each way, at exactly `amplitude` RMSD for every
    frame count; the cycle closes on frame 0.

    Parameters
    ----------
    coords : (N, 3) array_like
        Atom positions in angstrom.
    vector : (3N,) array_like
        The mode (x, y, z of each atom in turn), not zero.
    amplitude : float, default 2.0
        The RMSD from the structure of the largest excursion, in angstrom.
    frames : int, default 20
        Frames in the cycle, at least 3 (the structure and an excursion
        each way).

    Returns
    -------
    (frames, N, 3) numpy.ndarray

    Raises
    ------
    ValueError
        A vector that is not 3N long or is zero, a negative or non-finite
        amplitude, fewer than 3 frames.

    Examples
    --------
    >>> xyz = np.zeros((2, 3))
    >>> cycle = mode_frames(xyz, [1.0, 0, 0, -1.0, 0, 0], amplitude=1.0, frames=4)
    >>> cycle[1].round(12).tolist()
    [[1.0, 0.0, 0.0], [-1.0, 0.0, 0.0]]
    """
    xyz = _coordinates(coords)
    n = len(xyz)
    v = np.asarray(vector, dtype=np.float64).reshape(-1)
    if v.shape != (3 * n,):
        raise ValueError(f"vector: an ANM mode of 3N = {3 * n} components is expected, got "
                         f"{v.size}")
    norm = float(np.sqrt(v @ v))
    if not (np.isfinite(norm) and norm > 0):
        raise ValueError("vector: a finite, non-zero mode is expected")
    amplitude = float(amplitude)
    if not (np.isfinite(amplitude) and amplitude >= 0):
        raise ValueError(f"amplitude: a distance >= 0 in angstrom is expected, got {amplitude}")
    phases = cycle_phases(frames)
    displacement = (amplitude * math.sqrt(n) / norm) * v.reshape(n, 3)
    return xyz[None, :, :] + phases[:, None, None] * displacement[None, :, :]


REMARK_WIDTH = 80


def _remarks(text: str) -> list[str]:
    """REMARK 1 lines of `text`, wrapped at spaces so that none is longer
    than 80 columns and nothing is cut (the angstrom sign as A: PDB files
    are ASCII)."""
    plain = text.replace("\u00c5", "A").replace("\u00b2", "^2")
    plain = plain.encode("ascii", "replace").decode("ascii")
    prefix = "REMARK   1 "
    lines = []
    for paragraph in plain.splitlines():
        lines += [prefix + line for line in
                  textwrap.wrap(paragraph, REMARK_WIDTH - len(prefix), break_on_hyphens=False)]
    return lines


def trajectory_limits(chains: Sequence[str], numbers: Sequence[int],
                      residue_names: Sequence[str], coords=None) -> list[str]:
    """What of a C-alpha trajectory a PDB file cannot hold (see
    `write_mode_trajectory`), one phrase per reason; empty when it can.
    Given the structure's `coords`, those outside the columns too (the
    motion's own reach is known only once the mode is)."""
    return pdb_limits([str(c) for c in chains], [int(v) for v in numbers], len(chains),
                      [str(r) for r in residue_names], coordinates=coords)


def write_mode_trajectory(path: PathLike, coords, vector, *,
                          amplitude: float = DEFAULT_AMPLITUDE, frames: int = DEFAULT_FRAMES,
                          residue_names: Optional[Sequence[str]] = None,
                          residue_numbers: Optional[Sequence[int]] = None,
                          chains: Optional[Sequence[str]] = None,
                          insertion_codes: Optional[Sequence[str]] = None,
                          title: str = "", mmcif: Optional[bool] = None,
                          gzipped: Optional[bool] = None) -> None:
    """Writes the C-alpha atoms moving along one ANM mode, one model per
    frame of `mode_frames`, which viewers play as a movie: a multi-model
    PDB file (MODEL .. ENDMDL), or mmCIF (one _atom_site loop, the frame in
    pdbx_PDB_model_num) when the name ends in .cif or .mmcif; gzipped when
    it ends in .gz after that (mode1.cif.gz).

    Parameters
    ----------
    path : str or path-like
        The file to write.
    coords : (N, 3) array_like
        C-alpha positions in angstrom.
    vector : (3N,) array_like
        The mode.
    amplitude : float, default 2.0
        RMSD in angstrom of the largest excursion from the structure.
    frames : int, default 20
        Models in the file (one sinusoidal cycle), at least 3.
    residue_names, residue_numbers, chains, insertion_codes : sequence, optional
        Per atom (UNK, 1..N, A and none by default). A PDB file holds
        chain ids of one character, residue names of three and numbers
        within -999 .. 9999 (`trajectory_limits`); mmCIF any.
    title : str, optional
        Written before the models: REMARK lines of at most 80 columns in a
        PDB file (wrapped, in ASCII: the angstrom sign as A), _struct.title
        in mmCIF.
    mmcif : bool, optional
        mmCIF (True) or PDB (False); by default as the name says.
    gzipped : bool, optional
        Gzip the file (the same bytes on every run: no name and no time in
        its header); by default when the name ends in .gz.

    Raises
    ------
    ValueError
        As `mode_frames`; a label that a PDB file cannot hold (the message
        says to name a .cif file), or a coordinate outside the PDB
        columns' -999.999 .. 9999.999.
    InputError
        The file cannot be written.

    Examples
    --------
    >>> xyz = np.array([[0.0, 0, 0], [3.8, 0, 0], [3.8, 3.8, 0]])
    >>> write_mode_trajectory("/tmp/mode1.pdb", xyz, np.ones(9), amplitude=1.0,
    ...                       frames=10)  # doctest: +SKIP
    """
    cycle = mode_frames(coords, vector, amplitude, frames)
    n = cycle.shape[1]
    names = _labels(residue_names, n, "residue_names", lambda k: "UNK")
    numbers = _labels(residue_numbers, n, "residue_numbers", lambda k: k + 1)
    try:
        numbers = [int(v) for v in numbers]
    except ValueError:
        raise ValueError("residue_numbers: integers are expected") from None
    chain_ids = _labels(chains, n, "chains", lambda k: "A")
    icodes = _labels(insertion_codes, n, "insertion_codes", lambda k: "")
    if any(len(code) > 1 for code in icodes):
        raise ValueError("insertion_codes: one character each is expected")
    about = (f"{len(cycle)} frames of one cycle along the mode, RMSD {float(amplitude):g} A "
             "at the largest excursion")
    if wants_mmcif(path) if mmcif is None else mmcif:
        frames, total = len(cycle), len(cycle) * n
        heading = "; ".join(line for line in (title.strip(), about) if line)
        # Frame f's atoms in model f + 1, their coordinates to the PDB
        # columns' three decimals.
        write_atoms(path, "mode_trajectory", wants_gzip(path) if gzipped is None else gzipped,
                    hetero=np.zeros(total, dtype=bool), element=["C"] * total,
                    atom_name=["CA"] * total, altloc=[""] * total,
                    residue_name=list(names) * frames, chain=list(chain_ids) * frames,
                    insertion_code=list(icodes) * frames,
                    residue_number=list(numbers) * frames, xyz=cycle.reshape(-1),
                    occupancy=np.ones(total), bfactor=np.zeros(total),
                    model=np.repeat(np.arange(1, frames + 1), n), xyz_decimals=3,
                    title=heading)
        return
    reasons = trajectory_limits(chain_ids, numbers, names)
    if reasons:
        raise ValueError(f"{label_of(path)}: a PDB file cannot hold this trajectory "
                         f"({'; '.join(reasons)}); name a .cif file to write mmCIF")
    if cycle.min() < -999.999 or cycle.max() > 9999.999:
        raise ValueError("amplitude: the moved coordinates do not fit the PDB columns "
                         "(-999.999 .. 9999.999)")
    lines = _remarks(title) + _remarks(about)
    for f, frame in enumerate(cycle):
        lines.append(f"MODEL     {f + 1:>4}")
        for k, (x, y, z) in enumerate(frame):
            lines.append(f"ATOM  {k + 1:>5}  CA  {names[k]:>3} {chain_ids[k] or ' '}"
                         f"{numbers[k]:>4}{icodes[k] or ' '}   {x:8.3f}{y:8.3f}{z:8.3f}"
                         f"  1.00  0.00           C")
        lines.append("ENDMDL")
    lines.append("END")
    _write(path, "\n".join(lines) + "\n", gzipped)
