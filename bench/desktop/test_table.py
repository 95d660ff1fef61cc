#!/usr/bin/env python3
"""The figure table: which rows it shows, what it divides by, what it ignores.

    python3 -m unittest discover -s bench/desktop -p 'test_*.py'"""

import doctest
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import table  # noqa: E402


def load_tests(loader, tests, ignore):
    tests.addTests(doctest.DocTestSuite(table))
    return tests


def cells(text, name):
    """The cells of the row whose first cell is NAME."""
    for line in text.splitlines():
        row = [c.strip() for c in line.strip("|").split("|")]
        if row[0] == name:
            return row
    raise AssertionError(f"no row {name!r} in\n{text}")


class TableTest(unittest.TestCase):
    def test_headlines_nothing_printed_are_not_run_and_the_rest_follow_them(self):
        text = table.table(table.read_figures([
            "FIGURE|Bridge round trip, median|Lumetra|0.2|ms",
            "FIGURE|Cold start to the local window's first contentful paint|Lumetra|900|ms",
        ]))
        names = [line.split("|")[1].strip() for line in text.splitlines()[2:]]
        self.assertEqual(names, [
            table.HEADLINES[0][0],
            "Cold start to the local window's first contentful paint",
            *(title for title, _ in table.HEADLINES[2:]),
            "Bridge round trip, median",
        ])
        self.assertEqual(cells(text, table.HEADLINES[4][0])[2], table.NOT_RUN)

    def test_several_figures_of_one_headline_stay_together_in_printed_order(self):
        figures = table.read_figures([
            "FIGURE|Overview of 5,000 executions, switch draw median|Lumetra|30|ms",
            "FIGURE|Flood, main-loop latency max|Lumetra|8|ms",
            "FIGURE|Overview of 5,000 executions, keystroke draw median|Lumetra|12|ms",
        ])
        self.assertEqual([name for name, _, _ in table.rows_of(figures)][3:6], [
            "Overview of 5,000 executions, switch draw median",
            "Overview of 5,000 executions, keystroke draw median",
            table.HEADLINES[4][0],
        ])

    def test_ratio_to_the_baseline(self):
        programs = table.KNOWN_PROGRAMS + ["memchr"]
        cases = [
            ({"Lumetra": 300, "minimal WebKitGTK": 200, "Chromium --app": 600}, 1.5),
            ({"Lumetra": 300, "Chromium --app": 600}, None),  # Chromium is a contender, not the baseline
            ({"Lumetra": 8, "simdjson": 4}, 2.0),
            ({"Lumetra": 5, "memchr": 10}, 0.5),
            ({"minimal WebKitGTK": 200}, None),
            ({"Lumetra": 1, "minimal WebKitGTK": 0}, None),
        ]
        for values, ratio in cases:
            with self.subTest(values=values):
                self.assertEqual(table.baseline_ratio(values, programs), ratio)

    def test_columns_and_cells(self):
        text = table.table(table.read_figures([
            "FIGURE|Steady PSS of all processes, both windows open|Lumetra|412.34|MiB",
            "FIGURE|Steady PSS of all processes, both windows open|minimal WebKitGTK|206.17|MiB",
            "FIGURE|Activity line scan|memchr|2.5|ms",
        ]))
        header = cells(text, "Figure")
        self.assertEqual(header, ["Figure", "Unit", *table.KNOWN_PROGRAMS, "memchr", "Lumetra ÷ baseline"])
        self.assertEqual(cells(text, "Steady PSS of all processes, both windows open"),
                         ["Steady PSS of all processes, both windows open", "MiB", "412.3", "206.2", "", "", "",
                          "2.00"])
        widths = {len(line) for line in text.splitlines()}
        self.assertEqual(len(widths), 1, "columns are padded to one width")

    def test_lines_that_are_not_figures_are_ignored(self):
        figures = table.read_figures([
            "flood of 400000 activity lines: ...",
            "FIGURE|only four|Lumetra|1",
            "FIGURE|not a number|Lumetra|fast|ms",
            "FIGURE|one|two|three|4|ms",
            "FIGURE|Kept|Lumetra|1e3|ms\n",
        ])
        self.assertEqual(figures, [("Kept", "Lumetra", 1000.0, "ms")])

    def test_a_separator_in_a_field_is_refused(self):
        with self.assertRaises(ValueError):
            table.figure_line("a|b", "Lumetra", 1, "ms")

    def test_google_benchmark_rows(self):
        result = {"benchmarks": [
            {"name": "BM_SnapshotTransform", "run_type": "iteration", "real_time": 21.5, "time_unit": "ms"},
            {"name": "BM_SnapshotTransform_mean", "run_type": "aggregate", "real_time": 21, "time_unit": "ms"},
            {"name": "BM_BytesOverTls/min_time:3.000/real_time", "run_type": "iteration",
             "error_occurred": True, "real_time": 0, "time_unit": "ms"},
            {"name": "BM_CrewStreamMemory/64/iterations:1/real_time", "run_type": "iteration", "real_time": 1.5,
             "time_unit": "s", "rss_growth_kib": 512},
            {"name": "BM_SomethingNew", "real_time": 7, "time_unit": "ns"},
        ]}
        self.assertEqual(table.gbench_figures(result), [
            "FIGURE|Snapshot transform of an 8 MiB view|Lumetra|21.5|ms",
            "FIGURE|Crew stream of 64 MiB|Lumetra|1.5|s",
            "FIGURE|Crew stream of 64 MiB, resident growth|Lumetra|512|KiB",
            "FIGURE|BM_SomethingNew|Lumetra|7|ns",
        ])


if __name__ == "__main__":
    unittest.main()
