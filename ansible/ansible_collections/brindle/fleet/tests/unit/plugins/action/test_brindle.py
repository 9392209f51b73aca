# -*- coding: utf-8 -*-
# Unit tests of brindle.fleet.brindle's controller side: what may be shown of a file, the
# decision from brindle-plan's JSON, and the shell scripts it runs on the host, run here
# with /bin/sh over a stand-in brindle-plan in a scratch folder.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import hashlib
import importlib.util
import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

ACTIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..', 'plugins', 'action')
spec = importlib.util.spec_from_file_location('brindle_fleet_brindle', os.path.join(ACTIONS, 'brindle.py'))
act = importlib.util.module_from_spec(spec)
spec.loader.exec_module(act)

SECRET = 'PLANTED-SECRET'


def entry(path, others_can_read=False, differ=True, action='replace', diff=None, **more):
    e = dict(path=path, now=dict(kind='file', mode='0600', owner=0, group=0), action=action,
             reason='the contents differ', mode='0600', mode_default=False, safety_copies=0,
             contents_differ=differ, others_can_read=others_can_read)
    if diff is not None:
        e['diff'] = diff
    e.update(more)
    return e


class WithheldTest(unittest.TestCase):
    def test_spellings_and_lists(self):
        redact = ['/root/.aws/credentials', '*.key']
        # (path, others can read, show_private, withheld: None, 'redact' or 'private')
        cases = [
            ('/etc/motd', True, [], None),
            ('/etc/motd-0640', True, [], 'private'),     # readable now, not once applied
            ('/etc/motd-0640', True, ['/etc/motd-0640'], None),
            ('/root/.aws/credentials', True, [], 'redact'),
            ('/root/.aws//credentials', True, [], 'redact'),
            ('//root/.aws/credentials', True, [], 'redact'),
            ('/root/./.aws/credentials', True, [], 'redact'),
            ('/etc/../root/.aws/credentials', True, [], 'redact'),
            ('../../root/.aws/credentials', True, [], 'redact'),    # from /etc/brindle
            ('../../root/.aws/credentials', True, ['/root/.aws/credentials'], 'redact'),  # redact wins
            ('/etc/ssl/site.key', True, [], 'redact'),
            ('/etc/app/db.conf', False, [], 'private'),
            ('/etc/app/db.conf', False, ['/etc/app//db.conf'], None),   # named, in any spelling
            ('app/db.conf', False, ['/etc/brindle/app/db.conf'], None),
            ('/etc/app/db.conf', None, [], 'private'),                  # not said: private
            ('/etc/app/db.conf', False, ['/etc/app/*'], 'private'),     # exact paths, no patterns
        ]
        for path, others, show, want in cases:
            with self.subTest(path=path, show=show):
                e = entry(path, others_can_read=others)
                e['mode'] = '0640' if path.endswith('-0640') else '0644'
                if others is None:
                    del e['others_can_read']
                self.assertEqual(act.withheld(e, '/etc/brindle', redact, show), want)

    def test_lists_given_as_text(self):
        self.assertEqual(act._list('/etc/a, /etc/b', 'show_private'), ['/etc/a', '/etc/b'])
        self.assertEqual(act._list(['/etc/a,b'], 'show_private'), ['/etc/a,b'])
        self.assertRaises(act.Failed, act._list, 3, 'redact')

    def test_a_path_that_is_not_text_is_withheld(self):
        e = entry('x')
        del e['path']
        e['path_base64'] = 'L2V0Yy//'
        self.assertEqual(act.withheld(e, '/', [], []), 'its path is not text')


PLAN = {
    'version': 1, 'document': 'd.yaml', 'status': 'would change',
    'directories': [dict(path='/etc/app', now=dict(kind='absent'), action='create', reason='nothing is there',
                         mode='0755', mode_default=False)],
    'files': [
        entry('/etc/motd', others_can_read=True, mode='0644', diff='--- system: /etc/motd\n+++ yaml: /etc/motd\n@@ -1 +1 @@\n-a\n+b\n'),
        entry('/etc/app/db.conf', diff='@@ -1 +1 @@\n-password = %s\n' % SECRET),
        entry('/etc/app/mode.conf', differ=False, action='mode', now=dict(kind='file', mode='0644')),
        entry('/etc/in-line', differ=False, action='nothing'),
        entry('/etc/copied', differ=False, action='nothing', safety_copies=1),
    ],
}


class DecideTest(unittest.TestCase):
    def test_outside_diff_mode_no_contents(self):
        out, copies = act.decide(PLAN, '/etc/brindle', False, [], ['/etc/app/db.conf'])
        self.assertEqual((out['changed'], out['drift']), (True, True))
        self.assertEqual(out['changes'], [
            {'path': '/etc/app', 'action': 'create', 'reason': 'nothing is there'},
            {'path': '/etc/motd', 'action': 'replace', 'reason': 'the contents differ'},
            {'path': '/etc/app/db.conf', 'action': 'replace', 'reason': 'the contents differ'},
            {'path': '/etc/app/mode.conf', 'action': 'mode', 'reason': 'mode 0644 differs from 0600'}])
        self.assertNotIn('reports', out)
        self.assertNotIn('diff', out)
        self.assertNotIn(SECRET, json.dumps(out))
        # A copy made on every run of an unchanged file is no change.
        self.assertEqual(copies, [])

    def test_diff_mode_shows_only_what_may_be_shown(self):
        for show, shown in (([], False), (['/etc/app/db.conf'], True)):
            with self.subTest(show=show):
                out, _ = act.decide(PLAN, '/etc/brindle', True, ['*.key'], show)
                reports = dict((r['path'], r) for r in out['reports'])
                self.assertEqual(sorted(reports), ['/etc/app/db.conf', '/etc/motd'])
                self.assertFalse(reports['/etc/motd']['redacted'])
                self.assertIn('-a\n+b\n', reports['/etc/motd']['report'])
                self.assertEqual(reports['/etc/app/db.conf']['redacted'], not shown)
                self.assertEqual(SECRET in json.dumps(out), shown)
                # The changes that are not contents come after the diffs, as lines.
                self.assertEqual(out['diff'][-1]['prepared'],
                                 '/etc/app: nothing is there\n/etc/app/mode.conf: mode 0644 differs from 0600\n')

    def test_in_line(self):
        plan = dict(PLAN, status='in line', directories=[], files=[entry('/etc/a', differ=False, action='nothing')])
        out, copies = act.decide(plan, '/', True, [], [])
        self.assertEqual((out['changed'], out['drift'], out['changes'], out['reports'], copies),
                         (False, False, [], [], []))

    def test_plans_that_cannot_be_read(self):
        for text in ('', 'not json', '{"version": 2, "directories": [], "files": []}',
                     '{"version": 1, "files": []}', '[1]'):
            with self.subTest(text=text):
                self.assertRaises(act.Failed, act.read_plan, text)
        self.assertEqual(act.read_plan('@placed\n' + json.dumps(PLAN) + '\n'), PLAN)


FAKE_PLAN = r'''#!/bin/sh
# Stand-in brindle-plan: a document holding the word broken does not load.
for a; do case $a in -config=*) doc=${a#-config=} ;; esac; done
if grep -q broken "$doc"; then echo "2026/01/01 00:00:00 Error loading YAML file: yaml: broken" >&2; exit 2; fi
pwd >"$FAKE_LOG"
printf '{"version": 1, "status": "in line", "directories": [], "files": []}\n'
'''


class ScriptTest(unittest.TestCase):
    """The scripts, with names that need quoting: spaces, quotes, a dollar sign."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="brindle test 'q' $x ")
        self.addCleanup(shutil.rmtree, self.dir)
        bin_dir = os.path.join(self.dir, 'bin dir')
        os.mkdir(bin_dir)
        self.binary = os.path.join(bin_dir, 'brindle')
        for name, text in (('brindle', '#!/bin/sh\nexit 0\n'), ('brindle-plan', FAKE_PLAN)):
            with open(os.path.join(bin_dir, name), 'w') as f:
                f.write(text)
            os.chmod(os.path.join(bin_dir, name), 0o755)
        self.log = os.path.join(self.dir, 'log')
        self.staged = os.path.join(self.dir, 'sent document')

    def sh(self, script):
        """Runs script both ways the action does, as the command and on standard input;
        both must give the same."""
        env = dict(os.environ, FAKE_LOG=self.log)
        runs = []
        for args, data in ((['/bin/sh', '-c', script], None), (['/bin/sh'], script.encode())):
            state = self.snapshot()
            p = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
            runs.append((p.returncode, p.stdout.decode(), p.stderr.decode(), self.snapshot()))
            if len(runs) == 1:
                self.restore(state)
        self.assertEqual(runs[0], runs[1])
        return runs[0][:3]

    def snapshot(self):
        """Every file under the scratch folder and its contents."""
        files = {}
        for top, dirs, names in os.walk(self.dir):
            for n in dirs + names:
                path = os.path.join(top, n)
                if os.path.isdir(path):
                    files[path] = None
                else:
                    with open(path, 'rb') as f:
                        files[path] = f.read()
        return files

    def restore(self, files):
        for path in sorted(self.snapshot(), reverse=True):
            if path not in files:
                (os.rmdir if os.path.isdir(path) else os.unlink)(path)
        for path, data in sorted(files.items()):
            if data is None:
                if not os.path.isdir(path):
                    os.mkdir(path, 0o700)
            else:
                with open(path, 'wb') as f:
                    f.write(data)

    def send(self, text):
        with open(self.staged, 'w') as f:
            f.write(text)
        return hashlib.sha1(text.encode()).hexdigest()

    def test_plan_in_place_or_asks_for_the_document(self):
        doc = os.path.join(self.dir, 'etc', 'd "1".yaml')
        os.makedirs(os.path.dirname(doc))
        with open(doc, 'w') as f:
            f.write('good\n')
        want = hashlib.sha1(b'good\n').hexdigest()
        rc, out, _ = self.sh(act.plan_script(self.binary, doc, want, False))
        self.assertEqual(rc, 0)
        self.assertEqual(act.read_plan(out)['status'], 'in line')
        with open(self.log) as f:
            self.assertEqual(f.read().strip(), os.path.dirname(doc))   # run in the document's folder
        rc, out, _ = self.sh(act.plan_script(self.binary, doc, hashlib.sha1(b'other').hexdigest(), False))
        self.assertEqual((rc, out), (0, '@needs-document\n'))
        rc, _, err = self.sh(act.plan_script(self.binary, doc + '.none', None, False))
        self.assertEqual((rc, err.strip()), (act.SCRIPT_FAILED, 'Document not found: %s.none' % doc))
        rc, _, err = self.sh(act.plan_script(doc, doc, None, False))
        self.assertEqual((rc, err.strip()), (act.SCRIPT_FAILED, 'brindle binary not found or not executable: %s' % doc))

    def test_a_document_is_placed_only_when_it_loads(self):
        folder = os.path.join(self.dir, 'etc', 'brindle')
        os.makedirs(folder)
        doc = os.path.join(folder, 'host.yaml')
        with open(doc, 'w') as f:
            f.write('working\n')
        # (text sent, place, exit status, placed, the document after)
        cases = [
            ('broken\n', True, 2, False, 'working\n'),
            ('new\n', False, 0, False, 'working\n'),     # check mode: loaded, never placed
            ('new\n', True, 0, True, 'new\n'),
        ]
        for text, place, rc_want, placed, after in cases:
            with self.subTest(text=text, place=place):
                want = self.send(text)
                rc, out, err = self.sh(act.stage_script(self.binary, doc, self.staged, want, False, place))
                self.assertEqual(rc, rc_want, err)
                self.assertEqual('@placed' in out.splitlines(), placed)
                with open(doc) as f:
                    self.assertEqual(f.read(), after)
                self.assertEqual(os.listdir(folder), ['host.yaml'])   # nothing staged is left
                if placed:
                    self.assertEqual(stat.S_IMODE(os.stat(doc).st_mode), 0o600)
                if rc_want == 2:
                    self.assertEqual(act.failure_message(rc, err, 'brindle-plan'), 'Error loading YAML file: yaml: broken')

    def test_check_mode_leaves_no_folder_behind(self):
        doc = os.path.join(self.dir, 'new', 'deeper', 'host.yaml')
        want = self.send('new\n')
        rc, out, err = self.sh(act.stage_script(self.binary, doc, self.staged, want, False, False))
        self.assertEqual(rc, 0, err)
        self.assertFalse(os.path.lexists(os.path.join(self.dir, 'new')))
        # Placed, the folders it made are owner-only.
        rc, out, err = self.sh(act.stage_script(self.binary, doc, self.staged, want, False, True))
        self.assertEqual(rc, 0, err)
        for d in ('new', 'new/deeper'):
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.dir, d)).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(doc).st_mode), 0o600)

    def test_a_document_changed_on_the_way_is_refused(self):
        doc = os.path.join(self.dir, 'host.yaml')
        self.send('new\n')
        rc, _, err = self.sh(act.stage_script(self.binary, doc, self.staged, hashlib.sha1(b'x').hexdigest(),
                                              False, True))
        self.assertEqual(rc, act.SCRIPT_FAILED)
        self.assertIn('arrived changed', err)
        self.assertFalse(os.path.lexists(doc))
        self.assertEqual(sorted(os.listdir(self.dir)), ['bin dir', 'sent document'])


class BackupFilesTest(unittest.TestCase):
    def test_every_run_is_kept_then_pruned(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        stamps = ['2026-01-0%dT120000.000000Z' % i for i in (1, 2, 3)]
        paths = [act.write_backup(d, s, 'web1', b'run %d' % i) for i, s in enumerate(stamps)]
        # The same name twice: a second file, never a replaced one.
        again = act.write_backup(d, stamps[2], 'web1', b'again')
        self.assertNotEqual(again, paths[2])
        with open(paths[2], 'rb') as f:
            self.assertEqual(f.read(), b'run 2')
        other = act.write_backup(d, stamps[0], 'web10', b'other host')
        for p in paths + [other]:
            self.assertEqual(stat.S_IMODE(os.stat(p).st_mode), 0o600)
        self.assertEqual(act.prune(d, 'web1', 0), [])
        self.assertEqual(os.path.basename(again), '2026-01-03T120000.000000Z-2-web1.yaml')
        self.assertEqual(act.prune(d, 'web1', 2), paths[:2])
        self.assertEqual(sorted(os.listdir(d)), sorted(os.path.basename(p) for p in (paths[2], again, other)))


if __name__ == '__main__':
    unittest.main()
