# -*- coding: utf-8 -*-
# Unit tests of the controller-side parts: how the install is chosen, the release tarball,
# and the drift report.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import importlib.util
import io
import json
import os
import shutil
import stat
import tarfile
import tempfile
import unittest

ACTIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..', 'plugins', 'action')


def _load(name):
    # By file: importing Ansible's plugin base installs its own loader for ansible_collections.
    spec = importlib.util.spec_from_file_location('brindle_fleet_' + name, os.path.join(ACTIONS, name + '.py'))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


inst = _load('brindle_install')
rep = _load('brindle_report')

ALL = {'deb': 'b.deb', 'rpm': 'b.rpm', 'binary': 'b.tar.gz'}


class InstallChoiceTest(unittest.TestCase):
    def test_choice(self):
        # (install, pkg_mgr, sources, chosen kind or None, or Refused)
        cases = [
            ('auto', 'apt', ALL, 'deb'),
            ('auto', 'dnf', ALL, 'rpm'),
            ('auto', 'yum', ALL, 'rpm'),
            ('auto', 'atomic_container', ALL, 'binary'),   # Fedora CoreOS and other image hosts
            ('auto', 'zypper', ALL, 'binary'),
            ('auto', None, ALL, 'binary'),
            ('auto', 'apt', {'binary': 'b'}, 'binary'),    # no .deb given: the binary
            ('auto', 'dnf', {'deb': 'b.deb', 'binary': 'b'}, 'binary'),
            ('auto', 'apt', {}, None),                      # nothing given: nothing installed
            ('auto', 'apt', {'rpm': 'b.rpm'}, inst.Refused),
            ('auto', 'atomic_container', {'rpm': 'b.rpm'}, inst.Refused),
            ('none', 'apt', ALL, None),
            ('deb', 'dnf', ALL, 'deb'),                     # an explicit choice wins
            ('binary', 'apt', ALL, 'binary'),
            ('rpm', 'apt', {'deb': 'b.deb'}, inst.Refused),
            ('tarball', 'apt', ALL, inst.Refused),
        ]
        for kind, mgr, sources, want in cases:
            with self.subTest(kind=kind, mgr=mgr, sources=sources):
                if want is inst.Refused:
                    self.assertRaises(inst.Refused, inst.choose, kind, mgr, sources)
                else:
                    chosen, src = inst.choose(kind, mgr, sources)
                    self.assertEqual(chosen, want)
                    self.assertEqual(src, sources.get(want) if want else None)

    def test_package_manager_is_looked_up_only_when_it_decides(self):
        self.assertTrue(inst.needs_pkg_mgr('auto', {'deb': 'b.deb'}))
        self.assertFalse(inst.needs_pkg_mgr('auto', {'binary': 'b'}))
        self.assertFalse(inst.needs_pkg_mgr('binary', ALL))


class ArchitectureTest(unittest.TestCase):
    """A folder of release files gives the host's architecture's file; a single file of
    another architecture than the host's is refused."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        for name in ('brindle-1.0-x86_64-linux.tar.gz', 'brindle-1.0-aarch64-linux.tar.gz',
                     'brindle-1.0-1.x86_64.rpm', 'brindle-1.0-1.aarch64.rpm', 'brindle_1.0-1_amd64.deb',
                     'brindle-1.0-x86_64.raw', 'SHA256SUMS'):
            open(os.path.join(self.dir, name), 'w').close()

    def test_folder(self):
        # (kind, host architecture fact, the file picked or None when refused)
        cases = [
            ('binary', 'x86_64', 'brindle-1.0-x86_64-linux.tar.gz'),
            ('binary', 'aarch64', 'brindle-1.0-aarch64-linux.tar.gz'),
            ('binary', 'arm64', 'brindle-1.0-aarch64-linux.tar.gz'),
            ('rpm', 'aarch64', 'brindle-1.0-1.aarch64.rpm'),
            ('rpm', 'x86_64', 'brindle-1.0-1.x86_64.rpm'),
            ('deb', 'x86_64', 'brindle_1.0-1_amd64.deb'),
            ('deb', 'aarch64', None),        # no arm64 .deb in the release
            ('binary', 'ppc64le', None),     # no build for this architecture
            ('binary', None, None),
        ]
        for kind, arch, want in cases:
            with self.subTest(kind=kind, arch=arch):
                if want is None:
                    self.assertRaises(inst.Refused, inst.pick_from_folder, kind, self.dir, inst.host_arch(arch))
                else:
                    self.assertEqual(inst.pick_from_folder(kind, self.dir, inst.host_arch(arch)),
                                     os.path.join(self.dir, want))

    def test_two_versions_in_one_folder_are_refused(self):
        open(os.path.join(self.dir, 'brindle-1.1-x86_64-linux.tar.gz'), 'w').close()
        self.assertRaises(inst.Refused, inst.pick_from_folder, 'binary', self.dir, 'x86_64')

    def test_single_file(self):
        def elf(machine):
            # An ELF header's first 20 bytes: 64-bit, little-endian, executable, the machine.
            return b'\x7fELF\x02\x01\x01' + b'\0' * 9 + b'\x02\x00' + machine.to_bytes(2, 'little')
        files = {'a-binary': elf(183), 'x-binary': elf(62), 'riscv-binary': elf(243), 'script': b'#!/bin/sh\n'}
        for name, data in files.items():
            with open(os.path.join(self.dir, name), 'wb') as f:
                f.write(data)
        # (file, host architecture, refused?)
        cases = [
            ('a-binary', 'aarch64', False),
            ('a-binary', 'x86_64', True),
            ('x-binary', 'aarch64', True),
            ('riscv-binary', 'x86_64', True),
            ('a-binary', None, False),                     # the host's architecture unknown
            ('brindle-1.0-x86_64-linux.tar.gz', 'aarch64', True),
            ('brindle-1.0-aarch64-linux.tar.gz', 'aarch64', False),
            ('brindle_1.0-1_amd64.deb', 'aarch64', True),
            ('brindle-1.0-1.x86_64.rpm', 'x86_64', False),
            ('script', 'aarch64', False),                  # nothing tells: left to the host
        ]
        for name, arch, refused in cases:
            with self.subTest(name=name, arch=arch):
                path = os.path.join(self.dir, name)
                if refused:
                    self.assertRaises(inst.Refused, inst.check_arch, path, inst.host_arch(arch))
                else:
                    inst.check_arch(path, inst.host_arch(arch))


class TarballTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def tarball(self, members):
        path = os.path.join(self.dir, 'r.tar.gz')
        with tarfile.open(path, 'w:gz') as tar:
            for name, data in members:
                info = tarfile.TarInfo(name)
                info.size = len(data)
                info.mode = 0o755
                tar.addfile(info, io.BytesIO(data))
        return path

    def test_the_programs_are_taken_by_their_names(self):
        # (members, the two programs' contents or None when refused)
        plan = ('brindle-1.0/brindle-plan', b'PLAN')
        cases = [
            ([('brindle-1.0/brindle', b'ELF'), plan, ('brindle-1.0/README', b'r')], b'ELF'),
            ([('brindle', b'ELF'), ('brindle-plan', b'PLAN')], b'ELF'),
            ([('brindle-1.0/share/brindle', b'doc'), ('brindle-1.0/bin/brindle', b'ELF'), plan], b'ELF'),
            ([('brindle-1.0/README', b'r'), plan], None),
            ([('brindle-1.0/brindle', b'ELF')], None),      # no brindle-plan: refused
            ([('a/bin/brindle', b'1'), ('b/bin/brindle', b'2'), plan], None),
            ([('../../bin/brindle', b'ELF'), ('../brindle-plan', b'PLAN')], b'ELF'),   # names are never paths
        ]
        for members, want in cases:
            with self.subTest(members=[m[0] for m in members]):
                out = tempfile.mkdtemp(dir=self.dir)
                path = self.tarball(members)
                if want is None:
                    self.assertRaises(inst.Refused, inst.programs_from_tarball, path, out)
                    continue
                programs = inst.programs_from_tarball(path, out)
                self.assertEqual(programs, [os.path.join(out, 'brindle'), os.path.join(out, 'brindle-plan')])
                for program, data in zip(programs, (want, b'PLAN')):
                    with open(program, 'rb') as f:
                        self.assertEqual(f.read(), data)
                self.assertEqual(sorted(os.listdir(out)), ['brindle', 'brindle-plan'])


def ok(changes, changed=True, end='2025-03-05 17:45:00'):
    return {'changed': changed, 'changes': changes, 'end': end}


CHANGE = [{'path': '/etc/a|b', 'action': 'replace', 'reason': 'the contents differ'},
          {'path': '/etc/c', 'action': 'mode', 'reason': 'mode 0644 differs from 0600'}]


class RoleTest(unittest.TestCase):
    def test_documented_defaults_are_the_defaults(self):
        import yaml
        role = os.path.join(ACTIONS, '..', '..', 'roles', 'brindle')
        with open(os.path.join(role, 'defaults', 'main.yml')) as f:
            defaults = yaml.safe_load(f)
        with open(os.path.join(role, 'meta', 'argument_specs.yml')) as f:
            spec = yaml.safe_load(f)['argument_specs']['main']['options']
        self.assertEqual(sorted(defaults), sorted(spec))
        for name, value in defaults.items():
            self.assertEqual(spec[name].get('default'), value, name)


class ReportTest(unittest.TestCase):
    def test_host_results(self):
        # (brindle result, install result, action, check mode, status, paths, message)
        cases = [
            (ok([], False), None, 'compare', False, 'in line', [], ''),
            (ok(CHANGE), None, 'compare', False, 'drift', ['/etc/a|b', '/etc/c'], ''),
            (ok(CHANGE), None, 'apply', True, 'would change', ['/etc/a|b', '/etc/c'], ''),
            (ok(CHANGE), None, 'apply', False, 'changed', ['/etc/a|b', '/etc/c'], ''),
            # A failure's first line only.
            ({'failed': True, 'msg': '\nError loading YAML file: yaml: unmarshal errors:\n  line 3: x'}, None,
             'compare', False, 'failed', [], 'Error loading YAML file: yaml: unmarshal errors:'),
            ({'unreachable': True, 'msg': 'ssh: no route'}, None, 'compare', False, 'unreachable', [], 'ssh: no route'),
            ({'changed': True, 'would_install': True}, None, 'apply', True, 'skipped', [],
             'brindle would be installed first'),
            ({'skipped': True}, {'changed': True}, 'apply', True, 'skipped', [], 'brindle would be installed first'),
            ({'skipped': True, 'skip_reason': 'Conditional result was False'}, None, 'compare', False, 'skipped', [],
             'Conditional result was False'),
            (ok([], True), None, 'compare', False, 'in line', [], ''),   # changed by the install alone
            (None, {'failed': True, 'msg': 'install=rpm needs rpm_src'}, 'compare', False, 'failed', [],
             'install=rpm needs rpm_src'),
            (None, None, 'compare', False, 'not run', [], ''),
        ]
        for result, installed, action, check, status, paths, msg in cases:
            with self.subTest(status=status, result=result):
                e = rep.host_entry('h', result, installed, action, check)
                self.assertEqual((e['status'], e['paths'], e['msg']), (status, paths, msg))
        # No result, and no longer in the play: it failed (or was unreachable) before.
        e = rep.host_entry('h', None, None, 'compare', False, active=False)
        self.assertEqual(e['status'], 'failed')
        self.assertIn('before the brindle task', e['msg'])

    def test_files_and_table(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        folder = os.path.join(d, 'share', 'brindle')
        report = rep.build_report([('web|1', ok(CHANGE), None), ('db1', ok([], False), None),
                                   ('db2', {'failed': True, 'msg': 'boom'}, None)],
                                  'compare', False, '2025-03-05 17:45:00 UTC')
        runs, latest = rep.write_report(folder, report, '2025-03-05T174500Z')
        again, _ = rep.write_report(folder, report, '2025-03-05T174500Z')
        json_path, md_path, html_path = latest
        for p in runs + again + latest:
            self.assertEqual(stat.S_IMODE(os.stat(p).st_mode), 0o600)
        for d in (folder, os.path.join(folder, 'reports')):
            self.assertEqual(stat.S_IMODE(os.stat(d).st_mode), 0o700)
        self.assertEqual(sorted(os.listdir(folder)), ['drift-report.html', 'drift-report.json', 'drift-report.md',
                                                      'reports'])
        # Two runs in the same second keep two sets of files.
        self.assertEqual(sorted(os.listdir(os.path.join(folder, 'reports'))), sorted(
            'drift-report-2025-03-05T174500Z%s.%s' % (n, ext) for n in ('', '-2') for ext in ('json', 'md', 'html')))
        with open(json_path) as f:
            self.assertEqual(json.load(f), report)
        with open(html_path) as f:
            page = f.read()
        # Every text is escaped; nothing is loaded from elsewhere.
        self.assertIn('<td>web|1</td>', page)
        self.assertIn('<code>/etc/a|b</code>: replace (the contents differ)', page)
        self.assertNotIn('src=', page)
        self.assertNotIn('href=', page)
        self.assertEqual(report['counts'], {'drift': 1, 'in line': 1, 'failed': 1})
        with open(md_path) as f:
            table = f.read().splitlines()
        self.assertEqual(table[2:], [
            '| Host | Result | Paths | Message |', '|---|---|---|---|',
            '| web\\|1 | drift | /etc/a\\|b (the contents differ), /etc/c (mode 0644 differs from 0600) |  |',
            '| db1 | in line |  |  |',
            '| db2 | failed |  | boom |',
            '', '3 hosts: 1 drift, 1 in line, 1 failed.'])


if __name__ == '__main__':
    unittest.main()
