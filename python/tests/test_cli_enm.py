"""tolvanex enm: the table, its files and the picture on the shipped structures."""

import gzip
import re

import numpy as np
import pytest

import tolvanex
from tolvanex.analysis import enm
from conftest import REPO, needs, run_cli

DATA = REPO / "data"
KINASE = DATA / "Pkinase_uniprot20k_hits.fasta"
COUPLING = needs("computeORMI", "computeSUMI", "computeESMI", "computeDEMI")
NETWORK = needs("contactDist", "buildHess", "invHess")
run = run_cli


def enm_table(out: str):
    lines = out.strip().splitlines()
    assert lines[0].split()[:3] == ["index", "chain", "residue"]
    return [line.split() for line in lines[1:]]


@NETWORK
def test_enm_table_file_and_plot(tmp_path):
    pdb = DATA / "1ubq.pdb"
    code, out, err = run(["enm", pdb])
    assert code == 0
    rows = enm_table(out)
    assert len(rows) == 76 and rows[0][:4] == ["1", "A", "1", "MET"]
    r = float(re.search(r"Pearson r .* = (-?[0-9.]+)", err).group(1))
    assert r == pytest.approx(0.571, abs=0.001)  # the known value for 1UBQ at 15 A
    assert "ANM, unit springs within 15 A: 1416 contacts; 6 zero modes" in err
    assert "summed every non-zero mode (222); solver dense (auto; estimate" in err

    packed = tmp_path / "1ubq.pdb.gz"
    packed.write_bytes(gzip.compress(pdb.read_bytes()))
    csv, png = tmp_path / "fluctuations.csv", tmp_path / "fluctuations.png"
    code, out, err = run(["enm", packed, "--chain", "A", "-o", csv, "--plot", png])
    assert code == 0 and out == ""
    header, *lines = csv.read_text().splitlines()
    assert header == "index,chain,residue,name,bfactor,fluctuation,predicted_b"
    table = np.array([[float(v) for v in line.split(",")[4:]] for line in lines])
    structure = tolvanex.Structure(pdb)
    assert np.array_equal(table[:, 0], structure.bfactors)
    fluct = table[:, 1]
    assert np.corrcoef(fluct, table[:, 0])[0, 1] == pytest.approx(r, abs=0.0005)
    # The predicted B-factors have the B-factors' median and median
    # absolute deviation (a plain transcription of the line).
    def mad(v):
        return np.median(np.abs(v - np.median(v)))
    assert np.median(table[:, 2]) == pytest.approx(np.median(table[:, 0]), rel=1e-12)
    assert mad(table[:, 2]) == pytest.approx(mad(table[:, 0]), rel=1e-12)
    assert np.corrcoef(table[:, 2], fluct)[0, 1] == pytest.approx(1.0, abs=1e-12)
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@NETWORK
@pytest.mark.parametrize("args, message", [
    (["--cutoff", "4"], "zero modes where the ANM has 6: the network at 4 A holds some nodes "
                        "by fewer than three springs"),
    (["--cutoff", "2"], "228 zero modes where the ANM has 6"),
    (["--cutoff", "2", "--model", "gnm"], "76 zero modes where the GNM has 1: the network at "
                                          "2 A falls into 76 pieces"),
    (["--cutoff", "5"], "zero modes where the ANM has 6"),  # was -6e17, status 0
    (["--cutoff", "0"], "a positive finite distance is expected"),
    (["--cutoff", "-5"], "a positive finite distance is expected"),
    (["--modes", "0"], "a mode count of at least 1"),
    (["--modes", "300"], "--modes 300: the ANM of 76 C-alpha atoms of "),
    (["--modes", "76", "--model", "gnm"], "1ubq.pdb has 75 non-zero modes"),
    # Every output is checked before the work: nothing printed, nothing computed.
    (["--pdb", "/no-such-folder/p.pdb"], "cannot write --pdb /no-such-folder/p.pdb"),
    (["--save-modes", "/no-such-folder/m.npz"], "cannot write --save-modes"),
    (["--cross-correlations", "/no-such-folder/c.npy"], "cannot write --cross-correlations"),
    (["--altloc", "AB"], "--altloc"),
    (["--cross-correlations", "c.txt"], "--cross-correlations"),
    (["--contact-correlations", "c.png"], "--contact-correlations"),
    (["--contact-correlations", "/no-such-folder/c.csv"], "cannot write --contact-correlations"),
    (["--mode-trajectory", "m.xyz.gz"], "--mode-trajectory m.xyz.gz: the extension must be one "
                                        "of .pdb, .cif, .mmcif, each optionally followed by .gz "
                                        "(got .xyz.gz)"),
    (["--nmd", "m.nmd.gz"], "--nmd m.nmd.gz: the extension must be one of .nmd (got .gz)"),
])
def test_enm_bad_input_is_an_error(args, message):
    code, out, err = run(["enm", DATA / "1ubq.pdb", *args])
    assert code == 2 and out == "" and message in err and "Traceback" not in err


@NETWORK
def test_enm_non_finite_coordinate_names_the_atom(tmp_path):
    lines = (DATA / "1ubq.pdb").read_text().splitlines(keepends=True)
    k = next(i for i, line in enumerate(lines) if line.startswith("ATOM") and
             line[12:16] == " CA " and int(line[22:26]) == 12)
    lines[k] = lines[k][:30] + "     nan" + lines[k][38:]
    path = tmp_path / "nan.pdb"
    path.write_text("".join(lines))
    code, out, err = run(["enm", path])
    assert code == 2 and "atom CA of THR 12 in chain A has a non-finite coordinate" in err


@NETWORK
@pytest.mark.parametrize("solver", ["dense", "sparse"])
def test_enm_two_atoms_at_one_position_are_named_in_the_commands_words(tmp_path, solver):
    if solver == "sparse" and not SPARSE_BUILT:
        pytest.skip("libTolvanexModels' sparse path is not built")
    lines = (DATA / "1ubq.pdb").read_text().splitlines(keepends=True)
    ca = [k for k, line in enumerate(lines) if line.startswith("ATOM") and line[12:16] == " CA "]
    lines[ca[11]] = lines[ca[11]][:30] + lines[ca[10]][30:54] + lines[ca[11]][54:]
    path = tmp_path / "same.pdb"
    path.write_text("".join(lines))
    code, _, err = run(["enm", path, "--solver", solver])
    assert code == 2 and err.endswith(
        "error: LYS 11 (chain A) and THR 12 (chain A) are at the same position (the ANM's "
        "spring between them has no direction)\n"), err


@NETWORK
def test_enm_models_springs_modes_and_outputs(tmp_path):
    pdb = DATA / "1ubq.pdb"
    structure = tolvanex.Structure(pdb)
    csv, copy, npy, npz = (tmp_path / n for n in ("t.csv", "p.pdb", "c.npy", "m.npz"))
    code, _, err = run(["enm", pdb, "--model", "gnm", "--springs", "inverse-square",
                        "-o", csv, "--pdb", copy, "--cross-correlations", npy,
                        "--save-modes", npz])
    assert code == 0
    assert "GNM, 1/r^2 springs between every pair: 2850 contacts; 1 zero mode\n" in err
    assert "summed every non-zero mode (75); solver dense (auto; estimate" in err
    header, *lines = csv.read_text().splitlines()
    table = np.array([[float(v) for v in line.split(",")[4:]] for line in lines])
    ours = enm.elastic_network(structure.coords, "gnm", springs="inverse-square")
    assert np.array_equal(table[:, 1], ours.fluctuations)  # the table's repr round-trips
    predicted = {int(line[22:26]): float(line[60:66]) for line in copy.read_text().splitlines()
                 if line.startswith("ATOM")}
    assert np.allclose([predicted[k] for k in structure.numbers], table[:, 2], atol=0.005)
    c = np.load(npy)
    assert c.shape == (76, 76) and np.array_equal(c, c.T)
    modes = np.load(npz)
    assert modes["vectors"].shape == (76, 75) and np.all(modes["eigenvalues"] > 0)
    code, _, err = run(["enm", pdb, "--modes", "20", "--springs", "hinsen", "--jobs", "2",
                        "-o", csv])
    assert code == 0 and "summed the 20 lowest non-zero modes of 222" in err
    assert "Hinsen's C-alpha springs between every pair" in err
    # --eigensolver subset without --modes: every mode (it once ended in a
    # traceback), the table of the default evr.
    code, out, err = run(["enm", pdb, "--eigensolver", "subset"])
    assert code == 0 and "summed every non-zero mode (222); solver dense (subset;" in err
    assert out == run(["enm", pdb])[1]


@NETWORK
def test_enm_structure_outputs_named_gz_are_gzipped_the_same_every_run(tmp_path):
    # A .gz name once got plain PDB text (--pdb) or was refused
    # (--mode-trajectory); now gzip of the format before .gz, byte for byte
    # the plain file's content, with no time or name in the header.
    def outputs(folder, ending):
        folder.mkdir()
        names = {"--pdb": f"copy.cif{ending}", "--mode-trajectory": f"mode.pdb{ending}"}
        args = [x for option, name in names.items() for x in (option, folder / name)]
        code, _, err = run(["enm", DATA / "1ubq.pdb", "--model", "anm", *args])
        assert code == 0, err
        return [(folder / name).read_bytes() for name in names.values()]

    plain = outputs(tmp_path / "plain", "")
    first, second = outputs(tmp_path / "one", ".gz"), outputs(tmp_path / "two", ".gz")
    assert first == second
    for packed, text in zip(first, plain):
        assert packed[:10] == b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff"  # no name, mtime 0
        assert gzip.decompress(packed) == text
    assert plain[0].startswith(b"data_1ubq") and b"\nMODEL        1\n" in plain[1]
    back = tolvanex.Structure(tmp_path / "one" / "copy.cif.gz")
    assert back.format == "mmcif" and len(back.coords) == 76


@NETWORK
def test_enm_two_chains_reports_each(tmp_path):
    code, _, err = run(["enm", DATA / "1iep.pdb", "-o", tmp_path / "t.tsv"])
    assert code == 0 and "Pearson r (predicted fluctuation vs experimental B-factor) = 0.431" in err
    assert "per chain: A 0.472, B 0.400" in err


@NETWORK
def test_enm_reports_gaps_alternate_locations_and_hetero_residues(tmp_path):
    lines = (DATA / "1ubq.pdb").read_text().splitlines(keepends=True)

    def residue(line):
        return int(line[22:26]) if line.startswith(("ATOM", "HETATM")) else None

    edited = []
    for line in lines:
        number = residue(line)
        if number in (20, 21, 22):
            continue  # missing residues
        if number == 30 and line.startswith("ATOM"):
            a = line[:16] + "A" + line[17:54] + "  0.40" + line[60:]
            b = line[:16] + "B" + line[17:30] + f"{float(line[30:38]) + 0.5:8.3f}" + \
                line[38:54] + "  0.60" + line[60:]
            edited += [a, b]
            continue
        if number == 40 and line.startswith("ATOM"):
            line = "HETATM" + line[6:17] + "MSE" + line[20:]
        edited.append(line)
    path = tmp_path / "edited.pdb"
    path.write_text("".join(edited))
    code, out, err = run(["enm", path, "-o", tmp_path / "t.csv"])
    assert code == 0
    assert "72 C-alpha atoms" in err
    assert "gap in chain A: 3 residues missing between PRO 19 (chain A) and ILE 23 (chain A)" in err
    assert "the network spans it" in err
    assert "alternate locations in 1 residue: kept location A (and blank), as ProDy and bio3d" in err
    assert "left out 1 amino acid of HETATM records (--hetero takes them)" in err
    code, _, err = run(["enm", path, "--hetero", "--altloc", "occupancy", "-o", tmp_path / "t.csv"])
    assert code == 0 and "73 C-alpha atoms" in err and "kept the highest occupancy" in err


@NETWORK
def test_enm_says_what_it_did_with_locations_and_duplicates(tmp_path):
    lines = (DATA / "1ubq.pdb").read_text().splitlines(keepends=True)
    edited = []
    for line in lines:
        number = int(line[22:26]) if line.startswith("ATOM") else None
        if number == 30:
            # Every atom of residue 30 at A and B: the copy must give both
            # the residue's predicted value.
            edited += [line[:16] + "A" + line[17:54] + "  0.50" + line[60:],
                       line[:16] + "B" + line[17:54] + "  0.50" + line[60:]]
            continue
        if number == 40:
            line = line[:16] + "B" + line[17:]  # at location B only
        edited.append(line)
        if number == 50 and line[12:16] == " CA ":
            edited.append(line)  # the same record twice
    path, copy = tmp_path / "edited.pdb", tmp_path / "copy.pdb"
    path.write_text("".join(edited))
    code, out, err = run(["enm", path, "--pdb", copy, "-o", tmp_path / "t.csv"])
    assert code == 0 and "75 C-alpha atoms" in err
    assert "alternate locations in 2 residues" in err
    assert "left out 1 residue whose C-alpha is only at other alternate locations than A: " \
           "GLN 40 (chain A)" in err
    assert "duplicate atom records in 1 residue, kept the first of each: LEU 50 (chain A)" in err
    residue_30 = [line[60:66] for line in copy.read_text().splitlines()
                  if line.startswith("ATOM") and int(line[22:26]) == 30]
    atoms_30 = sum(line.startswith("ATOM") and int(line[22:26]) == 30 for line in lines)
    assert len(residue_30) == 2 * atoms_30 and len(set(residue_30)) == 1
    code, out, err = run(["enm", path, "--altloc", "C"])
    assert code == 2 and out == "" and "no alternate location 'C' (locations used: A, B)" in err


def flat_bfactors(tmp_path, value):
    """1UBQ with every B-factor `value` (as bio3d's hivp.pdb has them)."""
    lines = (DATA / "1ubq.pdb").read_text().splitlines()
    path = tmp_path / f"flat{value:g}.pdb"
    path.write_text("\n".join(line[:60] + f"{value:6.2f}" + line[66:]
                              if line.startswith(("ATOM", "HETATM")) else line
                              for line in lines) + "\n")
    return path


@NETWORK
@pytest.mark.parametrize("value", [0.0, 20.0])
def test_enm_equal_bfactors_give_the_unscaled_prediction(tmp_path, value):
    # Once: a scale of 0, every predicted B-factor 0.00 and a flat line "x 0".
    pdb = flat_bfactors(tmp_path, value)
    csv, out_pdb, png = tmp_path / "t.csv", tmp_path / "p.pdb", tmp_path / "f.png"
    code, out, err = run(["enm", pdb, "-o", csv, "--pdb", out_pdb, "--plot", png])
    assert code == 0
    assert "the B-factors are all equal: they carry no information" in err
    assert "Pearson r" not in err and "unscaled" in err
    table = np.array([[float(v) for v in line.split(",")[4:]]
                      for line in csv.read_text().splitlines()[1:]])
    expected = enm.elastic_network(tolvanex.Structure(DATA / "1ubq.pdb").coords).fluctuations
    assert np.array_equal(table[:, 0], np.full(76, value))
    assert np.array_equal(table[:, 1], expected) and np.array_equal(table[:, 2], expected)
    written = tolvanex.Structure(out_pdb).bfactors
    assert np.allclose(written, expected, atol=0.006) and written.min() > 0


@NETWORK
def test_enm_reports_no_correlation_of_rounding_noise():
    code, out, err = run(["enm", DATA / "1ubq.pdb", "--model", "gnm", "--cutoff", "1e6"])
    assert code == 0 and "Pearson r" not in err  # was "Pearson r = 0.049"
    assert "all equal to rounding" in err


@NETWORK
@pytest.mark.parametrize("failing", ["--pdb", "--plot", "-o"])
def test_enm_writes_all_outputs_or_none(tmp_path, monkeypatch, failing):
    # A disk that fills up while the last outputs are written: once exit 2
    # with the first outputs in place and a message without the file's name.
    import errno
    targets = {"-o": tmp_path / "a.csv", "--pdb": tmp_path / "b.pdb",
               "--plot": tmp_path / "full.png"}
    targets[failing].write_text("kept as it was\n")
    writers = {"-o": (tolvanex, "write_table"), "--pdb": (tolvanex.Structure, "write_bfactors"),
               "--plot": (tolvanex, "plot_fluctuations")}
    owner, name = writers[failing]
    real = getattr(owner, name)

    def fills_the_disk(*args, **kwargs):
        real(*args, **kwargs)  # written in part, then the disk is full
        raise OSError(errno.ENOSPC, "No space left on device")
    monkeypatch.setattr(owner, name, fills_the_disk)
    args = [x for option, path in targets.items() for x in (option, path)]
    code, out, err = run(["enm", DATA / "1ubq.pdb", *args])
    assert code == 2
    assert f"cannot write {failing} {targets[failing]}: No space left on device" in err
    assert "wrote" not in err and "drew" not in err
    # Nothing new: the other targets absent, the failing one untouched, no temporaries.
    assert sorted(p.name for p in tmp_path.iterdir()) == [targets[failing].name]
    assert targets[failing].read_text() == "kept as it was\n"


@NETWORK
@pytest.mark.skipif(not __import__("os").path.exists("/dev/full"), reason="no /dev/full here")
def test_enm_a_device_target_that_fails_late_leaves_no_other_output(tmp_path):
    csv, png = tmp_path / "a.csv", tmp_path / "full.png"
    code, out, err = run(["enm", DATA / "1ubq.pdb", "-o", csv, "--pdb", "/dev/full",
                          "--plot", png])
    assert code == 2 and "cannot write --pdb /dev/full: No space left on device" in err
    assert list(tmp_path.iterdir()) == []


@NETWORK
def test_enm_outputs_replace_existing_files_and_follow_links(tmp_path):
    csv, real, link = tmp_path / "a.csv", tmp_path / "real.pdb", tmp_path / "link.pdb"
    csv.write_text("old\n")
    csv.chmod(0o640)
    real.write_text("old\n")
    link.symlink_to(real)
    code, _, err = run(["enm", DATA / "1ubq.pdb", "-o", csv, "--pdb", link])
    assert code == 0, err
    assert csv.read_text().startswith("index,") and (csv.stat().st_mode & 0o777) == 0o640
    assert link.is_symlink() and real.read_text().startswith("HEADER")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.csv", "link.pdb", "real.pdb"]


from tolvanex._bindings import enm as sparse_network  # noqa: E402

SPARSE_BUILT = sparse_network.available()


@NETWORK
@pytest.mark.parametrize("solver", ["auto", "dense", "sparse"])
def test_enm_solver_says_which_ran_and_gives_the_same_table(tmp_path, solver):
    if solver == "sparse" and not SPARSE_BUILT:
        pytest.skip("libTolvanexModels' sparse path is not built")
    csv = tmp_path / "t.csv"
    code, _, err = run(["enm", DATA / "1iep.pdb", "--solver", solver, "-o", csv])
    assert code == 0
    ran = re.search(r"solver (dense|sparse) \((.*)\); residual .* = ([0-9.e+-]+); condition "
                    r"[0-9.e+-]+, relative accuracy [0-9.e+-]+ \(about \d+ digits\)$", err,
                    re.MULTILINE)
    assert ran and float(ran.group(3)) < 1e-9
    assert ran.group(1) == (solver if solver != "auto" else
                            ("sparse" if SPARSE_BUILT else "dense"))
    if ran.group(1) == "sparse":
        assert "factor with" in ran.group(2)
    table = np.array([float(line.split(",")[5]) for line in csv.read_text().splitlines()[1:]])
    s = tolvanex.Structure(DATA / "1iep.pdb")
    dense = enm.elastic_network(s.coords, solver="dense").fluctuations
    assert np.allclose(table, dense, rtol=1e-10, atol=0)


@NETWORK
@pytest.mark.parametrize("args, message", [
    # The API's refusals in the options' words.
    (["--solver", "sparse", "--springs", "hinsen"], "error: --solver sparse: springs between "
     "every pair make a dense matrix: the sparse solver needs a finite --cutoff"),
    (["--solver", "sparse", "--eigensolver", "evr"],
     "error: --solver sparse: --eigensolver evr is a dense LAPACK driver"),
    (["--solver", "sparse", "--save-modes", "m.npy"],
     "--save-modes: the sparse solver saves the --modes K"),
    (["--memory-limit", "64K", "--solver", "dense"], "too large for this machine: the dense "
                                                     "ANM of 76 nodes (228 x 228) needs about"),
    (["--memory-limit", "64K"], "; the budget is 64.0 KiB (--memory-limit)"),
    # The library's refusal of the contact list, its sizes in words and once.
    pytest.param(["--memory-limit", "1K", "--solver", "sparse"],
                 "too large for this machine: the contact list of 76 nodes within 15 A (1416 "
                 "contacts) needs about 33.2 KiB; the budget is 1.0 KiB (--memory-limit)\n",
                 marks=pytest.mark.skipif(not SPARSE_BUILT, reason="no sparse path")),
    (["--memory-limit", "lots"], "--memory-limit: a size such as 4G"),
    (["--solver", "cholesky"], "invalid choice: 'cholesky'"),
])
def test_enm_solver_refusals(tmp_path, args, message):
    args = [str(tmp_path / a) if a.endswith(".npy") else a for a in args]
    code, out, err = run(["enm", DATA / "1ubq.pdb", *args])
    assert code == 2 and out == "" and message in err and "Traceback" not in err
    assert not re.search(r"solver=|n_modes|memory_limit|keep_vectors", err)


@NETWORK
def test_enm_sparse_refuses_a_split_network_naming_residues():
    if not SPARSE_BUILT:
        pytest.skip("libTolvanexModels' sparse path is not built")
    code, out, err = run(["enm", DATA / "1ubq.pdb", "--solver", "sparse", "--cutoff", "4"])
    assert code == 2 and out == ""
    assert "zero modes where the ANM has 6: the network at 4 A" in err and "(chain A)" in err
    assert "raise the cut-off" in err


@NETWORK
@pytest.mark.parametrize("solver", ["dense", "sparse"])
def test_enm_contact_correlations_are_the_matrix_at_each_contact(tmp_path, solver):
    if solver == "sparse" and not SPARSE_BUILT:
        pytest.skip("libTolvanexModels' sparse path is not built")
    pdb = DATA / "1ubq.pdb"
    s = tolvanex.Structure(pdb)
    csv, npy, full = tmp_path / "pairs.csv", tmp_path / "pairs.npy", tmp_path / "c.npy"
    code, _, err = run(["enm", pdb, "--solver", solver, "--contact-correlations", csv,
                        "-o", tmp_path / "t.csv"])
    assert code == 0 and "wrote the correlations of 1416 contact pairs" in err
    code, _, _ = run(["enm", pdb, "--solver", solver, "--contact-correlations", npy,
                      "-o", tmp_path / "t.csv"])
    assert code == 0
    code, _, _ = run(["enm", pdb, "--solver", "dense", "--cross-correlations", full])
    assert code == 0
    # The pairs from the coordinates, the values from the dense matrix.
    d = np.linalg.norm(s.coords[:, None] - s.coords[None], axis=2)
    i, j = np.nonzero(np.triu(d <= 15.0, 1))
    matrix = np.load(full)
    header, *lines = csv.read_text().splitlines()
    assert header == "i,j,chain_i,residue_i,name_i,chain_j,residue_j,name_j,correlation"
    assert lines[0].split(",")[2:8] == ["A", "1", "MET", "A", "2", "GLN"]
    rows = [line.split(",") for line in lines]
    got = {(int(r[0]) - 1, int(r[1]) - 1): float(r[8]) for r in rows}
    assert sorted(got) == sorted(zip(i.tolist(), j.tolist()))
    assert np.allclose([got[p] for p in zip(i.tolist(), j.tolist())], matrix[i, j],
                       rtol=0, atol=1e-10)
    table = np.load(npy)
    assert table.dtype.names == ("i", "j", "correlation")
    assert np.array_equal(table["correlation"], [float(r[8]) for r in rows])
    assert np.array_equal(table["i"], [int(r[0]) for r in rows])


@NETWORK
def test_enm_leaves_records_without_a_bfactor_out_of_the_fit(tmp_path):
    # Lines cut short before the B-factor columns were read as B = 0.0 and
    # entered the fit without a word.
    lines = (DATA / "1ubq.pdb").read_text().splitlines(keepends=True)
    calpha = [k for k, line in enumerate(lines) if line.startswith("ATOM") and
              line[12:16] == " CA "]
    cut = calpha[10:70:6]  # ten C-alpha records
    for k in cut + [calpha[3] + 1]:  # and one other atom's
        lines[k] = lines[k][:54] + "\n"
    path, csv = tmp_path / "cut.pdb", tmp_path / "t.csv"
    path.write_text("".join(lines))
    code, _, err = run(["enm", path, "-o", csv])
    assert code == 0
    notes = [line for line in err.splitlines() if "B-factor" in line and "no " in line]
    assert notes == ["no B-factor in 11 atom records (a line cut short before columns 61-66, "
                     "or blank there): 10 of 76 C-alpha atoms without one, left out of the "
                     "fit and the correlation"]
    table = np.array([[float(v) for v in line.split(",")[4:]]
                      for line in csv.read_text().splitlines()[1:]])
    missing = np.isnan(table[:, 0])
    assert missing.sum() == 10 and np.isfinite(table[:, 2]).all()
    known = table[~missing]
    r = float(re.search(r"Pearson r .* = (-?[0-9.]+) over 66 C-alpha atoms", err).group(1))
    assert r == pytest.approx(np.corrcoef(known[:, 1], known[:, 0])[0, 1], abs=0.0005)
    assert np.median(known[:, 2]) == pytest.approx(np.median(known[:, 0]), rel=1e-12)


@NETWORK
@pytest.mark.parametrize("args, said", [
    (["--model", "gnm"], "550 contacts; 1 zero mode\n"),
    ([], "; 6 zero modes\n"),
    (["--modes", "1"], "summed the 1 lowest non-zero mode of 222;"),
    (["--modes", "2"], "summed the 2 lowest non-zero modes of 222;"),
    (["--modes", "1", "--nmd", "m.nmd"], "wrote the 1 lowest non-zero mode (3N components)"),
    (["--modes", "1", "--save-modes", "m.npy"], "wrote 1 mode to "),
    (["--modes", "1", "--mode-trajectory", "t.pdb", "--mode", "2"],
     "--mode 2: only the 1 lowest non-zero mode is computed (--modes)"),
    (["--drop", "20"], "gap in chain A: 1 residue missing between PRO 19"),
    (["--drop", "20", "21"], "gap in chain A: 2 residues missing between PRO 19"),
])
def test_enm_counts_one_thing_in_the_singular(tmp_path, args, said):
    structure = DATA / "1ubq.pdb"
    if args[:1] == ["--drop"]:  # residues taken out of the file: a gap
        drop = {int(a) for a in args[1:]}
        structure = tmp_path / "gap.pdb"
        structure.write_text("".join(
            line for line in (DATA / "1ubq.pdb").read_text().splitlines(keepends=True)
            if not (line.startswith("ATOM") and int(line[22:26]) in drop)))
        args = []
    args = [str(tmp_path / a) if "." in a else a for a in args]
    _, _, err = run(["enm", structure, "-o", tmp_path / "t.csv", *args])
    assert said in err, err
