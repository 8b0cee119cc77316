"""The HTML page of an elastic network (tolvanex.view): its embedded data
decoded as the page's script decodes them, and the page self-contained."""

import base64
import json
import re

import numpy as np
import pytest

import tolvanex
from tolvanex.view import view_data, view_html
from conftest import needs

NETWORK = needs("contactDist", "buildHess", "invHess")


@pytest.fixture(scope="module")
def ubiquitin():
    structure = tolvanex.Structure(tolvanex.shipped_file("1ubq.pdb"))
    result = tolvanex.elastic_network(structure.coords, keep_vectors=True,
                                      cross_correlations=True, chains=structure.chains)
    return structure, result


def viewer_or_skip():
    from tolvanex.view.assets import viewer_files

    try:
        viewer_files()
    except FileNotFoundError as err:
        pytest.skip(str(err))


@NETWORK
def test_page_data_decode_to_the_results(ubiquitin):
    structure, result = ubiquitin
    data = view_data(structure, result, modes=4)
    n = len(structure.coords)
    assert data["model"] == "anm" and len(data["residues"]["names"]) == n
    assert data["residues"]["numbers"][:2] == ["1", "2"]
    assert np.array_equal(np.reshape(data["coords"], (n, 3)), np.round(structure.coords, 3))
    # The lowest four non-zero modes, as float32 (little-endian), in order.
    assert [m["index"] for m in data["modes"]] == [1, 2, 3, 4]
    for k, mode in enumerate(data["modes"]):
        packed = np.frombuffer(base64.b64decode(mode["vector"]), dtype="<f4")
        assert np.array_equal(packed, result.vectors[:, 6 + k].astype(np.float32))
        assert mode["eigenvalue"] == result.eigenvalues[6 + k]
    # The correlations: the upper triangle row by row, as int8 levels of
    # 1/127; element (i, j) at i n - i (i - 1) / 2 + (j - i), the page's rule.
    levels = np.frombuffer(base64.b64decode(data["correlations"]["data"]), dtype=np.int8)
    assert levels.size == n * (n + 1) // 2
    i, j = 10, 40
    at = i * n - i * (i - 1) // 2 + (j - i)
    assert levels[at] / 127 == pytest.approx(result.cross_correlations[i, j], abs=0.5 / 127)
    assert levels[i * n - i * (i - 1) // 2] == 127  # a residue with itself
    # The predicted B-factors: the fluctuations on the line of bfactor_fit.
    fit = tolvanex.bfactor_fit(result.fluctuations, structure.bfactors)
    assert np.allclose(data["predicted"], fit.offset + fit.scale * result.fluctuations,
                       atol=1e-4)


@NETWORK
def test_page_is_self_contained(ubiquitin):
    viewer_or_skip()
    structure, result = ubiquitin
    page = view_html(structure, result, title="ubiquitin </script> & co")
    # Nothing fetched at view time: no external script, style or frame.
    assert not re.search(r"<(script|link|iframe|img)[^>]*\b(src|href)=", page, re.I)
    # Three scripts (data, viewer, page), each closed once: no "</script"
    # leaks out of the inlined code or the JSON.
    assert page.count("<script") == 3 and page.lower().count("</script") == 3
    data = json.loads(re.search(r'<script type="application/json" id="tolvanex-data">(.*?)'
                                r"</script>", page, re.S).group(1))
    assert data["title"] == "ubiquitin </script> & co"
    assert "<title>ubiquitin &lt;/script&gt; &amp; co</title>" in page
    # 3Dmol.js's licence travels with its code.
    assert "3Dmol.js" in page and "Redistribution and use in source and binary forms" in page
    assert len(page) < 700_000


@NETWORK
def test_page_of_a_gnm_and_of_a_partial_result(ubiquitin):
    structure, _ = ubiquitin
    gnm = tolvanex.elastic_network(structure.coords, "gnm", keep_vectors=True, n_modes=3)
    data = view_data(structure, gnm)
    # Three modes kept, three offered; GNM modes have one value per residue,
    # and without the matrix the page computes correlations from the modes.
    assert [m["index"] for m in data["modes"]] == [1, 2, 3]
    assert len(base64.b64decode(data["modes"][0]["vector"])) == 4 * len(structure.coords)
    assert data["correlations"] is None and data["model"] == "gnm"
    with pytest.raises(ValueError, match="keep_vectors=True"):
        view_data(structure, tolvanex.elastic_network(structure.coords, "gnm"))
    with pytest.raises(ValueError, match="modes: a count"):
        view_data(structure, gnm, modes=0)
