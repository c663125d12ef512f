#!/usr/bin/python3
"""fleet_test.py BUILD: runs the playbooks of examples/ansible, with the
collection torvane.boot installed from its built tarball into a collections
path of its own, and examples/parallel.sh against the simulated iLOs of
scripts/sim-fleet (which starts this script), then reads every simulator's
state to check what they claimed. The rows run in order, on the same
simulators:

  check mode first   every host would change (diff shown), nothing is sent,
                     the password is in no output and on no command line
  module path        the same through the modules (where the action plugins
                     do not run torvane themselves)
  first run          every host changes: the device is first, the rest in order
  second run         no host changes, and no order moves (nothing is sent,
                     where torvane knows the no-op write)
  parallel.sh        one "NAME<tab>JSON" line per iLO, the order each holds
  settings file      a table per iLO in torvane's settings file, its password
                     from a command: the playbook names each by ilo and sets
                     a whole order, which a second run does not write again;
                     parallel.sh --ilos lists them by NAME
  inventory lines    parallel.sh takes every host line with an ilo_url, and
                     only those, from an inventory written as people do
  unreadable inventory  a YAML inventory or one without ilo_url is an error
  many failures      more than 100 failed iLOs still say how many
  mode once          every host gets the one-time target
  wrong password     that host fails, the others succeed
  untrusted pinned   an iLO whose certificate no CA vouches for fails, its
                     message once, naming pinned_key; and passes once its
                     host has the key's pin
  readme playbook    ansible/README.md's first playbook as written, with a
                     vaulted ilo_password and a pin
  logout fails       a change whose logout fails is reported changed, with a
                     warning, not failed; a listing is returned, with a warning
  one iLO killed     that host fails and the others succeed, in the play
                     recap and in parallel.sh
  interrupt          SIGINT to ansible-playbook ends the torvane it started,
                     which logs out
  environment        the play's environment keyword reaches torvane on both
                     paths (ILO_CA_FILE, ILO_TLS_LEGACY), and tls_legacy wins
  same results       both paths return the same keys; with the password
                     0009, the id Boot0009 stays as sent, the password out
  control characters  --diff shows device names escaped
  stop signals       two SIGTERMs in a row at the worker: torvane is
                     interrupted and waited for, logs out, and its change in
                     doubt is told
  redfish            boot-once.yml (api: redfish): a one-time target on each
                     iLO, a press only for the server that is off, none in
                     check mode or on a second run; a press the BMC ignores
                     fails, changed; state on the JSON interface is refused
                     before the login; a second one-time boot sends nothing
                     (torvane reads the override first), and each one sent
                     reports its outcome
  hold and target    a standard one-time target and the button held, over
                     Redfish, once each; refused on the JSON interface
                     before the login
"""
import glob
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
EXAMPLES = os.path.join(ROOT, "examples", "ansible")
BOOT_ORDER = os.path.join(EXAMPLES, "boot-order.yml")
LIST = os.path.join(EXAMPLES, "list.yml")
PARALLEL = os.path.join(ROOT, "examples", "parallel.sh")
DEVICE = "Generic USB Boot"
UNTRUSTED = "ilo03"
LOGOUT_FAILS = "ilo04"
WRONG_PASSWORD = "ilo05"
KILLED = "ilo07"
STALLED = "ilo08"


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
        self.tls_of = {}  # name -> the TLS context of a simulator with another CA's certificate
        self.alive = set(self.sims)
        self.original = {name: self.state(name)["boot_devices"] for name in self.sims}
        self.host_vars = {}  # name -> extra inventory text of its host line

    def url(self, name):
        return f"https://127.0.0.1:{self.sims[name][1]}"

    def _request(self, name, path, data=None):
        tls = self.tls_of.get(name, self.tls)
        with urllib.request.urlopen(self.url(name) + path, data=data, context=tls, timeout=10) as answer:
            return json.load(answer)

    def state(self, name):
        return self._request(name, "/sim/state")

    def reset_counters(self):
        for name in self.alive:
            self._request(name, "/sim/reset-counters", data=b"")

    def _stop(self, name):
        os.kill(self.sims[name][0], signal.SIGKILL)
        # Gone once its port refuses connections.
        for _ in range(100):
            try:
                self.state(name)
            except OSError:
                return
            time.sleep(0.05)
        raise Failure(f"{name} still answers after SIGKILL")

    def kill(self, name):
        self._stop(name)
        self.alive.discard(name)

    def restart(self, name, *options, cert="server", devices=None):
        """The simulator again, on its port, with the boot order it holds
        (or the fixture devices), its certificate and these options;
        scripts/sim-fleet stops it at the end."""
        if devices is None:
            listing = subprocess.run(["setsid", "-w", TORVANE, "--json", "-a", "get_boot_order"],
                                     env=dict(os.environ, ILO_URL=self.url(name)), stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=60)
            expect(listing.returncode == 0, f"{name}: cannot list its boot order", listing.stderr)
            devices = os.path.join(os.environ["FLEET_DIR"], f"{name}.devices.json")
            with open(devices, "w") as f:
                f.write(listing.stdout)
        self._stop(name)
        certs = os.path.join(BUILD, "certs")
        port = self.sims[name][1]
        with open(os.path.join(os.environ["FLEET_DIR"], f"{name}.log"), "a") as log:
            sim = subprocess.Popen([os.path.join(BUILD, "ilo-sim"), "--listen", "127.0.0.1", "--port", str(port),
                                    "--cert", f"{certs}/{cert}.pem", "--key", f"{certs}/{cert}.key",
                                    "--devices", devices, *options], stdout=subprocess.DEVNULL, stderr=log)
        self.sims[name] = (sim.pid, port)
        with open(os.environ["FLEET_SIMS"], "w") as f:
            f.writelines(f"{n} {pid} {p}\n" for n, (pid, p) in self.sims.items())
        if cert != "server":
            self.tls_of[name] = ssl.create_default_context(cafile=f"{certs}/other-ca.pem")
        for _ in range(100):
            try:
                self.state(name)
                return
            except OSError:
                time.sleep(0.05)
        raise Failure(f"{name} did not start again")

    def inventory(self):
        """An inventory of the simulators with the host variables of the rows."""
        path = os.path.join(os.environ["FLEET_DIR"], "test-inventory.ini")
        with open(path, "w") as f:
            f.write("[ilos]\n")
            for name in sorted(self.sims):
                f.write(f"{name} ilo_url={self.url(name)} {self.host_vars.get(name, '')}\n")
            f.write("\n[ilos:vars]\nansible_connection=local\n")
        return path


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


def install_collection():
    """The built tarball, installed into a collections path of the test's own."""
    tarballs = glob.glob(os.path.join(BUILD, "torvane-boot-*.tar.gz"))
    expect(len(tarballs) == 1, f"expected one built collection in {BUILD}, found {tarballs}")
    path = os.path.join(os.environ["FLEET_DIR"], "collections")
    run = subprocess.run(["ansible-galaxy", "collection", "install", "-p", path, tarballs[0]],
                         env=environment(collections=path), stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, timeout=120)
    expect(run.returncode == 0, "ansible-galaxy collection install failed", run.stdout + run.stderr)
    return path


COLLECTIONS = None


def environment(collections=None):
    directory = os.environ["FLEET_DIR"]
    env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(EXAMPLES, "ansible.cfg"), ANSIBLE_NOCOLOR="1",
               ANSIBLE_LOCAL_TEMP=os.path.join(directory, "ansible-local"),
               ANSIBLE_REMOTE_TMP=os.path.join(directory, "ansible-remote"),
               ANSIBLE_LOCALHOST_WARNING="false", ANSIBLE_RETRY_FILES_ENABLED="false",
               ANSIBLE_COLLECTIONS_PATH=collections or COLLECTIONS,
               XDG_CONFIG_HOME=os.path.join(directory, "config"), TORVANE=TORVANE)
    env.pop("ANSIBLE_FORCE_COLOR", None)
    return env


RECAP_LINE = re.compile(r"^(\S+)\s+:\s+ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)")


def playbook_command(fleet, playbook, *extra):
    return ["ansible-playbook", "-i", fleet.inventory(), "-e", f"torvane={TORVANE}", "-e",
            json.dumps({"boot_device": DEVICE}), *extra, playbook]


def recap_of(output):
    recap = {}
    for line in output.split("PLAY RECAP", 1)[-1].splitlines():
        if m := RECAP_LINE.match(line):
            recap[m[1]] = dict(zip(("ok", "changed", "unreachable", "failed"), map(int, m.groups()[1:])))
    return recap


def playbook(fleet, *extra, book=BOOT_ORDER):
    """(status, whole output, {host: {"ok","changed","unreachable","failed"}}) of one run."""
    run = subprocess.run(playbook_command(fleet, book, *extra), env=environment(), stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=300)
    output = run.stdout + run.stderr
    return run.returncode, output, recap_of(output)


# The interpreter as examples/ansible/inventory.ini names it: no discovery,
# whose ansible_facts would be in the module's results only.
MODULE_PATH = ("-e", "ansible_become=true", "-e", "ansible_become_method=su", "-e",
               "ansible_python_interpreter={{ ansible_playbook_python }}")

# A stdout callback that prints each task result whole, one JSON line each
# (ansible-core has none that keeps the warnings in the result).
RESULTS_CALLBACK = """\
import json
from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "stdout"
    CALLBACK_NAME = "results"

    def _show(self, result, failed):
        # Ansible hands callbacks the result without "failed": the event says it.
        print(json.dumps(dict(host=result._host.get_name(), task=result._task._uuid,
                              result=dict(result._result, failed=failed))))

    def v2_runner_on_ok(self, result):
        self._show(result, False)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._show(result, True)
"""


def task_results(fleet, book, *extra, env=None):
    """(status, output, {host: result}) of the first task that ran in a
    playbook; env: changes to ansible-playbook's environment (None removes
    a variable)."""
    status, output, tasks = every_task_results(fleet, book, *extra, env=env)
    return status, output, tasks[0]


def every_task_results(fleet, book, *extra, env=None):
    """(status, output, [{host: result} of each task that ran, in order])."""
    plugins = os.path.join(os.environ["FLEET_DIR"], "callback_plugins")
    os.makedirs(plugins, exist_ok=True)
    with open(os.path.join(plugins, "results.py"), "w") as f:
        f.write(RESULTS_CALLBACK)
    changed = dict(environment(), ANSIBLE_STDOUT_CALLBACK="results", ANSIBLE_CALLBACK_PLUGINS=plugins,
                   **(env or {}))
    run = subprocess.run(playbook_command(fleet, book, *extra),
                         env={name: value for name, value in changed.items() if value is not None},
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    output = run.stdout + run.stderr
    lines = [json.loads(line) for line in run.stdout.splitlines() if line.startswith("{")]
    expect(lines, f"{os.path.basename(book)}: no task results", output)
    tasks = list(dict.fromkeys(line["task"] for line in lines))
    return run.returncode, output, [{line["host"]: line["result"] for line in lines if line["task"] == task}
                                    for task in tasks]


def parallel(inventory):
    run = subprocess.run(["sh", PARALLEL, inventory], env=environment(), stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=120)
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


def fatal_result(output, host):
    """The result Ansible printed for a failed host, as a dict."""
    m = re.search(r"^fatal: \[" + re.escape(host) + r"\]: FAILED! => (\{.*\})$", output, re.M)
    expect(m is not None, f"no failure shown for {host}", output)
    return json.loads(m[1])


def expect_error_kind(output, host, kind):
    result = fatal_result(output, host)
    expect(result.get("error_kind") == kind, f"{host}: error_kind {result.get('error_kind')!r}, expected {kind!r}",
           output)
    return result


def devices_of(entries):
    return [entry["device"] if isinstance(entry, dict) else entry for entry in entries]


def moved_first(order):
    return [DEVICE] + [device for device in order if device != DEVICE]


def expect_states(fleet, order_of, sets, one_time=None, sessions=None):
    """Every live simulator: its order, its count of persistent writes since
    the counters were reset (unless None), its one-time target, no session
    left open (sessions: name -> the count expected instead)."""
    for name in sorted(fleet.alive):
        state = fleet.state(name)
        expected = order_of(fleet.original[name])
        expect(state["boot_devices"] == expected, f"{name}: boot order {state['boot_devices']}, expected {expected}")
        expect(sets is None or state["counts"]["set_persistent_boot"] == sets,
               f"{name}: {state['counts']['set_persistent_boot']} persistent write(s), expected {sets}")
        expect(state["one_time_boot"] == one_time, f"{name}: one-time target {state['one_time_boot']!r}")
        open_sessions = (sessions or {}).get(name, 0)
        expect(state["sessions"] == open_sessions, f"{name}: {state['sessions']} session(s) left open")


def unchanged(order):
    return order


def row_check_mode_first(fleet):
    fleet.reset_counters()
    # Verbose, to show that the password stays hidden even there; and it is
    # on no command line meanwhile.
    with CommandLineWatch(os.environ["ILO_PASSWORD"]) as watch:
        status, output, recap = playbook(fleet, "--check", "--diff", "-vvvv")
    expect(status == 0, f"ansible-playbook --check ended with {status}", output)
    expect_recap(fleet, output, recap, changed=1)
    expect(output.count(f"\n+{DEVICE}\n") == len(fleet.sims), "the diff does not show the device moving up",
           output)
    expect(os.environ["ILO_PASSWORD"] not in output, "the password appears in the playbook's output")
    expect(not watch.seen, f"the password is on command lines: {len(watch.seen)}, such as {watch.seen[:1]}")
    expect_states(fleet, unchanged, sets=0)


def row_module_path(fleet):
    # become makes the action plugins hand the task to the module, as on
    # another host (root becoming root needs no password).
    if len(paths()) == 1:
        return
    fleet.reset_counters()
    status, output, recap = playbook(fleet, "--check", "--diff", "-vvv", *MODULE_PATH)
    expect(status == 0, f"ansible-playbook --check through the module ended with {status}", output)
    expect_recap(fleet, output, recap, changed=1)
    expect(output.count("AnsiballZ_boot_order.py") >= len(fleet.sims), "the results are not the module's", output)
    expect(output.count(f"\n+{DEVICE}\n") == len(fleet.sims), "the diff does not show the device moving up",
           output)
    expect(os.environ["ILO_PASSWORD"] not in output, "the password appears in the playbook's output")
    expect_states(fleet, unchanged, sets=0)


def row_first_run(fleet):
    fleet.reset_counters()
    status, output, recap = playbook(fleet)
    expect(status == 0, f"ansible-playbook ended with {status}", output)
    expect_recap(fleet, output, recap, changed=1)
    expect_states(fleet, moved_first, sets=1)


def row_second_run(fleet):
    fleet.reset_counters()
    status, output, recap = playbook(fleet)
    expect(status == 0, f"ansible-playbook ended with {status}", output)
    expect_recap(fleet, output, recap, changed=0)
    expect_states(fleet, moved_first, sets=0)


def expect_listing_lines(fleet, out, failing=()):
    """A line per iLO: its listing, or for a failing one its error document."""
    lines = out.splitlines()
    names = sorted(fleet.sims)
    expect([line.split("\t", 1)[0] for line in lines] == names,
           f"parallel.sh printed lines for {[line.split(chr(9), 1)[0] for line in lines]}", out)
    for line in lines:
        name, text = line.split("\t", 1)
        document = json.loads(text)
        if name in failing:
            expect("error" in document, f"{name}: {text}")
            continue
        expect(document["action"] == "get_boot_order", f"{name}: {text}")
        expect(devices_of(document["boot_devices"]) == fleet.state(name)["boot_devices"],
               f"{name}: listed {text}, the simulator holds {fleet.state(name)['boot_devices']}")


def row_parallel(fleet):
    fleet.reset_counters()
    with CommandLineWatch(os.environ["ILO_PASSWORD"]) as watch:
        status, out, err = parallel(os.environ["FLEET_INVENTORY"])
    expect(not watch.seen, f"the password is on command lines: {len(watch.seen)}, such as {watch.seen[:1]}")
    expect(status == 0, f"parallel.sh ended with {status}", out + err)
    expect_listing_lines(fleet, out)
    expect_states(fleet, moved_first, sets=0)


ORDER_BOOK = """\
- name: A whole boot order, each iLO by its NAME in torvane's settings file
  hosts: ilos
  gather_facts: false
  tasks:
    - name: Set the order
      torvane.boot.boot_order:
        binary: "{{ torvane }}"
        ilo: "{{ inventory_hostname }}"
        mode: persistent
        order: "{{ boot_ids }}"
        verify: true
"""


def row_settings_file(fleet):
    """A table per simulator, the password from a command and the CA from
    [defaults]: neither ILO_PASSWORD nor ILO_CA_FILE in the environment."""
    directory = os.path.join(os.environ["FLEET_DIR"], "config", "torvane")
    os.makedirs(directory, mode=0o700, exist_ok=True)
    password_file = os.path.join(directory, "password")
    with open(os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(os.environ["ILO_PASSWORD"] + "\n")
    config = os.path.join(directory, "config")
    with open(os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(f'[defaults]\nca_file = "{os.environ["ILO_CA_FILE"]}"\n'
                f'password_command = ["cat", "{password_file}"]\n')
        for name in sorted(fleet.sims):
            f.write(f'\n[ilo.{name}]\nurl = "{fleet.url(name)}"\n')
    book = os.path.join(os.environ["FLEET_DIR"], "order.yml")
    with open(book, "w") as f:
        f.write(ORDER_BOOK)
    unset = {"ILO_PASSWORD": None, "ILO_CA_FILE": None}
    try:
        names = {}
        for ids, changed, sets in ((["Boot000B", "Boot0009"], True, 1), (["Boot000B", "Boot0009"], False, 0),
                                   (["Boot000A", "Boot0009"], True, 1)):
            fleet.reset_counters()
            status, output, results = task_results(fleet, book, "-e", json.dumps({"boot_ids": ids}), env=unset)
            expect(status == 0 and sorted(results) == sorted(fleet.sims),
                   f"the order {ids}: ansible-playbook ended with {status}", output)
            for host, result in results.items():
                expect(result.get("changed") is changed and result.get("verified") is (True if changed else None),
                       f"{host}: the order {ids}: {result}", output)
                names.update((entry["id"], entry["device"]) for entry in result["before"])
            first = [names[i] for i in ids]
            expect_states(fleet, lambda order: first + [d for d in moved_first(order) if d not in first], sets=sets)
        expect_states(fleet, moved_first, sets=None)  # the last order is the one the rows after expect

        run = subprocess.run(["sh", PARALLEL, "--ilos"], env={n: v for n, v in environment().items()
                                                               if n not in unset},
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        expect(run.returncode == 0, f"parallel.sh --ilos ended with {run.returncode}", run.stdout + run.stderr)
        expect_listing_lines(fleet, run.stdout)
        for line in run.stdout.splitlines():
            name, text = line.split("\t", 1)
            expect(json.loads(text).get("ilo") == name, f"{name}: the document names no iLO: {text}")
    finally:
        os.remove(config)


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


def fake_torvane(body):
    """A stand-in for torvane: a shell script with this body."""
    path = os.path.join(os.environ["FLEET_DIR"], "fake-torvane")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)
    return path


def parallel_with(text, torvane):
    path = os.path.join(os.environ["FLEET_DIR"], "lab.ini")
    with open(path, "w") as f:
        f.write(text)
    return subprocess.run(["sh", PARALLEL, path], env=dict(environment(), TORVANE=torvane),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)


def row_inventory_lines(fleet):
    # Says which address it was given.
    run = parallel_with(INVENTORY, fake_torvane('printf \'{"url":"%s"}\\n\' "$ILO_URL"\n'))
    expected = ('web01\t{"url":"https://web01.example"}\n'
                'web02\t{"url":"https://web02.example:8443"}\n'
                'db01\t{"url":"https://db01.example"}\n')
    expect(run.returncode == 0 and run.stdout == expected, f"parallel.sh read the inventory as {run.stdout!r}",
           run.stderr)


def row_unreadable_inventory(fleet):
    torvane = fake_torvane("exit 0\n")
    for what, text in (("a YAML inventory", "---\nilos:\n  hosts:\n    web01:\n      ilo_url: https://web01.example\n"),
                       ("no ilo_url", "[ilos]\nweb01 ansible_host=10.0.0.1\n")):
        run = parallel_with(text, torvane)
        expect(run.returncode == 2 and "no host line with ilo_url=" in run.stderr,
               f"{what}: parallel.sh ended with {run.returncode}", run.stdout + run.stderr)


def row_many_failures(fleet):
    text = "[ilos]\n" + "".join(f"h{i:03} ilo_url=https://h{i:03}.example\n" for i in range(120))
    run = parallel_with(text, fake_torvane('echo "torvane: error: no" >&2\nexit 1\n'))
    expect(run.returncode == 100 and "120 of 120 iLOs failed" in run.stderr,
           f"120 failed iLOs: parallel.sh ended with {run.returncode}", run.stderr[-500:])


def row_mode_once(fleet):
    fleet.reset_counters()
    status, output, recap = playbook(fleet, "-e", '{"boot_mode": "once"}')
    expect(status == 0, f"ansible-playbook ended with {status}", output)
    expect_recap(fleet, output, recap, changed=1)
    expect_states(fleet, moved_first, sets=0, one_time=DEVICE)


def row_wrong_password(fleet):
    fleet.host_vars[WRONG_PASSWORD] = "ilo_password=not-the-password"
    status, output, recap = playbook(fleet, book=LIST)
    fleet.host_vars.pop(WRONG_PASSWORD)
    expect(status != 0, "ansible-playbook succeeded with a wrong password on one host", output)
    expect_recap(fleet, output, recap, changed=0, failed={WRONG_PASSWORD})
    result = expect_error_kind(output, WRONG_PASSWORD, "auth")
    expect(result.get("changed") is False, f"{WRONG_PASSWORD}: {result}")
    expect("not-the-password" not in output, "the wrong password appears in the output", output)


def pin_of(cert):
    with open(os.path.join(BUILD, "certs", f"{cert}.pin")) as f:
        return f.read().strip()


def row_untrusted_pinned(fleet):
    fleet.restart(UNTRUSTED, cert="untrusted")
    status, output, recap = playbook(fleet, book=LIST)
    expect(status != 0, "ansible-playbook succeeded with an untrusted iLO", output)
    expect_recap(fleet, output, recap, changed=0, failed={UNTRUSTED})
    result = fatal_result(output, UNTRUSTED)
    expect(f"pinned_key={pin_of('untrusted')}" in result["msg"] and "ILO_PINNED_KEY" not in output,
           f"{UNTRUSTED}: the refusal names no pinned_key: {result['msg']}")
    expect(output.count("is not trusted") == 1, f"{UNTRUSTED}: the refusal is not told once", output)
    expect_error_kind(output, UNTRUSTED, "trust")
    fleet.host_vars[UNTRUSTED] = f"ilo_pinned_key={pin_of('untrusted')}"
    status, output, recap = playbook(fleet, book=LIST)
    expect(status == 0, f"with the pin, ansible-playbook ended with {status}", output)
    expect_recap(fleet, output, recap, changed=0)


def readme_block(language, containing):
    """The first block of ansible/README.md in this language that holds this text."""
    with open(os.path.join(ROOT, "ansible", "README.md")) as f:
        blocks = re.findall(r"^```" + language + r"\n(.*?)^```$", f.read(), re.M | re.S)
    found = [block for block in blocks if containing in block]
    expect(found, f"ansible/README.md has no {language} block with {containing!r}")
    return found[0]


def row_readme_playbook(fleet):
    """The README's first playbook, as written, at the iLO with a
    self-signed certificate: ilo_password vaulted as the README makes it,
    the pin in the inventory; neither ILO_PASSWORD nor ILO_CA_FILE, and
    torvane from PATH."""
    directory = os.path.join(os.environ["FLEET_DIR"], "readme")
    os.makedirs(os.path.join(directory, "group_vars"), exist_ok=True)
    book = os.path.join(directory, "usb-first.yml")
    with open(book, "w") as f:
        f.write(readme_block("yaml", "hosts: ilos"))
    vault_password = os.path.join(directory, "vault-password")
    with open(vault_password, "w") as f:
        f.write("not the iLO's\n")
    # The README's command, with the vault password from a file.
    command = readme_block("sh", "encrypt_string").replace("--ask-vault-password",
                                                           f"--vault-password-file {vault_password}")
    command = command.replace("read -rs ILO_PW", "ILO_PW=$(cat)")
    encrypt = subprocess.run(["sh", "-c", command], cwd=directory, env=environment(), capture_output=True,
                             text=True, input=os.environ["ILO_PASSWORD"] + "\n", timeout=60)
    expect(encrypt.returncode == 0, "the README's ansible-vault command failed", encrypt.stdout + encrypt.stderr)
    inventory = os.path.join(directory, "inventory.ini")
    with open(inventory, "w") as f:
        f.write(f"[ilos]\n{UNTRUSTED} ilo_url={fleet.url(UNTRUSTED)} ilo_pinned_key={pin_of('untrusted')}\n\n"
                "[ilos:vars]\nansible_connection=local\n")
    env = {n: v for n, v in environment().items() if n not in ("ILO_PASSWORD", "ILO_CA_FILE")}
    env["PATH"] = BUILD + os.pathsep + env["PATH"]
    run = subprocess.run(["ansible-playbook", "-i", inventory, "--vault-password-file", vault_password, book],
                         env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    output = run.stdout + run.stderr
    expect(run.returncode == 0 and recap_of(output).get(UNTRUSTED, {}).get("failed") == 0,
           f"the README's first playbook ended with {run.returncode}", output)
    state = fleet.state(UNTRUSTED)
    expect(state["boot_devices"][0] == DEVICE and state["sessions"] == 0, f"{UNTRUSTED}: {state}")


def row_logout_fails(fleet):
    fleet.restart(LOGOUT_FAILS, "--fail", "logout=500")
    fleet.reset_counters()
    status, output, recap = playbook(fleet, "-e", '{"boot_mode": "once"}')
    expect(status == 0, f"ansible-playbook ended with {status}", output)
    expect_recap(fleet, output, recap, changed=1)
    expect(re.search(r"\[WARNING\]: set_boot_order: done, but the logout failed", output),
           "no warning about the failed logout", output)
    expect_states(fleet, moved_first, sets=0, one_time=DEVICE, sessions={LOGOUT_FAILS: 1})
    # A listing as well: returned, with the warning.
    status, output, results = task_results(fleet, LIST, "--limit", LOGOUT_FAILS)
    result = results.get(LOGOUT_FAILS, {})
    expect(status == 0 and not result.get("failed") and result.get("boot_devices"),
           f"{LOGOUT_FAILS}: a listing whose logout failed: {result}", output)
    expect(any("get_boot_order: done, but the logout failed" in warning for warning in result.get("warnings", [])),
           f"{LOGOUT_FAILS}: no warning about the failed logout: {result}", output)


def row_one_killed(fleet):
    fleet.kill(KILLED)
    fleet.reset_counters()
    status, output, recap = playbook(fleet, "-e", '{"boot_mode": "once"}')
    expect(status != 0, "ansible-playbook succeeded with a simulator killed", output)
    expect_recap(fleet, output, recap, changed=1, failed={KILLED})
    result = expect_error_kind(output, KILLED, "connection")
    expect(result.get("changed") is False, f"{KILLED}: {result}")
    expect_states(fleet, moved_first, sets=0, one_time=DEVICE, sessions={LOGOUT_FAILS: 3})

    # parallel.sh gives no pin and no logout that fails a pass.
    failing = {KILLED, UNTRUSTED, LOGOUT_FAILS}
    status, out, err = parallel(os.environ["FLEET_INVENTORY"])
    expect(status == len(failing), f"parallel.sh ended with {status}, expected {len(failing)}", out + err)
    expect_listing_lines(fleet, out, failing)
    for name in failing:
        expect(any(line.startswith(name + "\t") and "error" in line for line in err.splitlines()),
               f"no error line for {name} on standard error", err)
    expect(f"{len(failing)} of {len(fleet.sims)} iLOs failed" in err, "parallel.sh does not say how many failed",
           err)


def torvane_processes():
    found = []
    for entry in os.scandir("/proc"):
        try:
            if entry.name.isdigit() and os.readlink(f"/proc/{entry.name}/exe") == os.path.realpath(TORVANE):
                found.append(int(entry.name))
        except OSError:
            continue
    return found


def row_interrupt(fleet):
    fleet.restart(STALLED, "--stall", "get_boot_order")
    # That host alone: no other worker is between tasks when the signal
    # comes, where Ansible itself may not end on SIGINT.
    process = subprocess.Popen(playbook_command(fleet, LIST, "--limit", STALLED), env=environment(),
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               start_new_session=True)
    # Waits until the stalled iLO has the login of that run and its request.
    deadline = time.monotonic() + 60
    while fleet.state(STALLED)["counts"]["get_boot_order"] == 0:
        expect(time.monotonic() < deadline and process.poll() is None, "the stalled iLO got no request")
        time.sleep(0.05)
    expect(torvane_processes(), "no torvane runs while its iLO stalls")
    os.killpg(process.pid, signal.SIGINT)  # what Ctrl-C on the terminal does
    try:
        output, _ = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        raise Failure("ansible-playbook did not end within 60 s of SIGINT", process.communicate()[0])
    deadline = time.monotonic() + 20
    while torvane_processes() and time.monotonic() < deadline:
        time.sleep(0.1)
    expect(not torvane_processes(), f"torvane still runs after the playbook was interrupted: {torvane_processes()}",
           output)
    state = fleet.state(STALLED)
    expect(state["sessions"] == 0 and state["counts"]["logout"] >= 1,
           f"{STALLED}: the interrupted torvane did not log out: {state['sessions']} session(s)", output)


ENVIRONMENT_BOOK = """\
- name: The boot order of each iLO, in the environment given
  hosts: ilos
  gather_facts: false
  environment: "{{ task_environment }}"
  tasks:
    - name: Read the boot order
      torvane.boot.boot_order_info:
        binary: "{{ torvane }}"
        url: "{{ ilo_url }}"
        tls_legacy: "{{ tls_legacy | default(omit) }}"
"""


def paths():
    """The execution paths this user can take: (name, ansible-playbook options)."""
    if os.geteuid() != 0:
        print("note: module path not checked: it needs root (become without a password)")
        return [("controller", ())]
    return [("controller", ()), ("module", MODULE_PATH)]


def row_environment(fleet):
    # ILO_CA_FILE reaches torvane only through the play's environment.
    book = os.path.join(os.environ["FLEET_DIR"], "environment.yml")
    with open(book, "w") as f:
        f.write(ENVIRONMENT_BOOK)
    hosts = ["ilo01", "ilo02"]
    ca = {"ILO_CA_FILE": os.environ["ILO_CA_FILE"]}
    cases = [("ILO_CA_FILE", dict(task_environment=ca), None),
             ("ILO_TLS_LEGACY", dict(task_environment=dict(ca, ILO_TLS_LEGACY="bogus")), "settings"),
             ("tls_legacy over ILO_TLS_LEGACY", dict(task_environment=dict(ca, ILO_TLS_LEGACY="bogus"),
                                                      tls_legacy=True), None)]
    for path, options in paths():
        for what, variables, kind in cases:
            status, output, results = task_results(fleet, book, "--limit", ",".join(hosts), "-e",
                                                   json.dumps(variables), *options, env={"ILO_CA_FILE": None})
            for host in hosts:
                result = results.get(host, {})
                expect(bool(result.get("failed")) == (kind is not None) and result.get("error_kind") == kind,
                       f"{what} in the environment, {path} path: {host}: {result}", output)


MASKED = "ilo06"  # its password is text of its data


def row_same_results_on_both_paths(fleet):
    # The password 0009 is in the id Boot0009: the data stays as sent, the
    # password out of the result, and both paths give the same keys.
    fleet.restart(MASKED, "--password", "0009")
    fleet.host_vars[MASKED] = "ilo_password=0009"
    hosts = ["ilo01", MASKED]
    data = ("boot_devices", "before", "after", "stdout", "stdout_lines")
    for book, extra in ((LIST, ()), (BOOT_ORDER, ("--check", "--diff"))):
        keys = {}
        for path, options in paths():
            status, output, results = task_results(fleet, book, "--limit", ",".join(hosts), *extra, *options)
            expect(status == 0, f"{os.path.basename(book)}, {path} path: ansible-playbook ended with {status}",
                   output)
            keys[path] = {host: sorted(key for key in results[host] if not key.startswith("_ansible"))
                          for host in hosts}
            result = results[MASKED]
            ids = [entry["id"] for entry in result.get("boot_devices") or result.get("before")]
            expect("Boot0009" in ids and '"Boot0009"' in result["stdout"],
                   f"{os.path.basename(book)}, {path} path: the data was altered: {ids}", output)
            rest = json.dumps({key: value for key, value in result.items() if key not in data})
            expect("0009" not in rest, f"{os.path.basename(book)}, {path} path: the password is in {rest}")
        expect(len(set(json.dumps(by_host) for by_host in keys.values())) == 1,
               f"{os.path.basename(book)}: the paths return other keys: {keys}")


CONTROLS = "ilo09"  # its device names hold control characters


def row_control_characters(fleet):
    fleet.restart(CONTROLS, devices=os.path.join(ROOT, "sim", "fixtures", "control-chars.json"))
    status, output, _ = playbook(fleet, "--check", "--diff", "--limit", CONTROLS, "-e",
                                 json.dumps({"boot_device": "Windows Boot Manager"}))
    expect(status == 0, f"ansible-playbook --check --diff ended with {status}", output)
    raw = [c for c in ("\x1b", "\x07", "\x7f", "\x85", "\x9b", "\u202e", "\u2066", "\u200e", "\u061c")
           if c in output]
    expect(not raw, f"the diff writes control characters to the terminal: {raw}", output)
    expect("\\x1b]0;pwned\\x07USB\\x1b[2J" in output and "\\u202e" in output,
           "the diff does not show the names escaped", output)


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def running(pid):
    """Alive and not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


STOPPED = "ilo10"


def row_stop_signals_in_a_row(fleet):
    # Ctrl-C at ansible-playbook: Ansible sends each worker SIGTERM twice,
    # within a millisecond. Here they come a few milliseconds apart, so
    # that the second finds the worker ending torvane after the first.
    # Every answer takes a second: torvane's logout outlasts a worker that
    # does not wait for it; its change stalls.
    fleet.restart(STOPPED, "--stall", "set_persistent_boot", "--delay-ms", "1000")
    order = fleet.state(STOPPED)["boot_devices"]
    process = subprocess.Popen(playbook_command(fleet, BOOT_ORDER, "--limit", STOPPED, "-e",
                                                json.dumps({"boot_device": "Windows Boot Manager"})),
                               env=environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while fleet.state(STOPPED)["counts"]["set_persistent_boot"] == 0:
            expect(time.monotonic() < deadline and process.poll() is None, "the stalled iLO got no change")
            time.sleep(0.05)
        runs = torvane_processes()
        expect(len(runs) == 1, f"torvane runs {len(runs)} times while its iLO stalls")
        worker = parent_of(runs[0])
        os.kill(worker, signal.SIGTERM)
        time.sleep(0.005)
        os.kill(worker, signal.SIGTERM)
        deadline = time.monotonic() + 30
        while torvane_processes():
            expect(running(worker), "the worker ended before the torvane it started")
            expect(time.monotonic() < deadline, "torvane still runs 30 s after the signals")
            time.sleep(0.01)
        output, _ = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
    state = fleet.state(STOPPED)
    expect(state["sessions"] == 0 and state["counts"]["logout"] >= 1,
           f"{STOPPED}: the stopped torvane did not log out: {state['sessions']} session(s)", output)
    expect(state["boot_devices"] == order, f"{STOPPED}: the stalled change was applied: {state['boot_devices']}")
    expect(re.search("^" + re.escape(fleet.url(STOPPED)) + r": .*may have been carried out", output, re.M),
           "the change in doubt is not told", output)


BOOT_ONCE = os.path.join(EXAMPLES, "boot-once.yml")
REDFISH_ON, REDFISH_OFF = "ilo11", "ilo12"  # the second is switched off first
PRESS_IGNORED, JSON_STATE = "ilo13", "ilo14"

POWER_BOOK = """\
- name: The power button of each iLO, pressed only where its server is not in the state wanted
  hosts: ilos
  gather_facts: false
  tasks:
    - name: Press where needed
      torvane.boot.power_button:
        binary: "{{ torvane }}"
        url: "{{ ilo_url }}"
        api: "{{ ilo_api }}"
        state: "{{ power }}"
        verify: true
        wait: 1
"""


def press_over_redfish(fleet, name, state):
    run = subprocess.run(["setsid", "-w", TORVANE, "--json", "-a", "press_power_button", "--power-state", state,
                          "--verify"], env=dict(os.environ, ILO_URL=fleet.url(name), ILO_API="redfish"),
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    expect(run.returncode == 0 and fleet.state(name)["power_state"] == state.capitalize(),
           f"{name}: cannot switch it {state}", run.stdout + run.stderr)


def expect_redfish_states(fleet, presses, override):
    """presses: name -> the presses expected since the counters were reset;
    override: name -> members of its one-time override expected."""
    for name, pressed in presses.items():
        state = fleet.state(name)
        expect(state["counts"]["press_power_button"] == pressed,
               f"{name}: {state['counts']['press_power_button']} press(es), expected {pressed}")
        expect(all(state["boot_override"].get(key) == value for key, value in override[name].items()),
               f"{name}: override {state['boot_override']}, expected {override[name]}")
        expect(state["redfish_sessions"] == 0, f"{name}: {state['redfish_sessions']} Redfish session(s) left open")


def one_time_over_json(fleet, name, device):
    run = subprocess.run(["setsid", "-w", TORVANE, "--json", "-a", "set_boot_order", "--device", device],
                         env=dict(os.environ, ILO_URL=fleet.url(name), ILO_API="json"), stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=60)
    expect(run.returncode == 0, f"{name}: cannot make {device} the one-time target", run.stdout + run.stderr)


def expect_refused_before_login(fleet, name, result, option, what):
    """A usage error on the JSON interface, in the task's words (no
    torvane flag or variable): nothing sent, not even a login."""
    msg = result.get("msg", "")
    expect(result.get("failed") is True and result.get("changed") is False and result.get("error_kind") == "usage"
           and option in msg and not re.search(r"(?<![\w-])--\w|ILO_[A-Z]", msg),
           f"{what}: {name}: {result}")
    counts = fleet.state(name)["counts"]
    expect(counts["login"] == counts["press_power_button"] == counts["set_one_time_boot"] == 0,
           f"{what}: {name} got {counts}")


def row_redfish(fleet):
    """boot-once.yml over Redfish: a one-time target on each, a press only
    for the server that is off, none in check mode or on a second run; a
    press the BMC accepts and ignores fails with torvane's line, changed;
    state on the JSON interface fails with torvane's refusal."""
    hosts = (REDFISH_ON, REDFISH_OFF)
    press_over_redfish(fleet, REDFISH_OFF, "off")
    limit = ("--limit", ",".join(hosts), "-e", '{"power_wait": 10}')
    device_id = "Boot000A"  # DEVICE's
    # Another one-time target first, which the first run replaces; check mode leaves it.
    for host in hosts:
        one_time_over_json(fleet, host, "Windows Boot Manager")
    before = {host: fleet.state(host)["boot_override"] for host in hosts}
    once = dict.fromkeys(hosts, dict(enabled="Once", target="UefiBootNext", boot_next=device_id))
    for run, extra, presses, override in (("check mode", ("--check",), {REDFISH_ON: 0, REDFISH_OFF: 0}, before),
                                          ("first run", (), {REDFISH_ON: 0, REDFISH_OFF: 1}, once),
                                          ("second run", (), {REDFISH_ON: 0, REDFISH_OFF: 0}, once)):
        fleet.reset_counters()
        status, output, (boot, power) = every_task_results(fleet, BOOT_ONCE, *limit, *extra)
        expect(status == 0, f"boot-once.yml, {run}: ansible-playbook ended with {status}", output)
        for host in hosts:
            # The second run finds the override set: nothing is sent, no change.
            changes = run != "second run"
            sent = changes and not extra
            found = (boot[host].get("changed"), boot[host].get("outcome"), boot[host].get("applies"))
            expect(found == ((True, "applied", "now") if sent else (changes, None, None)),
                   f"boot-once.yml, {run}: {host}: the one-time change: {boot[host]}", output)
            writes = fleet.state(host)["counts"]["set_one_time_boot"]
            expect(writes == int(sent), f"boot-once.yml, {run}: {host}: {writes} one-time write(s)")
            pressed = host == REDFISH_OFF and changes
            found = (power[host].get("changed"), power[host].get("power_state", {}).get("before"),
                     power[host].get("reset_type"))
            expect(found == ((True, "Off", "PushPowerButton") if pressed else (False, "On", None)),
                   f"boot-once.yml, {run}: {host}: the press: {power[host]}", output)
            expect(fleet.state(host)["power_state"] == ("Off" if pressed and extra else "On"),
                   f"boot-once.yml, {run}: {host} is {fleet.state(host)['power_state']}")
        expect_redfish_states(fleet, presses, override)
        if not extra:
            expect(power[REDFISH_OFF].get("verified") is True, f"boot-once.yml, {run}: {power[REDFISH_OFF]}")

    # ILO_API of ansible-playbook's environment reaches torvane too.
    status, output, results = task_results(fleet, LIST, "--limit", REDFISH_ON, env={"ILO_API": "redfish"})
    listed = results.get(REDFISH_ON, {})
    expect(status == 0 and listed.get("power_state") == "On" and listed.get("boot_override", {}).get("device")
           == device_id, f"the listing over Redfish: {listed}", output)

    fleet.restart(PRESS_IGNORED, "--press-ignored")
    book = os.path.join(os.environ["FLEET_DIR"], "power.yml")
    with open(book, "w") as f:
        f.write(POWER_BOOK)
    fleet.host_vars.update({PRESS_IGNORED: "ilo_api=redfish power=off", JSON_STATE: "ilo_api=json power=on"})
    try:
        for path, options in paths():
            fleet.reset_counters()
            status, output, results = task_results(fleet, book, "--limit", f"{PRESS_IGNORED},{JSON_STATE}",
                                                   *options)
            ignored, refused = results.get(PRESS_IGNORED, {}), results.get(JSON_STATE, {})
            expect(ignored.get("failed") is True and ignored.get("changed") is True and ignored.get("rc") == 4 and
                   "the power state is still On" in ignored.get("msg", ""),
                   f"{path} path: a press the BMC ignored: {ignored}", output)
            expect_refused_before_login(fleet, JSON_STATE, refused, "state",
                                        f"{path} path: state on the JSON interface")
    finally:
        for name in (PRESS_IGNORED, JSON_STATE):
            fleet.host_vars.pop(name)


HOLD_AND_TARGET_BOOK = """\
- name: A standard one-time target, then the button held
  hosts: ilos
  gather_facts: false
  module_defaults:
    group/torvane.boot.torvane:
      binary: "{{ torvane }}"
      url: "{{ ilo_url }}"
      api: "{{ ilo_api }}"
  tasks:
    - name: Boot from the network once
      torvane.boot.boot_order:
        mode: once
        target: Pxe
      ignore_errors: true

    - name: Force the server off
      torvane.boot.power_button:
        hold: true
        verify: true
        wait: 10
      ignore_errors: true
"""


def row_hold_and_target(fleet):
    """Over Redfish a first run sets the target and holds the button of
    the server that is on; a second run finds both done and sends nothing.
    On the JSON interface both are refused, nothing sent."""
    book = os.path.join(os.environ["FLEET_DIR"], "hold-and-target.yml")
    with open(book, "w") as f:
        f.write(HOLD_AND_TARGET_BOOK)
    fleet.host_vars.update({REDFISH_ON: "ilo_api=redfish", JSON_STATE: "ilo_api=json"})
    try:
        for first in (True, False):
            run = "first run" if first else "second run"
            fleet.reset_counters()
            status, output, (boot, hold) = every_task_results(fleet, book, "--limit", f"{REDFISH_ON},{JSON_STATE}")
            expect(status == 0, f"{run}: ansible-playbook ended with {status}", output)
            target, held = boot.get(REDFISH_ON, {}), hold.get(REDFISH_ON, {})
            expect(target.get("changed") is first and target.get("target") == "Pxe" and "device" not in target and
                   target.get("outcome") == ("applied" if first else None), f"{run}: the target: {target}", output)
            before = held.get("power_state", {}).get("before")
            expect(held.get("changed") is first and before == ("On" if first else "Off") and held.get("hold") is True
                   and (not first or (held.get("reset_type") == "ForceOff" and held.get("verified") is True)),
                   f"{run}: the hold: {held}", output)
            state = fleet.state(REDFISH_ON)
            expect(state["power_state"] == "Off" and state["boot_override"]["enabled"] == "Once" and
                   state["boot_override"]["target"] == "Pxe", f"{run}: {REDFISH_ON}: {state}")
            expect(state["counts"]["press_power_button"] == state["counts"]["set_one_time_boot"] == int(first),
                   f"{run}: {REDFISH_ON}: {state['counts']}")
            for what, results, option in (("target", boot, "target"), ("hold", hold, "hold")):
                expect_refused_before_login(fleet, JSON_STATE, results.get(JSON_STATE, {}), option,
                                            f"{run}: {what} on the JSON interface")
    finally:
        for name in (REDFISH_ON, JSON_STATE):
            fleet.host_vars.pop(name)
    press_over_redfish(fleet, REDFISH_ON, "on")


ROWS = [row_check_mode_first, row_module_path, row_first_run, row_second_run, row_parallel, row_settings_file,
        row_inventory_lines,
        row_unreadable_inventory, row_many_failures, row_mode_once, row_wrong_password, row_untrusted_pinned,
        row_readme_playbook, row_logout_fails, row_one_killed, row_interrupt, row_environment,
        row_same_results_on_both_paths, row_control_characters, row_stop_signals_in_a_row, row_redfish,
        row_hold_and_target]


def main():
    global COLLECTIONS
    for program, package in (("ansible-playbook", "ansible-core"), ("ansible-galaxy", "ansible-core"),
                             ("parallel", "parallel"), ("setsid", "util-linux")):
        if not shutil.which(program):
            print(f"FAIL: {program} is not installed; install it with: apt-get install {package}")
            return 1
    fleet = Fleet()
    try:
        COLLECTIONS = install_collection()
    except Failure as failure:
        print(f"FAIL install: {failure}")
        return 1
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
