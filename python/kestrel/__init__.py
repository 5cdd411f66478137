# The package kestrel: the compiled module's API (its docstring is the
# package's) and the table of options; kestrel.batch runs whole data sets.
from typing import NamedTuple as _NamedTuple

from ._kestrel import (  # noqa: F401
    IterationRecord,
    ProgressEvent,
    Result,
    estimate_bytes,
    solve,
)
from . import _kestrel

__doc__ = _kestrel.__doc__


class OptionInfo(_NamedTuple):
    """One keyword option of solve() and estimate_bytes()."""

    name: str  # the keyword
    type: type  # int, bool or str
    default: object  # the library's default
    choices: tuple  # the accepted values of a str option, else ()
    doc: str  # what it does


#: Every keyword option of solve() and estimate_bytes(), in signature order.
OPTIONS = tuple(
    OptionInfo(name, {"int": int, "bool": bool, "str": str}[type_name], default, choices, doc)
    for name, type_name, default, choices, doc in _kestrel._option_table()
)

__all__ = ["solve", "estimate_bytes", "Result", "IterationRecord", "ProgressEvent",
           "OptionInfo", "OPTIONS"]
