"""The library's one signal, NaN in every element, as the Python errors a
caller expects: MemoryError when a coupling call cannot obtain its scratch
memory, ValueError for a bad code, and no error for the valid calls whose
scores are NaN or -inf."""

import numpy as np
import pytest

import tolvanex
from conftest import needs
from tolvanex._bindings import structure as structure_files

METHODS = ["ormi", "sumi", "esmi", "demi"]


@needs("computeORMI", "computeSUMI", "computeESMI", "computeDEMI")
@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("jobs", [1, 3])
def test_scratch_that_cannot_be_obtained_raises_memory_error(method, jobs):
    # q = 2^20: the count tables alone are 64 q^2 bytes = 64 TiB.
    codes = np.zeros((5, 9), dtype=np.int32)
    with pytest.raises(MemoryError, match=r"could not obtain 64\.0 TiB of scratch memory .* "
                                          r"5 rows x \d columns with q = 1048576"):
        tolvanex.mutual_information(codes, 1 << 20, method=method, jobs=jobs)


@needs("computeORMI", "computeSUMI", "computeESMI", "computeDEMI")
@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("dtype", [np.int32, np.int64])
def test_a_bad_code_stays_a_value_error(method, dtype):
    codes = np.zeros((6, 4), dtype=dtype)
    codes[4, 2] = 21
    with pytest.raises(ValueError, match=r"found 21 at row 4, column 2"):
        tolvanex.mutual_information(codes, 21, method=method, jobs=2)


@needs("computeORMI", "computeSUMI", "computeESMI", "computeDEMI")
@pytest.mark.parametrize("method", METHODS)
def test_valid_calls_with_nan_or_infinite_scores_raise_nothing(method, rng):
    excluded = 0 if method == "ormi" else 1
    # Over no rows, or one, the library gives NaN (computeORMI's 1/N) or
    # zeros: nothing measured, refused as the command line and R refuse it.
    for rows in (0, 1):
        with pytest.raises(ValueError, match=f"symbols: {rows} sequences \\(rows\\), at "
                                             f"least 2 are needed"):
            tolvanex.mutual_information(np.zeros((rows, 3), dtype=np.int32), 4, method=method,
                                        excluded=excluded, jobs=2)
    # Constant and independent columns under the log flag: ln 0 = -inf.
    codes = rng.integers(0, 3, size=(40, 6)).astype(np.int32)
    codes[:, 0] = 0
    logged = tolvanex.mutual_information(codes, 4, method=method, excluded=excluded, log=True)
    assert np.isneginf(logged[0, 0]) and not np.isnan(np.diagonal(logged)).any()


@needs("computeSUMI")
def test_memory_error_of_a_batch_is_reported_per_input():
    codes = [np.zeros((5, 9), dtype=np.int32), np.zeros((7, 4), dtype=np.int16)]
    with pytest.raises(tolvanex.BatchError) as caught:
        tolvanex.mutual_information_many(codes, 1 << 20, method="sumi", jobs=2,
                                         names=["a.fasta", "b.fasta"])
    assert caught.value.results == [None, None]
    assert [(k, name) for k, name, _ in caught.value.failures] == [(0, "a.fasta"), (1, "b.fasta")]
    assert all(isinstance(error, MemoryError) for _, _, error in caught.value.failures)


def test_a_file_the_reader_cannot_read_is_bad_input_not_an_os_error(tmp_path):
    # The library says I/O error; the reader's content is at fault, and bad
    # input is a ValueError in every host.
    garbage = tmp_path / "garbage.pdb"
    garbage.write_text("this is not a structure\n")
    with pytest.raises(ValueError) as refused:
        structure_files.read_atoms(garbage)
    assert not isinstance(refused.value, OSError)


@pytest.mark.parametrize("method", ["omes", "di"])
def test_direct_scores_refuse_as_a_job_too_large_with_its_estimate(method):
    codes = np.zeros((40, 30), dtype=np.int32)
    need = tolvanex.analysis.direct_memory(method, 40, 30, 21)
    with pytest.raises(tolvanex.errors.JobTooLarge,
                       match=rf"^{method.upper()} of 40 x 30 needs about [0-9.]+ [KM]iB; "
                             r"the budget is 1\.0 KiB \(memory_limit\)$") as refused:
        tolvanex.analysis.direct_scores(method, codes, q=21, m=20, memory_limit="1K")
    assert refused.value.need == need and refused.value.budget.bytes == 1024
