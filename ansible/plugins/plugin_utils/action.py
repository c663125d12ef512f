# -*- coding: utf-8 -*-
# Copyright: 2026 torvane developers
# The licence terms are those of the torvane package (its copyright file).
"""The action plugins' common part: the task's options checked here for
either path; where the task runs on the controller, torvane run right here,
in the worker, with the task's environment, instead of sending a module to
localhost; elsewhere, the module of the same name run on the target."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.process import get_bin_path
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase
from ansible_collections.torvane.boot.plugins.module_utils.torvane import argument_spec, outcome, problems, run_task


def _find_torvane():
    try:
        return get_bin_path('torvane')
    except ValueError:
        return None


class TorvaneAction(ActionBase):
    """Subclasses name their module in MODULE."""

    TRANSFERS_FILES = False
    MODULE = None

    def _runs_on_controller(self):
        # become would run the module as another user: leave that to it.
        return self._connection.transport == 'local' and not self._play_context.become

    def _task_environment(self):
        """The task's (and its play's and block's) environment keyword, as
        Ansible sets it for a module on another host."""
        values = {}
        self._compute_environment_string(values)
        return dict((to_text(name), to_text(value)) for name, value in values.items())

    def run(self, tmp=None, task_vars=None):
        result = super(TorvaneAction, self).run(tmp, task_vars)
        del tmp  # unused
        options, keywords = argument_spec(self.MODULE)
        try:
            dummy, params = self.validate_argument_spec(argument_spec=options, **keywords)
        except AnsibleActionFail as error:
            result.update(outcome(True, False, 'usage', to_text(error)))
            return result
        message = problems(self.MODULE, params)
        if message:
            result.update(outcome(True, False, 'usage', message))
            return result
        if not self._runs_on_controller():
            result.update(self._execute_module(module_name='torvane.boot.' + self.MODULE,
                                               module_args=self._task.args, task_vars=task_vars))
            return result

        env = dict(os.environ)
        env.update(self._task_environment())
        found, warnings = run_task(self.MODULE, params, self._task.check_mode, self._task.diff, env,
                                   _find_torvane)
        result.update(found)
        if warnings:
            result['warnings'] = result.get('warnings', []) + warnings
        return result
