"""Small pictures inside the page: a pair's picture scaled down and written
into the page as a data: URL, so that the page shows them without any other
file (each links to its full-size file in the pair's folder)."""
import base64
from typing import Optional

import numpy

WIDTH = 100  # pixels; the height follows the picture
QUALITY = 85  # JPEG


def thumbnail(path: str) -> Optional[str]:
    """The picture at `path` as a data: URL WIDTH pixels wide (never wider
    than the picture), None when it cannot be read."""
    import cv2

    try:
        with open(path, "rb") as file:
            data = numpy.frombuffer(file.read(), numpy.uint8)
    except OSError:
        return None
    image = cv2.imdecode(data, cv2.IMREAD_COLOR) if data.size else None
    if image is None:
        return None
    rows, cols = image.shape[:2]
    if cols > WIDTH:
        size = (WIDTH, max(1, round(rows * WIDTH / cols)))
        image = cv2.resize(image, size, interpolation=cv2.INTER_AREA)
    ok, encoded = cv2.imencode(".jpg", image, [cv2.IMWRITE_JPEG_QUALITY, QUALITY])
    if not ok:
        return None
    return "data:image/jpeg;base64," + base64.b64encode(encoded.tobytes()).decode("ascii")
