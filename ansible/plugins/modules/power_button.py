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
    be read back, so every press reports a change, and running it twice presses twice.
  - A press the iLO refused with a whole answer is not a change; one sent and never answered whole is,
    with a warning that the iLO may have carried it out.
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
  returned: when the action completed
  type: str
  sample: press_power_button
pressed:
  description: Whether the button was pressed.
  returned: when the action completed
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
    - One of torvane's kinds, C(settings), C(trust), C(connection), C(timeout), C(refused), C(auth) (a
      login refused for a wrong user or password), C(session_limit), C(answer), C(usage),
      C(not_confirmed), C(interrupted), C(internal).
    - Also C(usage) for options that do not fit together, C(settings) where torvane cannot be found or
      started or the Python is too old, and C(timeout) past the C(timeout) option.
    - Where only the logout after a completed action failed, the logout's kind; the task then
      succeeds, with a warning.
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
