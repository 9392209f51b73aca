# Checks the results of one step of the fleet scenario (JSON callback output, or the default
# callback's text for the check-mode diff).
#   check.py STEP FILE [BACKUP_DIR DATE]
import json
import os
import stat
import sys

STEP, PATH = sys.argv[1], sys.argv[2]
GOOD = ['host1', 'host2', 'host3', 'host4', 'host5']
BROKEN = 'host6'
failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)


def module_results(data):
    """host -> result of the brindle module task."""
    return data['results']


def check_common(data):
    results = data['results']
    stats = data['stats']
    for h in GOOD:
        expect(stats[h]['failures'] == 0, '%s: failed: %s' % (h, results.get(h, {}).get('msg')))
        expect(h in results, '%s: module did not run' % h)
    expect(stats[BROKEN]['failures'] == 1, '%s: expected to fail' % BROKEN)
    msg = results.get(BROKEN, {}).get('msg', '')
    expect(msg.startswith('Error loading YAML file: yaml: '), '%s: msg %r' % (BROKEN, msg))
    expect(results.get(BROKEN, {}).get('stderr_lines'), '%s: no stderr_lines' % BROKEN)


def main():
    if STEP == 'checkdiff':
        text = open(PATH).read()
        check_common(json.load(open(PATH[:-len('.txt')] + '.json')))
        for needle in ('--- system: /etc/app/app.conf', '+++ yaml: /etc/app/app.conf',
                       '-port = 9999', '+Welcome to host4.', '-Welcome to somewhere else.',
                       '/etc/app/app.conf: mode 0644 differs from 0640',
                       'host6', 'Error loading YAML file'):
            expect(needle in text, 'check-mode diff output lacks %r' % needle)
        return
    data = json.load(open(PATH))
    results = module_results(data)
    check_common(data)
    r = results
    if STEP == 'compare':
        for h in GOOD:
            expect(r[h]['changed'] is False, '%s: compare changed' % h)
            drift = h in ('host2', 'host4')
            expect(r[h]['drift'] is drift, '%s: drift %s' % (h, r[h]['drift']))
        expect([x['path'] for x in r['host2']['reports']] == ['/etc/app/app.conf'], 'host2 reports')
        expect([x['path'] for x in r['host4']['reports']] == ['/etc/motd'], 'host4 reports')
        expect('-port = 9999\n' in r['host2']['reports'][0]['report'], 'host2 report text')
    elif STEP in ('check', 'apply', 'apply-again'):
        for h in GOOD:
            changed = STEP != 'apply-again' and h in ('host2', 'host3', 'host4')
            expect(r[h]['changed'] is changed, '%s: changed %s' % (h, r[h]['changed']))
            expect(r[h]['applied'] is (changed and STEP == 'apply'), '%s: applied %s' % (h, r[h]['applied']))
            if STEP != 'check':
                expect('reports' not in r[h], '%s: reports returned outside diff mode' % h)
            copies = r[h]['safety_copies']
            if STEP == 'apply' and changed:  # app.conf is marked overwrite
                expect(len(copies) == 1 and copies[0].startswith('/etc/app/app.conf-')
                       and copies[0].endswith('.bak'), '%s: safety copies %r' % (h, copies))
            else:
                expect(copies == [], '%s: safety copies %r' % (h, copies))
        if STEP != 'apply-again':
            expect([c['reason'] for c in r['host3']['changes']] == ['mode 0644 differs from 0640'],
                   'host3 changes %r' % r['host3']['changes'])
    elif STEP == 'backup':
        folder, date = sys.argv[3], sys.argv[4]
        expect(stat.S_IMODE(os.stat(folder).st_mode) == 0o700, 'backup folder mode')
        for h in GOOD:
            path = os.path.join(folder, h, '%s-%s.yaml' % (date, h))
            expect(r[h]['dated_document'] == '/var/lib/brindle/backups/%s-%s.yaml' % (date, h),
                   '%s: dated_document %r' % (h, r[h].get('dated_document')))
            if not os.path.isfile(path):
                expect(False, '%s: %s not fetched' % (h, path))
                continue
            expect(stat.S_IMODE(os.stat(path).st_mode) == 0o600, '%s: fetched file mode' % h)
            expect(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode) == 0o700, '%s: folder mode' % h)
            text = open(path).read()
            expect('port = 808%s' % h[-1] in text, '%s: dated document lacks its port' % h)
        expect(not os.path.exists(os.path.join(folder, BROKEN)), 'host6 has a backup folder')
    else:
        raise SystemExit('unknown step ' + STEP)


main()
if failures:
    print('FAIL [%s]:\n  %s' % (STEP, '\n  '.join(failures)), file=sys.stderr)
    sys.exit(1)
print('ok   [%s]' % STEP)
