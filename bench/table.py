#!/usr/bin/python3
"""table.py WORKDIR DELAY...: the table and the target lines of bench/run.

Reads, for each delay D (ms) and client C, what bench/run left in WORKDIR:
  hyperfine-D-R.json hyperfine's --export-json of round R (per-run wall times)
  rss-D-C            peak RSS of several runs, KiB, one a line (/usr/bin/time -f %M)
  state-D-C.json     ilo-sim's GET /sim/state after one run of C, counters reset before
Misses are printed, never failed: ratios on a shared machine are informational.
"""
import glob
import json
import statistics
import sys

CLIENTS = ("torvane", "curl", "python")


def quartiles(values):
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q2, q3


def hyperfine_rounds(work, delay, clients=CLIENTS):
    """Per client: every wall time (ms) and the mean CPU time (ms) over all rounds."""
    times = {client: [] for client in clients}
    cpu = {client: 0.0 for client in clients}
    for path in sorted(glob.glob(f"{work}/hyperfine-{delay}-*.json")):
        with open(path) as f:
            for result in json.load(f)["results"]:
                client, runs = result["command"], result["times"]
                times[client] += [t * 1000 for t in runs]
                cpu[client] += (result["user"] + result["system"]) * 1000 * len(runs)
    return {client: (times[client], cpu[client] / len(times[client])) for client in clients}


def load(work, delay, clients=CLIENTS):
    rounds = hyperfine_rounds(work, delay, clients)
    rows = {}
    for client in clients:
        times_ms, cpu_ms = rounds[client]
        q1, median, q3 = quartiles(times_ms)
        with open(f"{work}/rss-{delay}-{client}") as f:
            rss = statistics.median(int(line) for line in f if line.strip())
        with open(f"{work}/state-{delay}-{client}.json") as f:
            state = json.load(f)
        rows[client] = {
            "times": times_ms,
            "median": median,
            "q1": q1,
            "q3": q3,
            "stddev": statistics.stdev(times_ms),
            "min": min(times_ms),
            "cpu": cpu_ms,
            "rss": rss,
            # The GET /sim/state that read the counters came on a connection
            # of its own, counted (accepted, handshaken) before it was answered.
            "connections": state["connections"] - 1,
            "handshakes": state["handshakes"] - 1,
            "requests": sum(state["counts"].values()),
            "state": state,
        }
    return rows


def work_done(state):
    """Problems with one counted run: the three exchanges, each once, the session closed."""
    counts = state["counts"]
    problems = [f"{name} x{counts[name]}" for name in ("login", "get_boot_order", "logout") if counts[name] != 1]
    if state["logins"] != 1 or state["logouts"] != 1:
        problems.append(f"successful logins {state['logins']}, logouts {state['logouts']}")
    if state["sessions"] != 0:
        problems.append(f"{state['sessions']} session(s) left open")
    others = sum(v for k, v in counts.items() if k not in ("login", "get_boot_order", "logout"))
    if others:
        problems.append(f"{others} other exchange(s)")
    return problems


# What both parts print: the table, then a line per target, warning or note.

def print_table(data, delays, clients, floor, label, width, requests=False):
    """A row per delay and client, with its ratios to the floor client's (label: that column's head)."""
    reqs = f" {'reqs':>4}" if requests else ""
    header = (f"{'delay':>5}  {'client':<{width}} {'median ms':>9} {'IQR ms':>7} {'σ ms':>6} {'min ms':>6} {label:>6}"
              f" {'CPU ms':>6} {'RSS KiB':>8} {label:>6}{reqs} {'conns':>5} {'TLS hs':>6}")
    print(header)
    print("-" * len(header))
    for delay in delays:
        f = data[delay][floor]
        for client in clients:
            r = data[delay][client]
            reqs = f" {r['requests']:4d}" if requests else ""
            print(f"{delay + ' ms':>5}  {client:<{width}} {r['median']:9.1f} {r['q3'] - r['q1']:7.1f}"
                  f" {r['stddev']:6.1f} {r['min']:6.1f} {r['median'] / f['median']:6.2f} {r['cpu']:6.1f} {r['rss']:8.0f}"
                  f" {r['rss'] / f['rss']:6.2f}{reqs} {r['connections']:5d} {r['handshakes']:6d}")


def target(lines, ok, text):
    lines.append(f"[{'met ' if ok else 'MISS'}] {text}")


def same_work(lines, data, delays, clients, problems_of):
    """A warning for each client and delay whose counted run did not do the work (problems_of(client, state))."""
    for delay in delays:
        for client in clients:
            problems = problems_of(client, data[delay][client]["state"])
            if problems:
                lines.append(f"[WARN] {client} at {delay} ms did not do the same work: {', '.join(problems)}")


def one_connection(lines, data, delays):
    per_delay = [(d, data[d]["torvane"]) for d in delays]
    ok = all(t["connections"] == 1 and t["handshakes"] == 1 for _, t in per_delay)
    detail = ", ".join(f"{d} ms: {t['connections']}/{t['handshakes']}" for d, t in per_delay)
    target(lines, ok, f"torvane: exactly 1 TCP connection and 1 TLS handshake per run ({detail})")


def at_parity(lines, data, delays, floor):
    """torvane's wall time and peak RSS against the floor client's."""
    limits = {"0": 1.25, "20": 1.10}
    for delay in delays:
        if delay in limits:
            t, f = data[delay]["torvane"], data[delay][floor]
            ratio = t["median"] / f["median"]
            target(lines, ratio <= limits[delay], f"torvane wall ≤ {limits[delay]:.2f}× {floor} at {delay} ms:"
                   f" {ratio:.2f}× ({t['median']:.1f} vs {f['median']:.1f} ms)")


def rss_at_parity(lines, data, delays, floor):
    for delay in delays:
        t, f = data[delay]["torvane"], data[delay][floor]
        ratio = t["rss"] / f["rss"]
        target(lines, ratio <= 1.2, f"torvane peak RSS ≤ 1.2× {floor} ({delay} ms run): {ratio:.2f}×"
               f" ({t['rss']:.0f} vs {f['rss']:.0f} KiB)")


def print_lines(lines):
    print("\n".join(lines))
    print("(ratios are informational: a shared, noisy machine; misses do not fail the run)")


def main(work, delays):
    data = {delay: load(work, delay) for delay in delays}
    print_table(data, delays, CLIENTS, "curl", "×curl", 8)
    runs = len(data[delays[0]]["curl"]["times"])
    print(f"(wall times of {runs} runs per row: median, IQR, standard deviation σ, minimum; ×curl: median"
          " ratio; CPU: mean user+system;\n RSS: median peak; conns/TLS hs: counted by ilo-sim for one run)")

    print()
    lines = []
    same_work(lines, data, delays, CLIENTS, lambda client, state: work_done(state))
    one_connection(lines, data, delays)
    at_parity(lines, data, delays, "curl")
    # "Clearly": at most 0.8x Python's median, and the interquartile ranges apart.
    for delay in delays:
        t, p = data[delay]["torvane"], data[delay]["python"]
        ratio = t["median"] / p["median"]
        target(lines, ratio <= 0.8 and t["q3"] < p["q1"],
               f"torvane clearly faster than Python at {delay} ms: {ratio:.2f}×"
               f" ({t['median']:.1f} vs {p['median']:.1f} ms)")
    rss_at_parity(lines, data, delays, "curl")
    print_lines(lines)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: table.py WORKDIR DELAY...")
    main(sys.argv[1], sys.argv[2:])
