# Type stubs of the compiled module; kestrel/__init__.py re-exports them.
# Keep the keywords of solve() and estimate_bytes() in step with the option
# table (python/src/option_table.cpp); a test compares the two.
from typing import Callable, List, Literal, Optional, Tuple

import numpy
import numpy.typing

class IterationRecord:
    """One GBP iteration, as the programs print it."""

    def __init__(self, level: int, iteration: int, energy: float, seconds: float) -> None: ...
    @property
    def level(self) -> int:
        """Pyramid level, 0 = full resolution (always 0 for the canonical solver)."""
    @property
    def iteration(self) -> int:
        """0, 1, ... within the level."""
    @property
    def energy(self) -> float:
        """E of the winner-take-all labelling after the iteration."""
    @property
    def seconds(self) -> float:
        """Wall time of the iteration in seconds."""

class Result:
    """What solve() returns."""

    @property
    def depth(self) -> numpy.typing.NDArray[numpy.uint8]:
        """The depth image: H x W, 16 x the label of each pixel (0, 16, ..., 240)."""
    @property
    def disparity(self) -> numpy.typing.NDArray[numpy.int32]:
        """The disparity map: H x W, the label of each pixel, 0 to 15."""
    @property
    def energy(self) -> float:
        """E of the returned labelling."""
    @property
    def trace(self) -> List[IterationRecord]:
        """Every iteration of the run, in order."""
    @property
    def seconds(self) -> float:
        """Wall time of the solver in seconds."""

class ProgressEvent:
    """One progress event of a run: kind and the fields that kind carries."""

    @property
    def kind(
        self,
    ) -> Literal[
        "candidate_counts",
        "level_start",
        "initial_energy",
        "iteration_start",
        "pass_start",
        "iteration_end",
        "finish",
    ]: ...
    @property
    def counts(self) -> Optional[List[int]]: ...
    @property
    def level(self) -> Optional[int]: ...
    @property
    def iteration(self) -> Optional[int]: ...
    @property
    def pass_number(self) -> Optional[int]: ...
    @property
    def rows(self) -> Optional[int]: ...
    @property
    def cols(self) -> Optional[int]: ...
    @property
    def energy(self) -> Optional[float]: ...
    @property
    def seconds(self) -> Optional[float]: ...

def solve(
    left: numpy.typing.NDArray[numpy.uint8],
    right: numpy.typing.NDArray[numpy.uint8],
    *,
    solver: Literal["hierarchical", "canonical"] = "hierarchical",
    threads: int = 0,
    reference: bool = False,
    progress: Optional[Callable[[ProgressEvent], object]] = None,
) -> Result:
    """Computes the disparity map of a rectified pair (see help(kestrel.solve))."""

def estimate_bytes(
    rows: int,
    cols: int,
    *,
    solver: Literal["hierarchical", "canonical"] = "hierarchical",
    threads: int = 0,
    reference: bool = False,
) -> int:
    """Bytes a run holds at its peak for a pair of rows x cols pixels."""

def _option_table() -> List[Tuple[str, str, object, Tuple[str, ...], str]]: ...
