# -*- coding: utf-8 -*-
# Controller side of brindle.fleet.brindle: installs brindle when asked, sends the host's
# document only when the host's copy differs, runs the module, and fetches a backup's dated
# document, all in one task.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os

from ansible.errors import AnsibleError, AnsibleFileNotFound
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.plugins.action import ActionBase
from ansible.utils.hashing import checksum
from ansible_collections.brindle.fleet.plugins.module_utils.folders import make_private_folders

MODULE = 'brindle.fleet.brindle'
INSTALL_ARGS = ('install', 'binary_src', 'deb_src', 'rpm_src')


def owner_only_folders(path):
    """Creates path and its missing parents 0700, and makes path itself 0700: it holds
    captured file contents. Returns path."""
    b_path = to_bytes(path, errors='surrogate_or_strict')
    make_private_folders(b_path)
    os.chmod(b_path, 0o700)
    return path


class ActionModule(ActionBase):

    TRANSFERS_FILES = True
    _supports_check_mode = True
    _VALID_ARGS = frozenset(('document', 'src', 'action', 'backup_dir', 'fetch_dir', 'binary', 'redact')
                            + INSTALL_ARGS)

    def run(self, tmp=None, task_vars=None):
        task_vars = task_vars or {}
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = dict(self._task.args)
        src = args.pop('src', None)
        fetch_dir = args.pop('fetch_dir', None)
        install = dict((k, args.pop(k)) for k in INSTALL_ARGS if k in args)
        real = None
        installed = {}
        try:
            if install and (install.get('install') or 'auto') != 'none':
                installed = self._install(install, task_vars)
                result['installed'] = installed.get('installed')
                result['install_changed'] = bool(installed.get('changed'))
                if installed.get('failed'):
                    result.update(failed=True, msg='Cannot install brindle: %s' % installed.get('msg'))
                    return result
                if installed.get('binary') and not args.get('binary'):
                    args['binary'] = installed['binary']
                if installed.get('changed') and self._task.check_mode:
                    # A check run cannot use a program it has not installed.
                    result.update(changed=True, would_install=True,
                                  msg='brindle would be installed first; %s not run' % args.get('action', 'compare'))
                    return result
            if src:
                try:
                    found = self._find_needle('files', src)
                    real = self._loader.get_real_file(found, decrypt=True)
                except AnsibleFileNotFound as e:
                    result.update(failed=True, msg='Document not found on the controller: %s' % to_text(e))
                    return result
                args['_checksum'] = checksum(real)
            module_result = self._execute_module(module_name=MODULE, module_args=args, task_vars=task_vars)
            if module_result.get('needs_document'):
                # The host's copy differs: send the controller's, privately, and run again.
                if not self._connection._shell.tmpdir:
                    self._make_tmp_path()
                staged = self._connection._shell.join_path(self._connection._shell.tmpdir, 'document')
                self._transfer_file(real, staged)
                self._fixup_perms2((self._connection._shell.tmpdir, staged))
                args['_staged'] = staged
                module_result = self._execute_module(module_name=MODULE, module_args=args, task_vars=task_vars)
            result.update(module_result)
            if installed.get('changed'):
                result['changed'] = True
            if (fetch_dir and not result.get('failed') and not self._task.check_mode
                    and result.get('dated_document')):
                self._fetch(result, fetch_dir, task_vars)
        finally:
            if real:
                self._loader.cleanup_tmp_file(real)
            self._remove_tmp_path(self._connection._shell.tmpdir)
        return result

    def _sub_action(self, name, args, task_vars):
        """Runs the action plugin name with args, as part of this task."""
        task = self._task.copy()
        task.args = args
        action = self._shared_loader_obj.action_loader.get(
            name, task=task, connection=self._connection, play_context=self._play_context,
            loader=self._loader, templar=self._templar, shared_loader_obj=self._shared_loader_obj)
        return action.run(task_vars=task_vars)

    def _install(self, install, task_vars):
        try:
            return self._sub_action('brindle.fleet.brindle_install', install, task_vars)
        except AnsibleError as e:
            return dict(failed=True, msg=to_text(e))

    def _fetch(self, result, fetch_dir, task_vars):
        """Fetches the dated document into FETCH_DIR/INVENTORY_HOSTNAME/, owner-only."""
        host = task_vars.get('inventory_hostname', 'host')
        top = os.path.expanduser(fetch_dir)
        try:
            owner_only_folders(top)
            folder = owner_only_folders(os.path.join(top, host))
        except OSError as e:
            result.update(failed=True, msg='Cannot create %s: %s' % (e.filename or top, e.strerror))
            return
        # This worker process serves this one task: the fetched file is never readable by
        # others, not even before the chmod below.
        old = os.umask(0o077)
        try:
            fetched = self._sub_action('ansible.legacy.fetch', dict(src=result['dated_document'],
                                                                    dest=folder + os.sep, flat=True), task_vars)
        except AnsibleError as e:
            fetched = dict(failed=True, msg=to_text(e))
        finally:
            os.umask(old)
        if fetched.get('failed'):
            result.update(failed=True, msg='Cannot fetch %s: %s' % (result['dated_document'], fetched.get('msg')))
            return
        dest = fetched.get('dest') or os.path.join(folder, os.path.basename(result['dated_document']))
        try:
            os.chmod(dest, 0o600)
        except OSError as e:
            result.update(failed=True, msg='Cannot make %s owner-only: %s' % (dest, e.strerror))
            return
        result['fetched'] = dest
