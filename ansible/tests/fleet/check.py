# Checks one step of the fleet scenario: the play's output as the user sees it, the results
# the test callback wrote, and the drift report on the controller.
#   check.py STEP OUTPUT RESULTS_JSON DATA_DIR [DATE]   (a playbook step)
#   check.py adhoc OUTPUT OUTPUT_WITH_DIFF
import json
import os
import stat
import sys

STEP = sys.argv[1]
GOOD = ['host1', 'host2', 'host3', 'host4', 'host5']
BROKEN = 'host6'
# What apply would change: app.conf's contents (host2), its mode (host3), motd (host4), and
# the two files whose contents are never shown.
CHANGED = {
    'host2': ['/etc/app/app.conf', '/root/.aws/credentials'],
    'host3': ['/etc/app/app.conf'],
    'host4': ['/etc/motd', '/etc/app/server.key'],
}
DRIFT = ['host2', 'host4']
MAX_TASKS = 4
failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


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
    if not (os.path.isfile(path) and os.path.isfile(md)):
        expect(False, 'no drift report in %s' % folder)
        return
    expect(mode(path) == 0o600 and mode(md) == 0o600, 'drift report not owner-only')
    report = json.load(open(path))
    got = dict((e['host'], e) for e in report['hosts'])
    expect(sorted(got) == sorted(GOOD + [BROKEN]), 'report hosts %r' % sorted(got))
    for h, want in statuses.items():
        expect(got.get(h, {}).get('status') == want, '%s: report status %r, not %r'
               % (h, got.get(h, {}).get('status'), want))
    for h, paths in CHANGED.items():
        if statuses.get(h) in ('drift', 'would change', 'changed'):
            expect(sorted(got[h]['paths']) == sorted(paths), '%s: report paths %r' % (h, got[h]['paths']))
    expect(got[BROKEN]['msg'].startswith('Error loading YAML file'), 'report: host6 message')
    table = open(md).read()
    expect('| host2 | %s |' % statuses['host2'] in table, 'drift-report.md lacks host2')
    tail = text[text.rfind('TASK ['):text.find('PLAY RECAP')]
    expect('Write the fleet drift report' in tail and '| host6 | failed |' in tail,
           'the play does not end with the drift table')


def main():
    if STEP == 'adhoc':
        plain, with_diff = open(sys.argv[2]).read(), open(sys.argv[3]).read()
        for text in (plain, with_diff):
            expect('PLANTED-SECRET' not in text, 'ad hoc: a planted secret is in the output')
            expect('host2 | CHANGED' in text and 'host4 | CHANGED' in text, 'ad hoc: drift not changed')
        expect('port = 9999' not in plain, 'ad hoc: contents outside diff mode')
        expect('-port = 9999' in with_diff and 'contents differ (redacted)' in with_diff,
               'ad hoc --diff: diffs not shown as they should be')
        return
    text = open(sys.argv[2]).read()
    data = json.load(open(sys.argv[3]))
    folder = sys.argv[4]
    check_common(text, data)
    r, stats = data['results'], data['stats']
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
                       '/root/.aws/credentials: contents differ (redacted)',
                       '/etc/app/server.key: contents differ (redacted)',
                       'host6', 'Error loading YAML file'):
            expect(needle in text, 'check-mode diff output lacks %r' % needle)
        expect(r['host5'].get('would_install') is True and 'drift' not in r['host5'],
               'host5: ran with a binary not yet installed')
        for h in ('host1', 'host2', 'host3', 'host4'):
            expect(r[h]['changed'] is (h in CHANGED), '%s: changed %s' % (h, r[h]['changed']))
            expect(r[h]['applied'] is False and r[h]['document_placed'] is False, '%s: acted in check mode' % h)
        # The recap counts the hosts apply would change, and host5's install.
        for h in GOOD:
            expect((stats[h]['changed'] > 0) is (h in CHANGED or h == 'host5'),
                   '%s: recap changed=%d' % (h, stats[h]['changed']))
        check_report(text, data, folder, {'host1': 'in line', 'host2': 'would change', 'host3': 'would change',
                                          'host4': 'would change', 'host5': 'not run', 'host6': 'failed'})
    elif STEP in ('compare', 'compare-diff'):
        for h in GOOD:
            changed = h in CHANGED or (h == 'host5' and first_install)
            expect(r[h]['changed'] is changed, '%s: changed %s' % (h, r[h]['changed']))
            expect(r[h]['drift'] is (h in DRIFT), '%s: drift %s' % (h, r[h]['drift']))
            expect(r[h]['document_placed'] is (STEP == 'compare'), '%s: document_placed' % h)
            paths = sorted(set(c['path'] for c in r[h]['changes']))
            expect(paths == sorted(CHANGED.get(h, [])), '%s: changes %r' % (h, r[h]['changes']))
            expect((stats[h]['changed'] > 0) is (h in CHANGED or (h == 'host5' and first_install)),
                   '%s: recap changed=%d' % (h, stats[h]['changed']))
        expect(r['host3']['changes'] == [{'path': '/etc/app/app.conf', 'reason': 'mode 0644 differs from 0640'}],
               'host3 changes %r' % r['host3']['changes'])
        if STEP == 'compare-diff':
            for needle in ('-port = 9999', '+Welcome to host4.',
                           '/root/.aws/credentials: contents differ (redacted)'):
                expect(needle in text, 'compare --diff output lacks %r' % needle)
            reports = dict((x['path'], x) for x in r['host2']['reports'])
            expect(sorted(reports) == CHANGED['host2'], 'host2 reports %r' % sorted(reports))
            expect('-port = 9999\n' in reports['/etc/app/app.conf']['report'], 'host2 report text')
            expect(reports['/root/.aws/credentials'] == {'path': '/root/.aws/credentials', 'redacted': True,
                                                         'report': 'contents differ (redacted)'},
                   'host2 credentials report %r' % reports['/root/.aws/credentials'])
        check_report(text, data, folder, {'host1': 'in line', 'host2': 'drift', 'host3': 'drift',
                                          'host4': 'drift', 'host5': 'in line', 'host6': 'failed'})
    elif STEP in ('apply', 'apply-again'):
        for h in GOOD:
            changed = STEP == 'apply' and h in CHANGED
            expect(r[h]['changed'] is changed, '%s: changed %s' % (h, r[h]['changed']))
            expect(r[h]['applied'] is changed, '%s: applied %s' % (h, r[h]['applied']))
            expect((stats[h]['changed'] > 0) is changed, '%s: recap changed=%d' % (h, stats[h]['changed']))
            copies = sorted(r[h]['safety_copies'])
            if changed:
                # app.conf is marked overwrite; the credentials always get a copy.
                expect(len(copies) == 2 and copies[0].startswith('/etc/app/app.conf-')
                       and copies[1].startswith('/root/.aws/credentials-')
                       and all(c.endswith('.bak') for c in copies), '%s: safety copies %r' % (h, copies))
            else:
                expect(copies == [], '%s: safety copies %r' % (h, copies))
        if STEP == 'apply':
            state = dict((h, 'changed' if h in CHANGED else 'in line') for h in GOOD)
        else:
            state = dict((h, 'in line') for h in GOOD)
        state[BROKEN] = 'failed'
        check_report(text, data, folder, state)
    elif STEP == 'backup':
        date = sys.argv[5]
        backups = os.path.join(folder, 'backups')
        expect(mode(backups) == 0o700, 'backup folder mode %o' % mode(backups))
        expect(data['report']['host1']['status'] == 'skipped', 'backup wrote a drift report')
        for h in GOOD:
            path = os.path.join(backups, h, '%s-%s.yaml' % (date, h))
            expect(r[h]['dated_document'] == '/var/lib/brindle/backups/%s-%s.yaml' % (date, h),
                   '%s: dated_document %r' % (h, r[h].get('dated_document')))
            expect(r[h].get('fetched') == path, '%s: fetched %r' % (h, r[h].get('fetched')))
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
    'apply': '', 'apply-again': '', 'backup': '', 'adhoc': '',
}

main()
if failures:
    print('FAIL [%s]:\n  %s' % (STEP, '\n  '.join(failures)), file=sys.stderr)
    sys.exit(1)
print('ok   [%s]' % STEP)
