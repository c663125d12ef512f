#!/usr/bin/python3
"""fleet_test.py BUILD: runs examples/ansible/boot-order.yml with ansible-playbook
and examples/parallel.sh against the simulated iLOs of scripts/sim-fleet
(which starts this script), then reads every simulator's state to check what
they claimed. The rows run in order, on the same simulators:

  check mode first   every host would change, nothing is sent
  first run          every host changes: the device is first, the rest in order
  second run         no host changes, and no order moves (idempotent)
  parallel.sh        one "NAME<tab>JSON" line per iLO, the order each holds
  inventory lines    parallel.sh takes every host line with an ilo_url, and
                     only those, from an inventory written as people do
  one iLO killed     that host fails and the others succeed (here with a
                     one-time change), in the play recap and in parallel.sh

Exits 77 (skipped) when the torvane in BUILD has no --json.
"""
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
TORVANE = os.path.join(BUILD, "torvane")
PLAYBOOK = os.path.join(ROOT, "examples", "ansible", "boot-order.yml")
PARALLEL = os.path.join(ROOT, "examples", "parallel.sh")
DEVICE = "Generic USB Boot"
KILLED = "ilo07"
SKIPPED = 77


class Failure(Exception):
    pass


def expect(condition, message, output=""):
    if not condition:
        raise Failure(message + (f"\n--- output ---\n{output[-6000:]}" if output else ""))


class Fleet:
    """The simulators of scripts/sim-fleet: name -> (pid, port)."""

    def __init__(self):
        with open(os.environ["FLEET_SIMS"]) as f:
            self.sims = {name: (int(pid), int(port)) for name, pid, port in (line.split() for line in f)}
        self.tls = ssl.create_default_context(cafile=os.environ["ILO_CA_FILE"])
        self.alive = set(self.sims)
        self.original = {name: self.state(name)["boot_devices"] for name in self.sims}

    def url(self, name):
        return f"https://127.0.0.1:{self.sims[name][1]}"

    def _request(self, name, path, data=None):
        with urllib.request.urlopen(self.url(name) + path, data=data, context=self.tls, timeout=10) as answer:
            return json.load(answer)

    def state(self, name):
        return self._request(name, "/sim/state")

    def reset_counters(self):
        for name in self.alive:
            self._request(name, "/sim/reset-counters", data=b"")

    def kill(self, name):
        pid = self.sims[name][0]
        os.kill(pid, signal.SIGKILL)
        self.alive.discard(name)
        # Gone once its port refuses connections.
        for _ in range(100):
            try:
                self.state(name)
            except OSError:
                return
            time.sleep(0.05)
        raise Failure(f"{name} still answers after SIGKILL")


class CommandLineWatch:
    """Looks through every process's command line, over and over while it is
    active, for a secret; `seen` holds the command lines that showed it."""

    def __init__(self, secret):
        self.secret = secret.encode()
        self.seen = []
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._watch)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._done.set()
        self._thread.join()

    def _watch(self):
        while not self._done.wait(0.02):
            for entry in os.scandir("/proc"):
                if not entry.name.isdigit():
                    continue
                try:
                    with open(f"/proc/{entry.name}/cmdline", "rb") as f:
                        line = f.read()
                except OSError:
                    continue  # ended meanwhile
                if self.secret in line:
                    self.seen.append(line.replace(b"\0", b" ").decode(errors="replace"))


def environment():
    env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(ROOT, "examples", "ansible", "ansible.cfg"),
               ANSIBLE_NOCOLOR="1", ANSIBLE_LOCAL_TEMP=os.path.join(os.environ["FLEET_DIR"], "ansible-local"),
               ANSIBLE_REMOTE_TMP=os.path.join(os.environ["FLEET_DIR"], "ansible-remote"),
               ANSIBLE_LOCALHOST_WARNING="false", ANSIBLE_RETRY_FILES_ENABLED="false", TORVANE=TORVANE)
    env.pop("ANSIBLE_FORCE_COLOR", None)
    return env


RECAP_LINE = re.compile(r"^(\S+)\s+:\s+ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)")


def playbook(*extra):
    """(status, whole output, {host: {"ok","changed","unreachable","failed"}}) of one run."""
    run = subprocess.run(["ansible-playbook", "-i", os.environ["FLEET_INVENTORY"], "-e", f"torvane={TORVANE}",
                          "-e", json.dumps({"boot_device": DEVICE}), *extra, PLAYBOOK],
                         env=environment(), stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    output = run.stdout + run.stderr
    recap = {}
    for line in output.split("PLAY RECAP", 1)[-1].splitlines():
        if m := RECAP_LINE.match(line):
            recap[m[1]] = dict(zip(("ok", "changed", "unreachable", "failed"), map(int, m.groups()[1:])))
    return run.returncode, output, recap


def parallel():
    run = subprocess.run(["sh", PARALLEL, os.environ["FLEET_INVENTORY"]], env=environment(),
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    return run.returncode, run.stdout, run.stderr


def expect_recap(fleet, output, recap, changed, failed=()):
    expect(set(recap) == set(fleet.sims), f"the play recap lists {sorted(recap)}", output)
    for host, counts in recap.items():
        should_fail = host in failed
        expect(counts["failed"] == (1 if should_fail else 0) and counts["unreachable"] == 0,
               f"{host}: recap {counts}, expected {'a failure' if should_fail else 'no failure'}", output)
        if not should_fail:
            expect(counts["changed"] == changed, f"{host}: recap changed={counts['changed']}, expected {changed}",
                   output)


def devices_of(entries):
    return [entry["device"] if isinstance(entry, dict) else entry for entry in entries]


def moved_first(order):
    return [DEVICE] + [device for device in order if device != DEVICE]


def expect_states(fleet, order_of, sets, one_time=None):
    """Every live simulator: its order, its count of persistent writes since
    the counters were reset (unless None), its one-time target, no session
    left open."""
    for name in sorted(fleet.alive):
        state = fleet.state(name)
        expected = order_of(fleet.original[name])
        expect(state["boot_devices"] == expected, f"{name}: boot order {state['boot_devices']}, expected {expected}")
        expect(sets is None or state["counts"]["set_persistent_boot"] == sets,
               f"{name}: {state['counts']['set_persistent_boot']} persistent write(s), expected {sets}")
        expect(state["one_time_boot"] == one_time, f"{name}: one-time target {state['one_time_boot']!r}")
        expect(state["sessions"] == 0, f"{name}: {state['sessions']} session(s) left open")


def unchanged(order):
    return order


def row_check_mode_first(fleet):
    fleet.reset_counters()
    # Verbose, to show that the password stays hidden even there; and it is
    # on no command line meanwhile.
    with CommandLineWatch(os.environ["ILO_PASSWORD"]) as watch:
        status, output, recap = playbook("--check", "-vvv")
    expect(status == 0, f"ansible-playbook --check ended with {status}", output)
    expect_recap(fleet, output, recap, changed=1)
    expect(os.environ["ILO_PASSWORD"] not in output, "the password appears in the playbook's output")
    expect(not watch.seen, f"the password is on command lines: {len(watch.seen)}, such as {watch.seen[:1]}")
    expect_states(fleet, unchanged, sets=0)


def row_first_run(fleet):
    fleet.reset_counters()
    status, output, recap = playbook()
    expect(status == 0, f"ansible-playbook ended with {status}", output)
    expect_recap(fleet, output, recap, changed=1)
    expect_states(fleet, moved_first, sets=1)


def row_second_run(fleet):
    fleet.reset_counters()
    status, output, recap = playbook()
    expect(status == 0, f"ansible-playbook ended with {status}", output)
    expect_recap(fleet, output, recap, changed=0)
    # torvane may send an order that is already right again (as a run without
    # --json always has); it must not move anything.
    expect_states(fleet, moved_first, sets=None)


def expect_listing_lines(fleet, out, names):
    lines = out.splitlines()
    expect([line.split("\t", 1)[0] for line in lines] == sorted(names),
           f"parallel.sh printed lines for {[line.split(chr(9), 1)[0] for line in lines]}", out)
    for line in lines:
        name, text = line.split("\t", 1)
        document = json.loads(text)
        expect(document["action"] == "get_boot_order", f"{name}: {text}")
        expect(devices_of(document["boot_devices"]) == fleet.state(name)["boot_devices"],
               f"{name}: listed {text}, the simulator holds {fleet.state(name)['boot_devices']}")


def row_parallel(fleet):
    fleet.reset_counters()
    with CommandLineWatch(os.environ["ILO_PASSWORD"]) as watch:
        status, out, err = parallel()
    expect(not watch.seen, f"the password is on command lines: {len(watch.seen)}, such as {watch.seen[:1]}")
    expect(status == 0, f"parallel.sh ended with {status}", out + err)
    expect_listing_lines(fleet, out, fleet.sims)
    expect_states(fleet, moved_first, sets=0)


INVENTORY = """\
# iLOs of the lab
[ilos]
web01 ilo_url=https://web01.example
web02   ansible_host=10.0.0.2  ilo_url="https://web02.example:8443"  ilo_user=ops
nourl ilo_user=ops
; a comment
[ilos:vars]
ilo_url_note=not a host
[other]
db01 ilo_url='https://db01.example'
"""


def row_inventory_lines(fleet):
    directory = os.environ["FLEET_DIR"]
    with open(os.path.join(directory, "lab.ini"), "w") as f:
        f.write(INVENTORY)
    # Stands in for torvane: says which address it was given.
    fake = os.path.join(directory, "fake-torvane")
    with open(fake, "w") as f:
        f.write('#!/bin/sh\nprintf \'{"url":"%s"}\\n\' "$ILO_URL"\n')
    os.chmod(fake, 0o755)
    run = subprocess.run(["sh", PARALLEL, os.path.join(directory, "lab.ini")], env=dict(environment(), TORVANE=fake),
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    expected = ('web01\t{"url":"https://web01.example"}\n'
                'web02\t{"url":"https://web02.example:8443"}\n'
                'db01\t{"url":"https://db01.example"}\n')
    expect(run.returncode == 0 and run.stdout == expected, f"parallel.sh read the inventory as {run.stdout!r}",
           run.stderr)


def row_one_killed(fleet):
    fleet.kill(KILLED)
    fleet.reset_counters()
    status, output, recap = playbook("-e", "boot_persistent=false")
    expect(status != 0, "ansible-playbook succeeded with a simulator killed", output)
    expect_recap(fleet, output, recap, changed=1, failed={KILLED})
    expect_states(fleet, moved_first, sets=0, one_time=DEVICE)

    status, out, err = parallel()
    expect(status == 1, f"parallel.sh ended with {status}, expected 1 (one iLO failed)", out + err)
    expect_listing_lines(fleet, out, fleet.alive)
    expect(any(line.startswith(KILLED + "\t") and "error" in line for line in err.splitlines()),
           f"no error line for {KILLED} on standard error", err)


ROWS = [row_check_mode_first, row_first_run, row_second_run, row_parallel, row_inventory_lines,
        row_one_killed]


def has_json_option(fleet):
    """torvane --help (which may need a reachable iLO) mentions --json."""
    env = dict(os.environ, ILO_URL=fleet.url("ilo01"))
    run = subprocess.run(["setsid", "-w", TORVANE, "--help"], env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=60)
    return "--json" in run.stdout


def main():
    for program in ("ansible-playbook", "parallel", "setsid"):
        if not shutil.which(program):
            print(f"FAIL: {program} is not installed; run scripts/install-deps")
            return 1
    fleet = Fleet()
    if not has_json_option(fleet):
        print(f"skipped: {TORVANE} --help shows no --json")
        return SKIPPED
    for row in ROWS:
        started = time.monotonic()
        try:
            row(fleet)
        except Failure as failure:
            print(f"FAIL {row.__name__[4:]}: {failure}")
            return 1
        print(f"ok   {row.__name__[4:]} ({time.monotonic() - started:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
