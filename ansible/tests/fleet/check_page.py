# Checks the drift report's page as the browser left it: one table, a row per host of the
# report's JSON (beside the page) with its state, sorted by state as the address asked, the
# paths of each host, nothing loaded from elsewhere; and a screenshot that is a PNG image.
#   check_page.py PAGE DUMPED_DOM SCREENSHOT
import html.parser
import json
import os
import sys

page, dom, shot = sys.argv[1:4]
report = json.load(open(os.path.splitext(page)[0] + '.json'))
ORDER = ['drift', 'would change', 'changed', 'in line', 'failed', 'unreachable', 'skipped', 'not run']


class Rows(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tables, self.rows, self.cell, self.sources = 0, [], None, []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == 'table':
            self.tables += 1
        elif tag == 'tr' and self.tables:
            self.rows.append([])
        elif tag in ('td', 'th') and self.rows:
            self.cell = []
        for key in ('src', 'href'):
            if attrs.get(key):
                self.sources.append(attrs[key])

    def handle_endtag(self, tag):
        if tag in ('td', 'th') and self.cell is not None:
            self.rows[-1].append(' '.join(''.join(self.cell).split()))
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)


p = Rows()
p.feed(open(dom).read())
failures = []
if p.tables != 1:
    failures.append('%d tables' % p.tables)
head, rows = p.rows[0], p.rows[1:]
if head[:3] != ['Host', 'State', 'Changes']:
    failures.append('head %r' % head)
got = dict((r[0], r) for r in rows)
want = dict((e['host'], e) for e in report['hosts'])
if sorted(got) != sorted(want):
    failures.append('rows %r, report hosts %r' % (sorted(got), sorted(want)))
for h, e in want.items():
    r = got.get(h)
    if not r:
        continue
    if r[1] != e['status'] or r[2] != str(len(e['changes'])):
        failures.append('%s: row %r, report %s with %d changes' % (h, r[:3], e['status'], len(e['changes'])))
    for c in e['changes']:
        if c['path'] not in r[3]:
            failures.append('%s: %s not in its row' % (h, c['path']))
    if e['msg'] and e['msg'] not in r[4]:
        failures.append('%s: message %r not in its row' % (h, e['msg']))
keys = [ORDER.index(r[1]) for r in rows]
if keys != sorted(keys):
    failures.append('rows not sorted by state: %r' % [r[1] for r in rows])
if p.sources:
    failures.append('the page names other resources: %r' % p.sources)
with open(shot, 'rb') as f:
    if f.read(8) != b'\x89PNG\r\n\x1a\n' or os.path.getsize(shot) < 2000:
        failures.append('no screenshot')
if failures:
    sys.exit('FAIL [report page]:\n  ' + '\n  '.join(failures))
print('ok   [report page: %d rows, sorted by state, screenshot %d bytes]' % (len(rows), os.path.getsize(shot)))
