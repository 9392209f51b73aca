# -*- coding: utf-8 -*-
# Copyright: brindle developers
# SPDX-License-Identifier: Apache-2.0
# brindle.fleet.brindle, all of it: runs on the controller and reaches the host only through
# plain shell commands (Ansible's low-level command execution), so a host needs no Python.
# On the host: brindle-plan says what apply would do, as JSON; brindle applies or backs up.
# On the controller: changed, drift, the reasons, the diffs and what of them may be shown.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import base64
import binascii
import datetime
import fnmatch
import json
import os
import posixpath
import re
import shlex
import tempfile

from ansible.errors import AnsibleConnectionFailure, AnsibleError, AnsibleFileNotFound
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.module_utils.six import string_types
from ansible.plugins.action import ActionBase
from ansible.utils.hashing import checksum
from ansible_collections.brindle.fleet.plugins.plugin_utils.folders import make_private_folders

INSTALL_ARGS = ('install', 'binary_src', 'deb_src', 'rpm_src')
ACTIONS = ('compare', 'apply', 'backup')
DEFAULT_REDACT = ['/root/.aws/credentials', '/etc/shadow', '/etc/gshadow', '*.key']
DEFAULT_BACKUP_DIR = '/var/lib/brindle/backups'
REDACTED = 'contents differ (redacted)'
PLAN_VERSION = 1
# Exit status of the scripts below when they stop on their own: their one stderr line says why.
SCRIPT_FAILED = 125

q = shlex.quote


class Failed(Exception):
    """Ends the task as failed; the text is its msg, extra goes into the result."""

    def __init__(self, msg, **extra):
        super(Failed, self).__init__(msg)
        self.msg = msg
        self.extra = extra


# ---------------------------------------------------------------------------
# Paths and what of a file's contents may be shown.

def normal_path(path, folder):
    """path as the host resolves it without following links: relative ones against the
    document's folder, '.', '..' and repeated slashes gone."""
    if not path.startswith('/'):
        path = posixpath.join(folder, path)
    path = posixpath.normpath(path)
    # POSIX leaves two leading slashes as they are; Linux reads them as one.
    return '/' + path.lstrip('/')


def private(entry):
    """Whether others cannot read the file through its path now (the plan's others_can_read;
    a file not there counts as private), or will not once apply gave it its mode: either way
    its contents are the owner's."""
    if entry.get('others_can_read') is not True:
        return True
    try:
        bits = int(entry.get('mode') or '', 8)
    except (TypeError, ValueError):
        return True
    return not bits & 0o004


def withheld(entry, folder, redact, show_private):
    """Why the contents of the plan's file entry must not be shown, or None. A file that
    the redact patterns name (as written or normalised) is never shown; a private one only
    when show_private names it."""
    path = entry_path(entry)
    if path is None:
        return 'its path is not text'
    norm = normal_path(path, folder)
    for pattern in redact:
        if fnmatch.fnmatchcase(path, pattern) or fnmatch.fnmatchcase(norm, pattern):
            return 'redact'
    if private(entry):
        opted = set(normal_path(p, folder) for p in show_private)
        if norm not in opted:
            return 'private'
    return None


# ---------------------------------------------------------------------------
# The plan, as brindle-plan -json writes it.

def entry_text(entry, key):
    """The text under key, or under key_base64 (not UTF-8: decoded with replacement)."""
    if key in entry:
        return entry[key]
    if key + '_base64' in entry:
        try:
            return to_text(base64.b64decode(entry[key + '_base64']), errors='surrogate_then_replace')
        except (binascii.Error, TypeError, ValueError):
            return None
    return None


def entry_path(entry):
    # A path that is not UTF-8 cannot be matched against patterns reliably: None.
    return entry.get('path') if isinstance(entry.get('path'), string_types) else None


def display_path(entry):
    return entry_text(entry, 'path') or '?'


def read_plan(text):
    """The plan from brindle-plan's standard output; raises Failed when it is not one."""
    line = next((ln for ln in text.splitlines() if ln.startswith('{')), None)
    try:
        plan = json.loads(line) if line else None
    except ValueError:
        plan = None
    if not isinstance(plan, dict):
        raise Failed('brindle-plan printed no plan')
    if plan.get('version') != PLAN_VERSION:
        raise Failed('brindle-plan wrote plan format version %r; this collection reads version %d'
                     % (plan.get('version'), PLAN_VERSION))
    for key in ('directories', 'files'):
        if not isinstance(plan.get(key), list):
            raise Failed('brindle-plan printed a plan without %s' % key)
    return plan


def reason_of(entry):
    """Why apply would act on the entry, without any contents."""
    now = entry.get('now') or {}
    if entry.get('action') == 'mode' and now.get('mode') and entry.get('mode'):
        return 'mode %s differs from %s' % (now['mode'], entry['mode'])
    return entry.get('reason') or entry.get('action') or ''


def decide(plan, folder, diff, redact, show_private):
    """What the task says of the plan: changed (apply would change the host), drift (the
    contents of a listed file differ), the changes, the files apply copies first, and in
    diff mode the reports and Ansible's diff."""
    changes, copies, reports = [], [], []
    for kind in ('directories', 'files'):
        for entry in plan[kind]:
            if entry.get('action', 'nothing') != 'nothing':
                changes.append(dict(path=display_path(entry), action=entry.get('action'),
                                    reason=reason_of(entry)))
            if kind == 'files' and entry.get('safety_copies') and entry.get('action', 'nothing') != 'nothing':
                copies.append(display_path(entry))
    files = plan['files']
    drift = any(f.get('contents_differ') for f in files)
    out = dict(changed=bool(changes), drift=drift, changes=changes)
    if not diff:
        return out, copies
    diffs = []
    for f in files:
        if not f.get('contents_differ'):
            continue
        path = display_path(f)
        why = withheld(f, folder, redact, show_private)
        if why:
            reports.append(dict(path=path, report=REDACTED, redacted=True))
            diffs.append({'prepared': '%s: %s\n' % (path, REDACTED)})
        else:
            text = entry_text(f, 'diff') or ''
            reports.append(dict(path=path, report=text, redacted=False))
            diffs.append({'prepared': text})
    others = ['%s: %s\n' % (c['path'], c['reason']) for c in changes
              if not any(c['path'] == r['path'] for r in reports)]
    if others:
        diffs.append({'prepared': ''.join(others)})
    out.update(reports=reports, diff=diffs)
    return out, copies


# ---------------------------------------------------------------------------
# The program's log.

_STAMP = re.compile(r'^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ')


def messages(stderr):
    """The log's lines without their time stamps, empty ones left out."""
    return [_STAMP.sub('', line, count=1) for line in stderr.splitlines() if line.strip()]


def log_lines(err, out):
    """The program's log lines: its standard error, or on a terminal its output."""
    return (err if err.strip() else out).splitlines()


def failure_message(rc, stderr, what):
    found = messages(stderr)
    if not found:
        return '%s exited with status %d' % (what, rc)
    # A document that does not load: the loader's line; else the last line, which ends the run.
    for m in found:
        if m.startswith('Error loading YAML file: '):
            return m
    return found[-1]


# ---------------------------------------------------------------------------
# The shell scripts run on the host. Every value from the task goes in quoted. A script may
# come on the shell's standard input: no command in it reads standard input.

def locate_script(binary):
    """Sets b (brindle) and p (brindle-plan, beside it), or stops with SCRIPT_FAILED."""
    if binary:
        s = 'b=%s\n' % q(binary)
        s += ('[ -f "$b" ] && [ -x "$b" ] || { echo "brindle binary not found or not executable: $b" >&2; '
              'exit %d; }\n' % SCRIPT_FAILED)
    else:
        s = ('b=$(PATH="$PATH:/usr/local/bin" command -v brindle) || '
             '{ echo "brindle binary not found on PATH" >&2; exit %d; }\n' % SCRIPT_FAILED)
    s += ('p="${b%%/*}/brindle-plan"\n'
          '[ -f "$p" ] && [ -x "$p" ] || { echo "brindle-plan not found beside $b" >&2; exit %d; }\n'
          % SCRIPT_FAILED)
    return s


def sha1_script(var, word):
    """Sets var to the SHA-1 of the regular file (not a link) at word, a shell word."""
    return ('%s=\nif [ -f %s ] && [ ! -L %s ]; then %s=$(sha1sum < %s 2>/dev/null | cut -d" " -f1); fi\n'
            % (var, word, word, var, word))


def ancestors(folder):
    """folder and the folders above it, from the top down, '/' left out."""
    out = []
    while folder not in ('/', ''):
        out.append(folder)
        folder = posixpath.dirname(folder)
    return list(reversed(out))


def plan_flags(diff):
    return ' -json -diff' if diff else ' -json'


def plan_script(binary, document, want, diff):
    """Runs the plan on the document in place. With want (the controller's SHA-1), prints
    '@needs-document' instead when the host's copy differs. The session's umask stands, as
    for apply: the plan gives a new directory's mode less it."""
    s = locate_script(binary)
    d = q(document)
    if want:
        s += sha1_script('have', d)
        s += 'if [ "$have" != %s ]; then echo @needs-document; exit 0; fi\n' % q(want)
    else:
        s += ('[ -f %s ] || { echo "Document not found: "%s >&2; exit %d; }\n' % (d, d, SCRIPT_FAILED))
    s += 'cd %s || exit %d\n' % (q(posixpath.dirname(document)), SCRIPT_FAILED)
    s += 'exec "$p" -config=%s%s </dev/null\n' % (d, plan_flags(diff))
    return s


def stage_script(binary, document, staged, want, diff, place):
    """Copies the document sent to the host (staged) beside document, privately, and loads
    the copy with brindle-plan. It is renamed over document only when place is set and it
    loads (brindle-plan exits 0 or 1): a document that does not load never replaces one
    that does. Otherwise the copy, and any folder made for it, is removed. Prints
    '@placed' once placed, then the plan. Every name made is owner-only whatever the umask
    (mkdir -m, mktemp)."""
    folder = posixpath.dirname(document)
    s = locate_script(binary)
    s += 'set --\nfor a in %s; do\n' % ' '.join(q(a) for a in ancestors(folder))
    s += ('  if [ ! -e "$a" ] && [ ! -L "$a" ]; then mkdir -m 0700 -- "$a" || exit %d; set -- "$a" "$@"; fi\n'
          'done\n' % SCRIPT_FAILED)
    s += 'cleanup() { rm -f -- "$t"; for m in "$@"; do rmdir -- "$m" 2>/dev/null; done; }\n'
    s += ('t=$(mktemp %s) || { echo "Cannot stage the document beside "%s >&2; exit %d; }\n'
          % (q(posixpath.join(folder, '.%s.XXXXXX.brindle' % posixpath.basename(document))),
             q(document), SCRIPT_FAILED))
    s += ('cat -- %s > "$t" && { sync -- "$t" 2>/dev/null || sync; } || '
          '{ cleanup "$@"; echo "Cannot stage the document beside "%s >&2; exit %d; }\n'
          % (q(staged), q(document), SCRIPT_FAILED))
    s += sha1_script('have', '"$t"')
    s += ('if [ "$have" != %s ]; then cleanup "$@"; '
          'echo "The document sent from the controller arrived changed: "%s >&2; exit %d; fi\n'
          % (q(want), q(staged), SCRIPT_FAILED))
    s += 'cd %s || { cleanup "$@"; exit %d; }\n' % (q(folder), SCRIPT_FAILED)
    s += 'out=$("$p" -config="$t"%s </dev/null); rc=$?\n' % plan_flags(diff)
    if place:
        s += ('if [ $rc -eq 0 ] || [ $rc -eq 1 ]; then\n'
              '  mv -f -- "$t" %s || { cleanup "$@"; echo "Cannot place the document at "%s >&2; exit %d; }\n'
              '  sync -- . 2>/dev/null\n'
              '  echo @placed\n'
              'else cleanup "$@"; fi\n' % (q(document), q(document), SCRIPT_FAILED))
    else:
        s += 'cleanup "$@"\n'
    s += 'printf "%s\\n" "$out"\nexit $rc\n'
    return s


def apply_script(binary, document):
    s = locate_script(binary)
    s += 'cd %s || exit %d\n' % (q(posixpath.dirname(document)), SCRIPT_FAILED)
    s += 'exec "$b" -config=%s -apply </dev/null\n' % q(document)
    return s


def backup_script(binary, document, folder):
    """Runs backup in folder (made 0700 with its missing parents), with every file it writes
    owner-only."""
    s = 'umask 077\n' + locate_script(binary)
    s += '[ -f %s ] || { echo "Document not found: "%s >&2; exit %d; }\n' % (q(document), q(document), SCRIPT_FAILED)
    s += ('[ -d %s ] || { mkdir -p -- %s && chmod 0700 -- %s; } || '
          '{ echo "Cannot create "%s >&2; exit %d; }\n'
          % (q(folder), q(folder), q(folder), q(folder), SCRIPT_FAILED))
    s += 'cd %s || exit %d\n' % (q(folder), SCRIPT_FAILED)
    s += 'exec "$b" -config=%s -backup </dev/null\n' % q(document)
    return s


def read_script(path):
    """Prints the file at path in base64, after making it owner-only."""
    return 'chmod 0600 -- %s && base64 < %s\n' % (q(path), q(path))


def dated_name(stderr):
    """The dated document's name, from backup's log."""
    names = [m[len('Resulting YAML file: '):] for m in messages(stderr) if m.startswith('Resulting YAML file: ')]
    return names[-1] if names else None


# ---------------------------------------------------------------------------
# Backups on the controller: one file per run, the oldest beyond keep removed.

def backup_name(stamp, host, n=1):
    """STAMP-HOST.yaml; the n-th file of one stamp gets STAMP-n-HOST.yaml."""
    return '%s-%s.yaml' % (stamp, host) if n == 1 else '%s-%d-%s.yaml' % (stamp, n, host)


def prune(folder, host, keep):
    """Removes the oldest of the host's fetched backups in folder beyond the keep newest;
    returns the removed paths. keep 0 or less keeps every one."""
    if not keep or keep <= 0:
        return []
    ours = re.compile(r'^\d{4}-\d{2}-\d{2}T\d{6}(?:\.\d+)?Z(?:-\d+)?-%s\.yaml$' % re.escape(host))
    names = sorted(n for n in os.listdir(folder) if ours.match(n))
    gone = []
    for n in names[:-keep]:
        os.unlink(os.path.join(folder, n))
        gone.append(os.path.join(folder, n))
    return gone


def owner_only_folder(folder):
    """Creates folder and its missing parents owner-only, and makes folder itself 0700
    whatever it was: it holds captured file contents."""
    make_private_folders(folder)
    os.chmod(folder, 0o700)


def write_backup(folder, stamp, host, data):
    """Writes data into folder as backup_name(stamp, host), or the next free name of that
    stamp, owner-only, whole or not at all; never replaces a file. Returns the path."""
    fd, tmp = tempfile.mkstemp(dir=folder, prefix='.fetch.')
    try:
        with os.fdopen(fd, 'wb') as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        n = 1
        while True:
            path = os.path.join(folder, backup_name(stamp, host, n))
            try:
                os.link(tmp, path)   # never replaces an earlier run's file
                break
            except FileExistsError:
                n += 1
        return path
    finally:
        os.unlink(tmp)


# ---------------------------------------------------------------------------

def _now():
    return datetime.datetime.now().strftime('%Y-%m-%d %H:%M:%S.%f')


def _list(value, name):
    if value is None:
        return []
    if isinstance(value, string_types):
        # As Ansible reads a list option given as text (k=v on the command line).
        return [v.strip() for v in value.split(',') if v.strip()]
    if not isinstance(value, (list, tuple)):
        raise Failed('%s must be a list' % name)
    return [to_text(v) for v in value]


class ActionModule(ActionBase):

    # The temporary folder is made only when a file is sent: most runs need none.
    TRANSFERS_FILES = False
    _supports_check_mode = True
    _VALID_ARGS = frozenset(('document', 'src', 'action', 'backup_dir', 'fetch_dir', 'keep', 'binary',
                             'redact', 'show_private') + INSTALL_ARGS)

    def run(self, tmp=None, task_vars=None):
        task_vars = task_vars or {}
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        result['start'] = _now()
        real = None
        try:
            args = self._arguments()
            result['action'] = args['action']
            if args['install'] and args['install'].get('install', 'none') != 'none':
                if not self._install(args, result, task_vars):
                    return result
            if args['src']:
                try:
                    real = self._loader.get_real_file(self._find_needle('files', args['src']), decrypt=True)
                except AnsibleFileNotFound as e:
                    raise Failed('Document not found on the controller: %s' % to_text(e))
                args['want'] = checksum(real)
            if args['action'] == 'backup':
                self._backup(args, real, result, task_vars)
            else:
                self._compare_or_apply(args, real, result)
            if result.get('installed_changed_host'):
                result['changed'] = True
        except Failed as e:
            result.update(e.extra)
            result.update(failed=True, msg=e.msg)
        except AnsibleConnectionFailure:
            # The host is unreachable: Ansible says so, not a failure of this task.
            raise
        except AnsibleError as e:
            result.update(failed=True, msg=to_text(e))
        finally:
            result.pop('installed_changed_host', None)
            if real:
                self._loader.cleanup_tmp_file(real)
            self._remove_tmp_path(self._connection._shell.tmpdir)
            result['end'] = _now()
        return result

    # -- arguments -------------------------------------------------------------------

    def _arguments(self):
        a = dict(self._task.args)
        args = dict(install=dict((k, a[k]) for k in INSTALL_ARGS if a.get(k) not in (None, '')))
        args['document'] = to_text(a.get('document') or '')
        if not args['document']:
            raise Failed('document is required')
        if not args['document'].startswith('/'):
            raise Failed('document must be an absolute path on the host: %s' % args['document'])
        args['document'] = normal_path(args['document'], '/')
        args['action'] = a.get('action') or 'compare'
        if args['action'] not in ACTIONS:
            raise Failed('action must be one of %s, not %s' % (', '.join(ACTIONS), args['action']))
        args['src'] = a.get('src') or None
        args['binary'] = to_text(a['binary']) if a.get('binary') else None
        args['backup_dir'] = to_text(a.get('backup_dir') or DEFAULT_BACKUP_DIR)
        if not args['backup_dir'].startswith('/'):
            raise Failed('backup_dir must be an absolute path on the host: %s' % args['backup_dir'])
        args['fetch_dir'] = a.get('fetch_dir') or None
        try:
            args['keep'] = int(a.get('keep') or 0)
        except (TypeError, ValueError):
            raise Failed('keep must be a whole number')
        args['redact'] = _list(a['redact'] if 'redact' in a else DEFAULT_REDACT, 'redact')
        args['show_private'] = _list(a.get('show_private'), 'show_private')
        args['want'] = None
        return args

    # -- running on the host ---------------------------------------------------------

    def _sh(self, script):
        """Runs script with /bin/sh on the host (through become when the task uses it).
        Where the connection can, the script goes on standard input: no terminal is then
        given, so standard output and error stay apart. Otherwise it is the command, and
        ssh with become merges the two on a terminal; the readers below cope with that."""
        become = self._connection.become.name if self._connection.become else ''
        if getattr(self._connection, 'has_pipelining', False) and become != 'su':
            res = self._low_level_execute_command('/bin/sh', sudoable=True, in_data=to_bytes(script),
                                                  executable='/bin/sh', encoding_errors='surrogate_then_replace')
        else:
            res = self._low_level_execute_command(script, sudoable=True, executable='/bin/sh',
                                                  encoding_errors='surrogate_then_replace')
        return res.get('rc', 1), res.get('stdout', ''), res.get('stderr', '')

    def _fail_script(self, rc, err, what, out=''):
        # On a terminal the messages arrive on standard output.
        err = err if err.strip() else out
        lines = err.splitlines()
        if rc == SCRIPT_FAILED:
            raise Failed(messages(err)[-1] if messages(err) else 'brindle could not run on the host',
                         stderr_lines=lines)
        raise Failed(failure_message(rc, err, what), rc=rc, stderr_lines=lines)

    def _send(self, real):
        """Sends the controller's document into Ansible's temporary folder on the host."""
        if not self._connection._shell.tmpdir:
            self._make_tmp_path()
        staged = self._connection._shell.join_path(self._connection._shell.tmpdir, 'document')
        self._transfer_file(real, staged)
        self._fixup_perms2((self._connection._shell.tmpdir, staged))
        return staged

    def _plan(self, args, real, place, diff):
        """The plan of the document the action reads: the host's own, or the controller's
        sent and loaded on a staged copy first, placed when place is set and it loads.
        Returns (plan, placed)."""
        rc, out, err = self._sh(plan_script(args['binary'], args['document'], args['want'], diff))
        placed = False
        if rc == 0 and out.startswith('@needs-document'):
            staged = self._send(real)
            rc, out, err = self._sh(stage_script(args['binary'], args['document'], staged,
                                                 args['want'], diff, place))
            placed = '@placed' in out.splitlines()
        if rc not in (0, 1):
            self._fail_script(rc, err, 'brindle-plan', out)
        return read_plan(out), placed, err

    def _compare_or_apply(self, args, real, result):
        check = bool(self._task.check_mode)
        plan, placed, err = self._plan(args, real, not check, bool(self._task.diff))
        folder = posixpath.dirname(args['document'])
        decided, copies = decide(plan, folder, bool(self._task.diff), args['redact'], args['show_private'])
        result.update(decided)
        # No rc: Ansible reads a non-zero one as a failure, and 'would change' is none.
        result.update(document_placed=placed, stderr_lines=err.splitlines())
        would_change = decided['changed']
        if args['action'] == 'apply':
            result.update(applied=False, safety_copies=[])
            if would_change and not check:
                rc, out, err = self._sh(apply_script(args['binary'], args['document']))
                if rc != 0:
                    try:
                        self._fail_script(rc, err, 'brindle', out)
                    except Failed as e:
                        e.extra.update(changes=decided['changes'], drift=decided['drift'],
                                       document_placed=placed, applied=False)
                        raise
                result.update(applied=True, safety_copies=copies, rc=rc, stderr_lines=log_lines(err, out))
        # Placing or replacing the document changes the host as well.
        result['changed'] = would_change or placed

    def _backup(self, args, real, result, task_vars):
        check = bool(self._task.check_mode)
        # The document must load before backup runs; one from the controller is placed
        # (outside check mode) as for compare.
        _, placed, _ = self._plan(args, real, not check, False)
        result['document_placed'] = placed
        if check:
            result.update(changed=True, stderr_lines=[], msg='would write a dated document in %s' % args['backup_dir'])
            return
        rc, out, err = self._sh(backup_script(args['binary'], args['document'], args['backup_dir']))
        lines = log_lines(err, out)
        if rc != 0:
            self._fail_script(rc, err, 'brindle', out)
        name = dated_name(err + '\n' + out)
        if not name:
            raise Failed('brindle did not name the dated document', rc=rc, stderr_lines=lines)
        dated = posixpath.join(args['backup_dir'], name)
        result.update(changed=True, dated_document=dated, rc=rc, stderr_lines=lines)
        if args['fetch_dir']:
            self._fetch(args, dated, result, task_vars)

    def _fetch(self, args, dated, result, task_vars):
        """Copies the dated document to FETCH_DIR/INVENTORY_HOSTNAME/, owner-only, under a
        name with the time of this run, so every run is kept; then prunes to keep."""
        host = to_text(task_vars.get('inventory_hostname', 'host'))
        rc, out, err = self._sh(read_script(dated))
        if rc != 0:
            raise Failed('Cannot fetch %s: %s' % (dated, (messages(err) or ['exit status %d' % rc])[-1]))
        try:
            data = base64.b64decode(''.join(out.split()), validate=True)
        except (binascii.Error, ValueError):
            raise Failed('Cannot fetch %s: the host sent no base64' % dated)
        top = os.path.expanduser(args['fetch_dir'])
        folder = os.path.join(top, host)
        stamp = datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H%M%S.%fZ')
        try:
            owner_only_folder(top)
            owner_only_folder(folder)
            path = write_backup(folder, stamp, host, data)
            pruned = prune(folder, host, args['keep'])
        except OSError as e:
            raise Failed('Cannot keep the backup in %s: %s' % (e.filename or folder, e.strerror))
        result.update(fetched=path, pruned=pruned)

    # -- install ---------------------------------------------------------------------

    def _sub_action(self, name, args, task_vars):
        task = self._task.copy()
        task.args = args
        action = self._shared_loader_obj.action_loader.get(
            name, task=task, connection=self._connection, play_context=self._play_context,
            loader=self._loader, templar=self._templar, shared_loader_obj=self._shared_loader_obj)
        return action.run(task_vars=task_vars)

    def _install(self, args, result, task_vars):
        """Installs brindle first; False when the task ends here."""
        try:
            installed = self._sub_action('brindle.fleet.brindle_install', args['install'], task_vars)
        except AnsibleConnectionFailure:
            raise
        except AnsibleError as e:
            installed = dict(failed=True, msg=to_text(e))
        result['installed'] = installed.get('installed')
        result['install_changed'] = bool(installed.get('changed'))
        if installed.get('ansible_facts'):
            result['ansible_facts'] = installed['ansible_facts']
        if installed.get('failed'):
            raise Failed('Cannot install brindle: %s' % installed.get('msg'))
        if installed.get('binary') and not args['binary']:
            args['binary'] = installed['binary']
        if installed.get('changed'):
            result['installed_changed_host'] = True
            if self._task.check_mode:
                # A check run cannot use a program it has not installed.
                result.update(changed=True, would_install=True,
                              msg='brindle would be installed first; %s not run' % args['action'])
                return False
        return True
