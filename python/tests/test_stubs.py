"""The type stubs list the keywords the option table has, with its defaults."""
import ast
from pathlib import Path

import kestrel

STUB = Path(kestrel.__file__).with_name("_kestrel.pyi")


def stub_keywords(function: str):
    tree = ast.parse(STUB.read_text())
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and node.name == function:
            return {argument.arg: ast.literal_eval(default)
                    for argument, default in zip(node.args.kwonlyargs, node.args.kw_defaults)}
    raise AssertionError(f"{function} is not in {STUB}")


def test_stubs_match_the_option_table():
    table = {option.name: option.default for option in kestrel.OPTIONS}
    assert stub_keywords("solve") == {**table, "progress": None}
    assert stub_keywords("estimate_bytes") == table
