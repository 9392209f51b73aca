#!/usr/bin/python
# -*- coding: utf-8 -*-
# Documentation only: the work is done on the controller by the action plugin of this name.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: brindle_report
short_description: Write the fleet's drift report from each host's brindle result
version_added: "1.1.0"
description:
  - Runs on the controller only; run it once, after the M(brindle.fleet.brindle) task
    (C(run_once) and C(delegate_to) C(localhost)).
  - Reads each host's registered result of the brindle task and of the install task, and
    writes C(drift-report.json) and C(drift-report.md) into I(dest) (created 0700 when
    missing; files 0600), with, per host, its result (drift, in line, would change, changed,
    failed, unreachable or not run), the paths concerned and why, without any file contents,
    a failure's message, and when the host's run ended. The Markdown table is shown as the
    task's output, also without C(-v).
  - Returns C(changed=false), since it changes no host.
options:
  dest:
    description: Folder on the controller for the two files.
    type: path
    required: true
  hosts:
    description: The hosts to report on, usually C(ansible_play_hosts_all).
    type: list
    elements: str
    required: true
  action:
    description: The action the brindle task ran.
    type: str
    choices: [compare, apply]
    default: compare
  result_var:
    description: The variable the brindle task registered.
    type: str
    default: brindle_result
  install_var:
    description: The variable the install task registered.
    type: str
    default: brindle_installed
notes:
  - Supports check mode; the report then says what apply would change.
author:
  - brindle developers (@brindle)
'''

EXAMPLES = r'''
- name: Write the fleet drift report
  brindle.fleet.brindle_report:
    dest: ~/.local/share/brindle
    hosts: "{{ ansible_play_hosts_all }}"
    action: compare
  run_once: true
  delegate_to: localhost
'''

RETURN = r'''
report_json:
  description: Path of drift-report.json.
  returned: success
  type: str
report_md:
  description: Path of drift-report.md.
  returned: success
  type: str
msg:
  description: The Markdown report, one line per item.
  returned: success
  type: list
  elements: str
'''
