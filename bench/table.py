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


def main(work, delays):
    data = {delay: load(work, delay) for delay in delays}

    header = (f"{'delay':>5}  {'client':<8} {'median ms':>9} {'IQR ms':>7} {'σ ms':>6} {'min ms':>6} {'×curl':>6}"
              f" {'CPU ms':>6} {'RSS KiB':>8} {'×curl':>6} {'conns':>5} {'TLS hs':>6}")
    print(header)
    print("-" * len(header))
    for delay in delays:
        rows = data[delay]
        floor = rows["curl"]
        for client in CLIENTS:
            r = rows[client]
            print(f"{delay + ' ms':>5}  {client:<8} {r['median']:9.1f} {r['q3'] - r['q1']:7.1f} {r['stddev']:6.1f}"
                  f" {r['min']:6.1f}"
                  f" {r['median'] / floor['median']:6.2f} {r['cpu']:6.1f} {r['rss']:8.0f}"
                  f" {r['rss'] / floor['rss']:6.2f} {r['connections']:5d} {r['handshakes']:6d}")
    runs = len(data[delays[0]]["curl"]["times"])
    print(f"(wall times of {runs} runs per row: median, IQR, standard deviation σ, minimum; ×curl: median"
          " ratio; CPU: mean user+system;\n RSS: median peak; conns/TLS hs: counted by ilo-sim for one run)")

    print()
    lines = []

    def target(ok, text):
        lines.append(f"[{'met ' if ok else 'MISS'}] {text}")

    for delay in delays:
        for client in CLIENTS:
            problems = work_done(data[delay][client]["state"])
            if problems:
                lines.append(f"[WARN] {client} at {delay} ms did not do the same work: {', '.join(problems)}")

    per_delay = [(d, data[d]["torvane"]) for d in delays]
    ok = all(t["connections"] == 1 and t["handshakes"] == 1 for _, t in per_delay)
    detail = ", ".join(f"{d} ms: {t['connections']}/{t['handshakes']}" for d, t in per_delay)
    target(ok, f"torvane: exactly 1 TCP connection and 1 TLS handshake per run ({detail})")

    limits = {"0": 1.25, "20": 1.10}
    for delay in delays:
        if delay in limits:
            ratio = data[delay]["torvane"]["median"] / data[delay]["curl"]["median"]
            target(ratio <= limits[delay],
                   f"torvane wall ≤ {limits[delay]:.2f}× curl at {delay} ms: {ratio:.2f}×"
                   f" ({data[delay]['torvane']['median']:.1f} vs {data[delay]['curl']['median']:.1f} ms)")

    # "Clearly": at most 0.8x Python's median, and the interquartile ranges apart.
    for delay in delays:
        t, p = data[delay]["torvane"], data[delay]["python"]
        ratio = t["median"] / p["median"]
        target(ratio <= 0.8 and t["q3"] < p["q1"],
               f"torvane clearly faster than Python at {delay} ms: {ratio:.2f}×"
               f" ({t['median']:.1f} vs {p['median']:.1f} ms)")

    for delay in delays:
        ratio = data[delay]["torvane"]["rss"] / data[delay]["curl"]["rss"]
        target(ratio <= 1.2,
               f"torvane peak RSS ≤ 1.2× curl ({delay} ms run): {ratio:.2f}×"
               f" ({data[delay]['torvane']['rss']:.0f} vs {data[delay]['curl']['rss']:.0f} KiB)")

    print("\n".join(lines))
    print("(ratios are informational: a shared, noisy machine; misses do not fail the run)")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: table.py WORKDIR DELAY...")
    main(sys.argv[1], sys.argv[2:])
