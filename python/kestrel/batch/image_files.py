"""An input file of a pair (an image, a ground truth, a mask) read on a
worker, with the reason in one line when it cannot be read.

OpenCV's decoders write their own complaints to standard error (libpng's
"PNG input buffer is incomplete", "imdecode_(''): can't read data ..." and a
blank line), which on a local cluster lands in the middle of the progress
lines. The decoding therefore runs with the process's standard error caught
in a temporary file; what OpenCV said is kept for the run's log, and the
message names the reason itself: the file is missing or unreadable (the
system's reason), empty, of no format OpenCV reads, or of a known format
that does not decode (truncated or damaged).
"""
import contextlib
import os
import sys
import tempfile
from typing import Iterator, List, Optional

import numpy

# The first bytes of the formats a pair's files come in, as OpenCV reads them.
SIGNATURES = ((b"\x89PNG\r\n\x1a\n", "PNG"), (b"\xff\xd8\xff", "JPEG"), (b"II*\x00", "TIFF"),
              (b"MM\x00*", "TIFF"), (b"PF", "PFM"), (b"Pf", "PFM"), (b"BM", "BMP"),
              (b"P1", "PBM"), (b"P4", "PBM"), (b"P2", "PGM"), (b"P5", "PGM"), (b"P3", "PPM"),
              (b"P6", "PPM"), (b"\x00\x00\x00\x0cjP  ", "JPEG 2000"), (b"v/1\x01", "OpenEXR"),
              (b"#?RADIANCE", "Radiance HDR"))


class UnreadableFile(Exception):
    """A file that cannot be read; the message says why in one line, and
    `decoder_output` holds what the decoder wrote to standard error."""

    def __init__(self, message: str, decoder_output: str = ""):
        super().__init__(message)
        self.decoder_output = decoder_output


def format_of(data: bytes) -> Optional[str]:
    """The image format `data` starts as, None when it is none of SIGNATURES."""
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return "WebP"
    return next((name for signature, name in SIGNATURES if data.startswith(signature)), None)


@contextlib.contextmanager
def caught_standard_error(lines: List[str]) -> Iterator[None]:
    """Runs the block with file descriptor 2 redirected to a temporary file,
    and appends what was written there to `lines`."""
    sys.stderr.flush()
    saved = os.dup(2)
    try:
        with tempfile.TemporaryFile() as caught:
            os.dup2(caught.fileno(), 2)
            try:
                yield
            finally:
                os.dup2(saved, 2)
                caught.seek(0)
                text = caught.read().decode("utf-8", "replace").strip()
                if text:
                    lines.append(text)
    finally:
        os.close(saved)


def read_image(path: str, flags: int, what: str) -> numpy.ndarray:
    """The file at `path` decoded as cv2.imread would with `flags`; `what`
    ("left image", "ground truth") names it in the message of UnreadableFile."""
    import cv2  # here, not at the top: the batch's own process never decodes

    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError as error:
        raise UnreadableFile(f"cannot read the {what} {path}: {error.strerror}") from None
    if not data:
        raise UnreadableFile(f"cannot read the {what} {path}: the file is empty")
    said: List[str] = []
    image = None
    with caught_standard_error(said):
        try:
            image = cv2.imdecode(numpy.frombuffer(data, numpy.uint8), flags)
        except cv2.error as error:
            said.append(str(error).strip())
    if image is None:
        kind = format_of(data)
        reason = (f"its {kind} data cannot be decoded (the file is truncated or damaged)" if kind
                  else "it is not in an image format OpenCV reads (PNG, JPEG, TIFF, PFM, ...)")
        raise UnreadableFile(f"cannot read the {what} {path}: {reason}", "\n".join(said))
    return image
