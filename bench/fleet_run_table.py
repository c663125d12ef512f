#!/usr/bin/python3
"""fleet_run_table.py WORKDIR ILOS: the table of bench/fleet's run part, from
hyperfine's --export-json files of WORKDIR (fleet.json, parallel.json), the
fleet run's parent's peak RSS (parent-rss, KiB) and its largest process's
(largest-rss, KiB, /usr/bin/time -f %M), with the targets: wall time at most
1.1x and CPU time at most 1.0x of GNU parallel's, the parent under 20 MB.
A miss is printed, not failed.

fleet_run_table.py --peak-rss COMMAND...: runs COMMAND and prints its own
peak RSS in KiB (VmHWM, read every 2 ms while it runs): the fleet run's
parent alone, which /usr/bin/time cannot tell apart from its children."""
import json
import statistics
import subprocess
import sys
import time

ROWS = (
    ("fleet", "torvane --ilo @all --jobs 20 --json -a get_boot_order"),
    ("parallel", "parallel -j 20 torvane --ilo NAME --json -a get_boot_order"),
)
TARGETS = (("wall", 1.1), ("CPU", 1.0))
RSS_TARGET_KIB = 20 * 1024


def peak_rss(command):
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    peak = 0
    while child.poll() is None:
        try:
            with open(f"/proc/{child.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.002)
    print(peak)


def main(work, ilos):
    data = {}
    for name, _ in ROWS:
        with open(f"{work}/{name}.json") as f:
            result = json.load(f)["results"][0]
        data[name] = {"wall": statistics.median(t * 1000 for t in result["times"]),
                      "CPU": (result["user"] + result["system"]) * 1000}
    header = f"{'run':<9} {'wall ms':>8} {'CPU ms':>8} {'CPU ms per iLO':>14}  what ({ilos} iLOs)"
    print(header)
    print("-" * (len(header) + 30))
    for name, what in ROWS:
        row = data[name]
        print(f"{name:<9} {row['wall']:8.0f} {row['CPU']:8.0f} {row['CPU'] / ilos:14.1f}  {what}")
    for measure, target in TARGETS:
        ratio = data["fleet"][measure] / data["parallel"][measure]
        verdict = "ok" if ratio <= target else "MISSED"
        print(f"fleet / parallel, {measure}: {ratio:.2f}x (target <= {target}x) {verdict}")
    with open(f"{work}/parent-rss") as f:
        parent = int(f.read())
    with open(f"{work}/largest-rss") as f:
        largest = int(f.read().split()[-1])
    verdict = "ok" if parent < RSS_TARGET_KIB else "MISSED"
    print(f"fleet run's parent, peak RSS: {parent / 1024:.1f} MB (target < 20 MB) {verdict}; "
          f"its largest process: {largest / 1024:.1f} MB")


if __name__ == "__main__":
    if sys.argv[1] == "--peak-rss":
        peak_rss(sys.argv[2:])
    else:
        main(sys.argv[1], int(sys.argv[2]))
