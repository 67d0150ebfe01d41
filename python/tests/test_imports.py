"""The modules of the package import one another without a circle: every
import counts, at the top of a module or inside a function."""

import ast
import pathlib

import pytest

PACKAGE = pathlib.Path(__file__).resolve().parents[1] / "fieldfile"


def imports_between_modules(package: pathlib.Path) -> dict:
    """{module: the package's modules it imports}."""
    modules = {path.stem: path for path in package.glob("*.py")}
    graph = {}
    for name, path in modules.items():
        found = set()
        for node in ast.walk(ast.parse(path.read_text(), str(path))):
            if isinstance(node, ast.ImportFrom) and node.level == 1:
                if node.module:
                    found.add(node.module.split(".")[0])
                else:
                    found.update(alias.name for alias in node.names)
            elif isinstance(node, (ast.Import, ast.ImportFrom)):
                names = [node.module or ""] if isinstance(node, ast.ImportFrom) else [
                    alias.name for alias in node.names]
                found.update(n.split(".")[1] for n in names
                             if n.startswith(package.name + "."))
        graph[name] = sorted(found & set(modules) - {name})
    return graph


def a_circle(graph: dict):
    """One circle of imports in `graph` as a list of modules, or None."""
    state = {}

    def visit(module, path):
        state[module] = "open"
        for other in graph[module]:
            if state.get(other) == "open":
                return path[path.index(other):] + [other]
            if other not in state:
                found = visit(other, path + [other])
                if found:
                    return found
        state[module] = "done"
        return None

    for module in sorted(graph):
        if module not in state:
            found = visit(module, [module])
            if found:
                return found
    return None


def test_the_package_has_no_import_circle():
    graph = imports_between_modules(PACKAGE)
    assert {"_io", "_index", "_remote", "_errors"} <= set(graph)
    assert a_circle(graph) is None, " -> ".join(a_circle(graph))


@pytest.mark.parametrize("graph,circle", [
    ({"a": ["b"], "b": ["c"], "c": ["a"]}, ["a", "b", "c", "a"]),
    ({"a": ["b"], "b": ["c"], "c": []}, None),
    ({"a": ["b", "c"], "b": ["c"], "c": ["b"]}, ["b", "c", "b"]),
])
def test_the_search_finds_a_circle(graph, circle):
    assert a_circle(graph) == circle


def test_an_import_inside_a_function_counts(tmp_path):
    package = tmp_path / "pkg"
    package.mkdir()
    (package / "one.py").write_text("from . import two\n")
    (package / "two.py").write_text("def f():\n    from .one import g\n")
    (package / "three.py").write_text("import pkg.one\n")
    assert imports_between_modules(package) == {"one": ["two"], "two": ["one"], "three": ["one"]}


PUBLIC = ["DamagedFile", "Field", "FieldError", "Label", "MAX_VALUES", "Reader", "SPVAL",
          "SPVALT", "open_dataset", "open_mfdataset", "read", "read_all", "write",
          "write_xarray"]


def test_the_public_names_are_all_that_dir_shows():
    import fieldfile
    import fieldfile._io  # noqa: F401  (a submodule loaded is an attribute of the package)

    names = dir(fieldfile)
    assert [n for n in names if not n.startswith("__")] == PUBLIC
    assert sorted(fieldfile.__all__) == sorted(PUBLIC + ["__version__"])
    assert "__version__" in names and "__doc__" in names
    for helper in ("Any", "Optional", "Union", "annotations", "importlib", "TYPE_CHECKING",
                   "_io", "_LAZY"):
        assert helper not in names
    star = {}
    exec("from fieldfile import *", star)
    assert sorted(n for n in star if n != "__builtins__") == sorted(fieldfile.__all__)
