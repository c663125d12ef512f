#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 torvane developers
# The licence terms are those of the torvane package (its copyright file).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: boot_order
short_description: Put a boot device first on an iLO, persistently or for the next boot only
version_added: 0.0.7
description:
  - Logs in to an iLO, reads its boot order, makes one device first and logs out, with one
    C(torvane --json --action set_boot_order) run.
  - With C(mode=persistent) the device moves to the top of the persistent boot order, every other
    entry staying as it was. A device that is first already is left alone; nothing is sent and
    the task reports no change.
  - With C(mode=once) the device (or with C(target) a standard target, such as C(Pxe)) becomes the
    target of the next boot only.
  - On the iLO's JSON interface, which does not show the one-time target, every such run sends it
    and reports a change. Over Redfish torvane reads the one-time override first; when it is set
    already, for the next boot only and to the same device or target, nothing is sent and the task
    reports no change, so that a second run writes nothing, as with C(mode=persistent).
  - Over Redfish torvane sends each change where that BMC takes it (the persistent order to the
    system's settings object where the BMC names one, the one-time override to the system) and
    reads it back; the result's C(outcome) says what it found. C(applied), the system shows it;
    C(pending), the settings object holds it until the server is reset or a maintenance window
    (C(applies)); C(did_not_stick), the BMC accepted it and read back other values (C(differs) names
    them), which fails the task, still C(changed).
  - The task reports C(changed) when the iLO accepted the change. A change request that went out and
    was never answered whole (torvane's 10-second limit, the C(timeout) option, a lost connection, an
    interrupt) is reported changed too, with a warning that the iLO may have carried it out. A change
    the iLO refused with a whole answer (a status other than 200) is not a change.
  - A logout that fails after a completed change is a warning, not a failure, so that the task's
    handlers run; the result is the change's.
author:
  - torvane developers (@torvane)
extends_documentation_fragment:
  - torvane.boot.connection
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
options:
  mode:
    description:
      - C(persistent) moves the device to the top of the persistent boot order.
      - C(once) makes the device the target of the next boot only.
    type: str
    required: true
    choices: [persistent, once]
  device:
    description:
      - The device's exact name, as M(torvane.boot.boot_order_info) lists it.
      - A name that matches no entry fails the task before anything is sent; so does a name that several
        entries share, the message listing their ids for C(device_id).
      - Exactly one of C(device), C(device_id), C(order) and C(target) is required.
    type: str
  device_id:
    description:
      - The device's C(id), as M(torvane.boot.boot_order_info) lists it (a text id as it is, any other id
        as its JSON text).
      - Exactly one of C(device), C(device_id), C(order) and C(target) is required.
    type: str
  order:
    description:
      - A whole persistent boot order, by C(id) (as C(device_id) takes one), torvane's C(--order).
        The devices listed go first, in this order, followed by every other entry in its current
        order, each entry exactly as read.
      - When the order starts that way already nothing is sent and the task reports no change, so
        that a playbook states the order it wants and a second run writes nothing.
      - An id that names no entry, or one given twice, fails the task before anything is sent; the
        message lists the ids and names the iLO has. An id cannot hold a comma.
      - Only with C(mode=persistent). Exactly one of C(device), C(device_id), C(order) and C(target)
        is required.
    type: list
    elements: str
  target:
    description:
      - A standard one-time boot target in place of a device, torvane's C(--target), such as C(Pxe),
        C(Cd), C(Usb), C(Hdd) or C(BiosSetup) (boot into setup), as the system allows
        (C(BootSourceOverrideTarget)); one the system does not allow fails the task before anything
        is sent, the message naming those it allows.
      - Only with C(mode=once), and over Redfish; on the iLO's JSON interface torvane refuses it
        before it logs in, and the task fails with C(error_kind=usage), nothing sent.
      - Exactly one of C(device), C(device_id), C(order) and C(target) is required.
    type: str
  verify:
    description:
      - After a persistent change, read the order back and fail unless the device is first and every
        other entry is still there, in order. The task then still reports the change.
      - With C(mode=once), only with C(api=redfish), which reads the one-time override back; the iLO's
        JSON interface cannot.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    details: Reads the order and works out the change; sends nothing but the logout.
  diff_mode:
    support: full
    details: The boot order before and after, as device names, one per line, with control characters
      escaped as torvane shows them (C(\\x1b), C(\\u202e)).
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
- name: Boot from USB from now on, and check that the iLO applied it
  torvane.boot.boot_order:
    url: "{{ ilo_url }}"
    password: "{{ ilo_password }}"
    mode: persistent
    device: Generic USB Boot
    verify: true

- name: Boot once from the device with this id
  torvane.boot.boot_order:
    url: "{{ ilo_url }}"
    password: "{{ ilo_password }}"
    mode: once
    device_id: Boot000A

- name: Boot once from USB over Redfish, and read the override back
  torvane.boot.boot_order:
    url: "{{ ilo_url }}"
    password: "{{ ilo_password }}"
    api: redfish
    mode: once
    device: Generic USB Boot
    verify: true

- name: Boot into setup once (over Redfish); a second run finds it set and sends nothing
  torvane.boot.boot_order:
    url: "{{ ilo_url }}"
    password: "{{ ilo_password }}"
    api: redfish
    mode: once
    target: BiosSetup

- name: The whole persistent boot order of an iLO of the settings file; a second run writes nothing
  torvane.boot.boot_order:
    ilo: web01
    mode: persistent
    order: [Boot000B, Boot0009]
    verify: true

- name: The connection options once for every task of the group
  module_defaults:
    group/torvane.boot.torvane:
      url: "{{ ilo_url }}"
      password: "{{ ilo_password }}"
  block:
    - name: Make the disk first
      torvane.boot.boot_order:
        mode: persistent
        device: Embedded SATA Port 1 HDD
      notify: Restart the server
'''

RETURN = r'''
action:
  description: torvane's action.
  returned: when the action completed
  type: str
  sample: set_boot_order
mode:
  description: torvane's name of the mode, C(persistent) or C(one-time).
  returned: when the action completed
  type: str
  sample: persistent
device:
  description: The name of the device chosen (with C(order), of its first id), as the iLO sent it.
  returned: when the action completed, but with target
  type: str
  sample: Generic USB Boot
id:
  description: The C(id) of the device chosen, as the iLO sent it.
  returned: when the action completed, but with target
  type: raw
  sample: Boot000A
target:
  description: With C(target), the standard target set for the next boot.
  returned: when the action completed, with target
  type: str
  sample: Pxe
checked:
  description: Whether this was a dry run (check mode) that sent nothing.
  returned: when the action completed
  type: bool
verified:
  description: With C(verify), whether the order (or over Redfish the one-time override) read back holds the
    change; otherwise C(null).
  returned: when the action completed
  type: bool
before:
  description: The boot order as read, each entry exactly as the iLO sent it.
  returned: when the action completed
  type: list
  elements: dict
  sample: [{"device": "Embedded LOM 1", "id": "Boot0009"}, {"device": "Generic USB Boot", "id": "Boot000A"}]
after:
  description:
    - For C(mode=persistent), the order as sent (or as it would be sent, in check mode).
    - For C(mode=once), the persistent order, which does not change.
  returned: when the action completed
  type: list
  elements: dict
  sample: [{"device": "Generic USB Boot", "id": "Boot000A"}, {"device": "Embedded LOM 1", "id": "Boot0009"}]
outcome:
  description:
    - Over Redfish, what the read-back after the change showed. C(applied), the system shows it;
      C(pending), the system's settings object holds it until it applies (C(applies)); C(did_not_stick),
      the BMC accepted it and read back other values (C(differs)), which fails the task.
  returned: over Redfish, when a change was sent
  type: str
  sample: applied
applies:
  description:
    - Over Redfish, when the change takes effect. C(now); or, where the BMC keeps it in the system's
      settings object (C(outcome=pending)), its apply time, C(OnReset), the name of a maintenance
      window the object offers, or C(next reset) where the object names none.
  returned: over Redfish, when a change was sent
  type: str
  sample: now
differs:
  description: With C(outcome=did_not_stick), the fields read back otherwise than sent, as the BMC names them.
  returned: with outcome=did_not_stick
  type: list
  elements: str
  sample: [BootSourceOverrideMode]
rc:
  description: torvane's exit status (3 in check mode when a change would be made, 4 when C(verify) failed or
    the change did not stick).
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
  sample: connection
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.torvane.boot.plugins.module_utils.torvane import argument_spec, execute


def main():
    options, keywords = argument_spec('boot_order')
    module = AnsibleModule(argument_spec=options, supports_check_mode=True, **keywords)
    execute(module, 'boot_order')


if __name__ == '__main__':
    main()
