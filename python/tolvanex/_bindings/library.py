"""Finding and loading libTolvanex and its companion libTolvanexModels, and
the C signatures of libTolvanex's routines.

Each library is looked for in this order: $TOLVANEX_LIBRARY; the copy an
installed package carries in its root folder; the build trees of a source
checkout (build/release, ...) when the package is imported from one; the
usual install locations; the dynamic loader's own path.

Every routine but MIJ takes all its arguments by reference; the signatures
below say so to ctypes, so a call with a wrongly typed argument fails in
Python instead of inside the library.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import pathlib
import sys
import threading

SONAME = "libTolvanex.so.0.1"
ENV_VAR = "TOLVANEX_LIBRARY"
# The companion: the solvers and models built on the routines.
MODELS_SONAME = "libTolvanexModels.so.0.2"
MODELS_ENV_VAR = "TOLVANEX_MODELS_LIBRARY"
MODELS_PACKAGED_NAME = "libTolvanexModels.so"

_INT_P = ctypes.POINTER(ctypes.c_int32)
_DOUBLE_P = ctypes.POINTER(ctypes.c_double)

# Argument types in call order; None as the restype means "returns nothing".
SIGNATURES = {
    "computeORMI": ((_INT_P, _INT_P, _INT_P, _DOUBLE_P, _INT_P, _INT_P), None),
    "computeSUMI": ((_INT_P, _INT_P, _INT_P, _DOUBLE_P, _INT_P, _INT_P, _INT_P), None),
    "computeESMI": ((_INT_P, _INT_P, _INT_P, _DOUBLE_P, _INT_P, _INT_P, _INT_P), None),
    "computeDEMI": ((_INT_P, _INT_P, _INT_P, _DOUBLE_P, _INT_P, _INT_P, _INT_P), None),
    "contactDist": ((_INT_P, _DOUBLE_P, _DOUBLE_P, _DOUBLE_P, _DOUBLE_P, _INT_P,
                     _DOUBLE_P, _DOUBLE_P, _DOUBLE_P, _DOUBLE_P), None),
    "buildHess": ((_INT_P, _INT_P, _DOUBLE_P, _DOUBLE_P, _DOUBLE_P, _DOUBLE_P,
                   _DOUBLE_P, _DOUBLE_P), None),
    "invHess": ((_INT_P, _DOUBLE_P, _DOUBLE_P, _INT_P, _DOUBLE_P, _INT_P, _DOUBLE_P), None),
    "getBfacs": ((_INT_P, _DOUBLE_P, _DOUBLE_P), None),
    "MIJ": ((ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_double,
             _DOUBLE_P, _DOUBLE_P, ctypes.c_int32), ctypes.c_double),
    "initM": ((_INT_P, _INT_P, _INT_P, _INT_P, _INT_P, _DOUBLE_P, _DOUBLE_P,
               _DOUBLE_P, _DOUBLE_P, _DOUBLE_P), None),
    "buildInteract": ((_INT_P, _INT_P, _DOUBLE_P, _DOUBLE_P, _INT_P, _INT_P,
                       _INT_P, _DOUBLE_P), None),
}

# Build trees the package looks in, in this order: the presets a user builds
# by hand come first; sanitizer builds are left out because they cannot be
# loaded into an interpreter that was not started under the sanitizer.
_BUILD_DIRS = ("release", "default", "ci", "debug")
_SANITIZER_DIRS = ("asan", "tsan")
# The name of the copy an installed package carries (see setup.py).
PACKAGED_NAME = "libTolvanex.so"


def _package_library(name: str = PACKAGED_NAME) -> pathlib.Path:
    """The library an installed package carries in its root folder
    (tolvanex/, where setup.py puts it), one level above this module."""
    return pathlib.Path(__file__).resolve().parents[1] / name


def _repo_root() -> pathlib.Path:
    # python/tolvanex/_bindings/library.py -> the repository root
    return pathlib.Path(__file__).resolve().parents[3]


def _build_tree_paths(name: str = PACKAGED_NAME) -> list[str]:
    """The libraries of a source checkout's build trees, when the package is
    imported from one (PYTHONPATH=python)."""
    root = _repo_root()
    if not (root / "CMakeLists.txt").is_file():
        return []
    build = root / "build"
    paths = [str(build / tree / "src" / name) for tree in _BUILD_DIRS]
    if build.is_dir():
        # The CMake build of setup.py, which an editable install (pip install
        # -e .) leaves there rather than beside the modules.
        paths.extend(str(p) for p in sorted(build.glob(f"temp.*/cmake/src/{name}")))
        others = sorted(
            (p for p in build.glob(f"*/src/{name}")
             if p.parent.parent.name not in _BUILD_DIRS + _SANITIZER_DIRS),
            key=lambda p: p.stat().st_mtime, reverse=True)
        paths.extend(str(p) for p in others)
    return paths


def candidate_paths(name: str = PACKAGED_NAME, soname: str = SONAME) -> list[str]:
    """Where the library is looked for, in order ($TOLVANEX_LIBRARY aside).

    Returns
    -------
    list of str
        The package's own copy, then the build trees of a source checkout,
        then the install locations of a default CMake install and of the
        prefix the interpreter runs from.
    """
    paths = [str(_package_library(name))] + _build_tree_paths(name)
    for prefix in (sys.prefix, "/usr/local", "/usr"):
        for libdir in ("lib", "lib64", "lib/x86_64-linux-gnu"):
            paths.append(os.path.join(prefix, libdir, soname))
    return list(dict.fromkeys(paths))


def find_library() -> str:
    """Path (or loader name) of the library that `load` would open.

    Returns
    -------
    str
        $TOLVANEX_LIBRARY when set; else the first of `candidate_paths` that
        exists; else what the dynamic loader finds by name.

    Raises
    ------
    OSError
        $TOLVANEX_LIBRARY names a missing file, or no library is found (the
        message lists every place tried).
    """
    env = os.environ.get(ENV_VAR)
    if env:
        if not os.path.exists(env):
            raise OSError(f"{ENV_VAR}={env!r} does not exist")
        return env
    tried = candidate_paths()
    for path in tried:
        if os.path.exists(path):
            return path
    found = ctypes.util.find_library("Tolvanex")
    if found:
        return found
    # Last resort: let the dynamic loader search its own path by soname.
    try:
        ctypes.CDLL(SONAME)
        return SONAME
    except OSError:
        pass
    raise OSError(
        "libTolvanex not found; install the package (pip install .), set " + ENV_VAR
        + " to its path, or build it (cmake --preset release && cmake --build --preset "
        f"release). Tried: ${ENV_VAR} (unset), " + ", ".join(tried)
        + f", ctypes.util.find_library('Tolvanex'), the loader path ({SONAME})")


class Library:
    """The loaded library with its routines' signatures set.

    Parameters
    ----------
    path : str
        A path or loader name that ctypes.CDLL opens.
    """

    def __init__(self, path: str) -> None:
        self.path = path
        self._dll = ctypes.CDLL(path)  # CDLL releases the GIL during calls
        self._routines = {}
        for name, (argtypes, restype) in SIGNATURES.items():
            try:
                fn = getattr(self._dll, name)
            except AttributeError:
                continue
            fn.argtypes = argtypes
            fn.restype = restype
            self._routines[name] = fn

    def has(self, name: str) -> bool:
        """Whether the library exports routine `name`."""
        return name in self._routines

    def routine(self, name: str) -> ctypes._CFuncPtr:
        """The routine `name` with its signature set; RuntimeError if the
        library does not export it."""
        try:
            return self._routines[name]
        except KeyError:
            raise RuntimeError(f"{self.path} does not export {name}") from None


_lock = threading.Lock()
_loaded: Library | None = None


def load() -> Library:
    """The library, loaded on first use (thread-safe).

    Raises
    ------
    OSError
        The library is not found or cannot be loaded (see `find_library`).
    """
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = Library(find_library())
        return _loaded


def find_models_library() -> str:
    """Path of libTolvanexModels, found as `find_library` finds libTolvanex
    ($TOLVANEX_MODELS_LIBRARY first).

    Raises
    ------
    OSError
        $TOLVANEX_MODELS_LIBRARY names a missing file, or the library is not
        found (the message lists every place tried).
    """
    env = os.environ.get(MODELS_ENV_VAR)
    if env:
        if not os.path.exists(env):
            raise OSError(f"{MODELS_ENV_VAR}={env!r} does not exist")
        return env
    tried = candidate_paths(MODELS_PACKAGED_NAME, MODELS_SONAME)
    for path in tried:
        if os.path.exists(path):
            return path
    found = ctypes.util.find_library("TolvanexModels")
    if found:
        return found
    raise OSError(
        "libTolvanexModels not found; install the package (pip install .), set "
        + MODELS_ENV_VAR + " to its path, or build it (cmake --preset release && "
        "cmake --build --preset release). Tried: " + ", ".join(tried))


_models_lock = threading.Lock()
_models: ctypes.CDLL | None = None


def load_models() -> ctypes.CDLL:
    """libTolvanexModels, loaded on first use (thread-safe). The modules that
    call it set the signatures of the functions they use.

    Raises
    ------
    OSError
        The library is not found or cannot be loaded.
    """
    global _models
    with _models_lock:
        if _models is None:
            _models = ctypes.CDLL(find_models_library())
        return _models


def openblas_thread_functions():
    """OpenBLAS's (get, set) of its thread count, or None when OpenBLAS is not
    the BLAS this process loaded (numpy, scipy, R and the companion share the
    one copy through Debian's alternatives, so its count fixes their bits)."""
    for name in ("libopenblas.so.0", ctypes.util.find_library("openblas"), "libblas.so.3"):
        if not name:
            continue
        try:
            blas = ctypes.CDLL(name)
            get, put = blas.openblas_get_num_threads, blas.openblas_set_num_threads
        except (OSError, AttributeError):
            continue
        get.restype = ctypes.c_int
        put.argtypes = (ctypes.c_int,)
        return get, put
    return None
