# -*- coding: utf-8 -*-
# Unit tests of the brindle module: mode strings, log and report reading, and the apply
# decision over a scratch folder with a stand-in for the binary.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import shutil
import stat
import sys
import tempfile
import unittest

from ansible_collections.brindle.fleet.plugins.modules import brindle as mod

STAMP = '2025/03/05 17:45:00 '

# The rule tables shared with the program's tests, in tests/data of the source tree.
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), *(['..'] * 8)))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'data'))
import table  # noqa: E402  pylint: disable=wrong-import-position


def _str(text):
    """A table text as the module gets it from PyYAML."""
    return text.decode('utf-8', 'surrogateescape')


class ModeStringTest(unittest.TestCase):
    def test_shared_table(self):
        # Every row: the number the text reads as, and the bits apply gives the file (the
        # default only replaces an empty or invalid text; zero stays zero).
        for line, (text, number, bits) in table.read_table('mode_strings.txt'):
            with self.subTest(line=line, text=text):
                self.assertEqual(mod.parse_mode_number(_str(text)), table.number(number))
                self.assertEqual(mod.file_mode(_str(text)), table.number(bits))

    def test_host_bits(self):
        cases = [
            (0o755, 0o755), (755, 0o363), (0o4755, 0o755), (0o7000, 0),
            (1 << 23 | 0o755, 0o4755), (1 << 22 | 0o755, 0o2755), (1 << 20 | 0o777, 0o1777),
            (1 << 21 | 0xff000000 | 0o644, 0o644), (0xffffffff, 0o7777),
        ]
        for number, bits in cases:
            with self.subTest(number=number):
                self.assertEqual(mod.host_mode_bits(number), bits)


class OutputReadingTest(unittest.TestCase):
    def test_log_messages_drop_stamps_and_join_continuations(self):
        err = STAMP + 'Comparing system with: /d.yaml\n' + STAMP + 'Error loading YAML file: yaml: unmarshal errors:\n  line 3: bad\n'
        self.assertEqual(mod.log_messages(err), [
            'Comparing system with: /d.yaml',
            'Error loading YAML file: yaml: unmarshal errors:\n  line 3: bad'])

    def test_reports_are_split_by_hunk_lengths(self):
        # The second line of the first hunk is a context line without a line feed.
        first = (b'--- system: /a\n+++ yaml: /a\n@@ -1,2 +1,2 @@\n'
                 b'--- system: /b\n+++ yaml: /b\n ctx\n\\ No newline at end of file\n')
        second = b'--- system: /b\n+++ yaml: /b\n@@ -0,0 +1 @@\n+new\n'
        self.assertEqual(mod.split_reports(first + second, [b'/a', b'/b']),
                         [(b'/a', first), (b'/b', second)])
        self.assertEqual(mod.split_reports(first + second), [(b'/a', first), (b'/b', second)])

    def test_path_with_line_feed_needs_the_document_paths(self):
        report = b'--- system: /a\nb\n+++ yaml: /a\nb\n@@ -1 +1 @@\n-x\n+y\n'
        self.assertEqual(mod.split_reports(report, [b'/a\nb']), [(b'/a\nb', report)])
        self.assertEqual(mod.split_reports(report), [(None, report)])

    def test_document_reading_keeps_scalars_as_text(self):
        data = (b'storage:\n  directories:\n    - {path: /d, mode: 0755, overwrite: yes}\n'
                b'    - {path: /e, overwrite: "off"}\n'
                b'  files:\n    - &f {path: /f, mode: 0644, overwrite: TRUE, contents: {inline: x}}\n'
                b'    - {<<: *f, path: 123, mode: ~}\n---\nnot: [read\n')
        dirs, files = mod.read_document(data)
        self.assertEqual(dirs, [{'path': b'/d', 'mode': '0755', 'overwrite': True},
                                {'path': b'/e', 'mode': '', 'overwrite': False}])
        self.assertEqual(files, [{'path': b'/f', 'mode': '0644', 'overwrite': True},
                                 {'path': b'123', 'mode': '', 'overwrite': True}])

    def test_shared_word_lists(self):
        # Every row: how a plain scalar of the word reads, and what a boolean field makes of it.
        for line, (word, kind) in table.read_table('yaml_words.txt'):
            word = _str(word)
            with self.subTest(line=line, word=word):
                loaded = {'null': None, 'true': True, 'false': False}.get(kind, word)
                if word == word.strip():  # a plain scalar cannot hold outer blanks
                    doc = mod.load_first_document(('v: %s\n' % word).encode('utf-8'))
                    self.assertIs(type(doc['v']), type(loaded))
                    self.assertEqual(doc['v'], loaded)
                if kind == 'text':
                    self.assertRaises(mod.Unsure, mod._flag, loaded, 'v')
                else:
                    self.assertIs(mod._flag(loaded, 'v'), kind in ('true', 'yes'))

    def test_unsure_document_shapes(self):
        for data in (b'storage: [1]\n', b'storage:\n  files:\n    - path: [x]\n',
                     b'storage:\n  directories:\n    - {path: /d, overwrite: 1}\n',
                     b'storage: {files: [{path: /f, mode: !!int 0644}]}\n', b'a: [b\n'):
            with self.subTest(data=data):
                self.assertRaises(mod.Unsure, mod.read_document, data)


class FakeBinary:
    """Stands in for the binary: compare prints a report for each path in `differ`; apply
    logs a safety copy for each file marked overwrite."""

    def __init__(self, differ=(), load_error=None, copies=(), apply_rc=0):
        self.differ = list(differ)
        self.load_error = load_error
        self.copies = list(copies)
        self.apply_rc = apply_rc
        self.calls = []

    def __call__(self, args, cwd, umask):
        flag = args[2]
        self.calls.append(flag)
        err = STAMP + 'start\n'
        if self.load_error:
            err += STAMP + 'Error loading YAML file: ' + self.load_error + '\n'
        if flag == '-backup':
            self.backup_run = (cwd, umask)
            path = os.path.join(cwd, '2025-03-05-h.yaml')
            with open(path, 'w') as f:
                f.write('variant: ""\n')
            os.chmod(path, 0o644)
            err += STAMP + 'Resulting YAML file: 2025-03-05-h.yaml\n'
            return 0, b'', err.encode()
        if flag == '-compare':
            out = b''.join(b'--- system: %s\n+++ yaml: %s\n@@ -1 +1 @@\n-old\n+new\n'
                           % (p.encode(), p.encode()) for p in self.differ)
            return 0, out, err.encode()
        if flag == '-apply':
            err += ''.join(STAMP + 'File backed up: %s-2503051745.bak\n' % p for p in self.copies)
            if self.apply_rc:
                err += STAMP + 'open /x: permission denied\n'
            return self.apply_rc, b'', err.encode()
        raise AssertionError(flag)


class ApplyDecisionTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.file = os.path.join(self.dir, 'app.conf')
        self.subdir = os.path.join(self.dir, 'app.d')

    def host(self, file_mode=0o644, file_exists=True, dir_exists=True):
        if file_exists:
            with open(self.file, 'w') as f:
                f.write('x\n')
            os.chmod(self.file, file_mode)
        if dir_exists:
            os.mkdir(self.subdir)

    def document(self, mode='"0644"', dir_overwrite='false', file_overwrite='false'):
        path = os.path.join(self.dir, 'doc.yaml')
        with open(path, 'w') as f:
            f.write('storage:\n'
                    '  directories:\n    - path: %s\n      overwrite: %s\n'
                    '  files:\n    - path: %s\n      mode: %s\n      overwrite: %s\n'
                    '      contents:\n        inline: "x\\n"\n'
                    % (self.subdir, dir_overwrite, self.file, mode, file_overwrite))
        return path

    def run_apply(self, fake, doc, check_mode=False, diff=False):
        params = dict(document=doc, action='apply', binary='/bin/brindle', backup_dir=None)
        return mod.run_action(params, fake, check_mode=check_mode, diff=diff)

    def test_decisions(self):
        # (name, host set-up, document, compare reports the file, changed, drift, reason)
        cases = [
            ('nothing differs', {}, {}, False, False, False, None),
            ('contents differ', {}, {}, True, True, True, 'contents differ'),
            ('file missing, empty contents', {'file_exists': False}, {}, False, True, False,
             'file missing'),
            ('mode differs', {'file_mode': 0o644}, {'mode': '"0600"'}, False, True, False,
             'mode 0644 differs from 0600'),
            ('unquoted octal mode matches', {'file_mode': 0o600}, {'mode': '0600'}, False,
             False, False, None),
            ('invalid mode falls back to 0644', {'file_mode': 0o600}, {'mode': 'abc'}, False,
             True, False, 'mode 0600 differs from 0644'),
            ('empty mode is the default', {'file_mode': 0o644}, {'mode': '""'}, False, False,
             False, None),
            ('decimal mode 420 is 0644', {'file_mode': 0o644}, {'mode': '420'}, False, False,
             False, None),
            ('decimal mode 644 is 0204', {'file_mode': 0o644}, {'mode': '644'}, False, True,
             False, 'mode 0644 differs from 0204'),
            ('set-user-ID of the number is dropped', {'file_mode': 0o755}, {'mode': '04755'},
             False, False, False, None),
            ('zero mode means no bits', {'file_mode': 0o644}, {'mode': '"0"'}, False, True,
             False, 'mode 0644 differs from 00'),
            ('directory missing', {'dir_exists': False}, {}, False, True, False,
             'directory missing'),
            ('overwrite directory present', {}, {'dir_overwrite': 'true'}, False, True, False,
             'directory marked overwrite is recreated on every apply'),
            ('overwrite file that matches', {}, {'file_overwrite': 'yes'}, False, False, False,
             None),
        ]
        for name, host, doc, differs, changed, drift, reason in cases:
            with self.subTest(name):
                self.tearDown_host()
                self.host(**host)
                fake = FakeBinary(differ=[self.file] if differs else [])
                result = self.run_apply(fake, self.document(**doc))
                self.assertNotIn('failed', result)
                self.assertEqual(result['changed'], changed)
                self.assertEqual(result['drift'], drift)
                self.assertEqual(result['applied'], changed)
                self.assertEqual(fake.calls, ['-compare', '-apply'] if changed else ['-compare'])
                reasons = [c['reason'] for c in result['changes']]
                self.assertEqual(reasons, [reason] if reason else [])
                self.assertNotIn('reports', result)  # no contents outside diff mode

    def tearDown_host(self):
        for p in (self.file, self.subdir):
            if os.path.isdir(p):
                os.rmdir(p)
            elif os.path.lexists(p):
                os.unlink(p)

    def test_relative_paths_resolve_against_the_document_folder(self):
        self.host()
        doc = os.path.join(self.dir, 'doc.yaml')
        with open(doc, 'w') as f:
            f.write('storage: {directories: [{path: app.d}], files: [{path: app.conf}]}\n')
        result = self.run_apply(FakeBinary(), doc)
        self.assertEqual(result['changes'], [])

    def test_proxy_file_is_checked_against_its_uncommented_text(self):
        os.mkdir(self.subdir)
        self.addCleanup(setattr, mod, 'PROXY_PATH', mod.PROXY_PATH)
        mod.PROXY_PATH = self.file.encode()
        # (inline text, host text, compare reports it, expected change)
        cases = [
            ('# A=1\\n  B=2  \\r\\n##C\\n#\\n', ' A=1\nB=2\n#C\n\n', True, False),  # the blank after a mark stays
            ('# A=1\\n', '# A=1\n', False, True),
            ('A=1', 'A=1', False, False),
            ('# \\u00e9=1\\n', ' \u00e9=1\n', True, False),   # beyond ASCII alike
            ('# \\u00e9=1\\n', '# \u00e9=1\n', False, True),
            ('\\u3000#A=1\\u2028', 'A=1', True, False),
            ('\\u001c#A=1', '\u001c#A=1', False, False),  # not White_Space, as the binary says
            # compare found the host equal to a text other than the one read here: apply decides
            ('A=1', 'A=2', False, True),
        ]
        for inline, host, differs, changed in cases:
            with self.subTest(inline=inline, host=host):
                with open(self.file, 'w', encoding='utf-8') as f:
                    f.write(host)
                doc = os.path.join(self.dir, 'doc.yaml')
                with open(doc, 'w') as f:
                    f.write('storage: {files: [{path: "%s", mode: "0644", contents: {inline: "%s"}}]}\n'
                            % (self.file, inline))
                os.chmod(self.file, 0o644)
                fake = FakeBinary(differ=[self.file] if differs else [])
                result = self.run_apply(fake, doc)
                self.assertEqual(result['changed'], changed, result['changes'])

    def test_uncommenting_follows_the_shared_table(self):
        for line, (inline, written) in table.read_table('proxy_uncomment.txt'):
            with self.subTest(line=line, inline=inline):
                self.assertEqual(mod.uncommented(inline), written)

    def test_owner_other_than_what_apply_gives_counts(self):
        # apply writes a new file: owned by the running user, group from a set-group-ID
        # parent or else the running group.
        self.host()
        files = [{'path': self.file.encode(), 'mode': '0644', 'overwrite': False}]
        uid, gid = os.geteuid(), os.getegid()
        folder = self.dir.encode()
        self.assertEqual(mod.apply_changes([], files, set(), folder, uid, gid), [])
        reasons = [r for _, r in mod.apply_changes([], files, set(), folder, uid + 1, gid)]
        self.assertEqual(reasons, ['owner %d:%d differs from %d:%d' % (uid, gid, uid + 1, gid)])
        self.assertEqual(len(mod.apply_changes([], files, set(), folder, uid, gid + 1)), 1)
        os.chmod(self.dir, 0o2700)
        self.assertEqual(mod.apply_changes([], files, set(), folder, uid, gid + 1), [])

    def test_symlink_is_replaced(self):
        os.symlink('/etc/hostname', self.file)
        os.mkdir(self.subdir)
        result = self.run_apply(FakeBinary(), self.document())
        self.assertEqual([c['reason'] for c in result['changes']], ['not a regular file'])

    def test_check_mode_reports_with_diff_and_runs_nothing(self):
        self.host()
        fake = FakeBinary(differ=[self.file])
        result = self.run_apply(fake, self.document(mode='"0600"'), check_mode=True, diff=True)
        self.assertTrue(result['changed'])
        self.assertFalse(result['applied'])
        self.assertEqual(fake.calls, ['-compare'])
        self.assertIn('+++ yaml: %s\n' % self.file, result['diff'][0]['prepared'])
        self.assertIn('mode 0644 differs from 0600', result['diff'][1]['prepared'])
        self.assertEqual(result['reports'][0]['path'], self.file)

    def test_safety_copies_are_returned(self):
        self.host()
        fake = FakeBinary(differ=[self.file], copies=[self.file])
        result = self.run_apply(fake, self.document(file_overwrite='true'))
        self.assertEqual(result['safety_copies'], [self.file + '-2503051745.bak'])

    def test_failures_carry_the_last_log_line(self):
        self.host()
        doc = self.document()
        result = self.run_apply(FakeBinary(differ=[self.file], apply_rc=1), doc)
        self.assertTrue(result['failed'])
        self.assertEqual(result['msg'], 'open /x: permission denied')
        self.assertEqual(result['stderr_lines'][-1], STAMP + 'open /x: permission denied')
        fake = FakeBinary(load_error='yaml: line 3: did not find expected key')
        result = self.run_apply(fake, doc)
        self.assertEqual(result['msg'], 'Error loading YAML file: yaml: line 3: did not find expected key')
        self.assertEqual(fake.calls, ['-compare'])
        result = self.run_apply(FakeBinary(), os.path.join(self.dir, 'none.yaml'))
        self.assertEqual(result['msg'], 'Document not found: %s' % os.path.join(self.dir, 'none.yaml'))

    def test_document_beyond_the_reader_lets_apply_decide(self):
        self.host()
        doc = os.path.join(self.dir, 'doc.yaml')
        with open(doc, 'w') as f:
            f.write('storage: {files: [{path: %s, mode: !!int 0644}]}\n' % self.file)
        fake = FakeBinary()
        result = self.run_apply(fake, doc)
        self.assertTrue(result['changed'])
        self.assertEqual(fake.calls, ['-compare', '-apply'])


class BackupTest(unittest.TestCase):
    def test_backup_writes_an_owner_only_dated_document_in_the_folder(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        doc = os.path.join(d, 'doc.yaml')
        open(doc, 'w').close()
        folder = os.path.join(d, 'backups', 'host')
        params = dict(document=doc, action='backup', binary='/bin/brindle', backup_dir=folder)
        fake = FakeBinary()
        result = mod.run_action(params, fake, check_mode=True)
        self.assertTrue(result['changed'])
        self.assertEqual(fake.calls, [])
        self.assertFalse(os.path.exists(folder))
        result = mod.run_action(params, fake)
        self.assertEqual(fake.backup_run, (folder, 0o077))
        self.assertEqual(result['dated_document'], os.path.join(folder, '2025-03-05-h.yaml'))
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(result['dated_document']).st_mode & 0o777, 0o600)
        fake = FakeBinary(load_error='open doc.yaml: permission denied')
        result = mod.run_action(params, fake)
        self.assertTrue(result['failed'])
        self.assertEqual(result['msg'], 'Error loading YAML file: open doc.yaml: permission denied')


class CompareTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.file = os.path.join(self.dir, 'app.conf')
        with open(self.file, 'w') as f:
            f.write('x\n')
        os.chmod(self.file, 0o644)

    def compare(self, fake, mode='0644', diff=False, check_mode=False):
        doc = os.path.join(self.dir, 'doc.yaml')
        with open(doc, 'w') as f:
            f.write('storage: {files: [{path: %s, mode: "%s"}]}\n' % (self.file, mode))
        params = dict(document=doc, action='compare', binary='/bin/brindle', backup_dir=None)
        return mod.run_action(params, fake, check_mode=check_mode, diff=diff)

    def test_changed_means_apply_would_change_the_host(self):
        # (compare reports the file, document mode, changed, drift)
        for differs, mode, changed, drift in ((False, '0644', False, False), (True, '0644', True, True),
                                              (False, '0600', True, False)):
            with self.subTest(differs=differs, mode=mode):
                fake = FakeBinary(differ=[self.file] if differs else [])
                result = self.compare(fake, mode)
                self.assertEqual((result['changed'], result['drift']), (changed, drift))
                self.assertEqual(fake.calls, ['-compare'])
                self.assertEqual(result['action'], 'compare')

    def test_reports_only_in_diff_mode(self):
        for diff in (False, True):
            with self.subTest(diff=diff):
                result = self.compare(FakeBinary(differ=[self.file]), diff=diff)
                self.assertEqual('reports' in result, diff)
                self.assertEqual('diff' in result, diff)
                self.assertEqual('+new' in json.dumps(result), diff)
        result = self.compare(FakeBinary(differ=[self.file]), diff=True)
        self.assertEqual([r['path'] for r in result['reports']], [self.file])
        self.assertIn('+new\n', result['diff'][0]['prepared'])


class RedactionTest(unittest.TestCase):
    def test_patterns(self):
        patterns = mod.DEFAULT_REDACT
        cases = [
            (b'/root/.aws/credentials', True), (b'/etc/shadow', True), (b'/etc/gshadow', True),
            (b'/etc/pki/tls/private/web.key', True), (b'server.key', True),
            (b'/etc/shadow-', False), (b'/etc/app.conf', False), (b'/etc/keys', False),
            (b'shadow', True),    # relative: resolved against the document's folder, /etc
            (None, True),         # a report not tied to a listed path may hold anything
        ]
        for path, withheld in cases:
            with self.subTest(path=path):
                self.assertEqual(mod.redacted(path, patterns, b'/etc'), withheld)
        self.assertFalse(mod.redacted(b'/etc/shadow', [], b'/'))

    def test_secret_never_returned_in_any_mode(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        secret = os.path.join(d, 'tls.key')
        other = os.path.join(d, 'app.conf')
        for p in (secret, other):
            with open(p, 'w') as f:
                f.write('x\n')
            os.chmod(p, 0o644)
        doc = os.path.join(d, 'doc.yaml')
        with open(doc, 'w') as f:
            f.write('storage: {files: [{path: %s, mode: "0644"}, {path: %s, mode: "0644"}]}\n' % (secret, other))

        class Leaky(FakeBinary):
            def __call__(self, args, cwd, umask):
                rc, out, err = FakeBinary.__call__(self, args, cwd, umask)
                return rc, out.replace(b'+new', b'+hunter2'), err

        for action in ('compare', 'apply'):
            for check_mode, diff in ((False, False), (True, True), (False, True)):
                with self.subTest(action=action, check_mode=check_mode, diff=diff):
                    params = dict(document=doc, action=action, binary='/bin/brindle', backup_dir=None,
                                  redact=['*.key'])
                    result = mod.run_action(params, Leaky(differ=[secret, other]), check_mode, diff)
                    text = json.dumps(result)
                    self.assertEqual('hunter2' in text, diff)   # app.conf's diff, in diff mode only
                    self.assertEqual(text.count('hunter2'), 2 if diff else 0)  # report and diff
                    if diff:
                        reports = dict((r['path'], r) for r in result['reports'])
                        self.assertEqual(reports[secret]['report'], 'contents differ (redacted)')
                        self.assertTrue(reports[secret]['redacted'])
                        self.assertIn({'prepared': '%s: contents differ (redacted)\n' % secret}, result['diff'])


class DocumentPlacementTest(unittest.TestCase):
    """with_document: the controller's copy placed when it differs, or staged beside it in
    check mode."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.staged = os.path.join(self.dir, 'sent')
        with open(self.staged, 'wb') as f:
            f.write(b'storage: {}\n')
        self.sum = mod.file_sha1(self.staged)
        self.folder = os.path.join(self.dir, 'etc', 'brindle')
        self.dest = os.path.join(self.folder, 'h.yaml')
        self.seen = []

    def work(self, path):
        with open(path, 'rb') as f:
            self.seen.append((path, stat.S_IMODE(os.stat(path).st_mode), f.read(),
                              sorted(os.listdir(os.path.dirname(path)))))
        return {'changed': False}

    def run_with(self, check_mode=False, staged=True, action='compare'):
        params = dict(document=self.dest, action=action, _checksum=self.sum,
                      _staged=self.staged if staged else None)
        return mod.with_document(params, check_mode, self.work)

    def test_placed_owner_only_when_it_differs(self):
        self.assertEqual(self.run_with(staged=False), {'needs_document': True, 'changed': False})
        self.assertEqual(self.seen, [])
        result = self.run_with()
        self.assertTrue(result['document_placed'])
        self.assertEqual(self.seen, [(self.dest, 0o600, b'storage: {}\n', ['h.yaml'])])
        self.assertEqual(stat.S_IMODE(os.stat(self.folder).st_mode), 0o700)
        # The same contents again: read in place, nothing sent.
        result = self.run_with(staged=False)
        self.assertFalse(result['document_placed'])
        self.assertEqual(self.seen[-1][0], self.dest)

    def test_existing_folder_keeps_its_mode(self):
        os.makedirs(self.folder, 0o755)
        os.chmod(self.folder, 0o755)
        self.run_with()
        self.assertEqual(stat.S_IMODE(os.stat(self.folder).st_mode), 0o755)
        self.assertEqual(stat.S_IMODE(os.stat(self.dest).st_mode), 0o600)

    def test_check_mode_reads_a_private_copy_beside_it(self):
        for existing in (False, True):
            with self.subTest(existing_folder=existing):
                self.seen = []
                if existing:
                    os.makedirs(self.folder)
                    with open(self.dest, 'w') as f:
                        f.write('old\n')
                result = self.run_with(check_mode=True)
                self.assertFalse(result['document_placed'])
                path, bits, data, listing = self.seen[0]
                self.assertEqual(os.path.dirname(path), self.folder)
                self.assertNotEqual(path, self.dest)
                self.assertTrue(os.path.basename(path).startswith('.h.yaml.'))
                self.assertEqual((bits, data), (0o600, b'storage: {}\n'))
                # Removed afterwards, with the folder made for it; the document untouched.
                self.assertEqual(os.path.exists(self.folder), existing)
                if existing:
                    self.assertEqual(os.listdir(self.folder), ['h.yaml'])
                    with open(self.dest) as f:
                        self.assertEqual(f.read(), 'old\n')

    def test_backup_in_check_mode_stages_nothing(self):
        self.run_with(check_mode=True, action='backup')
        self.assertFalse(os.path.exists(self.folder))

    def test_copy_changed_on_the_way_is_refused(self):
        self.sum = '0' * 40
        result = self.run_with()
        self.assertTrue(result['failed'])
        self.assertFalse(os.path.exists(self.dest))


if __name__ == '__main__':
    unittest.main()
