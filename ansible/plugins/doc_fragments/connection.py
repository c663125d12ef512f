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
      - Exactly one of C(url) and C(ilo) is required.
    type: str
  ilo:
    description:
      - The NAME of an C([ilo.NAME]) table of torvane's settings file, C(~/.config/torvane/config) of
        the user that runs torvane; torvane's C(--ilo NAME). The table gives the iLO's address, and may
        give its user, trust (C(ca_file), C(pinned_key), C(tls_legacy)) and password source
        (C(password_command), such as C(["pass", "show", "ilo/web01"]), or C(password_file)), so that
        the playbook holds none of them. Meant for the controller path, where that is the file of the
        user that runs C(ansible-playbook); on the module's path it is the file on the target.
      - Options that are set win over the table, as torvane's environment does. C(ILO_URL) and
        C(ILO_PASSWORD) of the environment are not passed on, since the table names the iLO and an
        inherited password may be another iLO's; set C(password) where the table names no password
        source.
      - A NAME that is no table of the file, or no file, fails the task with C(error_kind=settings)
        before anything is sent; the message lists the file's names.
      - One iLO only. A selection of several, as torvane's C(--ilo) takes one for a run over many
        (C(web01,db01), a pattern such as C(web*), a group C(@rack1)), fails the task with
        C(error_kind=usage), nothing run; in Ansible each iLO is a host of the inventory.
      - Exactly one of C(url) and C(ilo) is required.
    type: str
  user:
    description:
      - The user name to log in with; torvane's C(ILO_USER).
      - When not set, C(ILO_USER) of the environment torvane runs in, else C(Administrator).
    type: str
  password:
    description:
      - The password to log in with; torvane's C(ILO_PASSWORD). It reaches torvane through its
        environment, never through a command line, and is hidden from every output (C(no_log)).
      - When not set, C(ILO_PASSWORD) of the environment torvane runs in (not with C(ilo), whose table or
        C([defaults]) then names the password source); without any, the task fails.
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
  tls_legacy:
    description:
      - C(true) lets torvane accept, for this run, what old iLOs offer and the system's TLS settings
        refuse (TLS 1.0 and 1.1, small keys, SHA-1 signatures); the iLO is still verified as always.
        torvane's C(ILO_TLS_LEGACY=1). Each such run warns.
      - C(false) runs torvane without C(ILO_TLS_LEGACY), whatever the environment holds.
      - When not set, C(ILO_TLS_LEGACY) of the environment torvane runs in, if any.
    type: bool
  api:
    description:
      - The interface torvane speaks to the iLO; torvane's C(ILO_API).
      - C(json) is the iLO's own JSON interface. C(redfish) is DMTF Redfish, the standard interface of
        current iLOs and of other servers' management processors, which also shows the power state and
        the one-time boot override (see the modules' C(power_state), C(boot_override), C(outcome) and
        C(reset_type)), reads a one-time change back, takes a standard one-time C(target), and lets
        M(torvane.boot.power_button) press only when needed (C(state)) or press and hold (C(hold)).
      - When not set, C(ILO_API) of the environment torvane runs in, else C(api) of torvane's settings
        file (the C(ilo) table, then C([defaults])), else torvane's default, C(json); so a task without
        it runs as it did before the option existed.
    type: str
    choices: [json, redfish]
  system:
    description:
      - With C(api=redfish), the C(Id) of the Redfish ComputerSystem to act on, where the service lists
        more than one; torvane's C(ILO_SYSTEM).
      - When not set, C(ILO_SYSTEM) of the environment torvane runs in, else C(system) of torvane's
        settings file; without either, a service that lists several systems fails the task, naming
        their C(Id)s.
    type: str
  timeout:
    description:
      - Seconds the whole torvane run may take. Past that it is interrupted (it then logs out and
        says whether a change went out) and the task fails with C(error_kind=timeout), as when
        torvane's own 10-second limit on an exchange ends it. At least 1.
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
    logout. Interrupting the playbook interrupts torvane and waits for it to log out; what it says of
    a change that may have been carried out goes to standard error, after the iLO's address.
  - Options left unset take torvane's variables of the same name from the environment torvane runs
    in, such as C(ILO_CA_FILE). The task keyword C(environment) sets that environment on either
    path, for C(ILO_CA_FILE), C(https_proxy), C(no_proxy) or C(ILO_TLS_LEGACY) alike. Never put the
    password there, since on a module's path Ansible writes it on a command line.
  - Data from the iLO (device names and ids, the whole document) reaches the result as the iLO sent
    it on either path, even where it contains the password's text; the password itself is in no
    result.
  - torvane's messages reach C(msg) and the warnings naming the options where torvane names its own
    flags and variables (C(state) for C(--power-state), C(api=redfish) for C(ILO_API=redfish),
    C(pinned_key) for C(ILO_PINNED_KEY)); what they quote stays as it was sent. A failure's message
    is given once, in C(msg), not again in C(stdout) or C(stderr).
requirements:
  - torvane (the program) on the host that runs it.
  - Python 3.7 or later on that host; on an older one the task fails saying so.
'''
