# -*- coding: utf-8 -*-
# Copyright: 2026 torvane developers
# The licence terms are those of the torvane package (its copyright file).
"""The action plugins' common part: where the task runs on the controller,
run torvane right here, in the worker, instead of sending a module to
localhost; elsewhere, run the module of the same name on the target."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

from ansible.module_utils.common.process import get_bin_path
from ansible.plugins.action import ActionBase
from ansible_collections.torvane.boot.plugins.module_utils.torvane import argument_spec, run_task


class TorvaneAction(ActionBase):
    """Subclasses name their module in MODULE."""

    TRANSFERS_FILES = False
    MODULE = None

    def _runs_on_controller(self):
        # become would run the module as another user: leave that to it.
        return self._connection.transport == 'local' and not self._play_context.become

    def run(self, tmp=None, task_vars=None):
        result = super(TorvaneAction, self).run(tmp, task_vars)
        del tmp  # unused
        if not self._runs_on_controller():
            result.update(self._execute_module(module_name='torvane.boot.' + self.MODULE,
                                               module_args=self._task.args, task_vars=task_vars))
            return result

        options, keywords = argument_spec(self.MODULE)
        dummy, params = self.validate_argument_spec(argument_spec=options, **keywords)
        try:
            found, warnings = run_task(self.MODULE, params, self._task.check_mode,
                                       self._task.diff, os.environ, lambda: get_bin_path('torvane'))
        except ValueError as error:  # from get_bin_path: no torvane
            found, warnings = dict(failed=True, changed=False, msg=str(error)), []
        result.update(found)
        if warnings:
            result['warnings'] = result.get('warnings', []) + warnings
        return result
