# Checks one step of the fleet scenario: the play's output as the user sees it, the results
# the test callback wrote, and the drift report on the controller.
#   check.py STEP OUTPUT RESULTS_JSON DATA_DIR [DATE]   (a playbook step)
#   check.py adhoc OUTPUT OUTPUT_WITH_DIFF
import json
import os
import re
import stat
import sys

STEP = sys.argv[1]
GOOD = ['host1', 'host2', 'host3', 'host4', 'host5', 'host7']
BROKEN = 'host6'
# host7 has no Python and starts as host2 does: its results must be host2's.
NO_PYTHON, TWIN = 'host7', 'host2'
# What apply would change: app.conf's contents (host2), its mode (host3), motd (host4), and
# the files whose contents are never shown (the credentials, spelled otherwise, the key and
# the private db.conf).
CHANGED = {
    'host2': ['/etc/app/app.conf', '/root/.aws//credentials', '/etc/app/db.conf'],
    'host3': ['/etc/app/app.conf'],
    'host4': ['/etc/motd', '/etc/app/server.key'],
    'host7': ['/etc/app/app.conf', '/root/.aws//credentials', '/etc/app/db.conf'],
}
DRIFT = ['host2', 'host4', 'host7']
SAME = ('changed', 'drift', 'changes', 'document_placed', 'applied', 'safety_copies', 'would_install')
MAX_TASKS = 4
failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def check_twin(r):
    """The host without Python reports what its twin with Python does."""
    for key in SAME:
        expect(r[NO_PYTHON].get(key) == r[TWIN].get(key), '%s: %s %r, %s has %r' % (
            NO_PYTHON, key, r[NO_PYTHON].get(key), TWIN, r[TWIN].get(key)))
    if 'reports' in r[TWIN]:
        shape = [(x['path'], x['redacted']) for x in r[TWIN]['reports']]
        expect([(x['path'], x['redacted']) for x in r[NO_PYTHON].get('reports', [])] == shape,
               '%s: reports differ from %s' % (NO_PYTHON, TWIN))


def reports_in(folder):
    runs = os.path.join(folder, 'reports')
    return sorted(os.listdir(runs)) if os.path.isdir(runs) else []


def check_common(text, data):
    results, stats = data['results'], data['stats']
    for h in GOOD + [BROKEN]:
        n = len(data['tasks'].get(h, []))
        expect(n <= MAX_TASKS, '%s: %d tasks ran: %r' % (h, n, data['tasks'].get(h)))
    for h in GOOD:
        expect(stats[h]['failures'] == 0, '%s: failed: %s' % (h, results.get(h, {}).get('msg')))
    expect(stats[BROKEN]['failures'] == 1, '%s: expected to fail' % BROKEN)
    msg = results.get(BROKEN, {}).get('msg', '')
    expect(msg.startswith('Error loading YAML file: yaml: '), '%s: msg %r' % (BROKEN, msg))
    expect(results.get(BROKEN, {}).get('stderr_lines'), '%s: no stderr_lines' % BROKEN)
    # Outside diff mode no contents: neither the changed lines nor the redacted files'.
    expect('PLANTED-SECRET' not in text, 'a planted secret is in the output')
    if '--diff' not in STEP_OPTIONS[STEP]:
        for h in GOOD:
            expect('reports' not in results.get(h, {}) and 'diff' not in results.get(h, {}),
                   '%s: contents returned outside diff mode' % h)
        expect('port = 9999' not in text and 'somewhere else' not in text,
               'file contents in the output outside diff mode')


def check_report(text, data, folder, statuses):
    """The drift report: written once, owner-only, as the last thing the play shows."""
    expect(len(data['report']) == 1, 'report step ran %d times' % len(data['report']))
    path = os.path.join(folder, 'drift-report.json')
    md = os.path.join(folder, 'drift-report.md')
    page = os.path.join(folder, 'drift-report.html')
    if not (os.path.isfile(path) and os.path.isfile(md) and os.path.isfile(page)):
        expect(False, 'no drift report in %s' % folder)
        return None
    expect(all(mode(p) == 0o600 for p in (path, md, page)), 'drift report not owner-only')
    report = json.load(open(path))
    # This run's own files, under its time, hold the same report.
    run = data['report'][next(iter(data['report']))].get('run_reports') or []
    expect(len(run) == 3 and all(os.path.isfile(p) for p in run), 'run reports %r' % run)
    if run:
        expect(json.load(open(run[0])) == report, 'the run report is not the latest')
        expect(mode(os.path.dirname(run[0])) == 0o700, 'reports folder not owner-only')
    got = dict((e['host'], e) for e in report['hosts'])
    expect(sorted(got) == sorted(statuses), 'report hosts %r' % sorted(got))
    for h, want in statuses.items():
        expect(got.get(h, {}).get('status') == want, '%s: report status %r, not %r'
               % (h, got.get(h, {}).get('status'), want))
    for h, paths in CHANGED.items():
        if statuses.get(h) in ('drift', 'would change', 'changed'):
            expect(sorted(got[h]['paths']) == sorted(paths), '%s: report paths %r' % (h, got[h]['paths']))
    for h, e in got.items():
        if e['status'] == 'failed':
            expect(e['msg'] and '\n' not in e['msg'], '%s: failed without its message\'s first line' % h)
    table = open(md).read()
    for h, want in statuses.items():
        expect('| %s | %s |' % (h, want) in table, 'drift-report.md lacks %s' % h)
    tail = text[text.rfind('TASK ['):text.find('PLAY RECAP')]
    failed = [h for h, s in statuses.items() if s == 'failed'][:1]
    expect('Write the fleet drift report' in tail and all('| %s | failed |' % h in tail for h in failed),
           'the play does not end with the drift table')
    return got


def main():
    if STEP == 'adhoc':
        plain, with_diff = open(sys.argv[2]).read(), open(sys.argv[3]).read()
        for text in (plain, with_diff):
            expect('PLANTED-SECRET' not in text, 'ad hoc: a planted secret is in the output')
            for h in ('host2', 'host4', 'host7'):
                expect('%s | CHANGED' % h in text, 'ad hoc: %s drift not changed' % h)
        expect('port = 9999' not in plain, 'ad hoc: contents outside diff mode')
        expect('-port = 9999' in with_diff and '/etc/app/db.conf: contents differ (redacted)' in with_diff
               and '/root/.aws//credentials: contents differ (redacted)' in with_diff,
               'ad hoc --diff: diffs not shown as they should be')
        return
    text = open(sys.argv[2]).read()
    data = json.load(open(sys.argv[3]))
    folder = sys.argv[4]
    r, stats = data['results'], data['stats']
    expect('PLANTED-SECRET' not in text, 'a planted secret is in the output')
    if STEP == 'broken':
        # host1's document, now broken, is not placed: the task fails with the load error.
        expect(stats['host1']['failures'] == 1, 'host1: a broken document did not fail')
        expect(r['host1']['msg'].startswith('Error loading YAML file: '), 'host1: msg %r' % r['host1'].get('msg'))
        check_report(text, data, folder, {'host1': 'failed'})
        return
    if STEP == 'allfail':
        got = check_report(text, data, folder, {'host1': 'failed', 'gone': 'unreachable'})
        if got:
            expect(got['host1']['msg'] == 'brindle binary not found or not executable: /nonexistent/brindle',
                   'host1: report msg %r' % got['host1']['msg'])
            expect('is down' in got['gone']['msg'], 'gone: report msg %r' % got['gone']['msg'])
        # One report per reporting run, each kept: checkdiff, compare, compare-diff, apply,
        # apply-again, broken and this one.
        expect(len([n for n in reports_in(folder) if n.endswith('.json')]) == 7,
               'reports kept: %r' % reports_in(folder))
        return
    check_common(text, data)
    check_twin(r)
    first_install = STEP in ('checkdiff', 'compare')

    # host4 looks up its package manager and keeps its binary; host5 gets it once.
    for h, changed in (('host4', False), ('host5', first_install)):
        expect(r[h].get('installed') == 'binary' and r[h].get('install_changed') is changed,
               '%s install %r %r' % (h, r[h].get('installed'), r[h].get('install_changed')))
    expect('installed' not in r['host1'], 'host1: install ran')

    if STEP == 'checkdiff':
        for needle in ('--- system: /etc/app/app.conf', '+++ yaml: /etc/app/app.conf',
                       '-port = 9999', '+Welcome to host4.', '-Welcome to somewhere else.',
                       '/etc/app/app.conf: mode 0644 differs from 0640',
                       '/root/.aws//credentials: contents differ (redacted)',
                       '/etc/app/server.key: contents differ (redacted)',
                       '/etc/app/db.conf: contents differ (redacted)',
                       'host6', 'Error loading YAML file'):
            expect(needle in text, 'check-mode diff output lacks %r' % needle)
        expect(r['host5'].get('would_install') is True and 'drift' not in r['host5'],
               'host5: ran with a binary not yet installed')
        for h in ('host1', 'host2', 'host3', 'host4', 'host7'):
            expect(r[h]['changed'] is (h in CHANGED), '%s: changed %s' % (h, r[h]['changed']))
            expect(r[h]['applied'] is False and r[h]['document_placed'] is False, '%s: acted in check mode' % h)
        # The recap counts the hosts apply would change, and host5's install.
        for h in GOOD:
            expect((stats[h]['changed'] > 0) is (h in CHANGED or h == 'host5'),
                   '%s: recap changed=%d' % (h, stats[h]['changed']))
        check_report(text, data, folder, {'host1': 'in line', 'host2': 'would change', 'host3': 'would change',
                                          'host4': 'would change', 'host5': 'skipped', 'host6': 'failed',
                                          'host7': 'would change'})
    elif STEP in ('compare', 'compare-diff'):
        placed = STEP == 'compare'   # the first run that is not a check places every document
        for h in GOOD:
            # Placing the document is a change too.
            changed = h in CHANGED or placed
            expect(r[h]['changed'] is changed, '%s: changed %s' % (h, r[h]['changed']))
            expect(r[h]['drift'] is (h in DRIFT), '%s: drift %s' % (h, r[h]['drift']))
            expect(r[h]['document_placed'] is placed, '%s: document_placed' % h)
            paths = sorted(set(c['path'] for c in r[h]['changes']))
            expect(paths == sorted(CHANGED.get(h, [])), '%s: changes %r' % (h, r[h]['changes']))
            expect((stats[h]['changed'] > 0) is changed, '%s: recap changed=%d' % (h, stats[h]['changed']))
        expect(r['host3']['changes'] == [{'path': '/etc/app/app.conf', 'action': 'mode',
                                          'reason': 'mode 0644 differs from 0640'}],
               'host3 changes %r' % r['host3']['changes'])
        if STEP == 'compare-diff':
            for needle in ('-port = 9999', '+Welcome to host4.',
                           '/root/.aws//credentials: contents differ (redacted)'):
                expect(needle in text, 'compare --diff output lacks %r' % needle)
            reports = dict((x['path'], x) for x in r['host2']['reports'])
            expect(sorted(reports) == sorted(CHANGED['host2']), 'host2 reports %r' % sorted(reports))
            expect('-port = 9999\n' in reports['/etc/app/app.conf']['report'], 'host2 report text')
            # The redact pattern wins over show_private, whatever the spelling; db.conf is
            # private and not named in show_private.
            for p in ('/root/.aws//credentials', '/etc/app/db.conf'):
                expect(reports[p] == {'path': p, 'redacted': True, 'report': 'contents differ (redacted)'},
                       'host2 report of %s: %r' % (p, reports[p]))
        check_report(text, data, folder, {'host1': 'in line', 'host2': 'drift', 'host3': 'drift',
                                          'host4': 'drift', 'host5': 'in line', 'host6': 'failed',
                                          'host7': 'drift'})
    elif STEP in ('apply', 'apply-again'):
        for h in GOOD:
            changed = STEP == 'apply' and h in CHANGED
            expect(r[h]['changed'] is changed, '%s: changed %s' % (h, r[h]['changed']))
            expect(r[h]['applied'] is changed, '%s: applied %s' % (h, r[h]['applied']))
            expect((stats[h]['changed'] > 0) is changed, '%s: recap changed=%d' % (h, stats[h]['changed']))
            copies = sorted(r[h]['safety_copies'])
            if changed:
                # app.conf is marked overwrite: copied first when apply writes it.
                expect(('/etc/app/app.conf' in copies) is ('/etc/app/app.conf' in CHANGED[h]),
                       '%s: safety copies %r' % (h, copies))
            else:
                expect(copies == [], '%s: safety copies %r' % (h, copies))
        if STEP == 'apply':
            state = dict((h, 'changed' if h in CHANGED else 'in line') for h in GOOD)
        else:
            state = dict((h, 'in line') for h in GOOD)
        state[BROKEN] = 'failed'
        check_report(text, data, folder, state)
    elif STEP in ('backup', 'backup-again'):
        runs = int(sys.argv[5])
        backups = os.path.join(folder, 'backups')
        expect(mode(backups) == 0o700, 'backup folder mode %o' % mode(backups))
        expect(data['report']['host1']['status'] == 'skipped', 'backup wrote a drift report')
        for h in GOOD:
            dated = r[h].get('dated_document') or ''
            expect(dated.startswith('/var/lib/brindle/backups/') and dated.endswith('-%s.yaml' % h),
                   '%s: dated_document %r' % (h, dated))
            path = r[h].get('fetched') or ''
            expect(re.match(r'^\d{4}-\d\d-\d\dT\d{6}\.\d{6}Z-%s\.yaml$' % h, os.path.basename(path))
                   and os.path.dirname(path) == os.path.join(backups, h), '%s: fetched %r' % (h, path))
            # Every run is kept.
            kept = sorted(os.listdir(os.path.join(backups, h))) if os.path.isdir(os.path.join(backups, h)) else []
            expect(len(kept) == runs, '%s: %d backups kept after %d runs: %r' % (h, len(kept), runs, kept))
            if not os.path.isfile(path):
                expect(False, '%s: %s not fetched' % (h, path))
                continue
            expect(mode(path) == 0o600, '%s: fetched file mode' % h)
            expect(mode(os.path.dirname(path)) == 0o700, '%s: folder mode' % h)
            text = open(path).read()
            expect('port = 808%s' % h[-1] in text, '%s: dated document lacks its port' % h)
        expect(not os.path.exists(os.path.join(backups, BROKEN)), 'host6 has a backup folder')
    else:
        raise SystemExit('unknown step ' + STEP)


# The ansible-playbook options of each step, as fleet.sh runs it.
STEP_OPTIONS = {
    'checkdiff': '--check --diff -vvv', 'compare': '-v', 'compare-diff': '--diff',
    'apply': '', 'apply-again': '', 'backup': '', 'backup-again': '', 'adhoc': '',
}

main()
if failures:
    print('FAIL [%s]:\n  %s' % (STEP, '\n  '.join(failures)), file=sys.stderr)
    sys.exit(1)
print('ok   [%s]' % STEP)
