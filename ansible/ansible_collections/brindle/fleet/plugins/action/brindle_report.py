# -*- coding: utf-8 -*-
# brindle.fleet.brindle_report: runs on the controller only. Gathers each host's result of
# the brindle task into drift-report.json and drift-report.md, and shows the Markdown table.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import datetime
import json
import os
import tempfile

from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.module_utils.six import string_types
from ansible.plugins.action import ActionBase


def _get(mapping, key):
    try:
        value = mapping.get(key) if mapping is not None else None
    except Exception:  # an undefined or broken variable counts as none
        return None
    return value if isinstance(value, dict) else None


def _one_line(text):
    return ' '.join(to_text(text).split()) if text else ''


def host_entry(host, result, installed, action, check_mode):
    """What the report says of one host, from its registered results (None when absent)."""
    entry = dict(host=host, status='not run', drifted=False, paths=[], changes=[], msg='', time=None)
    if result is None:
        if installed and (installed.get('failed') or installed.get('unreachable')):
            entry.update(status='failed', msg=_one_line(installed.get('msg')))
        return entry
    entry['time'] = result.get('end')
    if result.get('unreachable'):
        entry.update(status='unreachable', msg=_one_line(result.get('msg')))
        return entry
    if result.get('failed'):
        entry.update(status='failed', msg=_one_line(result.get('msg')))
        return entry
    if result.get('would_install') or (result.get('skipped') and installed and installed.get('changed')):
        entry['msg'] = 'brindle would be installed first'
        return entry
    if result.get('skipped'):
        return entry
    changes = [dict(path=c.get('path'), reason=c.get('reason')) for c in result.get('changes') or []]
    paths = []
    for c in changes:
        if c['path'] not in paths:
            paths.append(c['path'])
    # Not result['changed']: installing brindle changes a host that may not have drifted.
    drifted = bool(changes)
    if action == 'compare':
        status = 'drift' if drifted else 'in line'
    elif check_mode:
        status = 'would change' if drifted else 'in line'
    else:
        status = 'changed' if drifted else 'in line'
    entry.update(status=status, drifted=drifted, paths=paths if drifted else [],
                 changes=changes if drifted else [])
    return entry


def build_report(hosts, action, check_mode, generated):
    """hosts: [(name, brindle result or None, install result or None)]."""
    entries = [host_entry(h, r, i, action, check_mode) for h, r, i in hosts]
    counts = {}
    for e in entries:
        counts[e['status']] = counts.get(e['status'], 0) + 1
    return dict(action=action, check_mode=check_mode, generated=generated,
                hosts=entries, counts=counts)


def _cell(text):
    return to_text(text).replace('\\', '\\\\').replace('|', '\\|').replace('\n', '\\n')


def markdown(report):
    """The report as Markdown lines."""
    what = report['action'] + (' (check mode: what apply would change)' if report['check_mode'] else '')
    lines = ['brindle %s, %s' % (what, report['generated']), '',
             '| Host | Result | Paths | Message |', '|---|---|---|---|']
    for e in report['hosts']:
        paths = ', '.join('%s (%s)' % (c['path'], c['reason']) for c in e['changes'])
        lines.append('| %s | %s | %s | %s |' % (_cell(e['host']), e['status'], _cell(paths), _cell(e['msg'])))
    order = ['drift', 'would change', 'changed', 'in line', 'failed', 'unreachable', 'not run']
    lines.append('')
    lines.append('%d hosts: %s.' % (len(report['hosts']), ', '.join(
        '%d %s' % (report['counts'][s], s) for s in order if s in report['counts'])))
    return lines


def _write_private(path, data):
    """Writes data at path whole or not at all, readable by the owner only."""
    folder = os.path.dirname(path)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix='.' + os.path.basename(path) + '.')
    try:
        with os.fdopen(fd, 'wb') as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.rename(tmp, path)
    except BaseException:
        if os.path.lexists(tmp):
            os.unlink(tmp)
        raise


def write_report(folder, report):
    """Writes drift-report.json and drift-report.md in folder (made 0700 when missing, an
    existing one left as it is); returns their paths."""
    folder = os.path.expanduser(folder)
    missing = []
    p = folder
    while p and not os.path.lexists(p):
        missing.append(p)
        if os.path.dirname(p) == p:
            break
        p = os.path.dirname(p)
    for p in reversed(missing):
        os.mkdir(p, 0o700)
    json_path = os.path.join(folder, 'drift-report.json')
    md_path = os.path.join(folder, 'drift-report.md')
    _write_private(json_path, to_bytes(json.dumps(report, indent=2, sort_keys=True) + '\n'))
    _write_private(md_path, to_bytes('\n'.join(markdown(report)) + '\n'))
    return json_path, md_path


class ActionModule(ActionBase):

    TRANSFERS_FILES = False
    _supports_check_mode = True
    _VALID_ARGS = frozenset(('dest', 'hosts', 'action', 'result_var', 'install_var'))

    def run(self, tmp=None, task_vars=None):
        task_vars = task_vars or {}
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = self._task.args
        hosts = args.get('hosts') or []
        if isinstance(hosts, string_types):
            hosts = [hosts]
        result_var = args.get('result_var') or 'brindle_result'
        install_var = args.get('install_var') or 'brindle_installed'
        hostvars = task_vars.get('hostvars') or {}
        gathered = []
        for h in hosts:
            try:
                hv = hostvars[h]
            except KeyError:
                hv = None
            gathered.append((to_text(h), _get(hv, result_var), _get(hv, install_var)))
        generated = datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M:%S UTC')
        report = build_report(gathered, args.get('action') or 'compare', bool(self._task.check_mode), generated)
        try:
            json_path, md_path = write_report(args['dest'], report)
        except (KeyError, OSError) as e:
            result.update(failed=True, msg='Cannot write the drift report: %s' % to_text(e))
            return result
        result.update(changed=False, report_json=json_path, report_md=md_path, msg=markdown(report))
        # Shown without -v, as debug's output is.
        result['_ansible_verbose_always'] = True
        return result
