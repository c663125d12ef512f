# -*- coding: utf-8 -*-
# Copyright: 2026 torvane developers
# The licence terms are those of the torvane package (its copyright file).
"""Runs torvane on the controller for a task there; otherwise the module."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible_collections.torvane.boot.plugins.plugin_utils.action import TorvaneAction


class ActionModule(TorvaneAction):
    MODULE = 'boot_order'
