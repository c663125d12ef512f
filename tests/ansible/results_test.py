#!/usr/bin/python3
"""results_test.py: the task results that the collection makes of torvane's
runs (its status, standard output and standard error), the command line and
environment it gives torvane, and the run itself (time limit, signals).
Imports the collection's shared code straight from ansible/ (it needs
nothing but the standard library)."""
import importlib.util
import io
import json
import os
import signal
import stat
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
module_location = importlib.util.spec_from_file_location(
    "torvane_utils", os.path.join(ROOT, "ansible", "plugins", "module_utils", "torvane.py"))
torvane = importlib.util.module_from_spec(module_location)
module_location.loader.exec_module(torvane)

BEFORE = [{"device": "Disk", "id": 7}, {"device": "USB", "id": "Boot000A"}]
AFTER = [BEFORE[1], BEFORE[0]]
LISTING = {"action": "get_boot_order", "boot_devices": BEFORE}
PRESSED = {"action": "press_power_button", "pressed": True}
# Over Redfish: the power state read, and "changed".
OVERRIDE = {"enabled": "Once", "target": "UefiBootNext", "device": "Boot000A"}
REDFISH_LISTING = dict(LISTING, power_state="Off", boot_override=OVERRIDE, api="redfish")


def press(pressed=True, before="Off", after=None, verified=None, checked=False, **more):
    power_state = {"before": before} if after is None else {"before": before, "after": after}
    document = {"action": "press_power_button", "pressed": pressed, "changed": pressed or checked,
                "checked": checked, "power_state": power_state}
    if verified is not None:
        document["verified"] = verified
    return dict(document, api="redfish", **more)


def change(changed=True, checked=False, mode="persistent", verified=None, device="USB", **more):
    return dict({"action": "set_boot_order", "mode": mode, "device": device, "id": "Boot000A", "changed": changed,
                 "checked": checked, "verified": verified, "before": BEFORE,
                 "after": AFTER if mode == "persistent" else BEFORE}, **more)


def once_over_redfish(changed=True, **more):
    """A one-time change over Redfish: "outcome" where one was sent."""
    return change(changed, mode="one-time", api="redfish", **dict(dict(outcome="applied") if changed else {}, **more))


def target(name="Pxe", changed=True):
    document = once_over_redfish(changed, target=name)
    del document["device"], document["id"]
    return document


def error(kind, stage, message, change_sent, completed=None, accepted=False):
    document = {"error": {"kind": kind, "stage": stage, "message": message, "change_sent": change_sent,
                          "change_accepted": accepted or (change_sent and completed is not None)}}
    if completed is not None:
        document["completed"] = completed
    return json.dumps(document)


def params(**given):
    values = dict(url="https://ilo.example", ilo=None, user=None, password=None, ca_file=None, pinned_key=None,
                  tls_legacy=None, timeout=120, binary=None, mode="persistent", device="USB", device_id=None,
                  order=None, target=None, verify=False, api=None, system=None, state=None, hold=False, wait=None)
    values.update(given)
    return values


def script(directory, body):
    """A stand-in for torvane: a shell script with this body."""
    path = os.path.join(directory, "torvane")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, stat.S_IRWXU)
    return path


class Results(unittest.TestCase):
    # (what, module, status, stdout, stderr) -> (failed, changed, error_kind, warned)
    CASES = [
        ("listing", "boot_order_info", 0, json.dumps(LISTING), "", (False, False, None, False)),
        ("a change", "boot_order", 0, json.dumps(change()), "", (False, True, None, False)),
        ("a no-op change", "boot_order", 0, json.dumps(change(changed=False)), "", (False, False, None, False)),
        ("check mode finds a change", "boot_order", 3, json.dumps(change(checked=True)), "",
         (False, True, None, False)),
        ("check mode, nothing to change", "boot_order", 0, json.dumps(change(changed=False, checked=True)), "",
         (False, False, None, False)),
        ("verify: accepted, not applied", "boot_order", 4, json.dumps(change(verified=False)),
         "torvane: error: the iLO accepted the change but did not apply it\n", (True, True, None, False)),
        ("a note on standard error", "boot_order", 0, json.dumps(change(mode="one-time")),
         "torvane: --verify: a one-time boot target cannot be read back\n", (False, True, None, True)),
        ("wrong password", "boot_order", 1, error("auth", "login", "Failed to get token {}", False), "",
         (True, False, "auth", False)),
        ("change refused with a whole answer", "boot_order", 1,
         error("refused", "action", "Failed to set persistent boot", True), "", (True, False, "refused", False)),
        ("press refused", "power_button", 1, error("refused", "action", "Failed to press power button", True), "",
         (True, False, "refused", False)),
        ("change in doubt: torvane's time limit", "boot_order", 1,
         error("timeout", "action", "the boot-order change failed: timed out", True), "",
         (True, True, "timeout", True)),
        ("change in doubt: the connection dropped", "power_button", 1,
         error("connection", "action", "the power press failed: reset", True), "",
         (True, True, "connection", True)),
        ("change in doubt: interrupted", "boot_order", 130, error("interrupted", "action", "Terminated", True), "",
         (True, True, "interrupted", True)),
        # Accepted, then the --verify read-back failed: the change was made.
        ("read-back refused after a change accepted", "boot_order", 1,
         error("refused", "action", "the iLO accepted the change, but it could not be verified: Failed to get "
               "boot order", True, accepted=True), "", (True, True, "refused", False)),
        ("read-back timed out after a change accepted", "boot_order", 1,
         error("timeout", "action", "the iLO accepted the change, but it could not be verified: timed out", True,
               accepted=True), "", (True, True, "timeout", False)),
        ("interrupted before the change", "boot_order", 130, error("interrupted", "action", "Terminated", False),
         "", (True, False, "interrupted", False)),
        ("the logout fails after a change", "boot_order", 1,
         error("refused", "logout", "Failed to logout {}", True, change()), "", (False, True, "refused", True)),
        ("the logout fails after a no-op change", "boot_order", 1,
         error("timeout", "logout", "the logout failed: timed out", False, change(changed=False)), "",
         (False, False, "timeout", True)),
        ("the logout fails after a listing", "boot_order_info", 1,
         error("refused", "logout", "Failed to logout {}", False, LISTING), "", (False, False, "refused", True)),
        ("the logout fails after a press", "power_button", 1,
         error("connection", "logout", "the logout failed", True, PRESSED), "", (False, True, "connection", True)),
        ("the logout fails after a change not applied", "boot_order", 1,
         error("refused", "logout", "Failed to logout {}", True, change(verified=False)), "",
         (True, True, "refused", True)),
        ("press", "power_button", 0, json.dumps(PRESSED), "", (False, True, None, False)),
        ("killed by a signal during a change", "boot_order", -9, "", "", (True, True, None, True)),
        ("killed by a signal during a listing", "boot_order_info", -9, "", "", (True, False, None, False)),
        # Over Redfish, with state: a press only where needed, changed as the document says.
        ("state: in it already, nothing sent", "power_button", 0, json.dumps(press(False, "On")), "",
         (False, False, None, False)),
        ("state: pressed", "power_button", 0, json.dumps(press(True, "Off", "On", True)), "",
         (False, True, None, False)),
        ("verify: pressed, the state unchanged in time", "power_button", 4, json.dumps(press(True, "On", "On", False)),
         "torvane: error: the BMC accepted the press, but the power state is still On after 30 s\n",
         (True, True, None, False)),
        ("verify: on its way there, not there in time", "power_button", 4,
         json.dumps(press(False, "PoweringOn", "PoweringOn", False)),
         "torvane: error: the power state is PoweringOn, not On, after 30 s; nothing was sent\n",
         (True, False, None, False)),
        # Check mode with state: torvane --check says whether it would press.
        ("check mode: a press needed", "power_button", 3, json.dumps(press(False, "Off", checked=True)), "",
         (False, True, None, False)),
        ("check mode: in it already", "power_button", 0,
         json.dumps(dict(press(False, "On", checked=True), changed=False)), "", (False, False, None, False)),
        ("state on the JSON interface", "power_button", 2,
         error("usage", "action", "--power-state needs ILO_API=redfish: the iLO's JSON interface does not show the "
               "power state, so torvane cannot tell whether a press is needed; nothing was sent", False), "",
         (True, False, "usage", False)),
        ("no document at all", "boot_order", 1, "", "torvane: error: no boot device matches \"X\"\n",
         (True, False, None, False)),
        # A one-time boot over Redfish: sent only where the override is not that already.
        ("once: the override set already, nothing sent", "boot_order", 0, json.dumps(once_over_redfish(False)), "",
         (False, False, None, False)),
        ("once: a target set", "boot_order", 0, json.dumps(target()), "", (False, True, None, False)),
        ("a change pending until the next reset", "boot_order", 0,
         json.dumps(change(outcome="pending", applies="OnReset", api="redfish")), "", (False, True, None, False)),
        ("a change read back otherwise: did not stick", "boot_order", 4,
         json.dumps(once_over_redfish(outcome="did_not_stick", differs=["BootSourceOverrideMode"])),
         "torvane: error: the BMC accepted the change, but read back BootSourceOverrideMode otherwise\n",
         (True, True, None, False)),
        ("a power state torvane does not know: nothing pressed", "power_button", 1,
         error("answer", "action", "the power state is \"Paused\", which torvane does not know; nothing was "
               "pressed", False), "", (True, False, "answer", False)),
        ("hold, the server off: nothing sent", "power_button", 0, json.dumps(press(False, "Off", hold=True)), "",
         (False, False, None, False)),
        ("hold, the server on: held", "power_button", 0,
         json.dumps(press(True, "On", hold=True, reset_type="ForceOff")), "", (False, True, None, False)),
        ("hold on the JSON interface: refused before the login", "power_button", 2,
         error("usage", "action", "--hold needs ILO_API=redfish: the iLO's JSON interface has only the momentary "
               "press, and does not show the power state; nothing was sent", False), "", (True, False, "usage", False)),
    ]

    def test_results(self):
        for what, name, status, out, err, expected in self.CASES:
            with self.subTest(what):
                result, warnings = torvane.result_of(name, status, out, err, diff=False)
                self.assertEqual((result["failed"], result["changed"], result["error_kind"], bool(warnings)),
                                 expected, (result, warnings))
                self.assertEqual(result["rc"], status)
                if result["failed"]:
                    self.assertTrue(result["msg"])
                else:
                    self.assertEqual((result["stdout"], result["stderr"]), (out, err))

    def test_redfish_members_reach_the_result(self):
        pending = change(verified=True, outcome="pending", applies="OnReset", api="redfish")
        for name, document, members in (
                ("boot_order_info", REDFISH_LISTING, ("power_state", "boot_override")),
                ("boot_order", pending, ("outcome", "applies", "verified")),
                ("boot_order", target("BiosSetup"), ("target", "outcome")),
                ("power_button", press(True, "Off", "On", True, reset_type="On"),
                 ("power_state", "reset_type", "verified")),
                ("power_button", press(False, "Off", hold=True), ("power_state", "hold"))):
            with self.subTest(name):
                result, _ = torvane.result_of(name, 0, json.dumps(document), "", diff=False)
                self.assertEqual({member: result.get(member) for member in members},
                                 {member: document[member] for member in members})
                self.assertNotIn("api", result)
        result, _ = torvane.result_of("boot_order_info", 0, json.dumps(LISTING), "", diff=False)
        self.assertNotIn("power_state", result)

    def test_a_completed_action_is_returned_whatever_ended_the_logout(self):
        for completed in (change(), LISTING):
            with self.subTest(completed["action"]):
                name = "boot_order" if completed is not LISTING else "boot_order_info"
                result, warnings = torvane.result_of(name, 1, error("refused", "logout", "Failed to logout {}",
                                                                    False, completed), "", diff=False)
                self.assertEqual({member: result[member] for member in completed}, completed)
                self.assertEqual(warnings, ["%s: done, but the logout failed: Failed to logout {}"
                                            % completed["action"]])

    def test_failure_message_is_torvanes(self):
        result, _ = torvane.result_of("boot_order", 1, "", "torvane: error: no boot device matches\n", False)
        self.assertEqual(result["msg"], "no boot device matches")
        # Status 4: the line that says what was not reached, not a note before it.
        result, _ = torvane.result_of("power_button", 4, json.dumps(press(True, "On", "On", False)),
                                      "torvane: the BMC accepted the press (202)\ntorvane: error: the BMC accepted "
                                      "the press, but the power state is still On after 5 s\n", False)
        self.assertEqual(result["msg"], "the BMC accepted the press, but the power state is still On after 5 s")

    def test_messages_name_the_options_the_task_set(self):
        pin = "sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="
        # (torvane's message, the task's): its words outside what it quotes.
        cases = [
            ("the iLO at ilo:443 is not trusted: self-signed certificate; set ILO_CA_FILE to the PEM file of the CA "
             "that signed it, or trust its key with ILO_PINNED_KEY=%s or the line \"ilo:443 %s\" in known_ilos"
             % (pin, pin),
             "the iLO at ilo:443 is not trusted: self-signed certificate; set ca_file to the PEM file of the CA "
             "that signed it, or trust its key with pinned_key=%s or the line \"ilo:443 %s\" in known_ilos"
             % (pin, pin)),
            ("--power-state needs ILO_API=redfish: the iLO's JSON interface does not show the power state",
             "state needs api=redfish: the iLO's JSON interface does not show the power state"),
            ("--ilo web01: config has no [ilo.web01] table (db01); ILO_PASSWORD is not set",
             "ilo web01: config has no [ilo.web01] table (db01); password is not set"),
            ('--device "Network": 2 boot devices have that name; nothing was changed; name one with --device-id: '
             'Boot0001, Boot0002',
             'device "Network": 2 boot devices have that name; nothing was changed; name one with device_id: '
             'Boot0001, Boot0002'),
            ("--target \"Floppy\" is not allowed (\"Pxe\", \"Cd\"); --device-id, --device and --order are not",
             "target \"Floppy\" is not allowed (\"Pxe\", \"Cd\"); device_id, device and order are not"),
            ('no boot device matches --device "ILO_API \\" --hold"; the iLO lists "--ilo" (7)',
             'no boot device matches device "ILO_API \\" --hold"; the iLO lists "--ilo" (7)'),
            ("ILO_TLS_LEGACY=1 accepts it; --wait=60 with --verify; --list-ilos, ILO_APIS, --checked",
             "tls_legacy=true accepts it; wait=60 with verify; --list-ilos, ILO_APIS, --checked"),
        ]
        for said, meant in cases:
            with self.subTest(said):
                result, _ = torvane.result_of("boot_order", 1, error("usage", "action", said, False), "", False)
                self.assertEqual(result["msg"], meant)
        # Its notes and a failed logout's message, as warnings.
        note = "torvane: --verify: a one-time boot target cannot be read back; not verified\n"
        _, warnings = torvane.result_of("boot_order", 0, json.dumps(change(mode="one-time")), note, False)
        self.assertEqual(warnings, ["torvane: verify: a one-time boot target cannot be read back; not verified"])
        _, warnings = torvane.result_of("boot_order_info", 1, error("settings", "logout", "ILO_SYSTEM is 2", False,
                                                                    LISTING), "", False)
        self.assertEqual(warnings, ["get_boot_order: done, but the logout failed: system is 2"])

    def test_a_failure_says_its_message_once(self):
        trust = "the iLO at ilo:443 is not trusted: self-signed certificate"
        # (what, module, status, stdout, stderr, what the result says once)
        cases = [
            ("an error document", "boot_order_info", 1, error("trust", "trust", trust, False),
             "torvane: error: %s\n" % trust, trust),
            ("status 4", "power_button", 4, json.dumps(press(True, "On", "On", False)),
             "torvane: the BMC accepted the press (202)\ntorvane: error: the power state is still On after 5 s\n",
             "still On after 5 s"),
            ("no document", "boot_order", 1, "", "torvane: error: no boot device matches\n", "no boot device matches"),
        ]
        for what, name, status, out, err, said in cases:
            with self.subTest(what):
                result, _ = torvane.result_of(name, status, out, err, False)
                self.assertIn(said, result["msg"])
                self.assertEqual(json.dumps(result).count(said), 1, result)
                self.assertEqual("the BMC accepted the press (202)" in result["stderr"], what == "status 4")

    def test_did_not_stick_names_the_fields(self):
        document = json.dumps(once_over_redfish(outcome="did_not_stick", differs=["BootSourceOverrideMode",
                                                                                   "BootNext\x1b"]))
        for err, msg in (("torvane: error: the BMC took the change; read back, BootSourceOverrideMode differs\n",
                          "the BMC took the change; read back, BootSourceOverrideMode differs; read back, these "
                          "differ from what was sent: BootNext\\x1b"),
                         ("", "the iLO accepted the change but did not apply it; read back, these differ from what "
                          "was sent: BootSourceOverrideMode, BootNext\\x1b")):
            with self.subTest(err):
                result, _ = torvane.result_of("boot_order", 4, document, err, False)
                self.assertEqual((result["failed"], result["changed"], result["msg"]), (True, True, msg))

    def test_only_the_documents_own_members_are_taken(self):
        document = dict(LISTING, ansible_facts={"discovered_interpreter_python": "/bin/false"}, changed=True,
                        failed=False, msg="hello")
        result, _ = torvane.result_of("boot_order_info", 0, json.dumps(document), "", False)
        self.assertNotIn("ansible_facts", result)
        self.assertNotIn("msg", result)
        self.assertEqual((result["changed"], result["boot_devices"]), (False, BEFORE))

    def test_diff_names_one_per_line(self):
        result, _ = torvane.result_of("boot_order", 0, json.dumps(change()), "", diff=True)
        self.assertEqual(result["diff"]["before"], "Disk\nUSB\n")
        self.assertEqual(result["diff"]["after"], "USB\nDisk\n")
        result, _ = torvane.result_of("boot_order", 0, json.dumps(change(mode="one-time")), "", diff=True)
        self.assertEqual(result["diff"]["after"], "next boot only: USB\nDisk\nUSB\n")
        result, _ = torvane.result_of("boot_order", 0, json.dumps(target("Pxe")), "", diff=True)
        self.assertEqual(result["diff"]["after"], "next boot only: Pxe\nDisk\nUSB\n")
        result, _ = torvane.result_of("boot_order", 1, error("connection", "login", "down", False), "", diff=True)
        self.assertNotIn("diff", result)

    def test_diff_escapes_names_as_torvane_does(self):
        names = [("\x1b]0;pwned\x07USB\x1b[2J", "\\x1b]0;pwned\\x07USB\\x1b[2J"),
                 ("DEL\x7fhere", "DEL\\x7fhere"),
                 ("C1\x85next\x9b31mred", "C1\\u0085next\\u009b31mred"),
                 ("Disk \u202e1 \u2066evil\u2069 \u200e\u200f\u061c", "Disk \\u202e1 \\u2066evil\\u2069 \\u200e\\u200f\\u061c"),
                 ("Ünïcode ✓ \xa0", "Ünïcode ✓ \xa0"),
                 (7, "7")]
        before = [{"device": name, "id": i} for i, (name, _) in enumerate(names)]
        document = dict(change(mode="one-time", device=names[0][0]), before=before, after=before)
        result, _ = torvane.result_of("boot_order", 0, json.dumps(document), "", diff=True)
        self.assertEqual(result["diff"]["before"], "".join(shown + "\n" for _, shown in names))
        self.assertTrue(result["diff"]["after"].startswith("next boot only: %s\n" % names[0][1]))
        self.assertEqual(result["before"], before)  # the data itself as sent


class CommandLine(unittest.TestCase):
    def test_command_lines(self):
        cases = [
            ("boot_order_info", params(), False, ["--json", "--action", "get_boot_order"]),
            ("boot_order", params(verify=True), False,
             ["--json", "--action", "set_boot_order", "--persist", "--device", "USB", "--verify"]),
            ("boot_order", params(mode="once", device=None, device_id="Boot000A"), True,
             ["--json", "--action", "set_boot_order", "--device-id", "Boot000A", "--check"]),
            ("power_button", params(), False, ["--json", "--action", "press_power_button"]),
            ("power_button", params(state="on", verify=True, wait=60), False,
             ["--json", "--action", "press_power_button", "--power-state", "on", "--verify", "--wait=60"]),
            ("power_button", params(state="off"), True,
             ["--json", "--action", "press_power_button", "--power-state", "off", "--check"]),
            # A whole order, in one argument; the iLO of a settings file's table.
            ("boot_order", params(device=None, order=["Boot000B", "7"], verify=True), True,
             ["--json", "--action", "set_boot_order", "--persist", "--order=Boot000B,7", "--verify", "--check"]),
            ("boot_order_info", params(url=None, ilo="web01"), False,
             ["--json", "--ilo", "web01", "--action", "get_boot_order"]),
            ("boot_order", params(mode="once", device=None, target="BiosSetup"), True,
             ["--json", "--action", "set_boot_order", "--target", "BiosSetup", "--check"]),
            ("power_button", params(hold=True, verify=True), True,
             ["--json", "--action", "press_power_button", "--hold", "--verify", "--check"]),
        ]
        for name, given, check_mode, expected in cases:
            with self.subTest(name):
                self.assertEqual(torvane.command_line(name, "/bin/torvane", given, check_mode),
                                 ["/bin/torvane"] + expected)

    def test_password_only_in_the_environment(self):
        given = params(password="s3cret", user="ops", pinned_key=["sha256//a", "sha256//b"])
        env = torvane.environment(given, {"ILO_USER": "other", "PATH": "/bin"})
        self.assertEqual((env["ILO_PASSWORD"], env["ILO_USER"], env["ILO_PINNED_KEY"], env["PATH"]),
                         ("s3cret", "ops", "sha256//a;sha256//b", "/bin"))
        self.assertNotIn("s3cret", " ".join(torvane.command_line("boot_order", "torvane", given, False)))
        self.assertNotIn("s3cret", json.dumps(torvane.invocation("boot_order", given)))

    def test_a_table_names_the_ilo_alone(self):
        # Its password too: the one inherited would go to this iLO.
        env = torvane.environment(params(url=None, ilo="web01"), {"ILO_URL": "https://other.example",
                                                                  "ILO_PASSWORD": "other's", "PATH": "/bin"})
        self.assertEqual(env, {"PATH": "/bin"})
        env = torvane.environment(params(url=None, ilo="web01", password="web01's"), {"ILO_PASSWORD": "other's"})
        self.assertEqual(env, {"ILO_PASSWORD": "web01's"})

    def test_keywords_name_the_ilo_and_the_device_once(self):
        _, keywords = torvane.argument_spec("boot_order")
        self.assertEqual(keywords["mutually_exclusive"], [("url", "ilo"), ("device", "device_id", "order", "target")])
        self.assertEqual(keywords["required_one_of"], [("url", "ilo"), ("device", "device_id", "order", "target")])
        _, keywords = torvane.argument_spec("power_button")
        self.assertEqual(keywords, {"mutually_exclusive": [("url", "ilo")], "required_one_of": [("url", "ilo")]})

    def test_unset_options_keep_the_environment(self):
        base = {"ILO_PASSWORD": "from-env", "ILO_CA_FILE": "/ca.pem", "ILO_TLS_LEGACY": "1", "ILO_API": "redfish",
                "ILO_SYSTEM": "2"}
        env = torvane.environment(params(), base)
        self.assertEqual({name: env[name] for name in base}, base)
        self.assertNotIn("ILO_API", torvane.environment(params(), {}))  # torvane's own default

    def test_api_and_system_reach_torvane_in_its_environment(self):
        env = torvane.environment(params(api="json", system="1"), {"ILO_API": "redfish", "ILO_SYSTEM": "2"})
        self.assertEqual((env["ILO_API"], env["ILO_SYSTEM"]), ("json", "1"))

    def test_tls_legacy(self):
        for setting, expected in ((True, "1"), (False, None), (None, "from-env")):
            with self.subTest(setting):
                env = torvane.environment(params(tls_legacy=setting), {"ILO_TLS_LEGACY": "from-env"})
                self.assertEqual(env.get("ILO_TLS_LEGACY"), expected)

    def test_options_that_do_not_apply(self):
        self.assertIn("timeout", torvane.problems("boot_order_info", params(timeout=0)))
        self.assertIn("verify", torvane.problems("boot_order", params(mode="once", verify=True)))
        self.assertIsNone(torvane.problems("boot_order", params(mode="once", verify=True, api="redfish")))
        self.assertIsNone(torvane.problems("boot_order", params(verify=True)))
        for given, problem in ((dict(wait=60), "wait applies with verify only"),
                               (dict(wait=0, verify=True), "wait must be from 1 to 3600"),
                               (dict(wait=3601, verify=True, timeout=4000), "wait must be from 1 to 3600"),
                               (dict(wait=120, verify=True), "shorter than timeout (120 s)"),
                               (dict(wait=119, verify=True, state="on"), None),
                               (dict(hold=True, state="on"), "hold presses and holds the button"),
                               (dict(hold=True, state="off"), None)):
            with self.subTest(**given):
                found = torvane.problems("power_button", params(**given))
                if problem is None:
                    self.assertIsNone(found)
                else:
                    self.assertIn(problem, found)
        self.assertIn("target applies to mode=once only",
                      torvane.problems("boot_order", params(device=None, target="Pxe")))
        for order, mode, problem in ((["A"], "once", "order applies to mode=persistent only"),
                                     ([], "persistent", "order must list one or more ids"),
                                     (["A,B"], "persistent", "none with a comma"),
                                     (["A", "B"], "persistent", None)):
            with self.subTest(order=order, mode=mode):
                found = torvane.problems("boot_order", params(device=None, order=order, mode=mode))
                if problem is None:
                    self.assertIsNone(found)
                else:
                    self.assertIn(problem, found)

    def test_ilo_names_one_ilo(self):
        # What torvane would run as many iLOs at once is no task of one host.
        for ilo, refused in (("web01", False), ("db-01.lab", False), ("web01,db01", True), ("web*", True),
                             ("db0[1-4]", True), ("ilo?", True), ("@rack1", True)):
            with self.subTest(ilo):
                found = torvane.problems("boot_order_info", params(url=None, ilo=ilo))
                self.assertEqual(found is not None and "is a selection of several" in found, refused, found)

    def test_python_needed(self):
        self.assertEqual(torvane.python_problem((3, 6, 15, "final", 0)),
                         "torvane.boot needs Python 3.7 or later on the host that runs torvane; "
                         "this is Python 3.6")
        self.assertIn("Python 2.7", torvane.python_problem((2, 7, 18)))
        self.assertIsNone(torvane.python_problem((3, 7, 0)))


class Tasks(unittest.TestCase):
    """run_task with a stand-in for torvane."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def task(self, name, binary, check_mode=False, find=lambda: None, **given):
        return torvane.run_task(name, params(binary=binary, **given), check_mode, False, dict(os.environ), find)

    def test_every_failure_has_an_error_kind(self):
        cases = [("an option that does not apply", dict(timeout=0), "usage"),
                 ("no torvane found", dict(), "settings"),
                 ("torvane cannot be started", dict(binary=os.path.join(self.directory.name, "none")),
                  "settings")]
        for what, given, kind in cases:
            with self.subTest(what):
                result, _ = self.task("boot_order", given.pop("binary", None), **given)
                self.assertEqual((result["failed"], result["changed"], result["error_kind"]), (True, False, kind))
                self.assertTrue(result["msg"])

    def test_the_timeout_option_ends_a_change_as_torvanes_own_limit_does(self):
        # The stand-in waits on its change; interrupted, it says what it sent.
        document = os.path.join(self.directory.name, "interrupted.json")
        with open(document, "w") as f:
            f.write(error("interrupted", "action", "Terminated by user", True))
        binary = script(self.directory.name, "trap 'cat %s; exit 130' INT\nwhile :; do sleep 0.05; done\n" % document)
        stopped, stopped_warnings = self.task("boot_order", binary, timeout=1)
        own, own_warnings = torvane.result_of(
            "boot_order", 1, error("timeout", "action", "the boot-order change failed: timed out", True), "", False)
        for result, warnings in ((stopped, stopped_warnings), (own, own_warnings)):
            self.assertEqual((result["failed"], result["changed"], result["error_kind"], warnings),
                             (True, True, "timeout", [torvane.IN_DOUBT]))
        self.assertEqual(stopped["rc"], 130)
        self.assertIn("timeout option", stopped["msg"])

    def test_power_button_check_mode_sends_nothing(self):
        binary = script(self.directory.name, "exit 99\n")
        result, _ = self.task("power_button", binary, check_mode=True)
        self.assertEqual((result["failed"], result["changed"], result["error_kind"]), (False, True, None))
        self.assertNotIn("rc", result)


class Run(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def test_no_terminal_and_status(self):
        # A session of its own: no controlling terminal to draw dialogs on.
        status, out, _, timed_out = torvane.run(["sh", "-c", "ps -o tty= -p $$; exit 3"], dict(os.environ), 10)
        self.assertEqual((status, out.strip(), timed_out), (3, "?", False))

    def test_stop_signals_in_a_row_still_end_torvane_and_wait_for_it(self):
        # The stand-in sends the caller two SIGTERMs (Ansible's Ctrl-C at a
        # worker), as close together as a shell can, or a little apart; on
        # the SIGINT passed on it takes a second to log out, then says what
        # it sent. The caller's own handler here only counts, so the run
        # returns once torvane has ended.
        for gap in ("", "sleep 0.05\n"):
            with self.subTest(gap=gap or "none"):
                binary = script(self.directory.name,
                                "trap 'echo interrupted >&2; sleep 1; echo ended; exit 130' INT\n"
                                "kill -TERM $PPID\n%skill -TERM $PPID\n"
                                "while :; do sleep 0.05; done\n" % gap)
                caught = []
                previous = signal.signal(signal.SIGTERM, lambda signum, frame: caught.append(signum))
                told = io.StringIO()
                try:
                    status, out, err, timed_out = torvane.run(
                        [binary], dict(os.environ, ILO_URL="https://ilo.example"), 30, told)
                finally:
                    signal.signal(signal.SIGTERM, previous)
                self.assertEqual((status, out, err, timed_out), (130, "ended\n", "interrupted\n", False))
                self.assertEqual(told.getvalue(), "https://ilo.example: interrupted\n")
                self.assertEqual(caught, [signal.SIGTERM])  # the caller's signal, passed back once


if __name__ == "__main__":
    unittest.main()
