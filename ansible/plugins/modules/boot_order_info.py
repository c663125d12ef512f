#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 torvane developers
# The licence terms are those of the torvane package (its copyright file).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: boot_order_info
short_description: Read an iLO's boot order
version_added: 0.0.7
description:
  - Logs in to an iLO, reads its boot order and logs out, with one C(torvane --json --action get_boot_order) run.
  - Reads only; never reports a change.
  - A logout that fails after the listing is a warning, not a failure; the listing is returned.
author:
  - torvane developers (@torvane)
extends_documentation_fragment:
  - torvane.boot.connection
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
attributes:
  check_mode:
    support: full
    details: It reads only, so it runs in check mode as it does otherwise.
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
- name: Read the boot order
  torvane.boot.boot_order_info:
    url: "{{ ilo_url }}"
    password: "{{ ilo_password }}"
  register: boot

- name: Show the devices, first one first
  ansible.builtin.debug:
    msg: "{{ boot.boot_devices | map(attribute='device') | list }}"

- name: Read the boot order, the power state and the one-time override over Redfish
  torvane.boot.boot_order_info:
    url: "{{ ilo_url }}"
    password: "{{ ilo_password }}"
    api: redfish
  register: redfish_boot

- name: Show whether the server is on
  ansible.builtin.debug:
    msg: "{{ redfish_boot.power_state }}"

- name: Trust an iLO with a self-signed certificate by its key
  torvane.boot.boot_order_info:
    url: https://ilo-web01.example
    password: "{{ ilo_password }}"
    pinned_key: sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=
'''

RETURN = r'''
boot_devices:
  description:
    - The boot devices in boot order, each exactly as the iLO sent it.
    - Each has at least C(device) (its name) and C(id); other members are the iLO's own.
  returned: success
  type: list
  elements: dict
  sample: [{"device": "Generic USB Boot", "id": "Boot000A"}]
power_state:
  description: Over Redfish, the server's power state (C(PowerState)) as the BMC sent it.
  returned: success, with api=redfish
  type: raw
  sample: "On"
boot_override:
  description:
    - Over Redfish, the one-time boot override, each member as the BMC sent it. C(enabled) is
      C(BootSourceOverrideEnabled), C(target) C(BootSourceOverrideTarget), and C(device) what the
      target points at, the C(BootNext) reference (an C(id) of C(boot_devices)) for C(UefiBootNext),
      the C(UefiTargetBootSourceOverride) device path for C(UefiTarget), else C(null).
  returned: success, with api=redfish
  type: dict
  sample: {"enabled": "Once", "target": "UefiBootNext", "device": "Boot000A"}
action:
  description: torvane's action.
  returned: success
  type: str
  sample: get_boot_order
rc:
  description: torvane's exit status.
  returned: when torvane ran
  type: int
  sample: 0
stdout:
  description:
    - torvane's standard output, its JSON document.
    - Left out where the run failed with torvane's error document, whose facts the result holds
      (C(msg), C(error_kind), C(changed)).
  returned: when torvane ran, but for a failure torvane described
  type: str
stderr:
  description: torvane's standard error, but for the line that C(msg) or a warning gives.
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
  sample: trust
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.torvane.boot.plugins.module_utils.torvane import argument_spec, execute


def main():
    options, keywords = argument_spec('boot_order_info')
    module = AnsibleModule(argument_spec=options, supports_check_mode=True, **keywords)
    execute(module, 'boot_order_info')


if __name__ == '__main__':
    main()
