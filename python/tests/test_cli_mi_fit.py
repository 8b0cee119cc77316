"""tolvanex mi --method plm --fit: auto takes the asymmetric fit where the
symmetric one is over the budget and says so in one line; a budget neither
fits is refused with both estimates and nothing written."""

import numpy as np

from conftest import REPO, run_cli, same_bits

STO = REPO / "data" / "fn3_seed.sto"
FALLBACK = "fitting each column's conditional on its own instead (--fit asymmetric)"


def run(args):
    return run_cli([str(a) for a in args])


def test_auto_takes_the_asymmetric_fit_over_the_budget(tmp_path):
    chosen, asked = tmp_path / "auto.npy", tmp_path / "asym.npy"
    code, _, err = run(["mi", STO, "--method", "plm", "--memory-limit", "30M", "-o", chosen])
    assert code == 0 and err.count(FALLBACK) == 1, err
    assert "the symmetric pseudo-likelihood fit of 98 x 117 (q = 21) needs about" in err
    code, _, err = run(["mi", STO, "--method", "plm", "--fit", "asymmetric", "--jobs", 3,
                        "-o", asked])
    assert code == 0 and FALLBACK not in err, err
    assert same_bits(np.load(chosen), np.load(asked))
    code, _, err = run(["mi", STO, "--method", "plm", "--top", 1])
    assert code == 0 and FALLBACK not in err and "the pseudo-likelihood fit of 98 x 117" in err, err


def test_neither_fit_fits_the_budget(tmp_path):
    out = tmp_path / "none.npy"
    code, _, err = run(["mi", STO, "--method", "plm", "--memory-limit", "1M", "-o", out])
    lines = [line for line in err.splitlines() if "error" in line]
    assert code == 2 and FALLBACK not in err and not out.exists(), err
    assert len(lines) == 1 and "the asymmetric pseudo-likelihood fit of 98 x 117" in lines[0]
    assert "the symmetric fit needs about 206.7 MiB" in lines[0]
