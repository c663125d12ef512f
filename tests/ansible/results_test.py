#!/usr/bin/python3
"""results_test.py: the task results that the collection makes of torvane's
runs (its status, standard output and standard error), and the command line
and environment it gives torvane. Imports the collection's shared code
straight from ansible/ (it needs nothing but the standard library)."""
import importlib.util
import json
import os
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
module_location = importlib.util.spec_from_file_location(
    "torvane_utils", os.path.join(ROOT, "ansible", "plugins", "module_utils", "torvane.py"))
torvane = importlib.util.module_from_spec(module_location)
module_location.loader.exec_module(torvane)

BEFORE = [{"device": "Disk", "id": 7}, {"device": "USB", "id": "Boot000A"}]
AFTER = [BEFORE[1], BEFORE[0]]


def change(changed=True, checked=False, mode="persistent", verified=None):
    return json.dumps({"action": "set_boot_order", "mode": mode, "device": "USB", "id": "Boot000A",
                       "changed": changed, "checked": checked, "verified": verified, "before": BEFORE,
                       "after": AFTER if mode == "persistent" else BEFORE})


def error(kind, message, change_sent):
    return json.dumps({"error": {"kind": kind, "message": message, "change_sent": change_sent}})


def params(**given):
    values = dict(url="https://ilo.example", user=None, password=None, ca_file=None, pinned_key=None, timeout=120,
                  binary=None, mode="persistent", device="USB", device_id=None, verify=False)
    values.update(given)
    return values


class Results(unittest.TestCase):
    # (what, module, status, stdout, stderr, check mode) -> (failed, changed, error_kind, warned)
    CASES = [
        ("listing", "boot_order_info", 0, json.dumps({"action": "get_boot_order", "boot_devices": BEFORE}), "",
         False, (False, False, None, False)),
        ("a change", "boot_order", 0, change(), "", False, (False, True, None, False)),
        ("a no-op change", "boot_order", 0, change(changed=False), "", False, (False, False, None, False)),
        ("check mode finds a change", "boot_order", 3, change(checked=True), "", True, (False, True, None, False)),
        ("check mode, nothing to change", "boot_order", 0, change(changed=False, checked=True), "", True,
         (False, False, None, False)),
        ("verify: accepted, not applied", "boot_order", 4, change(verified=False),
         "torvane: error: the iLO accepted the change but did not apply it\n", False, (True, True, None, False)),
        ("a note on standard error", "boot_order", 0, change(mode="one-time"),
         "torvane: a one-time boot target cannot be read back\n", False, (False, True, None, True)),
        ("refused login", "boot_order", 1, error("refused", "Failed to get token {}", False), "", False,
         (True, False, "refused", False)),
        ("a change in doubt", "boot_order", 1,
         error("timeout", "the set persistent boot failed: timed out; it may have been carried out", True), "",
         False, (True, True, "timeout", True)),
        ("logout fails after the change", "boot_order", 1, error("refused", "Failed to logout {}", True), "", False,
         (False, True, "refused", True)),
        ("logout fails after nothing was sent", "boot_order", 1, error("refused", "Failed to logout {}", False),
         "", False, (False, False, "refused", True)),
        ("logout fails, no error document", "power_button", 1, "",
         "torvane: error: the logout (https://ilo.example/json/login_session) failed: reset\n", False,
         (False, True, None, True)),
        ("logout fails after a listing", "boot_order_info", 1, error("refused", "Failed to logout {}", False), "",
         False, (True, False, "refused", False)),
        ("press", "power_button", 0, json.dumps({"action": "press_power_button", "pressed": True}), "", False,
         (False, True, None, False)),
        ("press refused", "power_button", 1, error("refused", "Failed to press power button", True), "", False,
         (True, True, "refused", False)),
        ("interrupted", "boot_order", 130, error("interrupted", "interrupted by a signal", False), "", False,
         (True, False, "interrupted", False)),
        ("no document at all", "boot_order", 1, "", "torvane: error: no boot device matches \"X\"\n", False,
         (True, False, None, False)),
    ]

    def test_results(self):
        for what, name, status, out, err, check_mode, expected in self.CASES:
            with self.subTest(what):
                result, warnings = torvane.result_of(name, status, out, err, check_mode, diff=False)
                self.assertEqual((result["failed"], result["changed"], result["error_kind"], bool(warnings)),
                                 expected, (result, warnings))
                self.assertEqual(result["rc"], status)
                if result["failed"]:
                    self.assertTrue(result["msg"])

    def test_failure_message_is_torvanes(self):
        result, _ = torvane.result_of("boot_order", 1, error("trust", "the iLO at x is not trusted", False), "",
                                      False, False)
        self.assertEqual(result["msg"], "the iLO at x is not trusted")
        result, _ = torvane.result_of("boot_order", 1, "", "torvane: error: no boot device matches\n", False, False)
        self.assertEqual(result["msg"], "no boot device matches")

    def test_diff_names_one_per_line(self):
        result, _ = torvane.result_of("boot_order", 0, change(), "", False, diff=True)
        self.assertEqual(result["diff"]["before"], "Disk\nUSB\n")
        self.assertEqual(result["diff"]["after"], "USB\nDisk\n")
        result, _ = torvane.result_of("boot_order", 0, change(mode="one-time"), "", False, diff=True)
        self.assertEqual(result["diff"]["after"], "next boot only: USB\nDisk\nUSB\n")
        result, _ = torvane.result_of("boot_order", 1, error("connection", "down", False), "", False, diff=True)
        self.assertNotIn("diff", result)


class CommandLine(unittest.TestCase):
    def test_command_lines(self):
        cases = [
            ("boot_order_info", params(), False, ["--json", "--action", "get_boot_order"]),
            ("boot_order", params(verify=True), False,
             ["--json", "--action", "set_boot_order", "--persist", "--device", "USB", "--verify"]),
            ("boot_order", params(mode="once", device=None, device_id="Boot000A"), True,
             ["--json", "--action", "set_boot_order", "--device-id", "Boot000A", "--check"]),
            ("power_button", params(), False, ["--json", "--action", "press_power_button"]),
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

    def test_unset_options_keep_the_environment(self):
        env = torvane.environment(params(), {"ILO_PASSWORD": "from-env", "ILO_CA_FILE": "/ca.pem"})
        self.assertEqual((env["ILO_PASSWORD"], env["ILO_CA_FILE"]), ("from-env", "/ca.pem"))

    def test_options_that_do_not_apply(self):
        self.assertIn("timeout", torvane.problems("boot_order_info", params(timeout=0)))
        self.assertIn("verify", torvane.problems("boot_order", params(mode="once", verify=True)))
        self.assertIsNone(torvane.problems("boot_order", params(verify=True)))


class Run(unittest.TestCase):
    def test_time_limit_stops_torvane(self):
        with self.assertRaises(torvane.TimedOut):
            torvane.run(["sleep", "30"], dict(os.environ), 1)

    def test_no_terminal_and_status(self):
        # A session of its own: no controlling terminal to draw dialogs on.
        status, out, _ = torvane.run(["sh", "-c", "ps -o tty= -p $$; exit 3"], dict(os.environ), 10)
        self.assertEqual((status, out.strip()), (3, "?"))


if __name__ == "__main__":
    unittest.main()
