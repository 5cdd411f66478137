"""The report's bar chart as inline SVG: one group of bars per pair (one bar
per series: the solver, SGBM), a dashed line at each series' mean, a value
axis with grid lines, and the pair names below, turned to fit."""
import math
from html import escape
from typing import List, NamedTuple, Optional

from .rows import mean


class Series(NamedTuple):
    label: str
    colour: str
    values: List[Optional[float]]  # one per pair, None where it has none


BAR = 16
BAR_GAP = 2
GROUP_GAP = 14
LEFT = 56
TOP = 40
HEIGHT = 200
RIGHT = 110
PLOT_WIDTH = 300  # at least: a few pairs get wider gaps
CHARACTER = 6.2  # the width of a character of the names, about
TURN = 40  # degrees the names are turned by
LABEL_SPACING = 14
NAME_LENGTH = 24  # characters of a name below its bars; the whole name is in the tooltip


def nice_ceiling(value: float) -> float:
    """The least of 1, 2, 2.5, 5 x 10^k that is at least `value` (> 0)."""
    power = 10.0 ** math.floor(math.log10(value))
    for step in (1, 2, 2.5, 5, 10):
        if step * power >= value * (1 - 1e-12):
            return step * power
    return 10 * power


def _number(value: float) -> str:
    return f"{value:.2f}".rstrip("0").rstrip(".")


def bar_chart(names: List[str], series: List[Series], unit: str = "%",
              title: str = "") -> str:
    """The chart of `series` over the pairs `names` as an <svg> element
    titled `title`."""
    count = max(len(names), 1)
    bars = len(series) * (BAR + BAR_GAP) - BAR_GAP
    group = max(bars + GROUP_GAP, PLOT_WIDTH / count)
    width = round(LEFT + count * group + RIGHT)
    longest = max([len(name) for name in names] + [1])
    bottom = 24 + CHARACTER * min(longest, NAME_LENGTH) * math.sin(math.radians(TURN))
    height = round(TOP + HEIGHT + bottom)
    means = [mean(one.values) for one in series]
    top = max([value for one in series for value in one.values if value is not None] +
              [value for value in means if value is not None] + [0.0])
    top = nice_ceiling(top) if top > 0 else 1.0

    def y(value: float) -> float:
        return TOP + HEIGHT - HEIGHT * value / top

    parts = [f'<svg class="chart" xmlns="http://www.w3.org/2000/svg" width="{width}" '
             f'height="{height}" viewBox="0 0 {width} {height}" role="img" '
             f'aria-label="{escape(title)}">']
    # The title and the legend, above the plot.
    parts.append(f'<text class="chart-title" x="{LEFT}" y="14">{escape(title)}</text>')
    x = LEFT
    for one in series:
        parts.append(f'<rect x="{x}" y="21" width="12" height="12" fill="{one.colour}"/>'
                     f'<text x="{x + 16}" y="31" class="legend">{escape(one.label)}</text>')
        x += 24 + 8 * len(one.label)
    # The value axis and its grid.
    for tick in range(6):
        value = top * tick / 5
        parts.append(f'<line class="grid" x1="{LEFT}" x2="{width - RIGHT}" y1="{y(value):.1f}" '
                     f'y2="{y(value):.1f}"/>'
                     f'<text class="tick" x="{LEFT - 6}" y="{y(value) + 4:.1f}" '
                     f'text-anchor="end">{_number(value)}{escape(unit)}</text>')
    # The bars, a group per pair.
    for index, name in enumerate(names):
        left = LEFT + index * group + (group - bars) / 2
        for position, one in enumerate(series):
            value = one.values[index]
            if value is None:
                continue
            x = left + position * (BAR + BAR_GAP)
            parts.append(f'<rect class="bar" x="{x:.1f}" y="{y(value):.1f}" width="{BAR}" '
                         f'height="{y(0) - y(value):.1f}" fill="{one.colour}">'
                         f'<title>{escape(name)}: {escape(one.label)} {value:.2f}{escape(unit)}'
                         f'</title></rect>')
        shown = name if len(name) <= NAME_LENGTH else name[:NAME_LENGTH - 1] + "\u2026"
        centre = left + bars / 2
        parts.append(f'<text class="name" transform="translate({centre + 4:.1f},{y(0) + 12:.1f}) '
                     f'rotate(-{TURN})" text-anchor="end">{escape(shown)}'
                     f'<title>{escape(name)}</title></text>')
    # The means, dashed across the plot, each named at its right end (the
    # names kept apart when the means are close).
    label_y = -math.inf
    for one, value in sorted(((one, value) for one, value in zip(series, means)
                              if value is not None), key=lambda item: -item[1]):
        label_y = max(y(value) + 4, label_y + LABEL_SPACING)
        parts.append(f'<line class="mean" x1="{LEFT}" x2="{width - RIGHT}" y1="{y(value):.1f}" '
                     f'y2="{y(value):.1f}" stroke="{one.colour}" stroke-dasharray="6 4">'
                     f'<title>mean, {escape(one.label)}: {value:.2f}{escape(unit)}</title></line>'
                     f'<text class="mean-label" x="{width - RIGHT + 6}" y="{label_y:.1f}" '
                     f'fill="{one.colour}">mean {value:.2f}{escape(unit)}</text>')
    parts.append(f'<line class="axis" x1="{LEFT}" x2="{width - RIGHT}" y1="{y(0)}" '
                 f'y2="{y(0)}"/></svg>')
    return "".join(parts)
