#!/usr/bin/python
# -*- coding: utf-8 -*-
# Runs the installed brindle binary on a managed host: compare, apply (only when something
# would change) or backup.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: brindle
short_description: Compare, apply or back up a host's configuration document with brindle
version_added: "1.0.0"
description:
  - Runs the C(brindle) binary installed on the managed host on one configuration document.
  - With I(src), the document is first placed from the controller at I(document) (0600, in a
    folder created 0700 when missing) whenever its contents differ; in check mode it is not
    placed, and the action reads a private copy in the same folder instead (0600, removed
    afterwards), so relative paths resolve as they will once it is placed.
  - I(action=compare) never changes the host's listed files. It returns C(changed=true) when
    apply would change the host (a listed file's contents, mode or owner, a missing listed
    directory, a directory marked C(overwrite)), so a play's recap counts the drifted hosts
    and C(--diff) shows the diffs; I(drift) says whether any listed file's contents differ.
  - I(action=apply) first finds out whether apply would change anything, with one
    C(brindle -compare) run and a look at the listed paths; only then does it run
    C(brindle -apply). So a host that already matches reports C(changed=false), and repeated
    runs make no new safety copies.
  - I(action=backup) writes the dated document into I(backup_dir) and returns its path; with
    I(fetch_dir), it is fetched to the controller as well.
  - File contents are returned only in diff mode, and never those of the files that
    I(redact) names.
  - Any non-zero exit of the binary, and a document that the binary cannot load, fails the
    task with the program's last log line as C(msg) and all its log lines as C(stderr_lines).
  - Relative paths in the document are resolved against the folder that holds the document
    (compare, apply) or against I(backup_dir) (backup); list absolute paths.
options:
  install:
    description:
      - Whether and how to install brindle first, as M(brindle.fleet.brindle_install) does
        with I(binary_src), I(deb_src) and I(rpm_src); the installed program is then the one
        run, unless I(binary) is given.
      - In check mode, a host where brindle would be installed reports C(changed) and
        C(would_install), and the action is not run.
    type: str
    choices: [auto, deb, rpm, binary, none]
    default: none
  binary_src:
    description:
      - Path on the controller of the binary or of the release tarball, for I(install); or of a folder of release
        files (C(dist/)), from which the one of the host's architecture is taken.
    type: path
  deb_src:
    description:
      - Path on the controller of the .deb, for I(install); or of a folder of release
        files (C(dist/)), from which the one of the host's architecture is taken.
    type: path
  rpm_src:
    description:
      - Path on the controller of the .rpm, for I(install); or of a folder of release
        files (C(dist/)), from which the one of the host's architecture is taken.
    type: path
  document:
    description:
      - Path of the configuration document on the managed host.
      - The document's contents are never logged or returned.
    type: path
    required: true
  src:
    description:
      - Path on the controller of the document to place at I(document) first (a relative
        path is looked up as for M(ansible.builtin.copy); vault-encrypted files are
        decrypted).
      - It is sent to the host only when its contents differ from I(document).
    type: path
  action:
    description:
      - What to do with the document.
    type: str
    choices: [compare, apply, backup]
    default: compare
  backup_dir:
    description:
      - Folder on the managed host that receives the dated document of I(action=backup).
      - Created with mode 0700 when missing.
    type: path
    default: /var/lib/brindle/backups
  fetch_dir:
    description:
      - Folder on the controller that receives the dated document of I(action=backup), in
        a sub-folder named after the host (C(inventory_hostname)).
      - Both folders are made owner-only (0700), and the fetched file 0600.
    type: path
  binary:
    description:
      - Path of the brindle binary on the managed host.
      - By default C(brindle) is looked up on C(PATH) and in C(/usr/local/bin).
    type: path
  redact:
    description:
      - Files whose diffs are never shown, in any mode, as shell-style patterns matched
        against the whole path (C(*) matches C(/) too, so C(*.key) matches every path that
        ends in C(.key)). Their report is the line C(contents differ (redacted)).
      - A relative path in the document is matched as written and as resolved against the
        document's folder.
    type: list
    elements: str
    default: ['/root/.aws/credentials', '/etc/shadow', '/etc/gshadow', '*.key']
notes:
  - Supports check mode. In check mode, compare runs as usual, apply reports what would
    change (with the diffs when diff mode is on) and runs nothing, and backup writes
    nothing.
  - Supports diff mode. The binary's own unified diff reports are shown as the task's diff,
    for compare and apply. Outside diff mode no file contents are returned.
  - Dated documents hold captured file contents. They are written owner-only (0600).
requirements:
  - brindle installed on the managed host
  - PyYAML on the managed host for I(action=compare) and I(action=apply) (Debian package
    python3-yaml); without it compare reports content drift only, and apply cannot run
author:
  - brindle developers (@brindle)
'''

EXAMPLES = r'''
- name: Look for drift between the host and its document
  brindle.fleet.brindle:
    document: /etc/brindle/db1.yaml
    action: compare
  register: brindle_compare

- name: Place the document from the controller, then bring the host in line with it
  brindle.fleet.brindle:
    src: documents/db1.yaml
    document: /etc/brindle/db1.yaml
    action: apply

- name: Record the host's current state as a dated document, and fetch it
  brindle.fleet.brindle:
    document: /etc/brindle/db1.yaml
    action: backup
    backup_dir: /var/lib/brindle/backups
    fetch_dir: ~/.local/share/brindle/backups
  register: brindle_backup
'''

RETURN = r'''
action:
  description: The action that ran.
  returned: always
  type: str
  sample: compare
drift:
  description:
    - Whether compare printed any diff report, that is whether the contents of any listed
      file differ from the document (missing files with non-empty contents included).
  returned: action is compare or apply
  type: bool
  sample: true
changes:
  description:
    - Why apply would change the host (compare, and apply in check mode) or why it ran
      (apply), one entry per reason. Empty when the host already matches.
  returned: action is compare or apply
  type: list
  elements: dict
  contains:
    path:
      description: The file or directory concerned.
      type: str
    reason:
      description: What differs, without any file contents.
      type: str
  sample: [{"path": "/etc/app.conf", "reason": "mode 0644 differs from 0600"}]
reports:
  description:
    - The binary's unified diff reports, one per listed file that differs. They hold file
      contents, so they are returned only in diff mode; a file that I(redact) names has the
      report C(contents differ (redacted)).
  returned: action is compare or apply, in diff mode
  type: list
  elements: dict
  contains:
    path:
      description: The file's path as the document gives it.
      type: str
    report:
      description: The unified diff report, host file against the document.
      type: str
    redacted:
      description: Whether the report was withheld.
      type: bool
installed:
  description: What I(install) put on the host (C(binary), C(deb) or C(rpm)); null for nothing.
  returned: when I(install) is given
  type: str
install_changed:
  description: Whether I(install) changed the host (or would, in check mode).
  returned: when I(install) is given
  type: bool
would_install:
  description: In check mode, brindle would be installed first, so the action did not run.
  returned: when true
  type: bool
document_placed:
  description: Whether the document from I(src) was placed at I(document) (never in check mode).
  returned: when I(src) is given
  type: bool
applied:
  description: Whether C(brindle -apply) ran.
  returned: action is apply
  type: bool
safety_copies:
  description: The safety copies that apply made (its "File backed up:" lines).
  returned: action is apply
  type: list
  elements: str
  sample: ["/etc/motd-2503051745.bak"]
dated_document:
  description: Path on the managed host of the dated document that backup wrote.
  returned: action is backup, outside check mode
  type: str
  sample: /var/lib/brindle/backups/2025-03-05-db1.yaml
fetched:
  description: Path on the controller of the fetched dated document.
  returned: action is backup with I(fetch_dir), outside check mode
  type: str
  sample: /home/admin/.local/share/brindle/backups/db1/2025-03-05-db1.yaml
start:
  description: When the module began on the host (its local time).
  returned: always
  type: str
  sample: "2025-03-05 17:45:00.012345"
end:
  description: When the module ended on the host (its local time).
  returned: always
  type: str
  sample: "2025-03-05 17:45:00.412345"
stderr_lines:
  description: The binary's log lines, as it wrote them.
  returned: always
  type: list
  elements: str
rc:
  description: Exit status of the last run of the binary.
  returned: when the binary ran
  type: int
'''

import datetime
import fnmatch
import hashlib
import os
import re
import shutil
import stat
import tempfile

from ansible.module_utils.basic import AnsibleModule, missing_required_lib
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible_collections.brindle.fleet.plugins.module_utils.folders import make_private_folders

try:
    import yaml
    HAS_YAML = True
except ImportError:  # pragma: no cover - PyYAML comes with Ansible
    HAS_YAML = False


# ---------------------------------------------------------------------------
# Mode strings, read the way apply reads them.

FILE_DEFAULT_MODE = '0644'
_PREFIX_BASES = {'b': 2, 'o': 8, 'x': 16}


def _digit(ch):
    if '0' <= ch <= '9':
        return ord(ch) - ord('0')
    if 'a' <= ch <= 'z':
        return ord(ch) - ord('a') + 10
    if 'A' <= ch <= 'Z':
        return ord(ch) - ord('A') + 10
    return None


def parse_mode_number(text):
    """The unsigned number a mode string reads as, or None when it does not read."""
    if not text:
        return None
    if text[0] == '0' and len(text) > 2 and text[1].lower() in _PREFIX_BASES:
        base, body, after_prefix = _PREFIX_BASES[text[1].lower()], text[2:], True
    elif text[0] == '0':
        base, body, after_prefix = 8, text[1:], True
        if not body:
            return 0
    else:
        base, body, after_prefix = 10, text, False
    value = 0
    prev = 'prefix' if after_prefix else 'start'
    for ch in body:
        if ch == '_':
            # Only between two digits, or between the prefix (or octal 0) and a digit.
            if prev not in ('digit', 'prefix'):
                return None
            prev = 'underscore'
            continue
        d = _digit(ch)
        if d is None or d >= base:
            return None
        value = value * base + d
        if value > 0xFFFFFFFF:
            return None
        prev = 'digit'
    if prev != 'digit':
        return None
    return value


def host_mode_bits(number):
    """The permission bits that a mode number gives on the host."""
    bits = number & 0o777
    if number & (1 << 23):
        bits |= 0o4000
    if number & (1 << 22):
        bits |= 0o2000
    if number & (1 << 20):
        bits |= 0o1000
    return bits


def file_mode(text):
    """The bits apply gives a listed file: the default only for an empty or invalid text."""
    number = parse_mode_number(text)
    if number is None:
        number = parse_mode_number(FILE_DEFAULT_MODE)
    return host_mode_bits(number)


# ---------------------------------------------------------------------------
# The document, read only as far as the change check needs: every plain scalar is text,
# as in the program; only nulls, the six boolean words and merge keys are resolved.

if HAS_YAML:
    class _DocumentLoader(yaml.SafeLoader):  # pylint: disable=too-many-ancestors
        pass

    _DocumentLoader.yaml_implicit_resolvers = {}
    _DocumentLoader.add_implicit_resolver(
        'tag:yaml.org,2002:null', re.compile(r'^(?:~|null|Null|NULL|)$'), ['~', 'n', 'N', ''])
    _DocumentLoader.add_implicit_resolver(
        'tag:yaml.org,2002:bool', re.compile(r'^(?:true|True|TRUE|false|False|FALSE)$'),
        list('tTfF'))
    _DocumentLoader.add_implicit_resolver(
        'tag:yaml.org,2002:merge', re.compile(r'^(?:<<)$'), ['<'])

_TRUE_WORDS = ('y', 'Y', 'yes', 'Yes', 'YES', 'on', 'On', 'ON')
_FALSE_WORDS = ('n', 'N', 'no', 'No', 'NO', 'off', 'Off', 'OFF')


class Unsure(Exception):
    """The module cannot tell what the program reads; apply must decide."""


def load_first_document(data):
    """The first YAML document of data (bytes), as Python values."""
    loader = _DocumentLoader(data)
    try:
        if not loader.check_node():
            return None
        return loader.construct_document(loader.get_node())
    finally:
        loader.dispose()


def _text(value, what):
    if value is None:
        return ''
    if isinstance(value, bytes):  # !!binary
        return value
    if isinstance(value, str):
        return value
    raise Unsure('%s is not a plain text' % what)


def _flag(value, what):
    if value is None or value is False:
        return False
    if value is True:
        return True
    if isinstance(value, str) and value in _TRUE_WORDS:
        return True
    if isinstance(value, str) and value in _FALSE_WORDS:
        return False
    raise Unsure('%s is not a boolean' % what)


def _mapping(value, what):
    if value is None:
        return {}
    if not isinstance(value, dict):
        raise Unsure('%s is not a mapping' % what)
    return value


def _sequence(value, what):
    if value is None:
        return []
    if not isinstance(value, list):
        raise Unsure('%s is not a list' % what)
    return value


def read_document(data):
    """(directories, files) of the document: lists of dicts with path (bytes), mode (text),
    overwrite (bool). Raises Unsure when the text is beyond this reader."""
    try:
        root = load_first_document(data)
    except yaml.YAMLError as e:
        raise Unsure('document not read: %s' % e.__class__.__name__)
    storage = _mapping(_mapping(root, 'the document').get('storage'), 'storage')
    directories, files = [], []
    for kind, out in (('directories', directories), ('files', files)):
        for i, entry in enumerate(_sequence(storage.get(kind), kind)):
            what = '%s[%d]' % (kind, i)
            entry = _mapping(entry, what)
            path = _text(entry.get('path'), what + '.path')
            mode = _text(entry.get('mode'), what + '.mode')
            if isinstance(mode, bytes):
                mode = mode.decode('latin-1')
            out.append({
                'path': path if isinstance(path, bytes) else to_bytes(path, errors='surrogate_or_strict'),
                'mode': mode,
                'overwrite': _flag(entry.get('overwrite'), what + '.overwrite'),
            })
            if kind == 'files':
                contents = _mapping(entry.get('contents'), what + '.contents')
                if out[-1]['path'] == PROXY_PATH:
                    inline = _text(contents.get('inline'), what + '.contents.inline')
                    out[-1]['inline'] = to_bytes(inline, errors='surrogate_or_strict')
    return directories, files


# ---------------------------------------------------------------------------
# The binary's output.

_LOG_STAMP = re.compile(r'^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ')
_HUNK = re.compile(rb'@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@\n')
_NO_NEWLINE = b'\\ No newline at end of file\n'


def log_messages(stderr):
    """The messages of the console log, without their time stamps (a message may span
    several lines; only its first carries the stamp)."""
    messages = []
    for line in stderr.splitlines():
        m = _LOG_STAMP.match(line)
        if m:
            messages.append(line[m.end():])
        elif messages:
            messages[-1] += '\n' + line
        else:
            messages.append(line)
    return messages


def _line_end(out, pos):
    nl = out.find(b'\n', pos)
    return len(out) if nl < 0 else nl + 1


def split_reports(out, paths=()):
    """[(path or None, report)] from compare's standard output, all bytes. Hunk lengths come
    from the hunk headers, so body lines that look like headers are read as body lines."""
    reports = []
    pos = 0
    while pos < len(out):
        start = pos
        path = None
        for p in paths:
            head = b'--- system: ' + p + b'\n+++ yaml: ' + p + b'\n'
            if out.startswith(head, pos):
                path, pos = p, pos + len(head)
                break
        else:
            end = _line_end(out, pos)
            line = out[pos:end]
            if line.startswith(b'--- system: ') and line.endswith(b'\n'):
                p = line[len(b'--- system: '):-1]
                if out.startswith(b'+++ yaml: ' + p + b'\n', end):
                    path, pos = p, end + len(b'+++ yaml: ' + p + b'\n')
        if path is None:
            return reports + [(None, out[start:])]
        while True:
            m = _HUNK.match(out, pos)
            if not m:
                break
            old = int(m.group(2)) if m.group(2) is not None else 1
            new = int(m.group(4)) if m.group(4) is not None else 1
            pos = m.end()
            while (old > 0 or new > 0) and pos < len(out):
                kind = out[pos:pos + 1]
                if kind == b' ':
                    old, new = old - 1, new - 1
                elif kind == b'-':
                    old -= 1
                elif kind == b'+':
                    new -= 1
                else:
                    return reports + [(path, out[start:])]
                pos = _line_end(out, pos)
                if out.startswith(_NO_NEWLINE, pos):
                    pos += len(_NO_NEWLINE)
        reports.append((path, out[start:pos]))
    return reports


# ---------------------------------------------------------------------------
# What apply would change.

# Apply writes this one file with its commented lines uncommented, so compare (which diffs the
# inline text as it stands) cannot tell whether apply would change it.
PROXY_PATH = b'/etc/sysconfig/proxy'


# The characters with the Unicode White_Space property, in UTF-8: what apply trims from
# each line. Python's own strip() differs (it also strips U+001C to U+001F).
_WHITE_SPACE = tuple(
    [bytes([c]) for c in b'\t\n\v\f\r '] +
    [chr(c).encode('utf-8') for c in (0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000)] +
    [chr(c).encode('utf-8') for c in range(0x2000, 0x200B)])


def _trim(line):
    """line without White_Space characters at either end; bytes that are not UTF-8 are no
    space and stop the trimming where they stand."""
    start, end = 0, len(line)
    trimmed = True
    while trimmed:
        trimmed = False
        for space in _WHITE_SPACE:
            if line.startswith(space, start, end):
                start += len(space)
                trimmed = True
                break
    trimmed = True
    while trimmed:
        trimmed = False
        for space in _WHITE_SPACE:
            if line.endswith(space, start, end):
                end -= len(space)
                trimmed = True
                break
    return line[start:end]


def uncommented(inline):
    """What apply writes to the proxy file: every line trimmed, then one leading '#' gone."""
    lines = []
    for line in inline.split(b'\n'):
        line = _trim(line)
        if line.startswith(b'#'):
            line = line[1:]
        lines.append(line)
    return b'\n'.join(lines)


def _proxy_differs(path, inline, reported):
    """Whether apply would change the proxy file. When compare found the file equal to the
    inline text, that text is checked against the host's as well: a mismatch means this
    module read the document otherwise than the binary, so apply decides."""
    try:
        with open(path, 'rb') as f:
            host = f.read()
    except (OSError, ValueError):
        return True
    if path not in reported and host != inline:
        return True
    return host != uncommented(inline)


def _octal(bits):
    return '0%o' % bits


def _at(folder, path):
    """path as the binary sees it when run in folder (an empty path names nothing)."""
    if not path or path.startswith(b'/'):
        return path
    return os.path.join(folder, path)


def apply_changes(directories, files, reported, folder=b'/', euid=None, egid=None):
    """[(path bytes, reason)]: why apply would change the host. reported: the set of paths
    compare printed a report for; folder: where the binary runs."""
    euid = os.geteuid() if euid is None else euid
    egid = os.getegid() if egid is None else egid
    changes = []
    for d in directories:
        try:
            os.stat(_at(folder, d['path']))
        except FileNotFoundError:
            changes.append((d['path'], 'directory missing'))
            continue
        except (OSError, ValueError):
            pass  # apply counts every other status failure as existing
        if d['overwrite']:
            changes.append((d['path'], 'directory marked overwrite is recreated on every apply'))
    for f in files:
        path = f['path']
        if path == PROXY_PATH and 'inline' in f:
            if _proxy_differs(path, f['inline'], reported):
                changes.append((path, 'contents differ'))
        elif path in reported:
            changes.append((path, 'contents differ'))
        try:
            st = os.lstat(_at(folder, path))
        except FileNotFoundError:
            changes.append((path, 'file missing'))
            continue
        except (OSError, ValueError) as e:
            changes.append((path, 'cannot be checked: %s' % getattr(e, 'strerror', e)))
            continue
        if not stat.S_ISREG(st.st_mode):
            changes.append((path, 'not a regular file'))
            continue
        want = file_mode(f['mode'])
        have = stat.S_IMODE(st.st_mode)
        if have != want:
            changes.append((path, 'mode %s differs from %s' % (_octal(have), _octal(want))))
        # apply writes a new file, owned by the running user.
        want_gid = egid
        try:
            parent = os.stat(os.path.dirname(_at(folder, path)) or folder)
            if parent.st_mode & stat.S_ISGID:
                want_gid = parent.st_gid
        except OSError:
            pass
        if st.st_uid != euid or st.st_gid != want_gid:
            changes.append((path, 'owner %d:%d differs from %d:%d' % (st.st_uid, st.st_gid, euid, want_gid)))
    return changes


# ---------------------------------------------------------------------------
# Redaction: which reports are never shown.

REDACTED = 'contents differ (redacted)'


def redacted(path, patterns, folder=b'/'):
    """Whether the report of path (bytes, or None when the report could not be tied to a
    listed path) must be withheld. A report not tied to a path may hold anything."""
    if path is None:
        return True
    names = [path, _at(folder, path)]
    for pattern in patterns:
        p = to_bytes(pattern, errors='surrogate_or_strict')
        if any(fnmatch.fnmatchcase(name, p) for name in names):
            return True
    return False


def shown_reports(reports, patterns, folder=b'/'):
    """[(path, text, withheld)] of the reports, redacted ones as one line."""
    out = []
    for path, report in reports:
        if redacted(path, patterns, folder):
            out.append((path, REDACTED, True))
        else:
            out.append((path, to_text(report, errors='surrogate_then_replace'), False))
    return out


def _report_entries(shown):
    return [{'path': to_text(p, errors='surrogate_then_replace') if p is not None else None,
             'report': text, 'redacted': withheld} for p, text, withheld in shown]


def _diffs(shown):
    diffs = []
    for path, text, withheld in shown:
        if withheld:
            name = to_text(path, errors='surrogate_then_replace') if path is not None else 'a report'
            text = '%s: %s\n' % (name, REDACTED)
        diffs.append({'prepared': text})
    return diffs


# ---------------------------------------------------------------------------
# The action, given a way to run the binary: run(args, cwd, umask) -> (rc, out, err) bytes.

def _failure(msg, **extra):
    extra['failed'] = True
    extra['msg'] = msg
    return extra


def _binary_failure(rc, err):
    messages = log_messages(to_text(err, errors='surrogate_then_replace'))
    lines = to_text(err, errors='surrogate_then_replace').splitlines()
    if rc == 2:
        msg = next((line for line in lines if line), 'command-line error')
    else:
        msg = messages[-1] if messages else 'brindle exited with status %d' % rc
    return _failure(msg, rc=rc, stderr_lines=lines)


def _load_error(err):
    for message in log_messages(to_text(err, errors='surrogate_then_replace')):
        if message.startswith('Error loading YAML file: '):
            return message
    return None


def _run_binary(runner, binary, document, flag, cwd, umask=None):
    rc, out, err = runner([binary, '-config=' + document, flag], cwd, umask)
    lines = to_text(err, errors='surrogate_then_replace').splitlines()
    return rc, out, err, lines


def run_action(params, runner, check_mode=False, diff=False):
    """The module's work on the document at params['document'], as a result dict
    (failed=True on failure)."""
    document = os.path.abspath(params['document'])
    binary = params['binary']
    action = params['action']
    patterns = params.get('redact') or []
    if not os.path.isfile(document):
        return _failure('Document not found: %s' % document)
    doc_dir = os.path.dirname(document)
    folder = to_bytes(doc_dir, errors='surrogate_or_strict')

    if action == 'backup':
        return _backup(params, runner, binary, document, check_mode)

    rc, out, err, lines = _run_binary(runner, binary, document, '-compare', doc_dir)
    if rc != 0:
        return _binary_failure(rc, err)
    load_error = _load_error(err)
    if load_error:
        return _failure(load_error, rc=rc, stderr_lines=lines)

    unsure = None
    directories, files = [], []
    try:
        if not HAS_YAML:
            raise Unsure('PyYAML missing')
        with open(document, 'rb') as f:
            directories, files = read_document(f.read())
    except Unsure as e:
        unsure = str(e)
    except OSError as e:
        unsure = 'document not read: %s' % e.strerror
    reports = split_reports(out, [f['path'] for f in files])
    drift = bool(reports)

    changes = apply_changes(directories, files, set(p for p, _ in reports if p is not None), folder)
    if unsure and HAS_YAML:
        changes.append((to_bytes(document), 'not fully understood by this module (%s); apply decides' % unsure))
    elif unsure:
        # Without PyYAML compare can only tell contents apart.
        changes = [(p, 'contents differ') for p, _ in reports]
    listed = set(f['path'] for f in files)
    if any(p is None or (not unsure and p not in listed) for p, _ in reports):
        changes.append((None, 'compare reported differences for a file this module did not find listed'))
    result = dict(changed=bool(changes), action=action, drift=drift,
                  changes=[{'path': to_text(p, errors='surrogate_then_replace') if p is not None else None,
                            'reason': r} for p, r in changes],
                  rc=rc, stderr_lines=lines)
    if action == 'apply':
        result.update(applied=False, safety_copies=[])
    if diff:
        shown = shown_reports(reports, patterns, folder)
        result['reports'] = _report_entries(shown)
        result['diff'] = _diffs(shown)
        others = ['%s: %s\n' % (c['path'], c['reason']) for c in result['changes']
                  if c['reason'] != 'contents differ']
        if others:
            result['diff'].append({'prepared': ''.join(others)})
    if action == 'compare' or not changes or check_mode:
        return result

    rc, out, err, lines = _run_binary(runner, binary, document, '-apply', doc_dir)
    messages = log_messages(to_text(err, errors='surrogate_then_replace'))
    copies = [m[len('File backed up: '):] for m in messages if m.startswith('File backed up: ')]
    if rc != 0:
        failure = _binary_failure(rc, err)
        failure.update(action=action, safety_copies=copies, changes=result['changes'], drift=drift)
        return failure
    result.update(applied=True, safety_copies=copies, rc=rc, stderr_lines=lines)
    return result


def _backup(params, runner, binary, document, check_mode):
    folder = os.path.abspath(params['backup_dir'])
    if check_mode:
        return dict(changed=True, action='backup', stderr_lines=[],
                    msg='would write a dated document in %s' % folder)
    if not os.path.isdir(folder):
        # Dated documents hold captured file contents: owner-only folders.
        try:
            os.makedirs(folder, 0o700)
            os.chmod(folder, 0o700)
        except OSError as e:
            return _failure('Cannot create %s: %s' % (folder, e.strerror))
    rc, out, err, lines = _run_binary(runner, binary, document, '-backup', folder, umask=0o077)
    if rc != 0:
        return _binary_failure(rc, err)
    messages = log_messages(to_text(err, errors='surrogate_then_replace'))
    names = [m[len('Resulting YAML file: '):] for m in messages
             if m.startswith('Resulting YAML file: ')]
    dated = os.path.join(folder, names[-1]) if names else None
    if dated:
        try:
            os.chmod(dated, 0o600)
        except OSError:
            pass
    load_error = _load_error(err)
    if load_error:
        return _failure(load_error, rc=rc, stderr_lines=lines, dated_document=dated)
    if not dated:
        return _failure('brindle did not name the dated document', rc=rc, stderr_lines=lines)
    return dict(changed=True, action='backup', dated_document=dated, rc=rc, stderr_lines=lines)


# ---------------------------------------------------------------------------
# The document from the controller: placed, or staged for check mode.

def file_sha1(path):
    """SHA-1 (hex) of the regular file at path, not following a final link; None when there
    is no such file."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | getattr(os, 'O_CLOEXEC', 0))
    except (OSError, ValueError):
        return None
    with os.fdopen(fd, 'rb') as f:
        if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            return None
        digest = hashlib.sha1()
        for chunk in iter(lambda: f.read(1 << 20), b''):
            digest.update(chunk)
    return digest.hexdigest()


def _private_copy(src, folder, name):
    """A copy of src in folder under a private name (0600, flushed); returns its path."""
    fd, tmp = tempfile.mkstemp(dir=folder, prefix='.%s.' % name, suffix='.brindle')
    try:
        with os.fdopen(fd, 'wb') as out, open(src, 'rb') as f:
            shutil.copyfileobj(f, out, 1 << 20)
            out.flush()
            os.fsync(out.fileno())
    except BaseException:
        os.unlink(tmp)
        raise
    return tmp


def place_document(staged, document):
    """Puts the contents of staged at document: a private copy in its folder, then a rename,
    so the document is whole or absent at every moment and never readable by others."""
    folder = os.path.dirname(document)
    made = make_private_folders(folder)
    tmp = _private_copy(staged, folder, os.path.basename(document))
    try:
        os.rename(tmp, document)
    except BaseException:
        os.unlink(tmp)
        raise
    try:
        dfd = os.open(folder, os.O_RDONLY | getattr(os, 'O_DIRECTORY', 0))
        try:
            os.fsync(dfd)
        finally:
            os.close(dfd)
    except OSError:
        pass
    return made


def with_document(params, check_mode, work):
    """Runs work(document path) on the document the binary should read, after placing the
    controller's copy (params['_staged'], checksum params['_checksum']) when it differs; in
    check mode on a private copy in the document's folder, removed afterwards with any
    folder made for it. Returns work's result, with document_placed; or
    {'needs_document': True} when the controller's copy is needed but was not sent."""
    document = os.path.abspath(params['document'])
    want = params.get('_checksum')
    if not want:
        return work(document)
    if file_sha1(document) == want:
        result = work(document)
        result['document_placed'] = False
        return result
    staged = params.get('_staged')
    if not staged:
        return {'needs_document': True, 'changed': False}
    if file_sha1(staged) != want:
        return _failure('The document sent from the controller arrived changed: %s' % staged)
    if check_mode and params['action'] == 'backup':
        # Backup writes nothing in check mode; the document is only looked at.
        result = work(staged)
        result['document_placed'] = False
        return result
    if not check_mode:
        try:
            place_document(staged, document)
        except OSError as e:
            return _failure('Cannot place the document at %s: %s' % (document, e.strerror))
        result = work(document)
        result['document_placed'] = True
        return result
    made, copy = [], None
    try:
        made = make_private_folders(os.path.dirname(document))
        copy = _private_copy(staged, os.path.dirname(document), os.path.basename(document))
        result = work(copy)
    except OSError as e:
        result = _failure('Cannot stage the document beside %s: %s' % (document, e.strerror))
    finally:
        if copy:
            try:
                os.unlink(copy)
            except OSError:
                pass
        for folder in made:
            try:
                os.rmdir(folder)
            except OSError:
                pass
    result['document_placed'] = False
    return result


def _now():
    return datetime.datetime.now().strftime('%Y-%m-%d %H:%M:%S.%f')


DEFAULT_REDACT = ['/root/.aws/credentials', '/etc/shadow', '/etc/gshadow', '*.key']


def main():
    module = AnsibleModule(
        argument_spec=dict(
            document=dict(type='path', required=True),
            src=dict(type='path'),
            # Handled on the controller by the action plugin.
            install=dict(type='str', choices=['auto', 'deb', 'rpm', 'binary', 'none'], default='none'),
            binary_src=dict(type='path'),
            deb_src=dict(type='path'),
            rpm_src=dict(type='path'),
            action=dict(type='str', choices=['compare', 'apply', 'backup'], default='compare'),
            backup_dir=dict(type='path', default='/var/lib/brindle/backups'),
            fetch_dir=dict(type='path'),
            binary=dict(type='path'),
            redact=dict(type='list', elements='str', default=DEFAULT_REDACT),
            # Set by the action plugin: the checksum of the controller's document and, once
            # it is needed, the path of the copy it sent.
            _checksum=dict(type='str'),
            _staged=dict(type='path'),
        ),
        supports_check_mode=True,
    )
    start = _now()
    if not HAS_YAML and module.params['action'] == 'apply':
        # The change check reads the document; without it apply would run every time.
        module.fail_json(msg=missing_required_lib('PyYAML (Debian: python3-yaml)'))
    params = dict(module.params)
    if params['binary']:
        if not (os.path.isfile(params['binary']) and os.access(params['binary'], os.X_OK)):
            module.fail_json(msg='brindle binary not found or not executable: %s' % params['binary'])
    else:
        params['binary'] = module.get_bin_path('brindle', opt_dirs=['/usr/local/bin'])
        if not params['binary']:
            module.fail_json(msg='brindle binary not found on PATH')

    def runner(args, cwd, umask):
        return module.run_command(args, cwd=cwd, umask=umask, encoding=None)

    def work(document):
        run = dict(params, document=document)
        return run_action(run, runner, module.check_mode, module._diff)

    result = with_document(params, module.check_mode, work)
    result.update(start=start, end=_now())
    if result.pop('failed', False):
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
