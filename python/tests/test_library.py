"""How the package finds the library."""

import ctypes

import pytest

from tolvanex import _library


def test_env_var_wins_and_must_exist(monkeypatch, tmp_path):
    fake = tmp_path / "libTolvanex.so"
    fake.write_bytes(b"")
    monkeypatch.setenv("TOLVANEX_LIBRARY", str(fake))
    assert _library.find_library() == str(fake)
    monkeypatch.setenv("TOLVANEX_LIBRARY", str(tmp_path / "missing.so"))
    with pytest.raises(OSError, match="TOLVANEX_LIBRARY=.*missing.so.* does not exist"):
        _library.find_library()


def test_build_tree_comes_before_the_system(monkeypatch, tmp_path):
    monkeypatch.delenv("TOLVANEX_LIBRARY", raising=False)
    built = tmp_path / "build" / "release" / "src" / "libTolvanex.so"
    built.parent.mkdir(parents=True)
    built.write_bytes(b"")
    monkeypatch.setattr(_library, "_repo_root", lambda: tmp_path)
    assert _library.find_library() == str(built)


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
