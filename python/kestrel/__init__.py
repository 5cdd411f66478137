# The package kestrel: the compiled module's API (its docstring is the
# package's) and the table of options; kestrel.batch runs whole data sets.
from typing import NamedTuple as _NamedTuple

from ._kestrel import (  # noqa: F401
    Evaluation,
    IterationRecord,
    ProgressEvent,
    Result,
    check_options,
    colorize_disparity,
    default_candidates,
    default_ground_truth_scale,
    disparity_for_saving,
    error_picture,
    estimate_bytes,
    evaluate,
    solve,
)
from . import _kestrel

__doc__ = _kestrel.__doc__
__version__: str = _kestrel.__version__  # the library's version, kestrel::version()


class OptionInfo(_NamedTuple):
    """One keyword option of solve(), estimate_bytes() and check_options()."""

    name: str  # the keyword
    type: type  # int, float, bool, str, or tuple (a sequence of ints)
    default: object  # the library's default
    choices: tuple  # the accepted values of a str option, else ()
    doc: str  # what it does


_TYPES = {"int": int, "float": float, "bool": bool, "str": str, "Sequence[int]": tuple}

#: Every keyword option of solve(), estimate_bytes() and check_options(), in
#: signature order: the rows of the library's option table.
OPTIONS = tuple(
    OptionInfo(name, _TYPES[type_name], default, choices, doc)
    for name, type_name, default, choices, doc in _kestrel._option_table()
)

__all__ = ["solve", "estimate_bytes", "check_options", "evaluate", "default_ground_truth_scale",
           "colorize_disparity", "error_picture", "disparity_for_saving", "default_candidates",
           "Result", "Evaluation", "IterationRecord", "ProgressEvent", "OptionInfo", "OPTIONS",
           "__version__"]
