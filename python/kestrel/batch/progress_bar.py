"""The batch's progress on standard error: pairs done, failed and left, and
the estimated time left.

On a terminal the bar redraws itself on one line; into a file or a pipe it
writes one line per change, so that a log keeps the whole story.
"""
import sys
import time
from typing import Callable, Optional, TextIO

WIDTH = 30


def plural(count: int, one: str, many: Optional[str] = None) -> str:
    return f"{count} {one if count == 1 else many or one + 's'}"


def duration_text(seconds: float) -> str:
    seconds = int(round(seconds))
    hours, rest = divmod(seconds, 3600)
    return f"{hours}:{rest // 60:02d}:{rest % 60:02d}"


class ProgressBar:
    def __init__(self, total: int, stream: Optional[TextIO] = None,
                 clock: Callable[[], float] = time.monotonic):
        self.total = total
        self.stream = stream if stream is not None else sys.stderr
        self.clock = clock
        self.start = clock()
        self.done = 0
        self.failed = 0
        self.redraw = self.stream.isatty()

    def text(self) -> str:
        finished = self.done + self.failed
        left = self.total - finished
        filled = WIDTH * finished // self.total if self.total else WIDTH
        bar = "#" * filled + "." * (WIDTH - filled)
        if finished and left:
            eta = duration_text((self.clock() - self.start) / finished * left)
        else:
            eta = "-" if left else duration_text(0)
        return (f"[{bar}] {self.done} done, {self.failed} failed, {left} left, "
                f"about {eta} to go")

    def show(self) -> None:
        if self.redraw:
            self.stream.write("\r" + self.text() + "\x1b[K")
        else:
            self.stream.write(self.text() + "\n")
        self.stream.flush()

    def say(self, line: str) -> None:
        """Writes `line` above the bar (on a terminal, the bar drawn again
        below it)."""
        if self.redraw:
            self.stream.write("\r\x1b[K" + line + "\n")
            self.show()
        else:
            self.stream.write(line + "\n")
            self.stream.flush()

    def add(self, ok: bool) -> None:
        if ok:
            self.done += 1
        else:
            self.failed += 1
        self.show()

    def close(self) -> None:
        if self.redraw:
            self.stream.write("\n")
            self.stream.flush()
