# Type stubs of the compiled module; kestrel/__init__.py re-exports them.
# Keep the keywords of solve(), estimate_bytes() and check_options() in step
# with the library's option table (api/option_table.cpp), and the functions
# and classes in step with the module; a test compares them.
from typing import Callable, List, Literal, Optional, Sequence, Tuple, Union

import numpy
import numpy.typing

__version__: str  # the library's version, "0.3.0"

# A disparity map: int32 labels (Result.disparity) or float32 pixels.
DisparityMap = Union[numpy.typing.NDArray[numpy.int32], numpy.typing.NDArray[numpy.float32]]
# A ground truth: uint8, uint16 or float32, the true disparity x a scale.
GroundTruth = Union[
    numpy.typing.NDArray[numpy.uint8],
    numpy.typing.NDArray[numpy.uint16],
    numpy.typing.NDArray[numpy.float32],
]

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
        """The depth image: H x W, the label of each pixel x floor(256 / N) for N
        disparities (0, 16, ..., 240 at N = 16)."""
    @property
    def disparity(self) -> numpy.typing.NDArray[numpy.int32]:
        """The disparity map: H x W, the label of each pixel, 0 to N - 1."""
    @property
    def energy(self) -> float:
        """E of the returned labelling."""
    @property
    def trace(self) -> List[IterationRecord]:
        """Every iteration of the run, in order."""
    @property
    def seconds(self) -> float:
        """Wall time of the solver in seconds."""
    @property
    def subpixel(self) -> Optional[numpy.typing.NDArray[numpy.float32]]:
        """With subpixel or occlusions: the map after those steps, NaN where a
        pixel has no disparity; else None."""

class Evaluation:
    """The figures of a disparity map against its ground truth."""

    def __init__(
        self,
        bad_pixels: float,
        bad: int,
        evaluated: int,
        invalid: int,
        mean_error: float,
        rms_error: float,
    ) -> None: ...
    @property
    def bad_pixels(self) -> float:
        """Percentage of the evaluated pixels that are bad, 0 to 100."""
    @property
    def bad(self) -> int:
        """Evaluated pixels off by more than the threshold, or with no disparity."""
    @property
    def evaluated(self) -> int:
        """Pixels inside the mask with a known true disparity."""
    @property
    def invalid(self) -> int:
        """Evaluated pixels with no disparity (non-finite in a float32 map)."""
    @property
    def mean_error(self) -> float:
        """Mean of |d - t| in pixels over the evaluated pixels with a disparity."""
    @property
    def rms_error(self) -> float:
        """Root mean square of |d - t| in pixels over the same pixels."""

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
    preset: Literal["none", "real"] = "none",
    disparities: int = 16,
    truncation: int = 10,
    smoothness_weight: float = 1.0,
    candidates: Sequence[int] = (),
    cost: Literal["default", "lab", "intensity", "census", "ad-census"] = "default",
    border: Literal["zero", "clamp", "cap"] = "zero",
    census_window: Sequence[int] = (7, 7),
    colour_lambda: float = 10.0,
    census_lambda: float = 30.0,
    edge_weights: bool = False,
    edge_threshold: int = 16,
    edge_factor: float = 0.75,
    keep_best: bool = False,
    occlusions: Literal["off", "mark", "fill"] = "off",
    subpixel: bool = False,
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
    preset: Literal["none", "real"] = "none",
    disparities: int = 16,
    truncation: int = 10,
    smoothness_weight: float = 1.0,
    candidates: Sequence[int] = (),
    cost: Literal["default", "lab", "intensity", "census", "ad-census"] = "default",
    border: Literal["zero", "clamp", "cap"] = "zero",
    census_window: Sequence[int] = (7, 7),
    colour_lambda: float = 10.0,
    census_lambda: float = 30.0,
    edge_weights: bool = False,
    edge_threshold: int = 16,
    edge_factor: float = 0.75,
    keep_best: bool = False,
    occlusions: Literal["off", "mark", "fill"] = "off",
    subpixel: bool = False,
) -> int:
    """Bytes a run holds at its peak for a pair of rows x cols pixels."""

def interrupt() -> None:
    """Stops every solve() running in this process, on every thread (KeyboardInterrupt)."""

def check_options(
    *,
    solver: Literal["hierarchical", "canonical"] = "hierarchical",
    threads: int = 0,
    reference: bool = False,
    preset: Literal["none", "real"] = "none",
    disparities: int = 16,
    truncation: int = 10,
    smoothness_weight: float = 1.0,
    candidates: Sequence[int] = (),
    cost: Literal["default", "lab", "intensity", "census", "ad-census"] = "default",
    border: Literal["zero", "clamp", "cap"] = "zero",
    census_window: Sequence[int] = (7, 7),
    colour_lambda: float = 10.0,
    census_lambda: float = 30.0,
    edge_weights: bool = False,
    edge_threshold: int = 16,
    edge_factor: float = 0.75,
    keep_best: bool = False,
    occlusions: Literal["off", "mark", "fill"] = "off",
    subpixel: bool = False,
) -> None:
    """Checks the options as solve() does (ValueError when one is out of range)."""

def default_candidates(disparities: int) -> List[int]:
    """The hierarchical solver's default candidate counts n0 to n4 for N disparities."""

def evaluate(
    disparity: DisparityMap,
    ground_truth: GroundTruth,
    scale: float,
    mask: Optional[numpy.typing.NDArray[numpy.uint8]] = None,
    threshold: float = 1.0,
) -> Evaluation:
    """Compares a disparity map with its ground truth (see help(kestrel.evaluate))."""

def default_ground_truth_scale(
    ground_truth_or_depth: Union[numpy.ndarray, numpy.typing.DTypeLike, int], disparities: int
) -> float:
    """The conventional scale of a ground truth: uint8 floor(256 / N), uint16 256, float32 1."""

def colorize_disparity(
    disparity: DisparityMap, disparities: int
) -> numpy.typing.NDArray[numpy.uint8]:
    """The disparity map through TURBO with a colour bar: (H + bar) x W x 3, BGR."""

def error_picture(
    disparity: DisparityMap,
    disparities: int,
    ground_truth: GroundTruth,
    scale: float,
    mask: Optional[numpy.typing.NDArray[numpy.uint8]] = None,
    threshold: float = 1.0,
) -> numpy.typing.NDArray[numpy.uint8]:
    """The depth image with bad pixels in red and pixels not evaluated dimmed: H x W x 3, BGR."""

def disparity_for_saving(
    disparity: DisparityMap, extension: str
) -> Union[numpy.typing.NDArray[numpy.uint16], numpy.typing.NDArray[numpy.float32]]:
    """The map as cv2.imwrite stores it without loss: ".png" uint16 (d x 256), ".pfm" float32."""

def _option_table() -> List[Tuple[str, str, object, Tuple[str, ...], str]]: ...
