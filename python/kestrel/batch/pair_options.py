"""The keywords of kestrel.solve for one pair of a data set.

A pair is solved with the run's options and its own label count N (the
manifest's disparities column, else the run's), so the options are checked
per pair, against that pair's N: --truncation 20 suits a pair of 64 labels
and not one of 16. The truncation that the run leaves at its default (10)
does not fit a pair of N <= 10 labels; such a pair is solved with N - 1, the
largest that fits, and its record says so.
"""
from typing import Any, Dict, Optional, Tuple

import kestrel

from .manifest import Pair


def library_default(name: str) -> Any:
    return next(option.default for option in kestrel.OPTIONS if option.name == name)


class PairOptionsError(ValueError):
    """The run's options do not suit a pair; the message names the pair."""


def pair_keywords(pair: Pair, options: Dict[str, Any]) -> Tuple[Dict[str, Any], str]:
    """The keywords `pair` is solved with, and a note for its record ("" or
    why an option differs from the run's). `options` are the run's keywords;
    a missing or None truncation is the library's default, at most N - 1.
    PairOptionsError when an option is out of range for the pair."""
    keywords = {name: value for name, value in options.items() if value is not None}
    labels: int = pair.disparities if pair.disparities is not None \
        else keywords.get("disparities", library_default("disparities"))
    keywords["disparities"] = labels
    note = ""
    if "truncation" not in keywords:
        default = library_default("truncation")
        keywords["truncation"] = max(1, min(default, labels - 1))
        if keywords["truncation"] != default:
            note = (f"solved with truncation {keywords['truncation']} (N - 1): the default "
                    f"{default} does not fit {labels} labels")
    try:
        kestrel.check_options(**keywords)  # the library checks every range
    except ValueError as error:
        raise PairOptionsError(f"the pair {pair.name!r} (line {pair.line} of the manifest, "
                               f"{labels} labels): {error}") from None
    return keywords, note


def joined(*messages: Optional[str]) -> str:
    """The messages that are not empty, in one line."""
    return "; ".join(message for message in messages if message)
