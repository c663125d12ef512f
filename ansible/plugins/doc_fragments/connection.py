# -*- coding: utf-8 -*-
# Copyright: 2026 torvane developers
# The licence terms are those of the torvane package (its copyright file).

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    # How every module reaches its iLO: torvane's settings, as options.
    DOCUMENTATION = r'''
options:
  url:
    description:
      - The iLO's address, C(https://host[:port]), C(host) or C(host:port); torvane's C(ILO_URL).
    type: str
    required: true
  user:
    description:
      - The user name to log in with; torvane's C(ILO_USER).
      - When not set, C(ILO_USER) of the environment torvane runs in, else C(Administrator).
    type: str
  password:
    description:
      - The password to log in with; torvane's C(ILO_PASSWORD). It reaches torvane through its
        environment, never through a command line, and is hidden from every output (C(no_log)).
      - When not set, C(ILO_PASSWORD) of the environment torvane runs in; without it the task fails.
      - Keep it in Ansible Vault. Note that C(ANSIBLE_KEEP_REMOTE_FILES=1) keeps module arguments,
        the password among them, on disk.
    type: str
  ca_file:
    description:
      - A PEM file of CA certificates to trust instead of the system store; torvane's C(ILO_CA_FILE).
      - A path on the host that runs torvane.
    type: path
  pinned_key:
    description:
      - One or more pins of the iLO's public key, C(sha256//BASE64); torvane's C(ILO_PINNED_KEY).
      - When set, the iLO is trusted exactly when its key matches one of them, whoever signed its
        certificate (a self-signed one included). This is how to trust one iLO per host without a
        terminal; a pin is not a secret.
      - torvane's refusal of an untrusted iLO names the pin of the key it was shown.
    type: list
    elements: str
  timeout:
    description:
      - Seconds the whole torvane run may take. Past that it is stopped (it then logs out) and the
        task fails. At least 1.
    type: int
    default: 120
  binary:
    description:
      - The torvane program.
      - When not set, C(torvane) is looked for in C(PATH) and the usual system directories.
    type: path
notes:
  - Where the task runs on the controller (C(ansible_connection=local) or C(delegate_to=localhost),
    without C(become)), the action plugin of the same name runs torvane itself and no module is
    sent; elsewhere the module runs torvane on the target host, which must reach the iLO.
  - Each task is one torvane run, C(torvane --json), without a terminal, with one login and one
    logout. Interrupting the playbook stops torvane, which logs out.
  - Options left unset take torvane's variables of the same name from the environment torvane runs
    in, such as C(ILO_CA_FILE).
requirements:
  - torvane (the program) on the host that runs it.
'''
