"""The examples in the docstrings of the readers and analyses run and give
what they show."""

import doctest
import importlib

import numpy as np
import pytest

from conftest import REPO, needs

MODULES = ["tolvanex.io._files", "tolvanex.io._staging", "tolvanex.io.alphabets",
           "tolvanex.io.encoding", "tolvanex.io._alignment", "tolvanex.io.structures",
           "tolvanex.analysis.corrections", "tolvanex.analysis.filters",
           "tolvanex.analysis.contacts", "tolvanex.analysis.enm", "tolvanex.routines.assembly",
           "tolvanex._bindings.dca", "tolvanex.analysis.direct_coupling", "tolvanex.io.weights",
           "tolvanex._bindings.plm", "tolvanex.analysis.pseudo_likelihood",
           "tolvanex.parallel.memory", "tolvanex._bindings.controls", "tolvanex._bindings.enm"]


@needs("computeSUMI", "contactDist", "buildHess", "invHess")
@pytest.mark.parametrize("name", MODULES)
def test_docstring_examples_run(name, monkeypatch):
    monkeypatch.chdir(REPO)  # the examples name the shipped data/ files
    result = doctest.testmod(importlib.import_module(name), extraglobs={"np": np})
    assert result.attempted and not result.failed
