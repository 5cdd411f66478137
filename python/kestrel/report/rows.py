"""What the report shows, read from an output folder: the run's description
(run.json, written by the batch) and the record of every pair.

A pair's record counts when its job is the one the run gave the pair: a
record left by an earlier run with other options or inputs belongs to a
pair that is still to be solved ("left"), and its figures are not shown.
A folder without run.json (a run from before the report existed) shows the
pairs that have a record, by name.
"""
import json
import math
import os
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional

from ..batch.outputs import LEFT, RECORD, read_run


@dataclass
class PairRow:
    """One pair of the run: its name, status ("ok", "failed" or LEFT) and
    its record (empty for a pair left)."""

    name: str
    status: str
    record: Dict[str, Any] = field(default_factory=dict)

    def value(self, *keys: str) -> Any:
        """The record's value at the path `keys` ("figures", "bad_pixels"),
        None where there is none."""
        value: Any = self.record
        for key in keys:
            if not isinstance(value, dict):
                return None
            value = value.get(key)
        return value

    def file(self, out: str, name: str) -> Optional[str]:
        """The path of the pair's file `name` when its record lists it and
        it is there, else None."""
        path = os.path.join(out, self.name, name)
        return path if name in self.record.get("files", ()) and os.path.isfile(path) else None


@dataclass
class RunView:
    """An output folder as the report sees it."""

    out: str
    description: Optional[Dict[str, Any]]  # run.json, None without one
    rows: List[PairRow]

    def count(self, status: str) -> int:
        return sum(row.status == status for row in self.rows)

    @property
    def left(self) -> List[str]:
        return [row.name for row in self.rows if row.status == LEFT]

    @property
    def compared(self) -> bool:
        """Whether SGBM ran beside the solver."""
        if self.description is not None:
            return bool(self.description.get("compare_sgbm"))
        return any("sgbm" in row.record for row in self.rows)

    @property
    def complete(self) -> bool:
        return (self.description is not None and self.description.get("state") == "finished"
                and not self.left)


def _read_record(out: str, name: str) -> Optional[Dict[str, Any]]:
    try:
        with open(os.path.join(out, name, RECORD), encoding="utf-8") as file:
            record = json.load(file)
    except (OSError, ValueError):
        return None
    return record if isinstance(record, dict) and record.get("status") in ("ok", "failed") \
        else None


def read_folder(out: str) -> RunView:
    """The report's view of the output folder `out`; ValueError when it
    holds neither a run description nor a record."""
    description = read_run(out)
    rows = []
    if description is not None:
        for pair in description.get("pairs", ()):
            record = _read_record(out, pair["name"])
            if record is not None and record.get("job") == pair.get("job"):
                rows.append(PairRow(pair["name"], record["status"], record))
            else:
                rows.append(PairRow(pair["name"], LEFT))
    else:
        try:
            names = sorted(entry.name for entry in os.scandir(out) if entry.is_dir())
        except OSError as error:
            raise ValueError(f"cannot read the folder {out}: {error.strerror}") from None
        for name in names:
            record = _read_record(out, name)
            if record is not None:
                rows.append(PairRow(name, record["status"], record))
        if not rows:
            raise ValueError(f"{out} holds no batch run: neither run.json nor a pair's "
                             f"{RECORD}")
    return RunView(out, description, rows)


def mean(values: List[Optional[float]]) -> Optional[float]:
    """The mean of the values that are there, None when none is."""
    values = [value for value in values if value is not None]
    return math.fsum(values) / len(values) if values else None
