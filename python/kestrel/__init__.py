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
    interrupt,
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



def _interrupt_solves_on_ctrl_c():
    """Puts a SIGINT handler in place of Python's own that first stops the
    solves running on every thread (interrupt()): Python handles the signal
    on the main thread only. Nothing is changed when kestrel is imported on
    another thread or a handler of the program's own is in place."""
    import signal
    import threading

    if threading.current_thread() is not threading.main_thread():
        return
    if signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
        return

    def interrupt_solves_then_raise(signum, frame):
        interrupt()
        signal.default_int_handler(signum, frame)

    signal.signal(signal.SIGINT, interrupt_solves_then_raise)


_interrupt_solves_on_ctrl_c()

__all__ = ["solve", "estimate_bytes", "check_options", "evaluate", "default_ground_truth_scale",
           "colorize_disparity", "error_picture", "disparity_for_saving", "default_candidates",
           "interrupt", "Result", "Evaluation", "IterationRecord", "ProgressEvent", "OptionInfo",
           "OPTIONS", "__version__"]
