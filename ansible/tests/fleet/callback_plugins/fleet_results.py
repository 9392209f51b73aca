# -*- coding: utf-8 -*-
# Test-only callback: writes each host's results of the brindle.fleet tasks, how many task
# results each host had, and the play's per-host stats, as one JSON file named by
# FLEET_RESULTS.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = '''
    name: fleet_results
    type: aggregate
    short_description: write brindle task results as JSON
    description:
        - Writes the results of the brindle.fleet tasks, the number of task results per
          host and the stats to the file named by the environment variable FLEET_RESULTS.
    author: brindle developers (@brindle)
'''

import json
import os

from ansible.plugins.callback import CallbackBase

# Result key per module.
KEYS = {
    'brindle.fleet.brindle': 'results',
    'brindle.fleet.brindle_install': 'install',
    'brindle.fleet.brindle_report': 'report',
}


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'fleet_results'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self, *args, **kwargs):
        super(CallbackModule, self).__init__(*args, **kwargs)
        self.out = dict((k, {}) for k in KEYS.values())
        self.tasks = {}

    def _record(self, result, status):
        host = result._host.get_name()
        self.tasks.setdefault(host, []).append(result._task.get_name())
        key = KEYS.get(result._task.action)
        if key:
            data = dict(result._result)
            data['status'] = status
            self.out[key][host] = data

    def v2_runner_on_ok(self, result):
        self._record(result, 'ok')

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, 'failed')

    def v2_runner_on_skipped(self, result):
        self._record(result, 'skipped')

    def v2_runner_on_unreachable(self, result):
        self._record(result, 'unreachable')

    def v2_playbook_on_stats(self, stats):
        out = dict(self.out, tasks=self.tasks,
                   stats={h: stats.summarize(h) for h in sorted(stats.processed)})
        with open(os.environ['FLEET_RESULTS'], 'w') as f:
            json.dump(out, f, indent=1, default=str)
