#!/usr/bin/python3
"""fleet_table.py WORKDIR: the table of bench/fleet, from hyperfine's
--export-json files of WORKDIR (torvane.json, parallel.json, ...), and the
listing playbook's time against its targets: within 3x of parallel.sh's and
within 1.5x of the debug-only playbook's. A miss is printed, not failed."""
import json
import statistics
import sys

ROWS = (
    ("torvane", 1, "one torvane run (get_boot_order)"),
    ("parallel", 20, "examples/parallel.sh, 10 jobs (get_boot_order)"),
    ("list", 20, "list.yml, 10 forks (boot_order_info, then one debug)"),
    ("debug", 20, "debug-only.yml, 10 forks (list.yml with debug for torvane)"),
    ("change", 20, "boot-order.yml, 10 forks (boot_order, nothing to change)"),
)
TARGETS = (("parallel", 3.0), ("debug", 1.5))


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
    listing = statistics.median(times["list"])
    for name, target in TARGETS:
        ratio = listing / statistics.median(times[name])
        verdict = "ok" if ratio <= target else "MISSED"
        print(f"list.yml / {name}: {ratio:.2f}x (target <= {target}x) {verdict}")


if __name__ == "__main__":
    main(sys.argv[1])
