#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 torvane developers
# The licence terms are those of the torvane package (its copyright file).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: power_button
short_description: Press an iLO's power button once, or only where the server is not in the power state wanted
version_added: 0.0.7
description:
  - Logs in to an iLO, presses the server's power button once, momentarily (or with C(hold), held),
    and logs out, with one C(torvane --json --action press_power_button) run. It is never retried.
  - Without C(state) the press is a toggle, like the button on the server itself, B(not) a desired
    state; a server that is off starts, one that is running is asked to shut down. Every press then
    reports a change, and running it twice presses twice.
  - With C(state) (and C(api=redfish), where the power state can be read) it is a desired state. torvane
    reads the power state first and presses only when the server is not in that state, nor on its way
    there (C(PoweringOn) for C(on)); otherwise nothing is sent and the task reports no change. A
    server on its way to the other state fails the task, nothing sent, since a press then could undo
    what it is doing. C(changed) is true exactly when a press was sent.
  - Over Redfish torvane presses with the BMC's C(PushPowerButton) where it offers one, else with
    C(On) for C(state=on) and C(GracefulShutdown) for C(state=off) (C(reset_type) says which).
  - With C(hold) (Redfish only) the button is pressed and held, which forces the server off; only a
    server that is on (or powering on) gets it, so a second run sends nothing.
  - A power state that torvane does not know (none of C(On), C(Off), C(PoweringOn), C(PoweringOff),
    such as one absent, null or spelt otherwise) fails the task with torvane's message, which quotes it, and
    nothing is pressed; with C(state) or C(hold), and in check mode, alike.
  - A press the iLO refused with a whole answer is not a change; one sent and never answered whole is,
    with a warning that the iLO may have carried it out.
  - In check mode nothing is pressed. Without C(state) or C(hold) nothing is sent at all and the task
    reports that the button would be pressed; with either, torvane's C(--check) reads the power state
    and the task reports whether a press would be sent.
  - A logout that fails after the press is a warning, not a failure.
author:
  - torvane developers (@torvane)
extends_documentation_fragment:
  - torvane.boot.connection
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
options:
  state:
    description:
      - The power state wanted; torvane's C(--power-state). The button is pressed only when the server
        is not in it.
      - Needs C(api=redfish) (or C(ILO_API=redfish) where torvane runs); on the iLO's JSON interface,
        which does not show the power state, torvane refuses it before it logs in and the task fails
        with its message (C(error_kind=usage)), nothing sent.
    type: str
    choices: ['on', 'off']
  hold:
    description:
      - Press and hold the button, forcing the server off; torvane's C(--hold) (Redfish C(ResetType)
        C(ForceOff), where the BMC allows it).
      - Sent only when the server is on or on its way there (C(On), C(PoweringOn)); when it is off
        nothing is sent and the task reports no change, so a second run sends nothing. A power state
        torvane does not know fails the task, nothing sent.
      - Not with C(state=on); C(state=off) with it changes nothing.
      - Over Redfish only. The iLO's JSON interface has only the momentary press, so torvane refuses
        it there before it logs in; the task fails with C(error_kind=usage), nothing sent.
    type: bool
    default: false
  verify:
    description:
      - Over Redfish, after a press, watch the power state (about once a second) until it has changed
        (to C(state), where given), for at most C(wait) seconds; torvane's C(--verify). If it does not,
        the task fails with torvane's message (such as C(the BMC accepted the press, but the power state
        is still On after 30 s)) and still reports C(changed), since the press was sent.
      - With C(state) and a server on its way there already (C(PoweringOn) for C(on)), nothing is sent
        and it waits until the server is there.
      - On the JSON interface, which does not show the power state, it is a warning, not a failure.
    type: bool
    default: false
  wait:
    description:
      - How long C(verify) watches the power state, in seconds, from 1 to 3600; torvane's C(--wait).
        torvane's default is 30.
      - Only with C(verify); and shorter than C(timeout), which ends the whole run.
    type: int
attributes:
  check_mode:
    support: full
    details:
      - Nothing is pressed. Without C(state) or C(hold), nothing is sent, not even a login, and the task
        reports that the button would be pressed.
      - With C(state) or C(hold), torvane reads the power state (C(--check), with its login, one read and its
        logout) and the task reports whether a press would be sent, in C(power_state.before) and C(changed).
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
- name: Press the power button (a toggle)
  torvane.boot.power_button:
    url: "{{ ilo_url }}"
    password: "{{ ilo_password }}"

- name: Boot once from USB, powering the server on only if it is off
  block:
    - name: Make USB the next boot's target
      torvane.boot.boot_order:
        url: "{{ ilo_url }}"
        password: "{{ ilo_password }}"
        api: redfish
        mode: once
        device: Generic USB Boot

    - name: Power the server on, if it is off, and wait until it is
      torvane.boot.power_button:
        url: "{{ ilo_url }}"
        password: "{{ ilo_password }}"
        api: redfish
        state: "on"
        verify: true
        wait: 60

- name: Force the server off (press and hold), unless it is off already
  torvane.boot.power_button:
    url: "{{ ilo_url }}"
    password: "{{ ilo_password }}"
    api: redfish
    hold: true
    verify: true

- name: Power off the second system of a BMC that lists several
  torvane.boot.power_button:
    url: "{{ ilo_url }}"
    password: "{{ ilo_password }}"
    api: redfish
    system: "2"
    state: "off"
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
checked:
  description: Whether this was check mode's run of torvane (with C(state) or C(hold)), which presses nothing.
  returned: when the power state was read (api=redfish)
  type: bool
  sample: false
power_state:
  description:
    - Over Redfish, the server's power state (C(PowerState)) as the BMC sent it, C(before) the press
      (or its absence), and with C(verify) C(after) it, as last read.
    - In check mode with C(state), C(before) alone.
  returned: when the power state was read (api=redfish)
  type: dict
  contains:
    before:
      description: The power state read before the press.
      type: raw
      sample: "Off"
    after:
      description: With C(verify), the power state last read, once it changed or C(wait) ran out.
      type: raw
      sample: "On"
  sample: {"before": "Off", "after": "On"}
reset_type:
  description:
    - Over Redfish, the C(ResetType) sent (in check mode, the one that would be sent), one of
      C(PushPowerButton), C(On), C(GracefulShutdown) and C(ForceOff) (C(hold)).
  returned: over Redfish, when a press was sent, or in check mode would be
  type: str
  sample: PushPowerButton
hold:
  description: With C(hold), C(true), whether or not the server was on and the button held.
  returned: with hold, when the power state was read
  type: bool
  sample: true
verified:
  description: With C(verify) over Redfish, whether the power state reached what was wanted in time.
  returned: with verify, when the power state was read (api=redfish)
  type: bool
  sample: true
rc:
  description: torvane's exit status (4 when C(verify) found the power state unchanged in time).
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
