# -*- coding: utf-8 -*-
# Copyright: brindle developers
# SPDX-License-Identifier: Apache-2.0
# brindle.fleet.brindle_report: runs on the controller only. Gathers each host's result of
# the brindle task into a report per run (JSON, Markdown, a static HTML page), kept under a
# name with the run's time and as the latest, and shows the Markdown table.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import datetime
import html
import json
import os
import tempfile

from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.module_utils.six import string_types
from ansible.plugins.action import ActionBase
from ansible_collections.brindle.fleet.plugins.plugin_utils.folders import make_private_folders


def _get(mapping, key):
    try:
        value = mapping.get(key) if mapping is not None else None
    except Exception:  # an undefined or broken variable counts as none
        return None
    return value if isinstance(value, dict) else None


def _first_line(text):
    """The first line of a message that is not empty, its spaces squeezed."""
    for line in to_text(text or '').splitlines():
        if line.strip():
            return ' '.join(line.split())
    return ''


def host_entry(host, result, installed, action, check_mode, active=True):
    """What the report says of one host, from its registered results (None when absent).
    active: whether the host was still in the play when the report was written; a host
    without a result that was not failed or was unreachable before the brindle task ran."""
    entry = dict(host=host, status='not run', drifted=False, paths=[], changes=[], msg='', time=None)
    if result is None:
        if installed and (installed.get('failed') or installed.get('unreachable')):
            entry.update(status='unreachable' if installed.get('unreachable') else 'failed',
                         msg=_first_line(installed.get('msg')))
        elif not active:
            entry.update(status='failed', msg='failed or unreachable before the brindle task ran (see the play output)')
        return entry
    entry['time'] = result.get('end')
    if result.get('unreachable'):
        entry.update(status='unreachable', msg=_first_line(result.get('msg')))
        return entry
    if result.get('failed'):
        entry.update(status='failed', msg=_first_line(result.get('msg')))
        return entry
    if result.get('would_install') or (result.get('skipped') and installed and installed.get('changed')):
        entry.update(status='skipped', msg='brindle would be installed first')
        return entry
    if result.get('skipped'):
        entry.update(status='skipped', msg=_first_line(result.get('skip_reason')))
        return entry
    changes = [dict(path=c.get('path'), action=c.get('action'), reason=c.get('reason'))
               for c in result.get('changes') or []]
    paths = []
    for c in changes:
        if c['path'] not in paths:
            paths.append(c['path'])
    # Not result['changed']: installing brindle or placing the document changes a host
    # that may not have drifted.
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


ORDER = ['drift', 'would change', 'changed', 'in line', 'failed', 'unreachable', 'skipped', 'not run']


def build_report(hosts, action, check_mode, generated):
    """hosts: [(name, brindle result or None, install result or None[, active])]."""
    entries = [host_entry(*h[:3], action=action, check_mode=check_mode, active=h[3] if len(h) > 3 else True)
               for h in hosts]
    counts = {}
    for e in entries:
        counts[e['status']] = counts.get(e['status'], 0) + 1
    return dict(action=action, check_mode=check_mode, generated=generated,
                hosts=entries, counts=counts)


def summary(report):
    return '%d hosts: %s.' % (len(report['hosts']), ', '.join(
        '%d %s' % (report['counts'][s], s) for s in ORDER if s in report['counts']))


def title(report):
    what = report['action'] + (' (check mode: what apply would change)' if report['check_mode'] else '')
    return 'brindle %s, %s' % (what, report['generated'])


def _cell(text):
    return to_text(text).replace('\\', '\\\\').replace('|', '\\|').replace('\n', '\\n')


def markdown(report):
    """The report as Markdown lines."""
    lines = [title(report), '',
             '| Host | Result | Paths | Message |', '|---|---|---|---|']
    for e in report['hosts']:
        paths = ', '.join('%s (%s)' % (c['path'], c['reason']) for c in e['changes'])
        lines.append('| %s | %s | %s | %s |' % (_cell(e['host']), e['status'], _cell(paths), _cell(e['msg'])))
    lines.append('')
    lines.append(summary(report))
    return lines


# The page: one table, a row per host, sortable by any column (click its head; the address
# may name a first sort, #sort=COLUMN or #sort=-COLUMN). Everything is inline: it loads no
# resource from anywhere.
_STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #bbb; padding: 0.3em 0.6em; text-align: left; vertical-align: top; }
th { background: #eee; cursor: pointer; user-select: none; }
th[aria-sort=ascending]::after { content: " \\25b2"; }
th[aria-sort=descending]::after { content: " \\25bc"; }
tr.drift td.state, tr.would-change td.state, tr.changed td.state { background: #fde9b6; }
tr.failed td.state, tr.unreachable td.state { background: #f7c4c4; }
tr.in-line td.state { background: #d4efd4; }
ul { margin: 0.3em 0; padding-left: 1.2em; }
"""
_SCRIPT = """
(function () {
  var table = document.getElementById('hosts');
  var heads = table.tHead.rows[0].cells;
  function key(row, col) {
    var cell = row.cells[col];
    return cell.hasAttribute('data-key') ? cell.getAttribute('data-key') : cell.textContent;
  }
  function sortBy(col, down) {
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    var numeric = heads[col].hasAttribute('data-numeric');
    rows.sort(function (a, b) {
      var x = key(a, col), y = key(b, col);
      var c = numeric ? Number(x) - Number(y) : x.localeCompare(y);
      if (c === 0) c = key(a, 0).localeCompare(key(b, 0));
      return down ? -c : c;
    });
    rows.forEach(function (r) { body.appendChild(r); });
    for (var i = 0; i < heads.length; i++) heads[i].removeAttribute('aria-sort');
    heads[col].setAttribute('aria-sort', down ? 'descending' : 'ascending');
  }
  Array.prototype.forEach.call(heads, function (th, col) {
    th.addEventListener('click', function () {
      sortBy(col, th.getAttribute('aria-sort') === 'ascending');
    });
  });
  var m = /^#sort=(-?)(\\w+)$/.exec(window.location.hash);
  if (m) {
    for (var i = 0; i < heads.length; i++) {
      if (heads[i].getAttribute('data-column') === m[2]) sortBy(i, m[1] === '-');
    }
  }
})();
"""


def html_page(report):
    """The report as one static HTML page."""
    esc = html.escape
    rows = []
    for e in report['hosts']:
        if e['changes']:
            items = ''.join('<li><code>%s</code>: %s (%s)</li>' % (esc(to_text(c['path'])), esc(to_text(c.get('action') or '')),
                                                                 esc(to_text(c.get('reason') or '')))
                            for c in e['changes'])
            details = '<details><summary>%d path%s</summary><ul>%s</ul></details>' % (
                len(e['changes']), '' if len(e['changes']) == 1 else 's', items)
        else:
            details = ''
        rows.append('<tr class="%s"><td>%s</td><td class="state" data-key="%d">%s</td><td>%d</td>'
                    '<td>%s</td><td>%s</td><td>%s</td></tr>' % (
                        esc(e['status'].replace(' ', '-')), esc(to_text(e['host'])),
                        ORDER.index(e['status']) if e['status'] in ORDER else len(ORDER), esc(e['status']),
                        len(e['changes']), details, esc(to_text(e['msg'])), esc(to_text(e['time'] or '')[:19])))
    return ('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; '
            'style-src \'unsafe-inline\'; script-src \'unsafe-inline\'">\n'
            '<title>%s</title>\n<style>%s</style>\n</head>\n<body>\n<h1>%s</h1>\n<p id="summary">%s</p>\n'
            '<table id="hosts">\n<thead><tr><th data-column="host">Host</th><th data-column="state">State</th>'
            '<th data-column="changes" data-numeric>Changes</th><th data-column="paths">Paths</th>'
            '<th data-column="message">Message</th><th data-column="time">Time</th></tr></thead>\n'
            '<tbody>\n%s\n</tbody>\n</table>\n<script>%s</script>\n</body>\n</html>\n') % (
                esc(title(report)), _STYLE, esc(title(report)), esc(summary(report)), '\n'.join(rows), _SCRIPT)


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


def write_report(folder, report, stamp):
    """Writes the report as JSON, Markdown and HTML into folder/reports/ under names with
    stamp (the run's time), and again as drift-report.json, .md and .html in folder, the
    latest run's. Folders are made 0700 when missing (an existing one is left as it is),
    files 0600. Returns the paths: (run's files, latest files)."""
    folder = os.path.expanduser(folder)
    runs = os.path.join(folder, 'reports')
    make_private_folders(runs)
    texts = [('json', to_bytes(json.dumps(report, indent=2, sort_keys=True) + '\n')),
             ('md', to_bytes('\n'.join(markdown(report)) + '\n')),
             ('html', to_bytes(html_page(report)))]
    n = 1
    while True:
        name = 'drift-report-%s%s' % (stamp, '' if n == 1 else '-%d' % n)
        if not any(os.path.lexists(os.path.join(runs, '%s.%s' % (name, ext))) for ext, _ in texts):
            break
        n += 1
    run_paths, latest = [], []
    for ext, data in texts:
        run_paths.append(os.path.join(runs, '%s.%s' % (name, ext)))
        _write_private(run_paths[-1], data)
    for ext, data in texts:
        latest.append(os.path.join(folder, 'drift-report.%s' % ext))
        _write_private(latest[-1], data)
    return run_paths, latest


class ActionModule(ActionBase):

    TRANSFERS_FILES = False
    _supports_check_mode = True
    _VALID_ARGS = frozenset(('dest', 'hosts', 'active', 'action', 'result_var', 'install_var'))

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
        active = args.get('active')
        if isinstance(active, string_types):
            active = [active]
        active = set(to_text(h) for h in active) if active is not None else None
        hostvars = task_vars.get('hostvars') or {}
        gathered = []
        for h in hosts:
            try:
                hv = hostvars[h]
            except KeyError:
                hv = None
            gathered.append((to_text(h), _get(hv, result_var), _get(hv, install_var),
                             active is None or to_text(h) in active))
        now = datetime.datetime.now(datetime.timezone.utc)
        report = build_report(gathered, args.get('action') or 'compare', bool(self._task.check_mode),
                              now.strftime('%Y-%m-%d %H:%M:%S UTC'))
        try:
            run_paths, latest = write_report(args['dest'], report, now.strftime('%Y-%m-%dT%H%M%SZ'))
        except (KeyError, OSError) as e:
            result.update(failed=True, msg='Cannot write the drift report: %s' % to_text(e))
            return result
        result.update(changed=False, report_json=latest[0], report_md=latest[1], report_html=latest[2],
                      run_reports=run_paths, msg=markdown(report))
        # Shown without -v, as debug's output is.
        result['_ansible_verbose_always'] = True
        return result
