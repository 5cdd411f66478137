"""The report as one HTML page: the run in a header, a bar chart of the bad
pixels, and a table of the pairs sortable by any column.

The page needs nothing beyond itself and the pair folders beside it: its
style, script, chart and thumbnails are inside it, and each thumbnail links
to its full-size picture by a path relative to the page, so a copied folder
opens as well offline. Every text from the manifest, the records and the
run (names, messages, paths, options) is escaped.
"""
import datetime
import os
from html import escape
from typing import Any, Callable, List, NamedTuple, Optional
from urllib.parse import quote

from ..batch.progress_bar import duration_text
from ..batch.sgbm import BLOCK, P1, P2
from .chart import Series, bar_chart
from .rows import LEFT, PairRow, RunView, mean
from .thumbnails import thumbnail

OURS_COLOUR = "#2f5fa7"
SGBM_COLOUR = "#e08a1e"
MEBIBYTE = 1024 * 1024


class Column(NamedTuple):
    heading: str
    hint: str  # the heading's tooltip
    group: str  # "pair", "ours" or "sgbm"
    kind: str  # "text", "number", "difference" or "picture"
    value: Callable[[PairRow], Any]  # what the cell shows and sorts by; a file name for pictures
    digits: int = 2


def _difference(ours: Optional[float], theirs: Optional[float]) -> Optional[float]:
    return None if ours is None or theirs is None else ours - theirs


def _megabytes(value: Optional[int]) -> Optional[float]:
    return None if value is None else value / MEBIBYTE


def columns(compared: bool) -> List[Column]:
    """The table's columns; the SGBM group with `compared`."""
    def figure(group: str, name: str) -> Callable[[PairRow], Any]:
        if group == "ours":
            return lambda row: row.value("figures", name)
        return lambda row: row.value("sgbm", "figures", name)

    result = [
        Column("pair", "the pair's name in the manifest", "pair", "text", lambda row: row.name),
        Column("status", "ok, failed (with the message) or left (not solved yet)", "pair", "text",
               lambda row: row.status),
        Column("N", "labels (disparities 0 to N - 1)", "pair", "number",
               lambda row: row.value("disparities"), 0),
    ]
    for group in ("ours", "sgbm") if compared else ("ours",):
        result += [
            Column("bad\u00a0%", "pixels off by more than 1, in % of the evaluated pixels", group,
                   "number", figure(group, "bad_pixels")),
            Column("bad\u00a0% from\u00a0N\u22121", "the same without the first N - 1 columns, "
                   "where some labels have no match in the right image", group, "number",
                   figure(group, "bad_pixels_no_border")),
        ]
        if group == "sgbm":
            result += [
                Column("\u0394 bad", "ours minus SGBM, in points: negative (green) where ours "
                       "has fewer bad pixels", group, "difference",
                       lambda row: _difference(row.value("figures", "bad_pixels"),
                                               row.value("sgbm", "figures", "bad_pixels"))),
                Column("\u0394 from\u00a0N\u22121", "the same without the first N - 1 columns",
                       group, "difference",
                       lambda row: _difference(row.value("figures", "bad_pixels_no_border"),
                                               row.value("sgbm", "figures",
                                                         "bad_pixels_no_border"))),
            ]
        result += [
            Column("mean error", "mean |d - t| in pixels over the evaluated pixels with a "
                   "disparity", group, "number", figure(group, "mean_error"), 3),
            Column("rms", "root mean square of |d - t| in pixels", group, "number",
                   figure(group, "rms"), 3),
        ]
        if group == "ours":
            result.append(Column("energy", "E of the labelling", group, "number",
                                 lambda row: row.value("energy"), 0))
            result.append(Column("seconds", "the solver's wall time", group, "number",
                                 lambda row: row.value("seconds")))
            result.append(Column("peak MiB", "the worker process's peak resident memory during "
                                 "the solve", group, "number",
                                 lambda row: _megabytes(row.value("peak_bytes")), 0))
            result += [Column("left image", "", group, "picture", lambda row: "left.png"),
                       Column("colour map", "", group, "picture", lambda row: "color.png"),
                       Column("errors", "bad pixels in red, pixels not evaluated dimmed", group,
                              "picture", lambda row: "error.png")]
        else:
            result.append(Column("seconds", "SGBM's wall time", group, "number",
                                 lambda row: row.value("sgbm", "seconds"), 3))
            result.append(Column("errors", "SGBM's error picture (its colour map below), or its "
                                 "colour map without a ground truth", group, "picture",
                                 lambda row: "sgbm-error.png"
                                 if "sgbm-error.png" in row.record.get("files", ())
                                 else "sgbm-color.png"))
    return result


def _number(value: float, digits: int) -> str:
    if digits == 0:
        return f"{value:,.0f}".replace(",", "\u2009")
    return f"{value:.{digits}f}"


def _link(row: PairRow, name: str) -> str:
    """The URL of a pair's file, relative to the page."""
    return escape(quote(row.name, safe="") + "/" + quote(name, safe=""))


def _picture_cell(view: RunView, row: PairRow, name: str, css: str) -> str:
    path = row.file(view.out, name)
    if path is None:
        return f'<td class="picture {css}">\u2013</td>'
    source = thumbnail(path)
    what = escape(f"{os.path.splitext(name)[0]} of {row.name}")
    inner = f'<img src="{source}" alt="{what}">' if source else escape(name)
    extra = ""
    if name == "sgbm-error.png" and row.file(view.out, "sgbm-color.png"):
        extra = f'<a class="small" href="{_link(row, "sgbm-color.png")}">colour map</a>'
    return (f'<td class="picture {css}"><a href="{_link(row, name)}" title="{what}">{inner}'
            f'</a>{extra}</td>')


def _value_cell(column: Column, value: Any, css: str) -> str:
    if value is None:
        return f'<td class="number missing {css}" data-value="">\u2013</td>'
    classes = ["number", css]
    if column.kind == "difference":
        classes.append("better" if value < 0 else "worse" if value > 0 else "")
        shown = f"{value:+.2f}"
    else:
        shown = _number(value, column.digits)
    return f'<td class="{" ".join(filter(None, classes))}" data-value="{value!r}">{shown}</td>'


def _status_cell(row: PairRow) -> str:
    messages = [row.value("message")]
    if row.value("sgbm", "message"):
        messages.append("SGBM: " + row.value("sgbm", "message"))
    notes = "".join(f'<div class="message">{escape(text)}</div>' for text in messages if text)
    return (f'<td data-value="{escape(row.status)}"><span class="status {escape(row.status)}">'
            f'{escape(row.status)}</span>{notes}</td>')


def _row(view: RunView, row: PairRow, order: int, table: List[Column]) -> str:
    cells = []
    for column in table:
        css = "sgbm" if column.group == "sgbm" else ""
        if column.kind == "picture":
            cells.append(_picture_cell(view, row, column.value(row), css))
        elif column.heading == "status":
            cells.append(_status_cell(row))
        elif column.kind == "text":
            text = escape(column.value(row))
            cells.append(f'<td class="name" data-value="{text}">{text}</td>')
        else:
            cells.append(_value_cell(column, column.value(row), css))
    return f'<tr class="{escape(row.status)}" data-order="{order}">{"".join(cells)}</tr>'


def _mean_row(view: RunView, table: List[Column]) -> str:
    ok = [row for row in view.rows if row.status == "ok"]
    cells = [f'<th scope="row">mean</th><td>{len(ok)} ok</td>']
    for column in table[2:]:
        css = "sgbm" if column.group == "sgbm" else ""
        if column.kind == "picture":
            cells.append(f'<td class="{css}"></td>')
        elif column.heading == "N":
            cells.append('<td></td>')
        else:
            cells.append(_value_cell(column, mean([column.value(row) for row in ok]), css))
    return f'<tr>{"".join(cells)}</tr>'


def _table(view: RunView) -> str:
    table = columns(view.compared)
    groups = (("pair", ""), ("ours", "Kestrel"), ("sgbm", "OpenCV StereoSGBM"))
    spans = {group: sum(column.group == group for column in table) for group, _ in groups}
    top = "".join(f'<th colspan="{spans[group]}" class="group {group}">{label}</th>'
                  for group, label in groups if spans[group])
    headings = []
    for index, column in enumerate(table):
        css = "sgbm" if column.group == "sgbm" else ""
        title = f' title="{escape(column.hint)}"' if column.hint else ""
        if column.kind == "picture":
            headings.append(f'<th class="{css}"{title}>{escape(column.heading)}</th>')
        else:
            kind = "text" if column.kind == "text" else "number"
            headings.append(f'<th class="sortable {css}" data-column="{index}" '
                            f'data-type="{kind}"{title}><button type="button">'
                            f'{escape(column.heading)}</button></th>')
    body = "\n".join(_row(view, row, order, table) for order, row in enumerate(view.rows))
    return (f'<table id="pairs" class="pairs">\n<thead><tr>{top}</tr>\n'
            f'<tr>{"".join(headings)}</tr></thead>\n<tbody>\n{body}\n</tbody>\n'
            f'<tfoot>{_mean_row(view, table)}</tfoot>\n</table>')


def _charts(view: RunView) -> str:
    """The bad pixels of the pairs that have them, over all evaluated pixels
    and without the first N - 1 columns."""
    shown = [row for row in view.rows if row.value("figures", "bad_pixels") is not None
             or row.value("sgbm", "figures", "bad_pixels") is not None]
    if not shown:
        return ('<p class="note">No pair has bad-pixel figures (no ground truth, or no pair '
                'solved yet): no chart.</p>')
    charts = []
    for figure, title in (("bad_pixels", "all evaluated pixels"),
                          ("bad_pixels_no_border", "without the first N − 1 columns")):
        series = [Series("Kestrel", OURS_COLOUR, [row.value("figures", figure) for row in shown])]
        if view.compared:
            series.append(Series("StereoSGBM", SGBM_COLOUR,
                                 [row.value("sgbm", "figures", figure) for row in shown]))
        charts.append(bar_chart([row.name for row in shown], series, title=title))
    return f'<div id="charts" class="charts">{"".join(charts)}</div>'


def _options_text(options: dict, own_counts: bool) -> str:
    """The run's options in a line; `own_counts`: some pairs have their own
    label count (the manifest's disparities column)."""
    parts = []
    for name, value in options.items():
        if name == "preset":
            continue
        if name == "disparities" and own_counts:
            value = f"{value} (where the manifest gives a pair none)"
        elif name == "candidates" and not value:
            value = "default for N"
        elif value is None:
            value = "default (at most N - 1)" if name == "truncation" else "default"
        elif isinstance(value, list):
            value = ",".join(str(item) for item in value)
        elif isinstance(value, bool):
            value = "yes" if value else "no"
        parts.append(f"{name.replace('_', ' ')} {value}")
    return " \u00b7 ".join(parts)


def _date(text: str) -> str:
    return text.replace("T", " ")


def _state(view: RunView) -> str:
    left = view.left
    listing = ""
    if left:
        items = "".join(f"<li>{escape(name)}</li>" for name in left)
        listing = f'<ul id="left-pairs" class="left-pairs">{items}</ul>'
    counts = f"{view.count('ok')} ok, {view.count('failed')} failed"
    if view.description is None:
        return ('<div id="state" class="state partial"><strong>No run description</strong> '
                '(run.json) in this folder: the table shows the pairs that have a record '
                f'({counts}).</div>')
    state = view.description.get("state")
    if view.complete:
        return f'<div id="state" class="state complete"><strong>Complete</strong>: {counts}.</div>'
    if state == "stopped":
        why = "the run was stopped"
    elif state == "finished":
        why = "the pairs' records no longer match the run"
    else:
        why = "the run had not finished when this page was written (it is still running, or " \
              "it ended without stopping cleanly)"
    return (f'<div id="state" class="state partial"><strong>Partial</strong>: {why}; {counts}, '
            f'{len(left)} left. Run the same command again to solve the pairs left:'
            f'{listing}</div>')


def _facts(view: RunView) -> str:
    facts = [("Folder", escape(view.out))]
    description = view.description or {}
    total = len(view.rows)
    facts.append(("Pairs", f"{total}: {view.count('ok')} ok, {view.count('failed')} failed, "
                           f"{view.count(LEFT)} left"))
    options = description.get("options")
    if options:
        own_counts = any(row.value("disparities") not in (None, options.get("disparities"))
                         for row in view.rows)
        facts.append(("Options", escape(_options_text(options, own_counts))))
        if options.get("preset"):
            facts.append(("Preset", escape(str(options["preset"]))))
    if view.compared:
        facts.append(("Compared with", escape(
            f"OpenCV StereoSGBM: block {BLOCK}, P1 {P1}, P2 {P2}, MODE_HH, the pair's N "
            "disparities (for N not a multiple of 16: N rounded up on the pair padded on the "
            "left, disparities above N - 1 set to N - 1); pixels without a disparity count as "
            "bad")))
    if description.get("started"):
        facts.append(("Started", escape(_date(str(description["started"])))))
    wall = description.get("wall_seconds")
    if isinstance(wall, (int, float)):
        facts.append(("Wall time", escape(
            f"{duration_text(wall)} ({wall:.1f} s) for {description.get('solved', 0)} pairs "
            f"solved in this run, {description.get('already_done', 0)} done before")))
    written = datetime.datetime.now().astimezone().isoformat(timespec="seconds")
    facts.append(("Written", f'<span id="written">{escape(_date(written))}</span>'))
    return "".join(f"<dt>{name}</dt><dd>{value}</dd>" for name, value in facts)


STYLE = """
body { font: 14px/1.4 system-ui, -apple-system, "Segoe UI", sans-serif; margin: 1.2em 1.5em;
       color: #1f2328; }
h1 { font-size: 1.45em; margin: 0 0 .4em; }
h2 { font-size: 1.1em; margin: 1.2em 0 .4em; }
.state { padding: .5em .8em; border-radius: 4px; margin: .4em 0 .8em; max-width: 70em; }
.state.complete { background: #e8f5ec; border: 1px solid #9fd3ae; }
.state.partial { background: #fff5e1; border: 1px solid #efc16a; }
.left-pairs { margin: .3em 0 0; padding: 0; list-style: none; }
.left-pairs li { display: inline-block; margin: 0 .4em .2em 0; padding: 0 .4em;
                 background: #fbe3b5; border-radius: 3px; }
dl.facts { display: grid; grid-template-columns: max-content auto; gap: .15em 1em; margin: 0;
           max-width: 90em; }
dl.facts dt { font-weight: 600; color: #57606a; }
dl.facts dd { margin: 0; }
.charts { display: flex; flex-wrap: wrap; gap: 1em 2.5em; }
.chart text { font-size: 11px; fill: #1f2328; }
.chart .chart-title { font-size: 13px; font-weight: 600; }
.chart .legend { font-size: 12px; }
.chart .grid { stroke: #e4e6e8; }
.chart .axis { stroke: #57606a; }
.chart .mean-label { font-weight: 600; }
.scroll { overflow-x: auto; }
table.pairs { border-collapse: collapse; font-variant-numeric: tabular-nums; margin-top: .3em; }
table.pairs th, table.pairs td { padding: 3px 6px; border-bottom: 1px solid #d8dee4;
                                 vertical-align: middle; }
table.pairs thead th { background: #f3f4f6; font-weight: 600; max-width: 6.5em; }
table.pairs th.group { text-align: center; border-bottom: 2px solid #d8dee4; }
table.pairs th.group.ours { color: #2f5fa7; }
table.pairs th.group.sgbm { color: #b86a0a; }
table.pairs .sgbm { background: #fdf8ef; }
table.pairs thead th.sgbm { background: #f8efdf; }
th.sortable button { font: inherit; background: none; border: 0; padding: 0; cursor: pointer; }
th.sortable[aria-sort="ascending"] button::after { content: " \\25B2"; }
th.sortable[aria-sort="descending"] button::after { content: " \\25BC"; }
td.number { text-align: right; white-space: nowrap; }
td.missing { color: #8c959f; }
td.better { color: #1a7f37; font-weight: 600; }
td.worse { color: #cf222e; font-weight: 600; }
td.picture { text-align: center; }
td.picture img { display: block; margin: 0 auto; border: 1px solid #d0d7de; }
td.picture .small { font-size: 11px; white-space: nowrap; }
tr.failed { background: #fdeeee; }
tr.left { color: #8c959f; }
.status.ok { color: #1a7f37; }
.status.failed { color: #cf222e; font-weight: 600; }
.message { font-size: 12px; color: #9a2a2a; min-width: 14em; max-width: 24em;
           overflow-wrap: anywhere; }
td.name { max-width: 16em; overflow-wrap: break-word; }
tfoot th, tfoot td { font-weight: 600; border-top: 2px solid #8c959f; }
.note { color: #57606a; }
"""

# Sorting: a click on a heading sorts the rows by that column (again: the
# other way); cells without a value stay last, equal ones keep their order.
SCRIPT = """
(function () {
  "use strict";
  var table = document.getElementById("pairs");
  var body = table.tBodies[0];
  var headings = table.querySelectorAll("th[data-column]");
  function order(row) { return Number(row.getAttribute("data-order")); }
  Array.prototype.forEach.call(headings, function (heading) {
    heading.addEventListener("click", function () {
      var column = Number(heading.getAttribute("data-column"));
      var numeric = heading.getAttribute("data-type") === "number";
      var direction = heading.getAttribute("aria-sort") === "ascending" ? -1 : 1;
      Array.prototype.forEach.call(headings, function (other) {
        other.removeAttribute("aria-sort");
      });
      heading.setAttribute("aria-sort", direction === 1 ? "ascending" : "descending");
      var rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (a, b) {
        var x = a.cells[column].getAttribute("data-value");
        var y = b.cells[column].getAttribute("data-value");
        if (x === "" || y === "") {
          return (x === "") - (y === "") || order(a) - order(b);
        }
        var by = numeric ? Number(x) - Number(y)
                         : x.localeCompare(y, undefined, {numeric: true});
        return direction * by || order(a) - order(b);
      });
      rows.forEach(function (row) { body.appendChild(row); });
    });
  });
})();
"""


def render(view: RunView) -> str:
    """The page for `view`."""
    title = f"Kestrel report: {os.path.basename(os.path.abspath(view.out))}"
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{escape(title)}</title>
<link rel="icon" href="data:,">
<style>{STYLE}</style>
</head>
<body>
<h1>{escape(title)}</h1>
{_state(view)}
<dl class="facts">{_facts(view)}</dl>
<h2>Bad pixels per pair (off by more than 1 pixel)</h2>
<div class="scroll">{_charts(view)}</div>
<h2>Pairs</h2>
<p class="note">Click a column's heading to sort by it; a thumbnail opens the full-size picture.</p>
<div class="scroll">{_table(view)}</div>
<script>{SCRIPT}</script>
</body>
</html>
"""
