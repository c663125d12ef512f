# -*- coding: utf-8 -*-
# Copyright: 2026 torvane developers
# The licence terms are those of the torvane package (its copyright file).
"""One torvane run for one task, shared by the modules (on the host that
runs the task) and the action plugins (on the controller).

The pieces: the argument_spec of each module, torvane's command line and
environment for a task, the run itself (no terminal, a time limit, and a
signal that ends the caller ends torvane too), and the task result made from
torvane's ``--json`` document or error document.

The password reaches torvane only through its environment (ILO_PASSWORD),
never through a command line; nothing here puts it in a result.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import signal
import subprocess

DONE = 0
CHECK_FOUND_CHANGE = 3
NOT_APPLIED = 4
# A run that torvane's own logout outlasts is ended the hard way after this.
STOP_GRACE_SECONDS = 15

CONNECTION_SPEC = dict(
    url=dict(type='str', required=True),
    user=dict(type='str'),
    password=dict(type='str', no_log=True),
    ca_file=dict(type='path'),
    pinned_key=dict(type='list', elements='str', no_log=False),
    timeout=dict(type='int', default=120),
    binary=dict(type='path'),
)

# name -> (action, options of its own, AnsibleModule's other keywords)
MODULES = dict(
    boot_order_info=('get_boot_order', dict(), dict()),
    boot_order=(
        'set_boot_order',
        dict(
            mode=dict(type='str', required=True, choices=['persistent', 'once']),
            device=dict(type='str'),
            device_id=dict(type='str'),
            verify=dict(type='bool', default=False),
        ),
        dict(mutually_exclusive=[('device', 'device_id')], required_one_of=[('device', 'device_id')]),
    ),
    power_button=('press_power_button', dict(), dict()),
)

# Settings torvane reads from its environment, by option.
ENVIRONMENT = (('url', 'ILO_URL'), ('user', 'ILO_USER'), ('password', 'ILO_PASSWORD'),
               ('ca_file', 'ILO_CA_FILE'))

# How torvane words a logout that failed; the logout comes after the action.
LOGOUT_FAILED = re.compile(r'^Failed to logout\b|\bthe logout \(|\bduring the logout\b')
ERROR_PREFIX = 'torvane: error: '


def argument_spec(name):
    """(argument_spec, keywords such as mutually_exclusive) of a module."""
    options = dict(CONNECTION_SPEC)
    options.update(MODULES[name][1])
    return options, dict(MODULES[name][2])


def problems(name, params):
    """What argument_spec cannot say: a message, or None."""
    if params['timeout'] < 1:
        return 'timeout must be at least 1 (seconds)'
    if name == 'boot_order' and params['verify'] and params['mode'] != 'persistent':
        return 'verify applies to mode=persistent only: a one-time boot target cannot be read back'
    return None


def command_line(name, binary, params, check_mode):
    argv = [binary, '--json', '--action', MODULES[name][0]]
    if name == 'boot_order':
        if params['mode'] == 'persistent':
            argv.append('--persist')
        if params['device'] is not None:
            argv += ['--device', params['device']]
        else:
            argv += ['--device-id', params['device_id']]
        if params['verify']:
            argv.append('--verify')
        if check_mode:
            argv.append('--check')
    return argv


def environment(params, base):
    """base (the environment torvane would inherit) with the options set;
    an option left unset keeps torvane's variable of the same name."""
    env = dict(base)
    for option, variable in ENVIRONMENT:
        if params[option] is not None:
            env[variable] = params[option]
    if params['pinned_key']:
        env['ILO_PINNED_KEY'] = ';'.join(params['pinned_key'])
    return env


class Stopped(Exception):
    """A signal asked the caller to end while torvane ran."""

    def __init__(self, signum):
        super(Stopped, self).__init__('stopped by signal %d' % signum)
        self.signum = signum


class TimedOut(Exception):
    pass


def _raise_stopped(signum, frame):
    raise Stopped(signum)


def _end(process):
    """SIGTERM, so that torvane logs out and ends; SIGKILL if it does not."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        return process.communicate(timeout=STOP_GRACE_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.communicate()


def run(argv, env, timeout):
    """(status, stdout, stderr) of torvane. It runs in a session of its own,
    without a terminal, so that its dialogs take their preselection; an
    interrupt of the caller (SIGINT, SIGTERM, SIGHUP) therefore does not
    reach it, and is passed on here: torvane gets SIGTERM (it logs out and
    ends), then the caller's signal takes its own course. Raises TimedOut
    past the time limit, OSError when torvane cannot be started."""
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    previous = {}
    stopped = None
    try:
        for signum in (signal.SIGTERM, signal.SIGHUP):
            previous[signum] = signal.signal(signum, _raise_stopped)
    except ValueError:
        pass  # not the main thread: the caller's own handling applies
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        _end(process)
        raise TimedOut('torvane did not finish within %d s; it was stopped' % timeout)
    except Stopped as signalled:
        _end(process)
        stopped = signalled.signum
    except BaseException:  # KeyboardInterrupt, SystemExit
        _end(process)
        raise
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)
    if stopped is not None:
        os.kill(os.getpid(), stopped)
        raise Stopped(stopped)  # a handler of the caller's that returned
    return process.returncode, out.decode('utf-8', 'replace'), err.decode('utf-8', 'replace')


def _document(out):
    try:
        document = json.loads(out)
    except ValueError:
        return None
    return document if isinstance(document, dict) else None


def _error_lines(err):
    """torvane's lines on standard error, its prefix taken off."""
    lines = []
    for line in err.splitlines():
        line = line.strip()
        if line:
            lines.append(line[len(ERROR_PREFIX):] if line.startswith(ERROR_PREFIX) else line)
    return lines


def _names(entries):
    return ''.join('%s\n' % (entry.get('device') if isinstance(entry, dict) else entry) for entry in entries or [])


def diff_of(document):
    """The boot order as device names, one per line, before and after."""
    before = _names(document.get('before'))
    after = _names(document.get('after'))
    if document.get('mode') == 'one-time':
        after = 'next boot only: %s\n%s' % (document.get('device'), after)
    return dict(before_header='boot order', after_header='boot order', before=before, after=after)


def result_of(name, status, out, err, check_mode, diff):
    """The task result of one torvane run: (result, warnings). The result
    has failed=True and msg when the run failed."""
    action = MODULES[name][0]
    changes = name != 'boot_order_info'
    document = _document(out)
    error = document.get('error') if document is not None else None
    if not isinstance(error, dict):
        error = None
    # failed is always set: Ansible takes a result with an rc other than 0
    # and without it for a failure, and rc is 3 where check mode finds a change.
    result = dict(rc=status, stdout=out, stderr=err, changed=False, failed=False, error_kind=None)
    warnings = []
    lines = _error_lines(err)

    if error is None and document is not None:
        result.update(document)
    if error is not None:
        result['error_kind'] = error.get('kind')
        message = error.get('message') or (lines[-1] if lines else '')
        change_sent = error.get('change_sent') is True
    else:
        message = lines[-1] if lines else ''
        change_sent = None  # not told

    if status == DONE and document is not None and error is None:
        if name == 'boot_order':
            result['changed'] = document.get('changed') is True
        elif name == 'power_button':
            result['changed'] = document.get('pressed') is True
        warnings.extend(lines)
    elif status == CHECK_FOUND_CHANGE and check_mode and name == 'boot_order' and error is None:
        result['changed'] = True
        warnings.extend(lines)
    elif status == NOT_APPLIED and name == 'boot_order':
        # Sent and accepted: the iLO may yet apply it.
        result.update(changed=True, failed=True,
                      msg=message or 'the iLO accepted the change but did not apply it')
    elif changes and status in (1, 2) and LOGOUT_FAILED.search(message):
        # The action was done; only the logout that follows it failed.
        result['changed'] = change_sent is not False
        warnings.append('%s: done, but the logout failed: %s' % (action, message))
    else:
        result.update(changed=bool(changes and change_sent), failed=True,
                      msg=message or 'torvane ended with status %d' % status)
        if changes and change_sent and result['error_kind'] != 'refused':
            warnings.append('the change request was sent and not answered: the iLO may have carried it out')
    if diff and name == 'boot_order' and 'before' in result:
        result['diff'] = diff_of(result)
    return result, warnings


def run_task(name, params, check_mode, diff, base_env, find_binary):
    """(result, warnings) of one task. find_binary() returns the path of
    torvane when the binary option is not set, raising if none is found."""
    message = problems(name, params)
    if message:
        return dict(failed=True, changed=False, msg=message), []
    if name == 'power_button' and check_mode:
        return dict(changed=True, failed=False,
                    msg='check mode: the power button would be pressed; nothing was sent'), []
    binary = params['binary'] or find_binary()
    argv = command_line(name, binary, params, check_mode)
    try:
        status, out, err = run(argv, environment(params, base_env), params['timeout'])
    except TimedOut as timed_out:
        changes = name != 'boot_order_info'
        return dict(failed=True, changed=False, error_kind='timeout', msg=str(timed_out)), (
            ['the run was stopped while it may have sent the change'] if changes else [])
    except OSError as error:
        return dict(failed=True, changed=False, msg='cannot run %s: %s' % (binary, error.strerror)), []
    return result_of(name, status, out, err, check_mode, diff)


def execute(module, name):
    """The whole of a module: one run for its task, then exit_json or
    fail_json."""
    result, warnings = run_task(name, module.params, module.check_mode, module._diff, os.environ,
                                lambda: module.get_bin_path('torvane', required=True))
    for warning in warnings:
        module.warn(warning)
    if result.pop('failed'):
        module.fail_json(**result)
    module.exit_json(failed=False, **result)
