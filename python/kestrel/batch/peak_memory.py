"""The peak resident memory of this process over a stretch of code.

Linux keeps the process's high-water mark of resident memory (VmHWM in
/proc/self/status), and writing 5 to /proc/self/clear_refs resets it to the
memory resident now; read after the code, it is the most the process held
while the code ran: the solver's memory plus what the worker process holds
anyway (the interpreter, numpy, OpenCV, Dask and the pair's images). Where
that is not possible (another system, or /proc not writable) the figure is
None.
"""
from typing import Optional

STATUS = "/proc/self/status"
CLEAR_REFS = "/proc/self/clear_refs"
RESET_HIGH_WATER_MARK = "5"


def _high_water_mark() -> Optional[int]:
    """VmHWM in bytes, None when it cannot be read."""
    try:
        with open(STATUS, encoding="ascii") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    value, unit = line.split()[1:3]
                    return int(value) * 1024 if unit == "kB" else None
    except (OSError, ValueError):
        pass
    return None


class PeakMemory:
    """with PeakMemory() as peak: ...; then peak.bytes is the process's
    peak resident memory inside the block, or None."""

    def __init__(self):
        self.bytes: Optional[int] = None
        self._reset = False

    def __enter__(self) -> "PeakMemory":
        try:
            with open(CLEAR_REFS, "w", encoding="ascii") as file:
                file.write(RESET_HIGH_WATER_MARK)
            self._reset = True
        except OSError:
            self._reset = False
        return self

    def __exit__(self, *exception) -> None:
        self.bytes = _high_water_mark() if self._reset else None
