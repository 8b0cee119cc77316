"""How the package finds the library."""

import pathlib

import pytest

import tolvanex
from conftest import REPO
from tolvanex._bindings import library as _library


def test_the_package_copy_is_looked_for_in_the_package_root():
    # setup.py puts both libraries in tolvanex/ itself, not beside the
    # binding module that looks for them; the checkout is three folders up.
    root = pathlib.Path(tolvanex.__file__).resolve().parent
    assert _library._package_library() == root / "libTolvanex.so"
    assert _library._package_library(_library.MODELS_PACKAGED_NAME) == root / "libTolvanexModels.so"
    if root == REPO / "python" / "tolvanex":  # a source checkout, not an installed copy
        assert _library._repo_root() == REPO


def test_env_var_wins_and_must_exist(monkeypatch, tmp_path):
    fake = tmp_path / "libTolvanex.so"
    fake.write_bytes(b"")
    monkeypatch.setenv("TOLVANEX_LIBRARY", str(fake))
    assert _library.find_library() == str(fake)
    monkeypatch.setenv("TOLVANEX_LIBRARY", str(tmp_path / "missing.so"))
    with pytest.raises(OSError, match="TOLVANEX_LIBRARY=.*missing.so.* does not exist"):
        _library.find_library()


def fake_tree(root, packaged: bool):
    """A source checkout with a release build, and optionally the copy an
    installed package carries; returns (build tree's library, package copy)."""
    (root / "CMakeLists.txt").write_text("project(Tolvanex VERSION 0.1.0)\n")
    built = root / "build" / "release" / "src" / "libTolvanex.so"
    built.parent.mkdir(parents=True)
    built.write_bytes(b"")
    copy = root / "site" / "tolvanex" / "libTolvanex.so"
    copy.parent.mkdir(parents=True)
    if packaged:
        copy.write_bytes(b"")
    return built, copy


@pytest.mark.parametrize("packaged", [True, False])
def test_package_copy_then_build_tree_then_the_system(monkeypatch, tmp_path, packaged):
    monkeypatch.delenv("TOLVANEX_LIBRARY", raising=False)
    built, copy = fake_tree(tmp_path, packaged)
    monkeypatch.setattr(_library, "_repo_root", lambda: tmp_path)
    monkeypatch.setattr(_library, "_package_library", lambda name=_library.PACKAGED_NAME: copy)
    assert _library.find_library() == str(copy if packaged else built)
    # The variable overrides the package's copy too.
    monkeypatch.setenv("TOLVANEX_LIBRARY", str(built))
    assert _library.find_library() == str(built)


def test_build_trees_only_in_a_source_checkout(monkeypatch, tmp_path):
    built, _ = fake_tree(tmp_path, packaged=False)
    monkeypatch.setattr(_library, "_repo_root", lambda: tmp_path)
    assert str(built) in _library.candidate_paths()
    (tmp_path / "CMakeLists.txt").unlink()  # an installed package's parents
    assert str(built) not in _library.candidate_paths()


def test_error_names_everything_it_tried(monkeypatch, tmp_path):
    monkeypatch.delenv("TOLVANEX_LIBRARY", raising=False)
    monkeypatch.setattr(_library, "candidate_paths", lambda: [str(tmp_path / "a.so")])
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda name: None)

    def no_such_library(name, *args, **kwargs):
        raise OSError(name)

    monkeypatch.setattr(_library.ctypes, "CDLL", no_such_library)
    with pytest.raises(OSError) as failure:
        _library.find_library()
    message = str(failure.value)
    for tried in ("$TOLVANEX_LIBRARY", str(tmp_path / "a.so"), "find_library('Tolvanex')",
                  "libTolvanex.so.0.1"):
        assert tried in message
