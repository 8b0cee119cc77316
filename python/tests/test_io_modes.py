"""NMD files and mode trajectories (tolvanex.io.modes), read back by a plain
parser of each format and compared with the arrays written."""

import math

import numpy as np
import pytest

import tolvanex
from tolvanex.io.modes import mode_frames, nmd_text, write_mode_trajectory, write_nmd


def read_nmd(text: str) -> dict:
    """field -> list of words; "mode" -> list of (index, scale, values)."""
    fields, modes = {}, []
    for line in text.splitlines():
        key, *words = line.split()
        if key == "mode":
            modes.append((int(words[0]), float(words[1]), np.array(words[2:], dtype=float)))
        else:
            assert key not in fields, f"{key} twice"
            fields[key] = words
    fields["mode"] = modes
    return fields


@pytest.fixture
def network(rng):
    xyz = rng.normal(scale=5.0, size=(12, 3))
    m = rng.normal(size=(36, 36))
    lam, vectors = np.linalg.eigh(m @ m.T)
    return xyz, vectors[:, :4], lam[:4] + 1.0


def test_nmd_holds_the_values_written(tmp_path, network):
    xyz, vectors, lam = network
    path = tmp_path / "m.nmd"
    chains = ["A"] * 6 + [""] * 6  # a blank chain cannot be an empty item
    names = ["GLY", "ALA", "SER", "MSE"] * 3
    write_nmd(path, xyz, vectors, lam, residue_names=names, residue_numbers=range(-2, 10),
              chains=chains, bfactors=np.arange(12.0) / 3, title="two\nlines  here")
    nmd = read_nmd(path.read_text())
    assert nmd["nmwiz_load"] == [str(path)]
    assert nmd["title"] == nmd["name"] == ["two", "lines", "here"]
    assert np.array_equal(np.array(nmd["coordinates"], dtype=float), xyz.reshape(-1))
    assert nmd["atomnames"] == ["CA"] * 12 and nmd["resnames"] == names
    assert nmd["resids"] == [str(k) for k in range(-2, 10)]
    assert nmd["chainids"] == ["A"] * 6 + ["_"] * 6
    assert np.array_equal(np.array(nmd["bfactors"], dtype=float), np.arange(12.0) / 3)
    assert [m[0] for m in nmd["mode"]] == [1, 2, 3, 4]
    for k, (_, scale, values) in enumerate(nmd["mode"]):
        assert scale == 1.0 / math.sqrt(lam[k])
        assert np.array_equal(values, vectors[:, k])  # every bit, in x, y, z order per atom


def test_nmd_of_gnm_modes_has_one_component_per_residue(network):
    xyz, vectors, lam = network
    nmd = read_nmd(nmd_text(xyz, vectors[:12, :2], lam[:2], first_index=5))
    assert [(m[0], m[2].size) for m in nmd["mode"]] == [(5, 12), (6, 12)]
    assert "bfactors" not in nmd and "nmwiz_load" not in nmd
    assert nmd["resnames"] == ["UNK"] * 12


@pytest.mark.parametrize("change, message", [
    (dict(vectors=np.ones((35, 2))), r"3N = 36 \(ANM\) or N = 12 \(GNM\)"),
    (dict(eigenvalues=[1.0, 0.0]), "positive eigenvalues"),
    (dict(eigenvalues=[1.0]), r"one per mode \(2\)"),
    (dict(residue_names=["A B"] * 12), "one word"),
    (dict(residue_names=["GLY"] * 11), "12 values expected"),
    (dict(coords=np.full((12, 3), np.nan)), "finite"),
    (dict(path="bad.nmd.gz"), r"an NMD file is plain text .* name a \.nmd file"),
])
def test_nmd_refuses_what_it_cannot_write_faithfully(tmp_path, network, change, message):
    xyz, vectors, lam = network
    args = dict(coords=xyz, vectors=vectors[:, :2], eigenvalues=lam[:2]) | change
    path = tmp_path / args.pop("path", "bad.nmd")
    with pytest.raises(ValueError, match=message):
        write_nmd(path, **args)
    assert not path.exists()


def test_mode_frames_cycle_at_the_stated_rmsd(rng):
    xyz = rng.normal(size=(30, 3))
    v = rng.normal(size=90)
    cycle = mode_frames(xyz, v, amplitude=1.5, frames=8)
    assert cycle.shape == (8, 30, 3) and np.array_equal(cycle[0], xyz)
    rmsd = np.sqrt(((cycle - xyz) ** 2).sum(axis=2).mean(axis=1))
    # sin(2 pi f / 8): 0, 1/sqrt 2, 1, 1/sqrt 2, 0, ... of the amplitude.
    expected = 1.5 * np.abs(np.sin(2 * np.pi * np.arange(8) / 8))
    assert rmsd == pytest.approx(expected, abs=1e-12)
    # The largest excursions lie along the mode, on either side.
    direction = (cycle[2] - xyz).reshape(-1)
    assert np.allclose(direction / np.linalg.norm(direction), v / np.linalg.norm(v))
    assert np.allclose(cycle[6] - xyz, xyz - cycle[2])


@pytest.mark.parametrize("frames", range(3, 26))
def test_every_frame_count_reaches_the_stated_rmsd_both_ways(rng, frames):
    # Only multiples of 4 put a sample on the sine's peak: unscaled, 3 frames
    # reached 1.73 of 2 A, 7 frames 1.95.
    xyz = rng.normal(size=(30, 3))
    cycle = mode_frames(xyz, rng.normal(size=90), amplitude=2.0, frames=frames)
    signed = np.einsum("fij,ij->f", cycle - xyz, cycle[frames // 4 or 1] - xyz)
    rmsd = np.sqrt(((cycle - xyz) ** 2).sum(axis=2).mean(axis=1)) * np.sign(signed)
    assert np.array_equal(cycle[0], xyz)
    assert rmsd.max() == pytest.approx(2.0, abs=1e-12)
    assert rmsd.min() == pytest.approx(-2.0, abs=1e-12)


@pytest.mark.parametrize("args, message", [
    (dict(vector=np.zeros(90)), "non-zero"),
    (dict(vector=np.ones(30)), "3N = 90"),
    (dict(frames=1), "frames"),
    (dict(frames=2), r"frames: an integer >= 3 is expected \(a cycle needs the structure"),
    (dict(amplitude=-1.0), "amplitude"),
])
def test_mode_frames_errors(rng, args, message):
    with pytest.raises(ValueError, match=message):
        mode_frames(**(dict(coords=rng.normal(size=(30, 3)), vector=np.ones(90)) | args))


def test_mode_trajectory_is_a_multi_model_pdb(tmp_path):
    structure = tolvanex.Structure(tolvanex.shipped_file("1ubq.pdb"))
    n = len(structure.coords)
    v = np.tile([1.0, 0.0, 0.0], n)  # every atom along x
    path = tmp_path / "mode.pdb"
    write_mode_trajectory(path, structure.coords, v, amplitude=2.0, frames=4,
                          residue_names=structure.names, residue_numbers=structure.numbers,
                          chains=structure.chains, insertion_codes=structure.insertion_codes,
                          title="1UBQ: mode 1 within 15 \u00c5")
    lines = path.read_bytes().decode("ascii").splitlines()
    assert lines[0] == "REMARK   1 1UBQ: mode 1 within 15 A" and lines[-1] == "END"
    assert [line for line in lines if line.startswith("MODEL")] == \
        [f"MODEL     {k:>4}" for k in (1, 2, 3, 4)]
    assert sum(line == "ENDMDL" for line in lines) == 4
    # The package's own reader takes the first model: the structure itself.
    back = tolvanex.Structure(path)
    assert np.array_equal(back.coords, np.round(structure.coords, 3))
    assert (back.names, back.numbers, back.chains) == \
        (structure.names, structure.numbers, structure.chains)
    # The second model: every atom moved +2 A along x (sin(pi/2) = 1).
    atoms = [line for line in lines if line.startswith("ATOM")]
    second = np.array([[float(a[30:38]), float(a[38:46]), float(a[46:54])]
                       for a in atoms[n:2 * n]])
    assert np.allclose(second - structure.coords, [2.0, 0.0, 0.0], atol=6e-4)
    assert all(len(a) == 78 and a[76:78] == " C" for a in atoms)


@pytest.mark.parametrize("args, message", [
    (dict(chains=["AB"] * 3), r"cannot hold this trajectory \(chain ids of several "
                              r"characters: AB of 1 chain\); name a \.cif file"),
    (dict(residue_numbers=[1, 2, 10000]), "residue numbers 10000 to 10000, outside -999 to 9999"),
    (dict(coords=np.full((3, 3), 9999.0)), "do not fit"),
])
def test_mode_trajectory_refuses_what_pdb_columns_cannot_hold(tmp_path, args, message):
    path = tmp_path / "bad.pdb"
    call = dict(coords=np.eye(3), vector=np.ones(9)) | args
    with pytest.raises(ValueError, match=message):
        write_mode_trajectory(path, **call)
    assert not path.exists()


def test_trajectory_remarks_fit_80_columns_and_keep_every_word(tmp_path):
    # A title past column 80 lost its end, where the mode number stands.
    title = ("assembly: ANM, Hinsen's C-alpha springs within 13 \u00c5, every non-zero mode "
             "(1638) and more words to wrap: mode 1637 of 1638")
    path = tmp_path / "mode.pdb"
    write_mode_trajectory(path, np.eye(3), np.ones(9), frames=5, title=title)
    remarks = [line for line in path.read_text().splitlines() if line.startswith("REMARK")]
    assert all(len(line) <= 80 and line.startswith("REMARK   1 ") for line in remarks)
    words = " ".join(line[11:] for line in remarks).split()
    assert words == title.replace("\u00c5", "A").split() + \
        "5 frames of one cycle along the mode, RMSD 2 A at the largest excursion".split()


def test_mode_trajectory_in_mmcif_holds_chains_of_several_letters(tmp_path):
    # 72 chains AA .. B9 that a PDB trajectory refuses: every frame a model
    # that gemmi reads with every chain name and atom.
    gemmi = pytest.importorskip("gemmi")
    from test_io_structures import assembly_cif

    s = tolvanex.Structure(assembly_cif(tmp_path / "assembly.cif"))
    v = np.random.default_rng(3).normal(size=3 * len(s.coords))
    labels = dict(residue_names=s.names, residue_numbers=s.numbers, chains=s.chains)
    with pytest.raises(ValueError, match=r"chain ids of several characters: AA, AB, AC"):
        write_mode_trajectory(tmp_path / "m.pdb", s.coords, v, frames=6, **labels)
    path = tmp_path / "m.cif"
    write_mode_trajectory(path, s.coords, v, frames=6, title="72 chains: mode 1", **labels)
    frames = mode_frames(s.coords, v, frames=6)
    structure = gemmi.read_structure(str(path))
    assert len(structure) == 6
    for model, frame in zip(structure, frames):
        atoms = [(c.name, r.seqid.num, r.name, a.name, a.pos.tolist())
                 for c in model for r in c for a in r]
        assert [a[:4] for a in atoms] == [(c, n, r, "CA") for c, n, r in
                                          zip(s.chains, s.numbers, s.names)]
        assert np.array_equal([a[4] for a in atoms], np.round(frame, 3))
    assert "mode 1; 6 frames" in gemmi.cif.read(str(path)).sole_block().find_value(
        "_struct.title")
