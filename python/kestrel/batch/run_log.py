"""The run's log, DIR/batch.log: what the console gives one line to, in full.

While a run solves, Dask's warnings and errors (a lost scheduler's
tracebacks, a worker restarted), those of the local workers, and the details
of each pair lost to the cluster or to a fault (a worker's traceback,
OpenCV's own lines about a file it cannot decode) go to the log instead of
standard error, where they would bury the progress. The file is made at the
first entry; a run removes the log of an earlier one when it starts.
"""
import contextlib
import logging
import os
from typing import Iterator

LOG = "batch.log"
# Where a local worker (worker_setup.py) finds the log: in its environment.
LOG_VARIABLE = "KESTREL_BATCH_LOG"
FORMAT = "%(asctime)s %(name)s %(levelname)s: %(message)s"
# The loggers of Dask and of the event loop it runs on.
CLUSTER_LOGGERS = ("distributed", "tornado", "asyncio")
LOGGER = logging.getLogger("kestrel.batch")


def send_to_file(path: str, names=CLUSTER_LOGGERS + ("kestrel.batch",)) -> logging.Handler:
    """Sends the records of the loggers `names` (warnings and worse) to the
    file at `path` only, in place of their own handlers. Returns the handler."""
    handler = logging.FileHandler(path, encoding="utf-8", delay=True)
    handler.setFormatter(logging.Formatter(FORMAT))
    for name in names:
        logger = logging.getLogger(name)
        for old in list(logger.handlers):
            logger.removeHandler(old)
        logger.addHandler(handler)
        logger.setLevel(logging.WARNING)
        logger.propagate = False
    return handler


@contextlib.contextmanager
def run_log(out: str) -> Iterator[str]:
    """Sends this process's cluster logging to DIR/batch.log while the block
    runs (an earlier run's log removed first); yields the log's path."""
    path = os.path.join(out, LOG)
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    names = CLUSTER_LOGGERS + ("kestrel.batch",)
    saved = [(logger, list(logger.handlers), logger.level, logger.propagate)
             for logger in map(logging.getLogger, names)]
    handler = send_to_file(path, names)
    try:
        yield path
    finally:
        for logger, handlers, level, propagate in saved:
            logger.removeHandler(handler)
            for old in handlers:
                logger.addHandler(old)
            logger.setLevel(level)
            logger.propagate = propagate
        handler.close()
