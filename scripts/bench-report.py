#!/usr/bin/env python3
# Prints the figures of the benchmark runs that scripts/bench wrote: one line
# per figure, the median over the rounds, and with a baseline the ratio
# new/old.
#
# Usage: bench-report.py RESULTS_DIR PROGRAM...
# RESULTS_DIR holds new/ and, for a comparison, old/, each with one
# Google Benchmark JSON file per program and round (PROGRAM.ROUND.json).
import glob
import json
import os
import statistics
import sys

# Keys of a benchmark entry that are no figure of their own.
NOT_FIGURES = {
    "name", "family_index", "per_family_instance_index", "run_name", "run_type",
    "repetitions", "repetition_index", "threads", "iterations", "real_time",
    "cpu_time", "time_unit", "label", "error_occurred", "error_message",
    "aggregate_name", "aggregate_unit", "bytes_per_second",
}


def figures(entry):
    """(figure name, value, higher is better) of one benchmark entry."""
    result = []
    for key, value in entry.items():
        if key in NOT_FIGURES or not isinstance(value, (int, float)):
            continue
        name = "events/s" if key == "items_per_second" else key
        result.append((name, float(value), name.endswith("/s")))
    if not result:
        result.append(("time " + entry["time_unit"], float(entry["real_time"]), False))
    return result


def collect(side_dir, program):
    """{(benchmark, figure): ([values], higher is better)} over every round."""
    table = {}
    order = []
    for path in sorted(glob.glob(os.path.join(side_dir, program + ".*.json"))):
        with open(path) as f:
            data = json.load(f)
        for entry in data.get("benchmarks", []):
            if entry.get("run_type", "iteration") != "iteration":
                continue
            if entry.get("error_occurred"):
                print("  %s: error: %s" % (entry["name"], entry.get("error_message", "")))
                continue
            for name, value, higher in figures(entry):
                key = (entry["name"].replace("/real_time", ""), name)
                if key not in table:
                    table[key] = ([], higher)
                    order.append(key)
                table[key][0].append(value)
    return table, order


def fmt(value):
    if value == 0:
        return "0"
    if abs(value) >= 100:
        return "{:,.0f}".format(value)
    return "{:.3g}".format(value)


def main():
    results, programs = sys.argv[1], sys.argv[2:]
    compare = os.path.isdir(os.path.join(results, "old"))
    for program in programs:
        new, order = collect(os.path.join(results, "new"), program)
        old, _ = collect(os.path.join(results, "old"), program) if compare else ({}, [])
        print("\n%s" % program)
        if compare:
            print("  %-52s %-14s %14s %14s %8s" % ("benchmark", "figure", "old", "new", "new/old"))
        else:
            print("  %-52s %-14s %14s" % ("benchmark", "figure", "value"))
        for key in order:
            values, higher = new[key]
            n = statistics.median(values)
            if not compare:
                print("  %-52s %-14s %14s" % (key[0], key[1], fmt(n)))
                continue
            if key not in old:
                print("  %-52s %-14s %14s %14s %8s" % (key[0], key[1], "-", fmt(n), "-"))
                continue
            o = statistics.median(old[key][0])
            ratio = "%.2fx" % (n / o) if o != 0 else "-"
            print("  %-52s %-14s %14s %14s %8s" % (key[0], key[1], fmt(o), fmt(n), ratio))
    if compare:
        print("\nMedians over the rounds; for figures that are times or amounts "
              "lower is better, for figures per second higher is better.")


if __name__ == "__main__":
    main()
