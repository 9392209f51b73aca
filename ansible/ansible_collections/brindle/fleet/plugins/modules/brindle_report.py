#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: brindle developers
# SPDX-License-Identifier: Apache-2.0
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
    writes the report of this run as JSON, Markdown and a static HTML page into
    I(dest)C(/reports/) as C(drift-report-YYYY-MM-DDTHHMMSSZ.json), C(.md) and C(.html)
    (UTC; every run is kept), and again as C(drift-report.json), C(.md) and C(.html) in
    I(dest), the latest run's. Folders are created 0700 when missing, files are 0600.
  - Per host it gives its state (drift, in line, would change, changed, failed,
    unreachable, skipped, or not run), the paths concerned with what apply does and why,
    never any file contents, the first line of a failure's message, and when the host's
    task ended. A host with no result that was no longer in the play (I(active)) failed or
    was unreachable before the brindle task.
  - The HTML page is one table, a row per host, sorted by a click on a column's head (or
    by the address, C(#sort=state), C(#sort=-changes)), with the paths of each host in a
    fold-out; it loads nothing from the network.
  - The Markdown table is shown as the task's output, also without C(-v).
  - Returns C(changed=false), since it changes no host.
options:
  dest:
    description: Folder on the controller for the report's files.
    type: path
    required: true
  hosts:
    description: The hosts to report on, usually C(ansible_play_hosts_all).
    type: list
    elements: str
    required: true
  active:
    description:
      - The hosts still in the play, usually C(ansible_play_hosts); a host of I(hosts) not
        in it and without a result is reported as failed before the brindle task.
      - By default every host counts as active.
    type: list
    elements: str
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
  - Run it in the C(always) part of a block around the brindle task, as the role does, so it
    is written also when every host failed.
author:
  - brindle developers (@brindle)
'''

EXAMPLES = r'''
- name: Write the fleet drift report
  brindle.fleet.brindle_report:
    dest: ~/.local/share/brindle
    hosts: "{{ ansible_play_hosts_all }}"
    active: "{{ ansible_play_hosts }}"
    action: compare
  run_once: true
  delegate_to: localhost
'''

RETURN = r'''
report_json:
  description: Path of drift-report.json (the latest run's).
  returned: success
  type: str
report_md:
  description: Path of drift-report.md (the latest run's).
  returned: success
  type: str
report_html:
  description: Path of drift-report.html (the latest run's).
  returned: success
  type: str
run_reports:
  description: Paths of this run's own JSON, Markdown and HTML files.
  returned: success
  type: list
  elements: str
msg:
  description: The Markdown report, one line per item.
  returned: success
  type: list
  elements: str
'''
