#!/usr/bin/python3
"""torvane_boot: one torvane run against one iLO, on the host that runs the task.

Runs `torvane --json --action ACTION ...` in a session of its own (no
controlling terminal, so its dialogs answer their preselection: the action,
the device) and returns the JSON document it printed, with `changed` taken
from it. In check mode a boot-order change runs with --check (torvane's
status 3, "a change would be made", is then not a failure), and the power
button is not pressed at all.

The password is a no_log option: Ansible hides it from every output. It
reaches torvane only through its environment (ILO_PASSWORD), never through a
command line; left unset, ILO_PASSWORD is taken from the environment.

Options:
  action      get_boot_order | set_boot_order | press_power_button (required)
  url         the iLO's address, torvane's ILO_URL (required)
  user        ILO_USER; password: ILO_PASSWORD; ca_file: ILO_CA_FILE
  device      set_boot_order: the device's exact name (--device), or
  device_id   its id (--device-id)
  persistent  move the device to the top of the persistent boot order
              (--persist); false: make it the target of the next boot only
  verify      read the order back after a persistent change (--verify)
  binary      the torvane program (default: torvane, from PATH)
  timeout     seconds before torvane is stopped (default 120)
Returns torvane's document (boot_devices; or mode, device, id, checked,
verified, before, after; or pressed), and on failure its error line as msg.
"""
import json
import os
import signal
import subprocess

from ansible.module_utils.basic import AnsibleModule

ACTIONS = ("get_boot_order", "set_boot_order", "press_power_button")
DONE = 0
CHECK_FOUND_CHANGE = 3


def command_line(params, check_mode):
    argv = [params["binary"], "--json", "--action", params["action"]]
    if params["action"] == "set_boot_order":
        if params["device"] is not None:
            argv += ["--device", params["device"]]
        if params["device_id"] is not None:
            argv += ["--device-id", params["device_id"]]
        if params["persistent"]:
            argv.append("--persist")
        if params["verify"]:
            argv.append("--verify")
        if check_mode:
            argv.append("--check")
    return argv


def environment(params):
    env = dict(os.environ, ILO_URL=params["url"])
    for option, variable in (("user", "ILO_USER"), ("password", "ILO_PASSWORD"), ("ca_file", "ILO_CA_FILE")):
        if params[option]:
            env[variable] = params[option]
    return env


def run_torvane(module, argv, env):
    """(status, stdout, stderr). A run past the time limit gets SIGTERM, so
    that it still logs out, and SIGKILL if that does not end it."""
    try:
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, start_new_session=True)
    except OSError as error:
        module.fail_json(msg=f"cannot run {argv[0]}: {error.strerror}")
    try:
        out, err = process.communicate(timeout=module.params["timeout"])
    except subprocess.TimeoutExpired:
        process.send_signal(signal.SIGTERM)
        try:
            process.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
        module.fail_json(msg=f"torvane did not finish within {module.params['timeout']} s; stopped")
    return process.returncode, out, err


def main():
    module = AnsibleModule(
        argument_spec=dict(
            action=dict(type="str", required=True, choices=list(ACTIONS)),
            url=dict(type="str", required=True),
            user=dict(type="str"),
            password=dict(type="str", no_log=True),
            ca_file=dict(type="path"),
            device=dict(type="str"),
            device_id=dict(type="str"),
            persistent=dict(type="bool", default=False),
            verify=dict(type="bool", default=False),
            binary=dict(type="str", default="torvane"),
            timeout=dict(type="int", default=120),
        ),
        mutually_exclusive=[("device", "device_id")],
        required_if=[("action", "set_boot_order", ("device", "device_id"), True)],
        supports_check_mode=True,
    )
    action = module.params["action"]
    if action == "press_power_button" and module.check_mode:
        module.exit_json(changed=True, msg="check mode: the power button would be pressed")

    status, out, err = run_torvane(module, command_line(module.params, module.check_mode),
                                   environment(module.params))
    error = err.strip()
    found_change = module.check_mode and action == "set_boot_order" and status == CHECK_FOUND_CHANGE
    if status != DONE and not found_change:
        module.fail_json(msg=error or f"torvane ended with status {status}", rc=status)
    try:
        document = json.loads(out)
    except ValueError:
        module.fail_json(msg=f"torvane printed no JSON document: {out[:200]!r}", rc=status)

    result = dict(document)
    if module.check_mode:
        result["changed"] = found_change
    else:
        result["changed"] = document.get("changed", False) is True or document.get("pressed", False) is True
    if error:
        module.warn(error)  # such as --verify's note that a one-time change cannot be read back
    module.exit_json(**result)


if __name__ == "__main__":
    main()
