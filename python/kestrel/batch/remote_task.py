"""The function Dask runs on a worker for a pair.

It travels to the worker by value (the runner registers this module with
cloudpickle), and its arguments are plain values, so that a worker that
cannot import kestrel (started without the build's python folder on its
PYTHONPATH, or from another checkout) still runs it: the pair fails with a
message naming the worker and the import error, instead of with Dask's
deserialization traceback and no worker named. A fault of the task itself
(an exception solve_pair does not turn into a failed pair) comes back the
same way, with its traceback for the run's log.
"""
from typing import Any, Dict

CANNOT_IMPORT = "cannot import"  # the "cause" of an outcome from such a worker


def run_pair(fields: Dict[str, Any], keywords: Dict[str, Any],
             compare_sgbm: bool) -> Dict[str, Any]:
    """kestrel.batch.pair_task.solve_pair on the pair of the manifest's
    `fields` (Pair's fields), or a failed outcome with "problem" (the cause
    in a line for the console) and "log" (the traceback) when it cannot run;
    "cause" is CANNOT_IMPORT when the worker cannot import kestrel."""
    import traceback

    worker = None
    try:
        from distributed import get_worker
        worker = get_worker().address
    except (ImportError, ValueError):
        pass  # not on a Dask worker
    failed = {"status": "failed", "worker": worker, "disparities": keywords.get("disparities")}
    try:
        from kestrel.batch.manifest import Pair
        from kestrel.batch.pair_task import solve_pair
    except ImportError as error:
        cause = f"the worker {worker} cannot import kestrel ({error})"
        return {**failed, "message": cause, "problem": cause, "cause": CANNOT_IMPORT,
                "log": traceback.format_exc()}
    try:
        return solve_pair(Pair(**fields), keywords, compare_sgbm)
    except Exception as error:  # a fault: said, and the other pairs go on
        cause = f"{type(error).__name__} on the worker {worker}: {error}"
        return {**failed, "message": cause, "problem": cause, "log": traceback.format_exc()}
