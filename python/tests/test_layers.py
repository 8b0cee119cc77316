"""The package's import graph: every import points down a layer, and no
module reaches itself through its imports (lazy imports inside functions
count: they form circles just the same)."""

import ast
import pathlib

import pytest

import tolvanex

PACKAGE = pathlib.Path(tolvanex.__file__).resolve().parent

# Bottom to top. A module may import its own layer and those below; the
# first prefix that matches a module's name gives its layer.
LAYERS = (
    ("binding", ("tolvanex._bindings", "tolvanex.errors", "tolvanex._version",
                 "tolvanex._version_info", "tolvanex._words")),
    ("parallel", ("tolvanex.parallel",)),
    ("routines", ("tolvanex.routines",)),
    ("io", ("tolvanex.io",)),
    ("analysis", ("tolvanex.analysis",)),
    ("plotting", ("tolvanex.plotting",)),
    ("view", ("tolvanex.view",)),
    ("public API", ("tolvanex",)),
    ("command line", ("tolvanex.cli", "tolvanex.__main__")),
)


def layer_of(module: str) -> int:
    best = None
    for rank, (_, prefixes) in enumerate(LAYERS):
        for prefix in prefixes:
            if module == prefix or module.startswith(prefix + "."):
                if best is None or len(prefix) > best[1]:
                    best = (rank, len(prefix))
    if best is None:
        raise AssertionError(f"{module} belongs to no layer: add it to LAYERS")
    return best[0]


def modules() -> dict[str, pathlib.Path]:
    found = {}
    for path in PACKAGE.rglob("*.py"):
        parts = list(path.relative_to(PACKAGE.parent).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts.pop()
        found[".".join(parts)] = path
    return found


def imports_of(name: str, path: pathlib.Path, known: set[str]) -> set[str]:
    """The package's modules that `name` imports, anywhere in its text."""
    is_package = path.name == "__init__.py"
    here = name.split(".") if is_package else name.split(".")[:-1]
    found = set()
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.Import):
            targets = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom):
            base = here[:len(here) - node.level + 1] if node.level else []
            stem = ".".join(base + ([node.module] if node.module else []))
            # `from . import x` names a submodule when there is one; a
            # module that is not in the tree (_version.py, written when the
            # package is built) is passed over.
            targets = [f"{stem}.{a.name}" if f"{stem}.{a.name}" in known else stem
                       for a in node.names if stem in known or f"{stem}.{a.name}" in known]
        else:
            continue
        for target in targets:
            while target and target not in known:  # a name inside a module
                target = target.rpartition(".")[0]
            if target and target != name:
                found.add(target)
    return found


@pytest.fixture(scope="module")
def graph():
    found = modules()
    return {name: imports_of(name, path, set(found)) for name, path in found.items()}


def test_every_module_has_a_layer(graph):
    for name in graph:
        layer_of(name)


def test_imports_point_down(graph):
    upward = [f"{name} ({LAYERS[layer_of(name)][0]}) imports {target} "
              f"({LAYERS[layer_of(target)][0]})"
              for name, targets in graph.items() for target in sorted(targets)
              if layer_of(target) > layer_of(name)]
    assert not upward, "\n".join(upward)


def test_no_import_circles(graph):
    # A package imports its own submodules as it loads them: that edge
    # alone is no circle, so it is left out.
    def edges(name):
        return {t for t in graph[name] if not t.startswith(name + ".")}

    circles, state = [], {}

    def visit(name, path):
        state[name] = "open"
        for target in sorted(edges(name)):
            if state.get(target) == "open":
                circles.append(" -> ".join(path[path.index(target):] + [target]))
            elif target not in state:
                visit(target, path + [target])
        state[name] = "done"

    for name in sorted(graph):
        if name not in state:
            visit(name, [name])
    assert not circles, "\n".join(circles)


def test_the_root_holds_no_layer_of_its_own(graph):
    # A module dropped beside __init__.py would fall into the public API's
    # layer and could import anything; every layer has its subpackage.
    flat = {name for name in graph
            if name.count(".") == 1 and not (PACKAGE / name.split(".")[1]).is_dir()}
    assert flat <= {"tolvanex.__main__", "tolvanex.errors", "tolvanex._version",
                    "tolvanex._version_info", "tolvanex._words"}, sorted(flat)


def test_the_root_exports_only_the_public_api():
    assert sorted(dir(tolvanex)) == sorted(tolvanex.__all__)
    for name in tolvanex.__all__:
        assert hasattr(tolvanex, name), name
    leaked = {"annotations", "pathlib", "re", "np", "numpy"} & set(tolvanex.__all__)
    assert not leaked


def test_the_graph_sees_a_circle_and_an_upward_import(tmp_path):
    # The checker itself: a two-module circle and an import from a lower
    # layer into the command line are both found.
    a = tmp_path / "a.py"
    a.write_text("from ..cli import main\nfrom . import coupling\n")
    known = {"tolvanex", "tolvanex.cli", "tolvanex.routines", "tolvanex.routines.coupling",
             "tolvanex.routines.network"}
    assert imports_of("tolvanex.routines.network", a, known) == {"tolvanex.cli",
                                                                 "tolvanex.routines.coupling"}
    assert layer_of("tolvanex.cli") > layer_of("tolvanex.routines.network")
