# -*- coding: utf-8 -*-
# Copyright: brindle developers
# SPDX-License-Identifier: Apache-2.0
# Controller side of brindle.fleet.brindle_install: picks how brindle reaches the host (the
# .deb, the .rpm or the plain binary) and the file of the host's architecture, sends the
# file only when the host's copy differs, and installs it with the host's own package tools.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os
import posixpath
import shlex
import shutil
import tarfile
import tempfile

from ansible import constants as C
from ansible.errors import AnsibleConnectionFailure, AnsibleError, AnsibleFileNotFound
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase
from ansible.utils.hashing import checksum

KINDS = ('auto', 'deb', 'rpm', 'binary', 'none')
RPM_TOOLS = {'dnf': 'ansible.legacy.dnf', 'dnf5': 'ansible.legacy.dnf5', 'yum': 'ansible.legacy.yum'}
PACKAGE_BINARY = '/usr/bin/brindle'
PROGRAMS = ('brindle', 'brindle-plan')


class Refused(Exception):
    """The arguments cannot give an install; the text says why."""


def choose(kind, pkg_mgr, sources):
    """(kind, source) to install, or (None, None) when nothing is to be installed.
    sources: {'deb': path, 'rpm': path, 'binary': path}, empty when not given; pkg_mgr: the
    host's package manager (only read by auto when a package is given)."""
    if kind not in KINDS:
        raise Refused('install must be one of %s, not %s' % (', '.join(KINDS), kind))
    if kind == 'none':
        return None, None
    if kind != 'auto':
        if not sources.get(kind):
            raise Refused('install=%s needs %s_src' % (kind, kind))
        return kind, sources[kind]
    if not any(sources.values()):
        return None, None
    # apt hosts take the .deb, dnf and yum hosts the .rpm; every other host (an image-based
    # one such as Fedora CoreOS reports atomic_container) takes the plain binary.
    family = 'deb' if pkg_mgr == 'apt' else 'rpm' if pkg_mgr in RPM_TOOLS else None
    if family and sources.get(family):
        return family, sources[family]
    if sources.get('binary'):
        return 'binary', sources['binary']
    raise Refused('install=auto: the package manager of this host is %s, and no %sbinary_src is given'
                  % (pkg_mgr or 'unknown', family + '_src or ' if family else ''))


def needs_pkg_mgr(kind, sources):
    """Whether choose() reads the package manager."""
    return kind == 'auto' and bool(sources.get('deb') or sources.get('rpm'))


# The host's architecture as Ansible reports it (uname -m), and the names each release file
# gives it: the tarball's and the RPM's, the .deb's, and the ELF machine of a plain binary.
ARCHES = {
    'x86_64': {'names': ('x86_64', 'amd64'), 'elf_machine': 62},
    'aarch64': {'names': ('aarch64', 'arm64'), 'elf_machine': 183},
}
ARCH_ALIASES = {'amd64': 'x86_64', 'arm64': 'aarch64'}
RELEASE_NAMES = {
    'binary': lambda arch: ('brindle-', '-%s-linux.tar.gz' % arch),
    'rpm': lambda arch: ('brindle-', '.%s.rpm' % arch),
    'deb': lambda arch: ('brindle_', '_%s.deb' % ARCHES[arch]['names'][1]),
}


def host_arch(fact):
    """The architecture fact as one of ARCHES, or None when brindle has no build for it."""
    fact = ARCH_ALIASES.get(fact, fact)
    return fact if fact in ARCHES else None


def pick_from_folder(kind, folder, arch):
    """The one release file of kind for arch in folder (a release's dist/)."""
    if arch is None:
        raise Refused("%s is a folder, and this host's architecture has no brindle release" % folder)
    start, end = RELEASE_NAMES[kind](arch)
    found = sorted(n for n in os.listdir(folder) if n.startswith(start) and n.endswith(end))
    if len(found) != 1:
        raise Refused('%s holds %s %s file for %s (%s*%s)'
                      % (folder, 'no' if not found else 'more than one', kind, arch, start, end))
    return os.path.join(folder, found[0])


def file_arch(path):
    """The architecture a release file is built for: from the ELF header of a plain binary,
    else from the file's name; None when neither tells."""
    with open(path, 'rb') as f:
        head = f.read(20)
    if head[:4] == b'\x7fELF' and len(head) == 20:
        machine = int.from_bytes(head[18:20], 'little' if head[5] == 1 else 'big')
        return next((a for a, d in ARCHES.items() if d['elf_machine'] == machine), 'ELF machine %d' % machine)
    name = os.path.basename(path)
    for arch, d in ARCHES.items():
        if any(token in name for token in d['names']):
            return arch
    return None


def check_arch(path, arch):
    """Refuses a release file built for another architecture than the host's."""
    built = file_arch(path)
    if arch and built and built != arch:
        raise Refused('%s is built for %s, and this host is %s' % (path, built, arch))


def programs_from_tarball(tarball, folder):
    """Extracts the programs brindle and brindle-plan from a release tarball into folder;
    returns their paths. Only their contents are read: no name from the archive is used as
    a path."""
    out = []
    with tarfile.open(tarball, 'r:*') as tar:
        for name in PROGRAMS:
            members = [m for m in tar.getmembers() if m.isfile() and os.path.basename(m.name) == name]
            if len(members) > 1:
                members = [m for m in members if os.path.basename(os.path.dirname(m.name)) == 'bin']
            if len(members) != 1:
                raise Refused('%s holds no single program named %s' % (tarball, name))
            path = os.path.join(folder, name)
            with tar.extractfile(members[0]) as f, open(path, 'wb') as dst:
                shutil.copyfileobj(f, dst)
            os.chmod(path, 0o700)
            out.append(path)
    return out


def binary_from_tarball(tarball, folder):
    """The program brindle from a release tarball (brindle-plan beside it), in folder."""
    return programs_from_tarball(tarball, folder)[0]


def plan_beside(binary):
    """brindle-plan beside a plain binary on the controller; refused when missing."""
    path = os.path.join(os.path.dirname(binary), 'brindle-plan')
    if not os.path.isfile(path):
        raise Refused('%s: brindle-plan is not beside it (the collection runs both)' % binary)
    return path


def put_script(src, dest, mode):
    """Puts src (on the host) at dest, owner root, with mode: a private copy in dest's folder,
    then a rename, so dest is the old program or the new one at every moment."""
    q = shlex.quote
    folder = posixpath.dirname(dest)
    return ('umask 077\n'
            '[ -d {f} ] || mkdir -p -m 0755 -- {f} || exit 1\n'
            't=$(mktemp {tmpl}) || exit 1\n'
            'if cat -- {src} > "$t" && chown 0:0 "$t" && chmod {mode} "$t" && mv -f -- "$t" {dest}; then exit 0; fi\n'
            'rm -f -- "$t"; exit 1\n').format(f=q(folder), tmpl=q(posixpath.join(folder, '.brindle.XXXXXX')),
                                             src=q(src), mode=q(mode), dest=q(dest))


def look_script(dest):
    """Prints the SHA-1, mode, owner and group of the regular file at dest, or nothing."""
    q = shlex.quote
    return ('if [ -f {d} ] && [ ! -L {d} ]; then '
            'printf "%s %s\\n" "$(sha1sum < {d} | cut -d" " -f1)" "$(stat -c "%a %u %g" -- {d})"; fi\n'
            ).format(d=q(dest))


class ActionModule(ActionBase):

    # The temporary folder is made only when a file is sent: most runs need none.
    TRANSFERS_FILES = False
    _supports_check_mode = True
    _VALID_ARGS = frozenset(('install', 'binary_src', 'deb_src', 'rpm_src', 'pkg_mgr',
                             'binary_dest', 'package_dir'))

    def run(self, tmp=None, task_vars=None):
        task_vars = task_vars or {}
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = self._task.args
        kind = args.get('install') or 'auto'
        sources = dict((k, args.get(k + '_src') or '') for k in ('deb', 'rpm', 'binary'))
        scratch = None
        try:
            pkg_mgr = args.get('pkg_mgr')
            if not pkg_mgr and needs_pkg_mgr(kind, sources):
                pkg_mgr = self._pkg_mgr(task_vars, result)
            chosen, src = choose(kind, pkg_mgr, sources)
            if chosen is None:
                result.update(changed=False, installed=None, msg='nothing to install')
                return result
            # A folder of release files gives the one of the host's architecture; a single
            # file must be of that architecture, where it is known.
            arch = task_vars.get('ansible_architecture') or (task_vars.get('ansible_facts') or {}).get('architecture')
            src = self._locate(src)
            if os.path.isdir(src):
                if not arch:
                    arch = self._uname(result)
                try:
                    src = pick_from_folder(chosen, src, host_arch(arch))
                except Refused:
                    # No package of this architecture (there is no arm64 .deb): auto falls
                    # back to the binary, as for a package not given.
                    if kind != 'auto' or chosen == 'binary' or not sources.get('binary'):
                        raise
                    chosen, src = 'binary', self._locate(sources['binary'])
                    if os.path.isdir(src):
                        src = pick_from_folder(chosen, src, host_arch(arch))
            src = self._loader.get_real_file(src, decrypt=False)
            check_arch(src, host_arch(arch))
            srcs = [src]
            if chosen == 'binary' and src.endswith(('.tar.gz', '.tgz', '.tar.xz', '.tar')):
                scratch = tempfile.mkdtemp(dir=C.DEFAULT_LOCAL_TMP)
                srcs = programs_from_tarball(src, scratch)
            elif chosen == 'binary':
                srcs = [src, plan_beside(src)]
            result.update(self._install(chosen, srcs, pkg_mgr, task_vars))
        except Refused as e:
            result.update(failed=True, msg=to_text(e))
        except AnsibleConnectionFailure:
            raise
        except (AnsibleError, OSError, tarfile.TarError) as e:
            result.update(failed=True, msg='install failed: %s' % to_text(e))
        finally:
            if scratch:
                shutil.rmtree(scratch, ignore_errors=True)
            self._remove_tmp_path(self._connection._shell.tmpdir)
        return result

    def _locate(self, src):
        try:
            return self._find_needle('files', src)
        except AnsibleFileNotFound as e:
            raise Refused('%s not found on the controller: %s' % (src, to_text(e)))

    def _pkg_mgr(self, task_vars, result):
        facts = task_vars.get('ansible_facts') or {}
        found = task_vars.get('ansible_pkg_mgr') or facts.get('pkg_mgr')
        if found:
            return found
        return self._gather(task_vars, result, 'pkg_mgr', 'pkg_mgr')

    def _gather(self, task_vars, result, subset, fact):
        """Gathers one subset of facts on the host; returns the fact, and passes it on."""
        gathered = self._execute_module(module_name='ansible.legacy.setup',
                                        module_args=dict(gather_subset=['!all', '!min', subset]),
                                        task_vars=task_vars)
        found = (gathered.get('ansible_facts') or {}).get('ansible_' + fact)
        if found:
            result.setdefault('ansible_facts', {})[fact] = found
        return found

    def _uname(self, result):
        """The host's architecture (uname -m), asked without Python; passed on as a fact."""
        res = self._low_level_execute_command('uname -m', sudoable=False)
        found = res.get('stdout', '').strip() if res.get('rc') == 0 else ''
        if found:
            result.setdefault('ansible_facts', {})['architecture'] = found
        return found or None

    def _put_program(self, src, dest):
        """Puts the controller's program src at dest on the host (0755, owner root) unless
        the host's copy is the same, with shell commands only: an image-based host without
        Python takes the binary this way. Returns dict(changed, failed, msg)."""
        want = checksum(src)
        res = self._low_level_execute_command(look_script(dest), sudoable=True)
        have = res.get('stdout', '').split()
        if have[:1] == [want]:
            if have[1:] == ['755', '0', '0']:
                return dict(changed=False)
            if self._task.check_mode:
                return dict(changed=True)
            res = self._low_level_execute_command('chown 0:0 -- %s && chmod 0755 -- %s'
                                                  % (shlex.quote(dest), shlex.quote(dest)), sudoable=True)
            if res.get('rc') != 0:
                return dict(failed=True, msg=res.get('stderr', '').strip())
            return dict(changed=True)
        if self._task.check_mode:
            return dict(changed=True)
        if not self._connection._shell.tmpdir:
            self._make_tmp_path()
        staged = self._connection._shell.join_path(self._connection._shell.tmpdir, posixpath.basename(dest))
        self._transfer_file(src, staged)
        self._fixup_perms2((self._connection._shell.tmpdir, staged))
        res = self._low_level_execute_command(put_script(staged, dest, '0755'), sudoable=True)
        if res.get('rc') != 0:
            return dict(failed=True, msg=res.get('stderr', '').strip() or 'exit status %s' % res.get('rc'))
        return dict(changed=True)

    def _put(self, src, dest, mode, task_vars, directory_mode=None):
        """Puts the controller's file src at dest on the host (owner root) unless the host's
        copy is the same; returns the copy or file module's result (changed, failed)."""
        want = checksum(src)
        st = self._execute_remote_stat(dest, all_vars=task_vars, follow=False, checksum=True)
        if st['exists'] and st['checksum'] == want:
            if st.get('mode') == mode and st.get('uid') == 0 and st.get('gid') == 0:
                return dict(changed=False)
            return self._execute_module(module_name='ansible.legacy.file', task_vars=task_vars,
                                        module_args=dict(path=dest, mode=mode, owner='root', group='root'))
        if self._task.check_mode:
            return dict(changed=True)
        if not self._connection._shell.tmpdir:
            self._make_tmp_path()
        staged = self._connection._shell.join_path(self._connection._shell.tmpdir, 'source')
        self._transfer_file(src, staged)
        self._fixup_perms2((self._connection._shell.tmpdir, staged))
        copy_args = dict(src=staged, dest=dest, mode=mode, owner='root', group='root', checksum=want,
                         _original_basename=os.path.basename(dest), follow=False)
        if directory_mode:
            copy_args['directory_mode'] = directory_mode
        return self._execute_module(module_name='ansible.legacy.copy', module_args=copy_args, task_vars=task_vars)

    def _install(self, kind, srcs, pkg_mgr, task_vars):
        args = self._task.args
        src = srcs[0]
        if kind == 'binary':
            dest = args.get('binary_dest') or '/usr/local/bin/brindle'
            changed = False
            # brindle-plan first: a brindle that is there always has its plan beside it.
            for one, to in ((srcs[1], posixpath.join(posixpath.dirname(dest), 'brindle-plan')), (srcs[0], dest)):
                put = self._put_program(one, to)
                if put.get('failed'):
                    return dict(failed=True, msg='Cannot install %s: %s' % (to, put.get('msg')))
                changed = changed or bool(put.get('changed'))
            return dict(changed=changed, installed='binary', binary=dest)

        folder = args.get('package_dir') or '/var/cache/brindle'
        package = '%s/%s' % (folder.rstrip('/'), os.path.basename(src))
        if kind == 'deb':
            tool = 'ansible.legacy.apt'
            tool_args = dict(deb=package)
        else:
            tool = RPM_TOOLS.get(pkg_mgr)
            if not tool:
                # An explicit install=rpm on a host whose package manager is not known as one.
                tool = 'ansible.legacy.dnf'
            tool_args = dict(name=[package], state='present')
        put = self._put(src, package, '0600', task_vars, directory_mode='0700')
        if put.get('failed'):
            return dict(failed=True, msg='Cannot copy %s: %s' % (package, put.get('msg')))
        if self._task.check_mode and put.get('changed'):
            # The package is not on the host yet, so its tool cannot look at it.
            return dict(changed=True, installed=kind, binary=PACKAGE_BINARY, package=package,
                        msg='would copy %s and install it' % package)
        done = self._execute_module(module_name=tool, module_args=tool_args, task_vars=task_vars)
        if done.get('failed'):
            return dict(failed=True, msg='Cannot install %s: %s' % (package, done.get('msg')))
        return dict(changed=bool(put.get('changed') or done.get('changed')), installed=kind,
                    binary=PACKAGE_BINARY, package=package)
