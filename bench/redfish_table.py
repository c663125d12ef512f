#!/usr/bin/python3
"""redfish_table.py WORKDIR DELAY...: the table and the target lines of bench/run's Redfish part.

Reads the files that table.py reads (hyperfine-D-R.json, rss-D-C, state-D-C.json) for the clients
below, and state-no-expand-torvane.json: ilo-sim's GET /sim/state after one torvane listing against a
simulator whose service root offers no $expand (--redfish-no-expand), counters reset before.
Misses are printed, never failed: ratios on a shared machine are informational.
"""
import json
import sys

from table import at_parity, load, one_connection, print_lines, print_table, rss_at_parity, same_work, target

CLIENTS = ("torvane", "libcurl", "curl+curl", "redfishtool")
FLOOR = "libcurl"

# What one listing asks of ilo-sim: with $expand the boot options come in one
# request. redfishtool runs twice (the system, then the boot options), each
# run with the service root, a login and a logout of its own.
LISTING = {"service_root": 1, "login": 1, "systems": 1, "system": 1, "boot_options": 1, "logout": 1}
EXPECTED = {
    "torvane": LISTING,
    "libcurl": LISTING,
    "curl+curl": LISTING,
    "redfishtool": {"service_root": 2, "login": 2, "systems": 1, "system": 1, "boot_options": 1, "logout": 2},
}


def work_done(state, expected):
    """Problems with one counted run: each request as often as expected, every session closed."""
    counts = state["counts"]
    problems = [f"{name} x{counts.get(name, 0)} (not {n})" for name, n in expected.items() if counts.get(name, 0) != n]
    others = sum(v for k, v in counts.items() if k not in expected)
    if others:
        problems.append(f"{others} other request(s)")
    if state["redfish_logins"] != expected["login"] or state["redfish_logouts"] != expected["logout"]:
        problems.append(f"successful logins {state['redfish_logins']}, logouts {state['redfish_logouts']}")
    if state["redfish_sessions"] != 0:
        problems.append(f"{state['redfish_sessions']} session(s) left open")
    return problems


def main(work, delays):
    data = {delay: load(work, delay, CLIENTS) for delay in delays}
    print_table(data, delays, CLIENTS, FLOOR, "×floor", 11, requests=True)
    runs = len(data[delays[0]][FLOOR]["times"])
    slow = len(data[delays[0]]["redfishtool"]["times"])
    print(f"(wall times of {runs} runs per row, redfishtool {slow}: median, IQR, standard deviation σ, minimum;"
          f" ×floor: median\n ratio to {FLOOR}; CPU: mean user+system; RSS: median peak, of the largest process"
          " for the scripts;\n reqs/conns/TLS hs: counted by ilo-sim for one run. libcurl: one process on one"
          " connection; curl+curl:\n two curl processes; redfishtool: two runs, each with its own session,"
          " its certificate not verified)")

    print()
    lines = []
    same_work(lines, data, delays, CLIENTS, lambda client, state: work_done(state, EXPECTED[client]))
    one_connection(lines, data, delays)

    with open(f"{work}/state-no-expand-torvane.json") as f:
        no_expand = json.load(f)
    # The boot options one by one: one request more per option, on the same connection.
    per_delay = [(d, data[d]["torvane"]) for d in delays]
    options = len(no_expand["boot_order"])
    one_by_one = dict(LISTING, boot_option=options)
    listing = sum(LISTING.values())
    with_expand = ", ".join(f"{d} ms: {t['requests']}" for d, t in per_delay)
    without = sum(no_expand["counts"].values())
    connections = no_expand["connections"] - 1
    problems = work_done(no_expand, one_by_one)
    ok = all(t["requests"] == listing for _, t in per_delay) and not problems and connections == 1
    target(lines, ok, f"torvane: requests per listing: {listing} with $expand ({with_expand}: the service root,"
           f" login, Systems, the\n       system, the boot options, logout); {without} without it"
           f" (--redfish-no-expand: {listing} + one per boot option,\n       {options} options), on {connections}"
           " connection(s)")
    if problems:
        lines.append(f"[WARN] torvane without $expand: {', '.join(problems)}")

    at_parity(lines, data, delays, FLOOR)
    rss_at_parity(lines, data, delays, FLOOR)

    # Not a target: how the listing compares with the Redfish tool an operator has at hand.
    for delay in delays:
        t, r = data[delay]["torvane"], data[delay]["redfishtool"]
        lines.append(f"[info] torvane / redfishtool at {delay} ms: wall {t['median'] / r['median']:.2f}×"
                     f" ({t['median']:.1f} vs {r['median']:.1f} ms), peak RSS {t['rss'] / r['rss']:.2f}×"
                     f" ({t['rss']:.0f} vs {r['rss']:.0f} KiB)")
    r = data[delays[0]]["redfishtool"]
    lines.append(f"[info] redfishtool: two runs, {r['requests']} requests on {r['connections']} connections,"
                 " its certificate not verified")
    print_lines(lines)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: redfish_table.py WORKDIR DELAY...")
    main(sys.argv[1], sys.argv[2:])
