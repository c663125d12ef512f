#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 torvane developers
# The licence terms are those of the torvane package (its copyright file).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: power_button
short_description: Press an iLO's power button once
version_added: 0.0.7
description:
  - Logs in to an iLO, presses the server's power button once, momentarily, and logs out, with one
    C(torvane --json --action press_power_button) run. It is never retried.
  - The press is a toggle, like the button on the server itself, B(not) a desired state; a server
    that is off starts, one that is running is asked to shut down. Whether the server is on cannot
    be read back, so the task always reports a change, and running it twice presses twice.
  - In check mode nothing is sent; the task reports that the button would be pressed.
  - A logout that fails after the press is a warning, not a failure.
author:
  - torvane developers (@torvane)
extends_documentation_fragment:
  - torvane.boot.connection
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
attributes:
  check_mode:
    support: partial
    details: Nothing is sent, not even a login; the task reports that the button would be pressed.
  diff_mode:
    support: none
  platform:
    platforms: posix
  action:
    support: full
  async:
    support: none
  bypass_host_loop:
    support: none
'''

EXAMPLES = r'''
- name: Boot once from USB, then press the power button of a server that is off
  block:
    - name: Make USB the next boot's target
      torvane.boot.boot_order:
        url: "{{ ilo_url }}"
        password: "{{ ilo_password }}"
        mode: once
        device: Generic USB Boot

    - name: Press the power button
      torvane.boot.power_button:
        url: "{{ ilo_url }}"
        password: "{{ ilo_password }}"
'''

RETURN = r'''
action:
  description: torvane's action.
  returned: when torvane printed its document
  type: str
  sample: press_power_button
pressed:
  description: Whether the button was pressed.
  returned: when torvane printed its document
  type: bool
  sample: true
rc:
  description: torvane's exit status.
  returned: when torvane ran
  type: int
  sample: 0
stdout:
  description: torvane's standard output, its JSON document.
  returned: when torvane ran
  type: str
stderr:
  description: torvane's standard error.
  returned: when torvane ran
  type: str
error_kind:
  description:
    - What kind of failure it was, from torvane's error document, or C(null).
    - One of C(settings), C(trust), C(connection), C(timeout), C(refused), C(answer), C(usage),
      C(not_confirmed), C(interrupted), C(internal).
  returned: always
  type: str
  sample: refused
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.torvane.boot.plugins.module_utils.torvane import argument_spec, execute


def main():
    options, keywords = argument_spec('power_button')
    module = AnsibleModule(argument_spec=options, supports_check_mode=True, **keywords)
    execute(module, 'power_button')


if __name__ == '__main__':
    main()
