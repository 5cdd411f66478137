"""The type stubs list what the compiled module has: its classes and
functions, each function with the parameters its help() shows, and the
keywords of the option table with its defaults."""
import ast
from pathlib import Path

import kestrel
from kestrel import _kestrel

STUB = Path(kestrel.__file__).with_name("_kestrel.pyi")


def stub_definitions():
    tree = ast.parse(STUB.read_text())
    return {node.name: node for node in tree.body
            if isinstance(node, (ast.FunctionDef, ast.ClassDef))}


def parameters(function: ast.FunctionDef):
    """(positional names and defaults, keyword-only names and defaults)."""
    arguments = function.args
    positional = [argument.arg for argument in arguments.args]
    defaults = [None] * (len(positional) - len(arguments.defaults)) + arguments.defaults
    return ([(name, default and ast.literal_eval(default))
             for name, default in zip(positional, defaults)],
            [(argument.arg, ast.literal_eval(default))
             for argument, default in zip(arguments.kwonlyargs, arguments.kw_defaults)])


def test_stubs_match_the_option_table():
    table = [(option.name, option.default) for option in kestrel.OPTIONS]
    definitions = stub_definitions()
    assert parameters(definitions["solve"])[1] == table + [("progress", None)]
    assert parameters(definitions["estimate_bytes"])[1] == table
    assert parameters(definitions["check_options"])[1] == table


def test_stubs_list_the_module_with_the_signatures_help_shows():
    definitions = stub_definitions()
    public = {name for name in dir(_kestrel) if not name.startswith("_")}
    assert {name for name in definitions if not name.startswith("_")} == public
    for name in public:
        if isinstance(definitions[name], ast.FunctionDef):
            shown = ast.parse("def " + getattr(_kestrel, name).__doc__.splitlines()[0] + ": ...")
            assert parameters(definitions[name]) == parameters(shown.body[0]), name
