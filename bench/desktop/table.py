#!/usr/bin/env python3
"""One table of every benchmark figure of a run.

Each benchmark prints, besides its own text, one line per figure:

    FIGURE|<figure name>|<program>|<value>|<unit>

where the program is Lumetra or a baseline it is compared with (minimal WebKitGTK, Chromium --app, simdjson,
...). scripts/bench collects those lines and hands them to `table.py table`, which prints one Markdown table
with a column per program and Lumetra's ratio to its baseline; a headline figure that no benchmark printed is
shown as "not run". The Google Benchmark programs write JSON instead; `table.py gbench FILE` turns their rows
into figure lines, and `table.py activity-memory` does the same for the activity_memory program's text.

    python3 bench/desktop/table.py table FIGURES [MARKDOWN]
    python3 bench/desktop/table.py gbench RESULT.json
    python3 bench/desktop/table.py activity-memory < OUTPUT"""

import json
import re
import sys

MARK = "FIGURE"
LUMETRA = "Lumetra"
MINIMAL = "minimal WebKitGTK"
CHROMIUM = "Chromium --app"
SIMDJSON = "simdjson"
# Columns come in this order; a program not named here gets a column after them, in order of appearance.
KNOWN_PROGRAMS = [LUMETRA, MINIMAL, CHROMIUM, SIMDJSON]
NOT_RUN = "not run"

# The headline figures, first in the table: (what the row says when nothing matched, the lower-case text a
# figure's name contains to belong there). Several figures may match one entry (median, worst, ...).
HEADLINES = [
    ("Steady PSS of all processes, both windows open", "steady pss"),
    ("Cold start to the local window's first contentful paint", "cold start"),
    ("Snapshot transform of an 8 MiB view (bare simdjson DOM parse beside it)", "snapshot transform"),
    ("Overview of 5,000 executions: worst switch/keystroke draw of 20 rounds, medians", "overview"),
    ("Live update on 5,000 executions, activity line to redrawn view (median, worst)", "live update"),
    ("Main-loop latency while a 20 MiB report is written (median, p99, max)", "report is written"),
]


def figure_line(name, program, value, unit):
    """The one line a benchmark prints for a figure.

    >>> figure_line("Cold start", "Lumetra", 412.345, "ms")
    'FIGURE|Cold start|Lumetra|412.345|ms'
    """
    for field in (name, program, unit):
        if "|" in field or "\n" in field:
            raise ValueError(f"a figure's field holds a separator: {field!r}")
    return f"{MARK}|{name}|{program}|{value:.6g}|{unit}"


def print_figure(name, program, value, unit):
    print(figure_line(name, program, value, unit), flush=True)


def read_figures(lines):
    """(name, program, value, unit) of every well-formed figure line, in order; other lines are ignored."""
    figures = []
    for line in lines:
        fields = line.rstrip("\n").split("|")
        if len(fields) != 5 or fields[0] != MARK:
            continue
        try:
            value = float(fields[3])
        except ValueError:
            continue
        figures.append((fields[1], fields[2], value, fields[4]))
    return figures


def headline_of(name):
    lowered = name.lower()
    for index, (_, marker) in enumerate(HEADLINES):
        if marker in lowered:
            return index
    return None


def rows_of(figures):
    """The table's rows: (figure name, unit, {program: value}), headline figures first, a "not run" row for
    each headline nothing printed, then every other figure in the order it was printed."""
    by_name = {}
    for name, program, value, unit in figures:
        row = by_name.setdefault(name, (name, unit, {}))
        row[2][program] = value
    headline_rows = [[] for _ in HEADLINES]
    others = []
    for row in by_name.values():
        index = headline_of(row[0])
        (others if index is None else headline_rows[index]).append(row)
    rows = []
    for (title, _), matched in zip(HEADLINES, headline_rows):
        rows.extend(matched or [(title, "", None)])
    return rows + others


def programs_of(rows):
    seen = [p for _, _, values in rows if values for p in values]
    return KNOWN_PROGRAMS + [p for p in dict.fromkeys(seen) if p not in KNOWN_PROGRAMS]


def baseline_ratio(values, programs):
    """Lumetra ÷ the row's baseline: the first program column after Lumetra's that has a value, Chromium
    excepted (it is a second contender, not what Lumetra is built from)."""
    if LUMETRA not in values:
        return None
    for program in programs:
        if program not in (LUMETRA, CHROMIUM) and program in values and values[program]:
            return values[LUMETRA] / values[program]
    return None


def number(value):
    """Three significant digits or more, trailing zeros kept so figures line up in a column.

    >>> [number(v) for v in (18420, 165, 7.46, 2, 0.0004321, 0)]
    ['18,420', '165.0', '7.46', '2.00', '0.000432', '0.00']
    """
    if abs(value) >= 1000:
        return f"{value:,.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:#.3g}"


def table(figures):
    """The figures as one Markdown table with padded columns."""
    rows = rows_of(figures)
    programs = programs_of(rows)
    header = ["Figure", "Unit"] + programs + [f"{LUMETRA} ÷ baseline"]
    body = []
    for name, unit, values in rows:
        if values is None:
            body.append([name, ""] + [NOT_RUN] + [""] * len(programs))
            continue
        ratio = baseline_ratio(values, programs)
        body.append([name, unit] + [number(values[p]) if p in values else "" for p in programs]
                    + ["" if ratio is None else f"{ratio:.2f}"])
    widths = [max(len(r[i]) for r in [header] + body) for i in range(len(header))]
    # Names and units left, figures right, as a reader compares them down a column.
    rule = ["-" * w if i < 2 else "-" * (w - 1) + ":" for i, w in enumerate(widths)]

    def line(cells):
        padded = [c.ljust(w) if i < 2 else c.rjust(w) for i, (c, w) in enumerate(zip(cells, widths))]
        return "| " + " | ".join(padded) + " |"

    return "\n".join([line(header), line(rule)] + [line(r) for r in body])


# Google Benchmark rows worth a figure: the base name (before any "/argument") gives the figure's name, with
# "{arg}" standing for the first argument, and the program it measures.
BENCHMARKS = {
    "BM_SnapshotTransform": ("Snapshot transform of an 8 MiB view", LUMETRA),
    "BM_SimdjsonDomParse": ("Snapshot transform of an 8 MiB view", SIMDJSON),
    "BM_ActivityLineScan": ("Activity line scan of a 64 MiB stream", LUMETRA),
    "BM_BareMemchr": ("Activity line scan of a 64 MiB stream", "memchr"),
    "BM_BytesOverTls": ("Service read of a 20 MiB body over TLS", LUMETRA),
    "BM_CurlCommandLine": ("Service read of a 20 MiB body over TLS", "curl"),
    "BM_SynchronousCall": ("Dispatch of one synchronous call", LUMETRA),
    "BM_ArgumentDecoding": ("Argument decoding of one call", LUMETRA),
    "BM_RankVastOffers": ("Ranking of 100 offers", LUMETRA),
    "BM_CrewStreamMemory": ("Crew stream of {arg} MiB", LUMETRA),
}
# Counters reported as figures of their own, with the text added to the benchmark's figure name.
COUNTERS = {"rss_growth_kib": (", resident growth", "KiB")}


def gbench_figures(result):
    """Figure lines of a Google Benchmark JSON result; aggregates and errored runs give none.

    >>> gbench_figures({"benchmarks": [{"name": "BM_SimdjsonDomParse", "run_type": "iteration",
    ...                                 "real_time": 4.25, "time_unit": "ms"}]})
    ['FIGURE|Snapshot transform of an 8 MiB view|simdjson|4.25|ms']
    """
    lines = []
    for run in result.get("benchmarks", []):
        if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
            continue
        base, *args = run["name"].split("/")
        name, program = BENCHMARKS.get(base, (base, LUMETRA))
        name = name.replace("{arg}", args[0] if args else "")
        lines.append(figure_line(name, program, run["real_time"], run["time_unit"]))
        for counter, (suffix, unit) in COUNTERS.items():
            if counter in run:
                lines.append(figure_line(name + suffix, program, run[counter], unit))
    return lines


ACTIVITY_MEMORY = re.compile(r"resident before: (\d+) KiB, after: (\d+) KiB, growth: (-?\d+) KiB, peak: (\d+) KiB")


def activity_memory_figures(text):
    """Figure lines of the activity_memory program's output, which it prints for people.

    >>> activity_memory_figures("resident before: 100 KiB, after: 140 KiB, growth: 40 KiB, peak: 900 KiB")
    ['FIGURE|Activity stream of 1 GiB, resident growth|Lumetra|40|KiB', \
'FIGURE|Activity stream of 1 GiB, peak resident|Lumetra|900|KiB']
    """
    found = ACTIVITY_MEMORY.search(text)
    if found is None:
        return []
    return [figure_line("Activity stream of 1 GiB, resident growth", LUMETRA, int(found[3]), "KiB"),
            figure_line("Activity stream of 1 GiB, peak resident", LUMETRA, int(found[4]), "KiB")]


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    if command == "table" and len(argv) in (3, 4):
        with open(argv[2]) as f:
            text = table(read_figures(f))
        print(text)
        if len(argv) == 4:
            with open(argv[3], "w") as f:
                f.write(text + "\n")
    elif command == "gbench" and len(argv) == 3:
        with open(argv[2]) as f:
            for line in gbench_figures(json.load(f)):
                print(line)
    elif command == "activity-memory" and len(argv) == 2:
        for line in activity_memory_figures(sys.stdin.read()):
            print(line)
    else:
        print(__doc__.rsplit("\n\n", 1)[1], file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
