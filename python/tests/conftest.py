"""Shared pieces of the Python tests: a direct ctypes handle on the library
(independent of the package's own plumbing), the list of built routines, and
a bit-for-bit comparison.

The tests run on whichever package `import tolvanex` finds: the source tree
(PYTHONPATH=python, as CTest runs them) or an installed one. With
TOLVANEX_TEST_INSTALLED=1 the run stops unless it is an installed package
outside this tree that loads the library it carries.
"""

import ctypes
import os
import pathlib

import numpy as np
import pytest

import tolvanex

REPO = pathlib.Path(__file__).resolve().parents[2]


def pytest_report_header(config):
    where = pathlib.Path(tolvanex.__file__).resolve().parent
    try:
        library = tolvanex.library_path()
    except OSError as err:
        library = f"not loaded ({str(err).splitlines()[0]})"
    return f"tolvanex {tolvanex.__version__} from {where}; library {library}"


def pytest_configure(config):
    if os.environ.get("TOLVANEX_TEST_INSTALLED") != "1":
        return
    from tolvanex._bindings import library as _library

    where = pathlib.Path(tolvanex.__file__).resolve().parent
    if where.is_relative_to(REPO):
        raise pytest.UsageError(f"TOLVANEX_TEST_INSTALLED=1 but tolvanex comes from {where}")
    own = str(_library._package_library())
    if tolvanex.library_path() != own:
        raise pytest.UsageError(f"TOLVANEX_TEST_INSTALLED=1 but the library loaded is "
                                f"{tolvanex.library_path()}, not the package's {own}")


def built_routines() -> set[str]:
    """The routines the build exports, as tests/abi/exports.txt lists them."""
    listed = (REPO / "tests" / "abi" / "exports.txt").read_text().split("\n")
    return {line.strip() for line in listed if line.strip() and not line.startswith("#")}


def needs(*names):
    """Skip a test whose routines are not built yet; a listed routine that
    the library does not export fails the test instead."""
    missing = [n for n in names if n not in built_routines()]
    return pytest.mark.skipif(bool(missing), reason=f"not built yet: {', '.join(missing)}")


def same_bits(a, b) -> bool:
    """Equal as 64-bit patterns (so +0.0 != -0.0); any NaN equals any NaN."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    if a.shape != b.shape:
        return False
    both_nan = np.isnan(a) & np.isnan(b)
    return bool(np.all((a.view(np.int64) == b.view(np.int64)) | both_nan))


class Direct:
    """The library's routines called through plain ctypes: arrays by their
    data pointer, scalars by reference to a C object of the stated type."""

    def __init__(self, path: str):
        self.dll = ctypes.CDLL(path)
        self.dll.MIJ.restype = ctypes.c_double
        self.dll.MIJ.argtypes = (ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                                 ctypes.c_double, ctypes.c_void_p, ctypes.c_void_p,
                                 ctypes.c_int32)

    @staticmethod
    def i(value):
        return ctypes.byref(ctypes.c_int32(value))

    @staticmethod
    def d(value):
        return ctypes.byref(ctypes.c_double(value))

    def __call__(self, name, *args):
        converted = [a.ctypes.data_as(ctypes.c_void_p) if isinstance(a, np.ndarray) else a
                     for a in args]
        return getattr(self.dll, name)(*converted)


@pytest.fixture(scope="session")
def direct():
    path = os.environ.get("TOLVANEX_LIBRARY") or tolvanex.library_path()
    lib = Direct(path)
    for name in built_routines():
        assert hasattr(lib.dll, name), f"{path} lacks {name}, which exports.txt lists"
    return lib


@pytest.fixture
def rng():
    return np.random.default_rng(20261222)


def run_cli(args, stdin: bytes | None = None):
    """The tolvanex command in this process: (exit status, stdout, stderr)."""
    import io
    import sys

    from tolvanex import cli

    out, err = io.StringIO(), io.StringIO()
    saved = sys.stdout, sys.stderr, sys.stdin
    sys.stdout, sys.stderr = out, err
    if stdin is not None:
        sys.stdin = io.TextIOWrapper(io.BytesIO(stdin))
    try:
        code = cli.main([str(a) for a in args])
    except SystemExit as stop:  # argparse: usage errors and --help
        code = stop.code
    finally:
        sys.stdout, sys.stderr, sys.stdin = saved
    return code, out.getvalue(), err.getvalue()


def table_rows(out: str):
    """(rank, i, j, score) of a printed pair table, below its header."""
    lines = out.strip().splitlines()
    assert lines[0].split()[:3] == ["rank", "column", "i"]
    rows = [line.split() for line in lines[1:]]
    return [(int(r), int(i), int(j), float(s)) for r, i, j, s in rows]


# A LocalCluster for the Dask tests: worker processes on loopback only, no
# dashboard, and the scheduler's plain HTTP routes on a free loopback port
# rather than the shared 8787. LocalCluster(**LOOPBACK_CLUSTER, n_workers=K).
LOOPBACK_CLUSTER = dict(threads_per_worker=1, processes=True, host="127.0.0.1",
                        dashboard_address=None,
                        scheduler_kwargs=dict(dashboard=False, dashboard_address="127.0.0.1:0"))


def chain(n, seed=7, step=3.8):
    """A compact random chain: steps of 3.8 A, folded back on itself."""
    rng = np.random.default_rng(seed)
    xyz = np.zeros((n, 3))
    for k in range(1, n):
        d = rng.normal(size=3) - 0.02 * xyz[k - 1]
        xyz[k] = xyz[k - 1] + step * d / np.linalg.norm(d)
    return xyz


UBIQUITIN = "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG"


def ubiquitin_variants(count=40, seed=7) -> list[str]:
    """FASTA lines of `count` variants of ubiquitin (15% of the letters
    changed, gaps among them): a family 1UBQ belongs to."""
    rng = np.random.default_rng(seed)
    lines = []
    for k in range(count):
        seq = np.array(list(UBIQUITIN))
        change = rng.random(seq.size) < 0.15
        seq[change] = rng.choice(list(tolvanex.AMINO_ACIDS + "-"), size=change.sum())
        lines += [f">variant{k}", "".join(seq)]
    return lines
