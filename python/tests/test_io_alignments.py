"""Reading alignments: the formats, the encoding."""

import pytest

import tolvanex
from conftest import REPO

DATA = REPO / "data"


@pytest.mark.parametrize("name, shape", [("Pkinase_uniprot20k_hits.fasta", (445, 259)),
                                         ("fn3_seed.sto", (98, 117))])
def test_reads_fasta_and_stockholm(name, shape):
    names, sequences = tolvanex.read_alignment(DATA / name)
    codes = tolvanex.encode(sequences)
    assert codes.shape == shape and len(names) == shape[0]
    assert codes.min() >= 0 and codes.max() == 20 and codes.flags.f_contiguous
    assert tolvanex.encode(["AC-Y", "XWb."]).tolist() == [[0, 1, 20, 19], [20, 18, 20, 20]]

