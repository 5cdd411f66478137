"""The output folder of a batch: per pair DIR/<name>/ with its images and its
record, DIR/summary.csv, and DIR/run.json, the run's description that the
report (kestrel.report, DIR/report.html) reads with the records.

Every file is written atomically (a temporary file beside it, then renamed),
and a pair's record.json is written last: a pair is done when its record says
"ok" for the same inputs (paths and fingerprints: fingerprints.py) and
options. That is what a second run skips. The summary is made from the
records of the run's pairs only: a run removes the one of an earlier run
when it starts, and writes it again at its end or when stopped.
"""
import csv
import io
import json
import math
import os
import tempfile
from dataclasses import asdict
from typing import Any, Dict, List, Optional, Tuple

from .fingerprints import input_fingerprints
from .manifest import Pair
from .pair_options import joined

RECORD = "record.json"
IMAGES = ("depth.png", "disparity.png", "color.png", "left.png", "error.png",
          "sgbm-color.png", "sgbm-error.png")
# Against the ground truth; bad_pixels_no_border leaves out the first N - 1
# columns, where some labels have no match in the right image.
FIGURES = ("bad_pixels", "bad_pixels_no_border", "mean_error", "rms")
SUMMARY = "summary.csv"
LEFT = "left"  # the status of a pair the run has not solved (yet)
SUMMARY_COLUMNS = ("name", "status", "energy", "seconds") + FIGURES + ("message",)
# With --compare-sgbm, StereoSGBM's figures and seconds after the others.
SGBM_COLUMNS = tuple("sgbm_" + figure for figure in FIGURES + ("seconds",))
RUN = "run.json"

# Options that do not change the result (the library guarantees the same
# bits; a preset's effect is in the options it sets): a run that differs
# only in these still finds its pairs done.
RESULT_NEUTRAL_OPTIONS = ("threads", "reference", "preset")


def write_atomically(path: str, data: bytes) -> None:
    """Writes `data` to `path` through a temporary file renamed over it."""
    folder = os.path.dirname(path) or "."
    descriptor, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".")
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temporary, 0o666 & ~mask)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def job_of(pair: Pair, keywords: Dict[str, Any], compare_sgbm: bool = False) -> Dict[str, Any]:
    """What a pair's result depends on: its inputs (the manifest's fields
    and each file's fingerprint as it is now), the keywords it is solved
    with (pair_options.py; its label count among them) and whether SGBM
    runs beside the solver."""
    inputs = asdict(pair)
    del inputs["name"], inputs["line"], inputs["disparities"]
    kept = {key: value for key, value in sorted(keywords.items())
            if key not in RESULT_NEUTRAL_OPTIONS}
    job = {"inputs": inputs, "files": input_fingerprints(pair), "options": kept}
    if compare_sgbm:
        job["compare_sgbm"] = True
    # As record.json will hold it (a tuple of candidates reads back as a
    # list), so that a stored job compares equal.
    return json.loads(json.dumps(job))


def pair_folder(out: str, pair: Pair) -> str:
    return os.path.join(out, pair.name)


def read_record(out: str, pair: Pair) -> Optional[Dict[str, Any]]:
    """The pair's record, None when there is none or it cannot be read."""
    try:
        with open(os.path.join(pair_folder(out, pair), RECORD), encoding="utf-8") as file:
            record = json.load(file)
    except (OSError, ValueError):
        return None
    return record if isinstance(record, dict) else None


def done_record(out: str, pair: Pair, job: Dict[str, Any]) -> Optional[Dict[str, Any]]:
    """The pair's record when the pair is done for `job`, else None."""
    record = read_record(out, pair)
    if record is None or record.get("status") != "ok" or record.get("job") != job:
        return None
    folder = pair_folder(out, pair)
    if not all(os.path.isfile(os.path.join(folder, name)) for name in record.get("files", ())):
        return None
    return record


def store_outcome(out: str, pair: Pair, job: Dict[str, Any], outcome: Dict[str, Any],
                  note: str = "") -> Dict[str, Any]:
    """Writes a pair's outcome: its images, then its record, whose message
    starts with `note` (how the pair's options differ from the run's).
    Returns the record.

    A failed pair keeps no image from an earlier run, so that its folder never
    shows a result its record does not vouch for.
    """
    folder = pair_folder(out, pair)
    os.makedirs(folder, exist_ok=True)
    files = outcome.get("files", {})
    for name in IMAGES:
        if name not in files:
            try:
                os.unlink(os.path.join(folder, name))
            except FileNotFoundError:
                pass
    for name, data in files.items():
        write_atomically(os.path.join(folder, name), data)
    record = {
        "name": pair.name,
        "status": outcome["status"],
        "message": joined(note, outcome.get("message")),
        "disparities": outcome.get("disparities"),
        "energy": outcome.get("energy"),
        "seconds": outcome.get("seconds"),
        "peak_bytes": outcome.get("peak_bytes"),
        "figures": outcome.get("figures", {}),
        "files": sorted(files),
        "worker": outcome.get("worker"),
        "job": job,
    }
    if "sgbm" in outcome:
        record["sgbm"] = outcome["sgbm"]
    write_atomically(os.path.join(folder, RECORD),
                     (json.dumps(record, indent=2) + "\n").encode("utf-8"))
    return record


def _number(value: Optional[float], digits: Optional[int] = None) -> str:
    if value is None:
        return ""
    return repr(value) if digits is None else f"{value:.{digits}f}"


def _sgbm_values(record: Dict[str, Any]) -> Dict[str, Optional[float]]:
    """The SGBM columns of a pair's record (None where it has none)."""
    sgbm = record.get("sgbm", {})
    values = {"sgbm_" + figure: sgbm.get("figures", {}).get(figure) for figure in FIGURES}
    values["sgbm_seconds"] = sgbm.get("seconds")
    return values


def summary_rows(entries: List[Tuple[str, Optional[Dict[str, Any]]]]) -> List[Dict[str, str]]:
    """The summary's rows: one per pair (`entries`: name and record, None
    for a pair the run has not solved, whose status is LEFT), then the mean
    of every figure over the pairs that are ok; the SGBM columns when a
    record has them."""
    records = [record for _, record in entries if record is not None]
    compared = any("sgbm" in record for record in records)
    rows = []
    for name, record in entries:
        if record is None:
            row = {column: "" for column in SUMMARY_COLUMNS + (SGBM_COLUMNS if compared else ())}
            row.update(name=name, status=LEFT)
            rows.append(row)
            continue
        figures = record.get("figures", {})
        row = {
            "name": record["name"],
            "status": record["status"],
            "energy": _number(record.get("energy")),
            "seconds": _number(record.get("seconds"), 4),
            **{figure: _number(figures.get(figure)) for figure in FIGURES},
            "message": record.get("message", ""),
        }
        if compared:
            row.update({column: _number(value, 4 if column == "sgbm_seconds" else None)
                        for column, value in _sgbm_values(record).items()})
        rows.append(row)
    ok = [record for record in records if record["status"] == "ok"]

    def mean(values: List[float], digits: Optional[int] = None) -> str:
        values = [value for value in values if value is not None]
        return _number(math.fsum(values) / len(values), digits) if values else ""

    row = {
        "name": "mean",
        "status": f"{len(ok)} of {len(entries)} ok",
        "energy": mean([record.get("energy") for record in ok]),
        "seconds": mean([record.get("seconds") for record in ok], 4),
        **{figure: mean([record.get("figures", {}).get(figure) for record in ok])
           for figure in FIGURES},
        "message": "",
    }
    if compared:
        row.update({column: mean([_sgbm_values(record)[column] for record in ok],
                                 4 if column == "sgbm_seconds" else None)
                    for column in SGBM_COLUMNS})
    rows.append(row)
    return rows


def remove_summary_and_report(out: str, report: str) -> None:
    """Removes the summary and the report (named `report`) of an earlier
    run, which would show its figures while this one solves."""
    for name in (SUMMARY, report):
        try:
            os.unlink(os.path.join(out, name))
        except FileNotFoundError:
            pass


def write_summary(out: str, rows: List[Dict[str, str]]) -> None:
    text = io.StringIO()
    columns = SUMMARY_COLUMNS + (SGBM_COLUMNS if SGBM_COLUMNS[0] in rows[0] else ())
    writer = csv.DictWriter(text, fieldnames=columns, lineterminator="\n")
    writer.writeheader()
    writer.writerows(rows)
    write_atomically(os.path.join(out, SUMMARY), text.getvalue().encode("utf-8"))


def summary_table(rows: List[Dict[str, str]]) -> str:
    """The summary as a short table for standard output: energies as the
    programs print them, messages cut to fit a line."""
    def energy(text: str) -> str:
        return f"{float(text):g}" if text else "-"

    table = [("pair", "status", "energy", "seconds", "bad pixels", "message")]
    for row in rows:
        message = row["message"]
        if len(message) > 60:
            message = message[:57] + "..."
        bad = f"{float(row['bad_pixels']):.2f}%" if row["bad_pixels"] else "-"
        table.append((row["name"], row["status"], energy(row["energy"]),
                      row["seconds"] or "-", bad, message))
    widths = [max(len(line[column]) for line in table) for column in range(5)]
    lines = []
    for line in table:
        cells = [line[0].ljust(widths[0]), line[1].ljust(widths[1])]
        cells += [cell.rjust(width) for cell, width in zip(line[2:5], widths[2:5])]
        lines.append("  ".join(cells + [line[5]]).rstrip())
    return "\n".join(lines) + "\n"


def write_run(out: str, description: Dict[str, Any]) -> None:
    """Writes the run's description, DIR/run.json: "pairs" (each pair's
    "name" and "job", in the manifest's order), "options", "compare_sgbm",
    "started" (ISO 8601), "state" ("running", "finished" or "stopped"),
    "wall_seconds", "solved" (pairs submitted) and "already_done"."""
    write_atomically(os.path.join(out, RUN),
                     (json.dumps(description, indent=2) + "\n").encode("utf-8"))


def read_run(out: str) -> Optional[Dict[str, Any]]:
    """The run's description, None when there is none or it cannot be read."""
    try:
        with open(os.path.join(out, RUN), encoding="utf-8") as file:
            description = json.load(file)
    except (OSError, ValueError):
        return None
    return description if isinstance(description, dict) else None
