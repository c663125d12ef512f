# -*- coding: utf-8 -*-
# Copyright: 2026 torvane developers
# The licence terms are those of the torvane package (its copyright file).
"""One torvane run for one task, shared by the modules (on the host that
runs the task) and the action plugins (on the controller).

The pieces: one record per module (its action, options, command line and
document), torvane's command line and environment for a task, the run itself
(no terminal, a time limit, and a signal that ends the caller ends torvane
too), and the task result made from the facts of torvane's ``--json``
document or error document.

The password reaches torvane only through its environment (ILO_PASSWORD),
never through a command line; nothing here puts it in a result.

Written so that Python 2.7 can still read it: a module then fails with the
sentence of python_problem() instead of a traceback.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import signal
import subprocess
import sys

# Each entry's members in the order the iLO sent them: dicts keep it from 3.7 on.
PYTHON_NEEDED = (3, 7)
# A run that torvane's own logout outlasts is ended the hard way after this.
STOP_GRACE_SECONDS = 15
# The caller's signals that stop torvane too.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
IN_DOUBT = 'the change request was sent and not answered: the iLO may have carried it out'
ERROR_PREFIX = 'torvane: error: '
# Shown in place of a no_log option's value, as Ansible shows it.
HIDDEN = 'VALUE_SPECIFIED_IN_NO_LOG_PARAMETER'

CONNECTION_SPEC = dict(
    url=dict(type='str'),
    ilo=dict(type='str'),
    user=dict(type='str'),
    password=dict(type='str', no_log=True),
    ca_file=dict(type='path'),
    pinned_key=dict(type='list', elements='str', no_log=False),
    tls_legacy=dict(type='bool'),
    api=dict(type='str', choices=['json', 'redfish']),
    system=dict(type='str'),
    timeout=dict(type='int', default=120),
    binary=dict(type='path'),
)

# Settings torvane reads from its environment, by option.
ENVIRONMENT = (('url', 'ILO_URL'), ('user', 'ILO_USER'), ('password', 'ILO_PASSWORD'),
               ('ca_file', 'ILO_CA_FILE'), ('api', 'ILO_API'), ('system', 'ILO_SYSTEM'))
# The iLO: its address, or the NAME of a table of torvane's settings file.
CONNECTION_KEYWORDS = dict(mutually_exclusive=[('url', 'ilo')], required_one_of=[('url', 'ilo')])


def _no_arguments(params, check_mode):
    return []


def _no_problem(params):
    return None


def _nothing_unchecked(params):
    return None


class Module:
    """What one module is to the shared code.

    action: torvane's action; members: those of its document that go into
    the result; changed_by: the members that say a change was made, the
    first the document has deciding (empty: the module never changes
    anything); options, keywords: its own argument_spec entries and
    AnsibleModule's other keywords; arguments: (params, check_mode) -> its
    own part of the command line; problem: params -> what argument_spec
    cannot say, or None; unchecked: params -> what check mode reports where
    torvane cannot check the action (nothing is run), or None where it can;
    diff: document -> Ansible's diff, or None."""

    def __init__(self, action, members, changed_by=(), options=None, keywords=None, arguments=_no_arguments,
                 problem=_no_problem, unchecked=_nothing_unchecked, diff=None):
        self.action = action
        self.members = members
        self.changed_by = changed_by
        self.options = options or {}
        self.keywords = keywords or {}
        self.arguments = arguments
        self.problem = problem
        self.unchecked = unchecked
        self.diff = diff

    def argument_spec(self):
        options = dict(CONNECTION_SPEC)
        options.update(self.options)
        return options

    def all_keywords(self):
        """AnsibleModule's keywords: the connection's and the module's own."""
        keywords = dict((name, list(value)) for name, value in CONNECTION_KEYWORDS.items())
        for name, value in self.keywords.items():
            keywords[name] = keywords.get(name, []) + list(value)
        return keywords

    def changed(self, document):
        """Whether the document says a change was made."""
        for member in self.changed_by:
            if member in document:
                return document[member] is True
        return False


def _boot_order_arguments(params, check_mode):
    argv = ['--persist'] if params['mode'] == 'persistent' else []
    if params['device'] is not None:
        argv += ['--device', params['device']]
    elif params['device_id'] is not None:
        argv += ['--device-id', params['device_id']]
    elif params['target'] is not None:
        argv += ['--target', params['target']]
    else:
        argv.append('--order=' + ','.join(params['order']))
    if params['verify']:
        argv.append('--verify')
    if check_mode:
        argv.append('--check')
    return argv


def _boot_order_problem(params):
    if params['verify'] and params['mode'] != 'persistent' and params['api'] != 'redfish':
        return ('verify applies to mode=persistent only, or with api=redfish: a one-time boot target cannot be '
                "read back from the iLO's JSON interface")
    if params['order'] is not None and params['mode'] != 'persistent':
        return 'order applies to mode=persistent only: it sets the persistent boot order'
    if params['target'] is not None and params['mode'] != 'once':
        return 'target applies to mode=once only: it names the target of the next boot only'
    if params['order'] is not None and (not params['order'] or any(',' in each for each in params['order'])):
        return 'order must list one or more ids, none with a comma in it'
    return None


# What torvane escapes before text from the network reaches a terminal: the
# bidirectional controls (C0, DEL and C1 are ranges).
BIDI_CONTROLS = frozenset((0x061c, 0x200e, 0x200f, 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067,
                           0x2068, 0x2069))


def shown(text):
    """text as torvane shows network text on a terminal: C0 and DEL as
    \\xNN, C1 and the bidirectional controls as \\uNNNN."""
    out = []
    for character in text:
        code = ord(character)
        if code < 0x20 or code == 0x7f:
            out.append('\\x%02x' % code)
        elif 0x80 <= code <= 0x9f or code in BIDI_CONTROLS:
            out.append('\\u%04x' % code)
        else:
            out.append(character)
    return ''.join(out)


def _shown_value(value):
    """A value from the iLO as text for a diff or a message, escaped."""
    return shown(value if isinstance(value, str) else json.dumps(value, ensure_ascii=False))


def _name(entry):
    return _shown_value(entry.get('device') if isinstance(entry, dict) else entry)


def _names(entries):
    return ''.join('%s\n' % _name(entry) for entry in entries) if isinstance(entries, list) else ''


def diff_of(document):
    """The boot order as device names, one per line, before and after,
    escaped as torvane escapes them (Ansible writes a diff out as it is)."""
    before = _names(document.get('before'))
    after = _names(document.get('after'))
    if document.get('mode') == 'one-time':
        chosen = _shown_value(document['target']) if 'target' in document else _name(document)
        after = 'next boot only: %s\n%s' % (chosen, after)
    return dict(before_header='boot order', after_header='boot order', before=before, after=after)


# The most --wait takes, in seconds.
WAIT_MOST = 3600


def _power_button_arguments(params, check_mode):
    argv = ['--power-state', params['state']] if params['state'] is not None else []
    if params['hold']:
        argv.append('--hold')
    if params['verify']:
        argv.append('--verify')
    if params['wait'] is not None:
        argv.append('--wait=%d' % params['wait'])
    if check_mode:
        argv.append('--check')  # with state or hold only: torvane tells whether it would press
    return argv


def _power_button_problem(params):
    if params['hold'] and params['state'] == 'on':
        return 'hold presses and holds the button, which forces the server off: it cannot go with state=on'
    wait = params['wait']
    if wait is None:
        return None
    if not params['verify']:
        return 'wait applies with verify only: it is how long verify watches the power state after a press'
    if not 1 <= wait <= WAIT_MOST:
        return 'wait must be from 1 to %d (seconds)' % WAIT_MOST
    if wait >= params['timeout']:
        return ('wait (%d s) must be shorter than timeout (%d s), which ends the whole run: raise timeout too'
                % (wait, params['timeout']))
    return None


def _power_button_unchecked(params):
    if params['state'] is None and not params['hold']:
        return 'check mode: the power button would be pressed; nothing was sent'
    return None  # torvane --check reads the power state


MODULES = dict(
    boot_order_info=Module('get_boot_order', ('action', 'boot_devices', 'power_state', 'boot_override')),
    boot_order=Module(
        'set_boot_order',
        ('action', 'mode', 'device', 'id', 'target', 'changed', 'checked', 'verified', 'before', 'after',
         'outcome', 'applies', 'differs'),
        changed_by=('changed',),
        options=dict(
            mode=dict(type='str', required=True, choices=['persistent', 'once']),
            device=dict(type='str'),
            device_id=dict(type='str'),
            order=dict(type='list', elements='str'),
            target=dict(type='str'),
            verify=dict(type='bool', default=False),
        ),
        keywords=dict(mutually_exclusive=[('device', 'device_id', 'order', 'target')],
                      required_one_of=[('device', 'device_id', 'order', 'target')]),
        arguments=_boot_order_arguments,
        problem=_boot_order_problem,
        diff=diff_of),
    power_button=Module(
        'press_power_button', ('action', 'pressed', 'checked', 'power_state', 'reset_type', 'hold', 'verified'),
        changed_by=('changed', 'pressed'),
        options=dict(
            state=dict(type='str', choices=['on', 'off']),
            hold=dict(type='bool', default=False),
            verify=dict(type='bool', default=False),
            wait=dict(type='int'),
        ),
        arguments=_power_button_arguments,
        problem=_power_button_problem,
        unchecked=_power_button_unchecked),
)


def argument_spec(name):
    """(argument_spec, keywords such as mutually_exclusive) of a module."""
    module = MODULES[name]
    return module.argument_spec(), module.all_keywords()


def python_problem(version_info):
    """The sentence a module fails with on a Python older than it needs, or None."""
    if tuple(version_info[:2]) >= PYTHON_NEEDED:
        return None
    return 'torvane.boot needs Python %d.%d or later on the host that runs torvane; this is Python %d.%d' % (
        PYTHON_NEEDED + tuple(version_info[:2]))


# What makes the text of torvane's --ilo a selection of several iLOs (a
# list, a shell pattern, a group), which it runs as a fleet of its own.
SELECTION = re.compile(r'^@|[,*?[]')


def problems(name, params):
    """What argument_spec cannot say: a message, or None."""
    if params['timeout'] < 1:
        return 'timeout must be at least 1 (seconds)'
    if params.get('ilo') is not None and SELECTION.search(params['ilo']):
        return ('ilo names one iLO, by the NAME of its table in torvane\'s settings file; %s is a selection of '
                'several (a list, a pattern or a group): make each iLO a host of the inventory'
                % json.dumps(params['ilo'], ensure_ascii=False))
    return MODULES[name].problem(params)


def command_line(name, binary, params, check_mode):
    module = MODULES[name]
    ilo = ['--ilo', params['ilo']] if params.get('ilo') is not None else []
    return [binary, '--json'] + ilo + ['--action', module.action] + module.arguments(params, check_mode)


def environment(params, base):
    """base (the environment torvane would inherit, the task's environment
    included) with the options set; an option left unset keeps torvane's
    variable of the same name."""
    env = dict(base)
    if params.get('ilo') is not None:
        # The table names the iLO: an ILO_URL inherited would name another,
        # and an ILO_PASSWORD inherited would go to this one as its password.
        env.pop('ILO_URL', None)
        env.pop('ILO_PASSWORD', None)
    for option, variable in ENVIRONMENT:
        if params[option] is not None:
            env[variable] = params[option]
    if params['pinned_key']:
        env['ILO_PINNED_KEY'] = ';'.join(params['pinned_key'])
    if params['tls_legacy'] is True:
        env['ILO_TLS_LEGACY'] = '1'
    elif params['tls_legacy'] is False:
        env.pop('ILO_TLS_LEGACY', None)
    return env


def invocation(name, params):
    """Ansible's record of the task's arguments, with the no_log ones hidden."""
    described = MODULES[name].argument_spec()
    return dict(module_args=dict(
        (option, HIDDEN if described.get(option, {}).get('no_log') and value is not None else value)
        for option, value in params.items()))


class Stopped(Exception):
    """A signal asked the caller to end while torvane ran."""


class _Stops:
    """The handler of the caller's stop signals while torvane runs. The
    first is kept and, once torvane has started, raised as Stopped: once,
    so that no later signal (Ansible sends its workers two SIGTERMs on
    Ctrl-C) can break off the ending of torvane that the first began."""

    def __init__(self):
        self.signum = None
        self.raising = False

    def __call__(self, signum, frame):
        if self.signum is None:
            self.signum = signum
            if self.raising:
                raise Stopped()

    def start(self):
        self.raising = True
        if self.signum is not None:
            raise Stopped()  # it came while torvane was being started

    def stop(self):
        self.raising = False


def _install(handler):
    """handler for the stop signals; {signal: the handler it replaced}. None
    where signals cannot be handled here (not the main thread)."""
    previous = {}
    try:
        for signum in STOP_SIGNALS:
            previous[signum] = signal.signal(signum, handler)
    except ValueError:
        _restore(previous)
        return None
    return previous


def _restore(previous):
    for signum, handler in (previous or {}).items():
        signal.signal(signum, handler)


def _end(process):
    """SIGINT, as for Ctrl-C: torvane logs out and writes its error document
    (what it sent); SIGKILL if it outlasts its grace."""
    if process.poll() is None:
        process.send_signal(signal.SIGINT)
    try:
        return process.communicate(timeout=STOP_GRACE_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.communicate()


def _text(data):
    return (data or b'').decode('utf-8', 'replace')


def _ilo_named(argv, env):
    """The iLO as a line told for it names it: its address, or --ilo's NAME."""
    if '--ilo' in argv[:-1]:
        return argv[argv.index('--ilo') + 1]
    return env.get('ILO_URL')


def run(argv, env, timeout, tell=None):
    """(status, stdout, stderr, timed_out) of torvane. It runs in a session
    of its own, without a terminal, so that its dialogs take their
    preselection; a signal that stops the caller (SIGINT, SIGTERM, SIGHUP,
    SIGQUIT) therefore does not reach it, and is passed on here: torvane is
    interrupted and waited for (it logs out and tells whether a change went
    out), its standard error goes to tell (the caller's standard error), and
    then the caller's signal takes its own course. Past the time limit
    torvane is interrupted in the same way and timed_out is True. Raises
    OSError when torvane cannot be started."""
    stops = _Stops()
    previous = _install(stops)
    try:
        # A signal while torvane starts is kept, and raised by start().
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        timed_out = False
        try:
            try:
                stops.start()
                out, err = process.communicate(timeout=timeout)
                stops.stop()
            except subprocess.TimeoutExpired:
                stops.stop()
                timed_out = True
        except Stopped:
            pass  # raised once: any later signal is only kept
        except BaseException:  # where the handler could not be set: KeyboardInterrupt
            stops.stop()
            _end(process)
            raise
        if timed_out or stops.signum is not None:
            # A run that had already ended gives its output again.
            out, err = _end(process)
        if stops.signum is not None:
            (tell or sys.stderr).write(''.join('%s: %s\n' % (_ilo_named(argv, env), line)
                                               for line in _text(err).splitlines()))
        return process.returncode, _text(out), _text(err), timed_out
    finally:
        _restore(previous)
        if stops.signum is not None:
            os.kill(os.getpid(), stops.signum)  # the caller's own course; a handler that returns lets the result through


def _document(out):
    try:
        document = json.loads(out)
    except ValueError:
        return None
    return document if isinstance(document, dict) else None


def _member(document, name):
    value = (document or {}).get(name)
    return value if isinstance(value, dict) else None


def _unprefixed(line):
    line = line.strip()
    return line[len(ERROR_PREFIX):] if line.startswith(ERROR_PREFIX) else line


def _error_lines(err):
    """torvane's lines on standard error, its error prefix taken off."""
    return [_unprefixed(line) for line in err.splitlines() if line.strip()]


def _last_error(err):
    """torvane's last error line, its prefix taken off, or None."""
    errors = [_unprefixed(line) for line in err.splitlines() if line.strip().startswith(ERROR_PREFIX)]
    return errors[-1] if errors else None


# torvane's words for the settings a task gives it, and the options that set
# them: its messages name what the playbook's author wrote.
OPTION_WORDS = dict((
    ('--ilo', 'ilo'), ('--power-state', 'state'), ('--hold', 'hold'), ('--verify', 'verify'), ('--wait', 'wait'),
    ('--device', 'device'), ('--device-id', 'device_id'), ('--order', 'order'), ('--target', 'target'),
    ('--persist (-p)', 'mode=persistent'), ('--persist', 'mode=persistent'), ('--check', 'check mode'),
    ('ILO_URL', 'url'), ('ILO_USER', 'user'), ('ILO_PASSWORD', 'password'), ('ILO_CA_FILE', 'ca_file'),
    ('ILO_PINNED_KEY', 'pinned_key'), ('ILO_TLS_LEGACY=1', 'tls_legacy=true'), ('ILO_TLS_LEGACY', 'tls_legacy'),
    ('ILO_API', 'api'), ('ILO_SYSTEM', 'system'),
))
# A quoted part (what the iLO or the author sent: kept as it is), or one of
# those words, the longest first (--device-id before --device).
_WORD_OR_QUOTE = re.compile(r'"(?:[^"\\]|\\.)*"|(?<![\w-])(%s)(?![\w-])' % '|'.join(
    re.escape(word) for word in sorted(OPTION_WORDS, key=len, reverse=True)))


def in_option_words(message):
    """torvane's message naming the options for its flags and variables
    (api=redfish for ILO_API=redfish), outside its quoted parts."""
    return _WORD_OR_QUOTE.sub(lambda found: OPTION_WORDS.get(found.group(1), found.group(0)), message)


def outcome(failed, changed, error_kind=None, msg=None):
    """The keys every result has; msg where there is something to say."""
    result = dict(failed=failed, changed=changed, error_kind=error_kind)
    if msg is not None:
        result['msg'] = msg
    return result


def _not_carried_out(done, err):
    """(torvane's line, the task's message) where the iLO accepted a change
    or press that it did not carry out (torvane's status 4), else None. A
    change that did not stick names the fields read back otherwise."""
    stuck = done.get('outcome') == 'did_not_stick'
    if done.get('verified') is not False and not stuck:
        return None
    line = _last_error(err)
    message = in_option_words(line or 'the iLO accepted the change but did not apply it')
    differs = done.get('differs') if stuck and isinstance(done.get('differs'), list) else []
    unnamed = [_shown_value(field) for field in differs if _shown_value(field) not in message]
    if unnamed:
        message += '; read back, these differ from what was sent: ' + ', '.join(unnamed)
    return line, message


def _outputs(status, out, err, told):
    """rc and torvane's outputs, without what the result says already: out
    None where its error document is the result, and err without the lines
    told (in msg or a warning)."""
    err = ''.join(line for line in err.splitlines(True) if _unprefixed(line) not in told)
    outputs = dict(rc=status, stderr=err, stderr_lines=err.splitlines())
    if out is not None:
        outputs.update(stdout=out, stdout_lines=out.splitlines())
    return outputs


def _completed(module, done, err, diff):
    """(result, torvane's line its msg tells, or None) of a completed action."""
    result = outcome(False, bool(module.changed_by) and module.changed(done))
    result.update((member, done[member]) for member in module.members if member in done)
    not_carried_out = _not_carried_out(done, err)
    if not_carried_out is not None:
        result.update(failed=True, msg=not_carried_out[1])
    if module.diff is not None and diff:
        result['diff'] = module.diff(done)
    return result, not_carried_out[0] if not_carried_out is not None else None


def result_of(name, status, out, err, diff):
    """The task result of one torvane run: (result, warnings). The result
    has failed=True and msg when the run failed. It follows the facts of
    torvane's document: the action's (also where only the logout after it
    failed: then "completed"), or the error's kind and whether a change
    went out. Its messages name the options for torvane's flags, each
    once: not again in stdout or stderr."""
    module = MODULES[name]
    changes = bool(module.changed_by)
    document = _document(out)
    error = _member(document, 'error')
    done = document if error is None else None
    if error is not None and error.get('stage') == 'logout':
        done = _member(document, 'completed')
    lines = _error_lines(err)
    line = (error.get('message') if error is not None else None) or (lines[-1] if lines else None)
    message = in_option_words(line or 'torvane ended with status %d' % status)

    warnings = []
    told = [line]
    if done is not None:
        result, told_in_msg = _completed(module, done, err, diff)
        told.append(told_in_msg)
        if error is not None:
            warnings.append('%s: done, but the logout failed: %s' % (module.action, message))
        elif result['failed']:
            told = [told_in_msg]
        else:
            warnings.extend(in_option_words(note) for note in lines)  # torvane's notes
            told = []
        result['error_kind'] = error.get('kind') if error is not None else None
    elif error is not None:
        # A change the iLO accepted was made, whatever failed after it (a
        # --verify read-back); one it refused with a whole answer was not;
        # one sent and not answered may have been.
        accepted = changes and error.get('change_accepted') is True
        in_doubt = changes and not accepted and error.get('change_sent') is True and error.get('kind') != 'refused'
        result = outcome(True, accepted or in_doubt, error.get('kind'), message)
        if in_doubt:
            warnings.append(IN_DOUBT)
        out = None  # the error document: its facts are the result's
    else:
        # No document: killed before it could write one, or not torvane.
        killed = changes and status < 0
        result = outcome(True, killed, None, message)
        if killed:
            warnings.append(IN_DOUBT)
    result.update(_outputs(status, out, err, told))
    return result, warnings


def run_task(name, params, check_mode, diff, base_env, find_binary, tell=None):
    """(result, warnings) of one task. find_binary() returns the path of
    torvane when the binary option is not set, or None."""
    module = MODULES[name]
    message = problems(name, params)
    if message:
        return outcome(True, False, 'usage', message), []
    unchecked = module.unchecked(params) if check_mode else None
    if unchecked:
        return dict(outcome(False, True, msg=unchecked), invocation=invocation(name, params)), []
    binary = params['binary'] or find_binary()
    if not binary:
        found = outcome(True, False, 'settings', 'torvane was not found in PATH or the usual system directories; '
                        'set the binary option')
        return dict(found, invocation=invocation(name, params)), []
    argv = command_line(name, binary, params, check_mode)
    try:
        status, out, err, timed_out = run(argv, environment(params, base_env), params['timeout'], tell)
    except OSError as error:
        found = outcome(True, False, 'settings', 'cannot run %s: %s' % (binary, error.strerror))
        return dict(found, invocation=invocation(name, params)), []
    result, warnings = result_of(name, status, out, err, diff)
    if timed_out:
        # As when torvane's own time limit ends an exchange.
        result.update(failed=True, error_kind='timeout',
                      msg='torvane did not finish within %d s (the timeout option); it was stopped' % params['timeout'])
    result['invocation'] = invocation(name, params)
    return result, warnings


def execute(module, name):
    """The whole of a module: one run for its task, then exit_json or
    fail_json."""
    problem = python_problem(sys.version_info)
    if problem:
        module.fail_json(msg=problem, changed=False, error_kind='settings')
    result, warnings = run_task(name, module.params, module.check_mode, module._diff, os.environ,
                                lambda: module.get_bin_path('torvane'))
    for warning in warnings:
        module.warn(warning)
    # Ansible would mask every appearance of a no_log value in the result,
    # data included (the password 0009 turns Boot0009 into Boot********, and
    # tells the password). Nothing here holds it: torvane hides it in its
    # messages, the invocation above hides the option; the data stays as the
    # iLO sent it.
    module.no_log_values.clear()
    if result.pop('failed'):
        module.fail_json(**result)
    module.exit_json(failed=False, **result)
