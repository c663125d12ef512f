#!/usr/bin/python3
"""fleet_table.py WORKDIR: the table of bench/fleet, from hyperfine's
--export-json files torvane.json, parallel.json and ansible.json in WORKDIR."""
import json
import statistics
import sys

ROWS = (
    ("torvane", 1, "one torvane run (get_boot_order)"),
    ("parallel", 20, "examples/parallel.sh, 10 jobs (get_boot_order)"),
    ("ansible", 20, "boot-order.yml, 10 forks (set_boot_order, nothing to change)"),
)


def main(work):
    times = {}
    for name, _, _ in ROWS:
        with open(f"{work}/{name}.json") as f:
            times[name] = [t * 1000 for t in json.load(f)["results"][0]["times"]]
    one = statistics.median(times["torvane"])
    header = f"{'run':<9} {'iLOs':>4} {'median ms':>9} {'min ms':>7} {'ms per iLO':>10} {'×one run':>8}  what"
    print(header)
    print("-" * (len(header) + 50))
    for name, ilos, what in ROWS:
        median = statistics.median(times[name])
        print(f"{name:<9} {ilos:>4} {median:9.0f} {min(times[name]):7.0f} {median / ilos:10.1f}"
              f" {median / one:8.1f}  {what}")
    print("(10 at a time, 20 iLOs: two rounds of one torvane run each would take "
          f"{2 * one:.0f} ms; the rest is the engine's)")


if __name__ == "__main__":
    main(sys.argv[1])
