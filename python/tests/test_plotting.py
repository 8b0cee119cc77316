"""The pictures: what their titles, axes, ticks and legends say (units,
chains, residue numbers, the B-factor line), and which score the contact
map draws."""

import re
import statistics
import struct

import numpy as np
import pytest

import tolvanex
from tolvanex.analysis import enm
from tolvanex.plotting import enm as pictures
from conftest import REPO, needs, run_cli

pytest.importorskip("matplotlib")
DATA = REPO / "data"
NETWORK = needs("contactDist", "buildHess", "invHess")
COUPLING = needs("computeORMI", "computeSUMI", "computeESMI", "computeDEMI")

# Chain A numbers 50, 51, 52, 52A, 52B, 53, ...: the inserted residues must
# stand between 52 and 53, in the file's order.
RESIDUES = ([("A", n, "") for n in (50, 51, 52)] + [("A", 52, "A"), ("A", 52, "B")]
            + [("A", n, "") for n in range(53, 60)] + [("B", n, "") for n in range(1, 9)])


def write_pdb(path, residues, shift=(), bfactors=None):
    """C-alpha atoms 4 A apart along a helix; `shift` lists the indices
    before which the chain jumps 8 A further (a gap)."""
    lines, x = [], 0.0
    for k, (chain, number, icode) in enumerate(residues):
        x += 3.5 + (8.0 if k in shift else 0.0)
        b = 10.0 + (k * 7) % 13 if bfactors is None else bfactors[k]
        lines.append(f"ATOM  {k + 1:5d}  CA  ALA {chain}{number:4d}{icode:1s}   "
                     f"{x:8.3f}{2.0 * np.sin(k):8.3f}{2.0 * np.cos(k):8.3f}  1.00{b:6.2f}"
                     "           C")
    path.write_text("\n".join(lines) + "\nEND\n")
    return tolvanex.Structure(path)


@pytest.fixture(scope="module")
def structure(tmp_path_factory):
    return write_pdb(tmp_path_factory.mktemp("pdb") / "ins.pdb", RESIDUES)


def write_assembly(path, chains: int, per_chain: int):
    """An mmCIF assembly of `chains` copies of one helical chain side by side
    (chain ids C0, C1, ...: more than a PDB file's one-letter ids)."""
    rows = ["data_assembly", "loop_"] + [f"_atom_site.{field}" for field in (
        "group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id",
        "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv",
        "auth_seq_id", "auth_asym_id", "pdbx_PDB_model_num")]
    for c in range(chains):
        for r in range(per_chain):
            x, y, z = 3.5 * r, 2 * np.sin(r) + 12 * (c % 9), 2 * np.cos(r) + 12 * (c // 9)
            rows.append(f"ATOM {c * per_chain + r + 1} C CA ALA C{c} {r + 1} {x:.3f} {y:.3f} "
                        f"{z:.3f} 1.00 {10 + (r * 7 + c) % 13:.2f} {r + 1} C{c} 1")
    path.write_text("\n".join(rows) + "\n")
    return tolvanex.Structure(path)


def png_size(path) -> tuple[int, int]:
    """Width and height in pixels, from the PNG's header chunk."""
    raw = path.read_bytes()
    assert raw[:8] == b"\x89PNG\r\n\x1a\n" and raw[12:16] == b"IHDR"
    return struct.unpack(">II", raw[16:24])


def visible_marker(line) -> bool:
    return line.get_marker() not in (None, "None", "", " ") and line.get_markersize() > 0


def test_bfactor_line_follows_the_bulk_against_a_transcription(rng):
    # Medians 3 and 14, MADs 1 and 2: the line is 8 + 2 f, whatever the
    # fifth residue's fluctuation (a least-squares line would be flat).
    fit = enm.bfactor_fit([1.0, 2.0, 3.0, 4.0, 100.0], [10.0, 12.0, 14.0, 16.0, 18.0])
    assert (fit.offset, fit.scale) == (8.0, 2.0)
    assert fit.predicted([1.0, 4.0]).tolist() == [10.0, 16.0]
    f, b = rng.gamma(2.0, size=101), rng.normal(30.0, 8.0, size=101)
    fit = enm.bfactor_fit(f, b)

    def mad(v):
        return statistics.median(abs(x - statistics.median(v)) for x in v)
    assert fit.scale == pytest.approx(mad(b.tolist()) / mad(f.tolist()), rel=1e-13)
    assert fit.offset == pytest.approx(statistics.median(b) - fit.scale * statistics.median(f),
                                       rel=1e-12)
    assert fit.r == pytest.approx(np.corrcoef(f, b)[0, 1], rel=1e-12)
    # More than half the fluctuations equal (a MAD of 0): means and SDs.
    f, b = [1.0, 1.0, 1.0, 2.0, 5.0], [3.0, 4.0, 5.0, 6.0, 9.0]
    fit = enm.bfactor_fit(f, b)
    assert fit.scale == pytest.approx(statistics.stdev(b) / statistics.stdev(f), rel=1e-13)
    assert fit.offset == pytest.approx(statistics.mean(b) - fit.scale * statistics.mean(f),
                                       rel=1e-13)
    assert enm.fit_kind(f, b) == "mean/SD"


def text_of(labels):
    return [t.get_text() for t in labels]


def test_fluctuation_figure_states_units_chains_and_the_line(structure):
    b = structure.bfactors
    msf = b / 20.0
    msf[-1] = 30.0  # a free terminus: drawn at the edge, not stretching the axis
    fig = pictures.fluctuations_figure(structure, msf, 0.5, "ins: ANM, unit springs")
    try:
        assert fig._suptitle.get_text().startswith("ins: ANM, unit springs\n")
        axes = fig.axes
        assert [ax.get_ylabel() for ax in axes] == ["B-factor (Å²)"] * 2
        assert [ax.get_title(loc="left").split(":")[0] for ax in axes] == ["chain A", "chain B"]
        ticks = text_of(axes[0].get_xticklabels())
        assert ticks[:6] == ["50", "51", "52", "52A", "52B", "53"]
        assert list(axes[0].get_xticks()[:6]) == [0, 1, 2, 3, 4, 5]
        fit = enm.bfactor_fit(msf, b)
        legend = text_of(axes[0].get_legend().get_texts())
        assert legend[1] == (f"predicted B = {fit.scale:.3g} × fluctuation "
                             f"{'+' if fit.offset >= 0 else '−'} {abs(fit.offset):.3g} Å² "
                             "(median and MAD matched)")
        assert re.fullmatch(r"above the axis \(up to \d+ Å²\)", text_of(
            axes[1].get_legend().get_texts())[2])
        low, high = axes[1].get_ylim()
        assert high < 1.2 * b.max()
        line = axes[0].get_lines()[1]
        k = slice(0, len(line.get_ydata()))
        assert np.allclose(line.get_ydata(), np.clip(fit.predicted(msf)[k], low, high))
    finally:
        pictures.pyplot().close(fig)


def test_cross_correlation_map_in_residue_numbers_with_chains_and_a_key(structure):
    n = len(structure.bfactors)
    fig = pictures.cross_correlation_figure(structure, np.eye(n), "ins: GNM")
    try:
        ax, *others = fig.axes
        assert ax.get_xlabel() == ax.get_ylabel() == "residue number"
        assert "C-alpha atom" not in ax.get_xlabel()
        positions, labels = list(ax.get_xticks()), text_of(ax.get_xticklabels())
        assert positions == sorted(positions)
        assert all(structure.numbers[int(p)] == int(re.match(r"\d+", t).group())
                   and t.endswith(structure.insertion_codes[int(p)])
                   for p, t in zip(positions, labels))
        chain_labels = [text_of(a.get_xticklabels()) + text_of(a.get_yticklabels())
                        for a in ax.child_axes]
        assert chain_labels == [["chain A", "chain B"]] * 2
        key = next(a for a in others if a.get_ylabel() == "cross-correlation")
        # The title clear of the colour bar (and of the map).
        fig.canvas.draw()
        renderer = fig.canvas.get_renderer()
        title = fig._suptitle.get_window_extent(renderer)
        assert fig._suptitle.get_text().startswith("ins: GNM\n")
        assert not title.overlaps(key.get_window_extent(renderer))
        assert not title.overlaps(ax.get_tightbbox(renderer))
    finally:
        pictures.pyplot().close(fig)


@pytest.mark.parametrize("options, title", [
    ({}, "toy: ANM, unit springs within 15 Å, every non-zero mode (54)"),
    (dict(model="gnm", n_modes=1), "toy: GNM, unit springs within 10 Å, the 1 lowest non-zero mode"),
    (dict(springs="inverse-square", n_modes=5),
     "toy: ANM, 1/r² springs between every pair, the 5 lowest non-zero modes"),
])
@NETWORK
def test_titles_name_the_model_springs_and_modes(options, title):
    xyz = np.random.default_rng(1).normal(scale=4.0, size=(20, 3))
    assert pictures.network_title("toy", enm.elastic_network(xyz, **options)) == title


@NETWORK
def test_enm_pictures_are_titled_by_the_files_stem(tmp_path, monkeypatch):
    import gzip

    titles = []
    monkeypatch.setattr(tolvanex, "plot_fluctuations", lambda *a: titles.append(a[-1]))
    packed = tmp_path / "1ubq.pdb.gz"
    packed.write_bytes(gzip.compress((DATA / "1ubq.pdb").read_bytes()))
    code, _, err = run_cli(["enm", packed, "--modes", "20", "-o", tmp_path / "t.csv",
                            "--plot", tmp_path / "f.png"])
    assert code == 0, err
    assert titles == ["1ubq: ANM, unit springs within 15 Å, the 20 lowest non-zero modes"]


@COUPLING
@NETWORK
@pytest.mark.parametrize("options, drawn", [
    ([], "SUMI+APC (the table's best at L/2)"),   # none asked: the best row
    (["--method", "sumi"], "SUMI (as asked)"),
    (["--method", "ormi", "--apc"], "ORMI+APC (as asked)"),
])
def test_contact_map_draws_the_score_asked_for(tmp_path, monkeypatch, options, drawn):
    titles = []
    monkeypatch.setattr(tolvanex, "plot_contact_map", lambda *a: titles.append(a[-1]))
    code, _, err = run_cli(["mi", DATA / "Pkinase_uniprot20k_hits.fasta", *options,
                            "--structure", DATA / "1iep.pdb", "--top", 0,
                            "--contact-map", tmp_path / "map.png"])
    assert code == 0, err
    assert f"pairs of {drawn}," in titles[0] and titles[0].startswith("1iep chain A:")


def test_contact_map_places_inserted_residues_apart(structure, tmp_path, monkeypatch):
    figures = []
    plt = pictures.pyplot()
    monkeypatch.setattr(plt, "close", figures.append)
    columns = {c: c for c in range(12)}  # chain A: 50, 51, 52, 52A, 52B, 53, ...
    pairs = (np.array([2, 3, 4]), np.array([9, 10, 11]))
    contact = np.array([True, True, False])
    tolvanex.plot_contact_map(structure, columns, pairs, contact, np.array([2]), "top",
                              tmp_path / "map.png", "ins")
    ax = next(f for f in figures if hasattr(f, "axes")).axes[0]
    # 52, 52A and 52B at three positions, not stacked on one residue number.
    assert ax.collections[0].get_offsets()[:, 0].tolist() == [2, 3]
    assert ax.get_xlabel() == "residue number (chain A)"
    assert text_of(ax.get_xticklabels())[:5] == ["50", "51", "52", "52A", "52B"]


def test_a_residue_between_two_gaps_is_drawn(tmp_path):
    # Residue 5 alone between the gaps 3-5 and 5-7: a line of one point
    # draws nothing, so both its B-factor and its prediction need a marker.
    residues = [("A", n, "") for n in (1, 2, 3, 5, 7, 8, 9)]
    s = write_pdb(tmp_path / "alone.pdb", residues, shift=(3, 4))
    assert [(g.before, g.after) for g in s.gaps] == [(2, 3), (3, 4)]
    fig = pictures.fluctuations_figure(s, s.bfactors / 20.0, 0.5, "alone")
    try:
        drawn = [line for line in fig.axes[0].get_lines() if list(line.get_xdata()) == [3]]
        assert len(drawn) == 2 and all(visible_marker(line) for line in drawn)
        assert sorted(line.get_ydata()[0] for line in drawn) == pytest.approx(
            sorted([s.bfactors[3], enm.bfactor_fit(s.bfactors / 20.0, s.bfactors)
                    .predicted(s.bfactors[3:4] / 20.0)[0]]))
        # Each gap its own band, the residue between them outside both (the
        # two once touched: one band with the point inside, under "2 gaps").
        bands = sorted((min(x), max(x)) for x in (p.get_xy()[:, 0] for p in fig.axes[0].patches
                                                  if p.get_alpha() is not None))
        assert len(bands) == 2 and bands[0][1] < 3 < bands[1][0]
        assert 2 < bands[0][0] and bands[1][1] < 4
        assert "2 gaps (grey)" in fig.axes[0].get_title(loc="left")
    finally:
        pictures.pyplot().close(fig)


@pytest.mark.parametrize("case", ["two chains", "gaps", "equal B-factors"])
def test_a_panels_title_and_legend_stand_apart(tmp_path, structure, case):
    # A chain's title at the left and three legend entries beside it ran
    # into each other; the legend stays above the profiles too.
    if case == "two chains":
        s = structure
    else:
        residues = [("A", n, "") for n in (1, 2, 3, 5, 7, 8, 9, 10, 11, 12)]
        s = write_pdb(tmp_path / "p.pdb", residues, shift=(3, 4),
                      bfactors=np.full(10, 20.0) if case == "equal B-factors" else None)
    msf = np.linspace(1.0, 2.0, len(s.bfactors))
    msf[-1] = 40.0  # predicted above the axis: a third legend entry
    fig = pictures.fluctuations_figure(s, msf, 0.5, "apart")
    try:
        fig.canvas.draw()
        renderer = fig.canvas.get_renderer()
        panels = [ax for ax in fig.axes if ax.get_legend() is not None]
        assert len(panels) == len(s.chain_spans())
        for ax in panels:
            title = ax._left_title  # the chain's title (loc="left")
            legend = ax.get_legend().get_window_extent(renderer)
            assert title.get_text().startswith("chain ")
            assert not title.get_window_extent(renderer).overlaps(legend)
            assert legend.y0 >= ax.bbox.y1 - 1.0
    finally:
        pictures.pyplot().close(fig)


@pytest.mark.parametrize("bfactors", [np.zeros(12), np.full(12, 20.0),
                                      10.0 + (np.arange(12) * 7) % 13])
def test_bfactor_axis_starts_at_zero_and_holds_the_column(tmp_path, bfactors):
    s = write_pdb(tmp_path / "b.pdb", [("A", n, "") for n in range(1, 13)],
                  bfactors=bfactors)
    msf = 0.1 + (np.arange(12) % 5) / 10.0
    fig = pictures.fluctuations_figure(s, msf, float("nan"), "b")
    try:
        low, high = fig.axes[0].get_ylim()
        assert low == 0.0 and high > bfactors.max()
        assert high <= 1.2 * bfactors.max() or bfactors.max() == 0.0 and high <= 1.0
        # B-factors all equal: the prediction on its own axis, from 0 too.
        own = [ax for ax in fig.axes[1:] if ax.get_ylabel().startswith("predicted")]
        assert len(own) == (1 if np.ptp(bfactors) == 0 else 0)
        for ax in own:
            assert ax.get_ylim()[0] == 0.0 and msf.max() < ax.get_ylim()[1] < 1.2 * msf.max()
    finally:
        pictures.pyplot().close(fig)


def test_a_large_assembly_is_one_printable_figure_with_chain_borders(tmp_path):
    s = write_assembly(tmp_path / "big.cif", 72, 30)
    spans = s.chain_spans()
    assert len(spans) == 72
    msf = s.bfactors / 20.0 + (np.arange(len(s.bfactors)) % 7) / 50.0
    path = tmp_path / "big.png"
    tolvanex.plot_fluctuations(s, msf, 0.5, path, "big")
    width, height = png_size(path)
    assert width <= 2480 and height <= 3508  # A4 at 300 dpi
    fig = pictures.fluctuations_figure(s, msf, 0.5, "big")
    try:
        profile, per_chain = [ax for ax in fig.axes if ax.get_visible()]
        # Every border marked where the next chain starts, and no line
        # drawn across one.
        borders = {start - 0.5 for _, start, _ in spans[1:]}
        upright = [line for line in profile.get_lines() if len(set(line.get_xdata())) == 1
                   and not visible_marker(line)]
        assert {line.get_xdata()[0] for line in upright} == borders
        for line in profile.get_lines():
            x = np.asarray(line.get_xdata(), dtype=float)
            if line not in upright and line.get_linestyle() != "None" and len(x):
                assert not any(x.min() < b < x.max() for b in borders)
        # Each chain's own Pearson r, at its centre.
        x, r = (np.asarray(v, dtype=float) for v in per_chain.get_lines()[0].get_data())
        assert x.tolist() == [(start + stop - 1) / 2 for _, start, stop in spans]
        assert r == pytest.approx([np.corrcoef(msf[a:b], s.bfactors[a:b])[0, 1]
                                   for _, a, b in spans], abs=1e-12)
        names = text_of(per_chain.get_xticklabels())
        assert names and set(names) <= {c for c, _, _ in spans}
    finally:
        pictures.pyplot().close(fig)


def test_a_large_assemblys_cross_correlation_map_names_its_chains(tmp_path):
    s = write_assembly(tmp_path / "big.cif", 72, 10)
    spans = s.chain_spans()
    fig = pictures.cross_correlation_figure(s, np.eye(len(s.bfactors)), "big")
    try:
        ax = fig.axes[0]
        # Residue numbers repeat in every chain: the axes name chains, a
        # legible number of them, at their blocks' centres.
        centres = {(start + stop - 1) / 2: chain for chain, start, stop in spans}
        for ticks, labels in ((ax.get_xticks(), ax.get_xticklabels()),
                              (ax.get_yticks(), ax.get_yticklabels())):
            assert 0 < len(ticks) <= pictures.MAX_CHAIN_NAMES
            assert [centres[t] for t in ticks] == text_of(labels)
        borders = sorted({line.get_xdata()[0] for line in ax.get_lines()
                          if len(set(line.get_xdata())) == 1})
        assert borders == [start - 0.5 for _, start, _ in spans[1:]]
        assert ax.get_xlabel() == "chain (one in 2 named)"
    finally:
        pictures.pyplot().close(fig)
