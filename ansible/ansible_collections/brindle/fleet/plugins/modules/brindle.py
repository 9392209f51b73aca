#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: brindle developers
# SPDX-License-Identifier: Apache-2.0
# Documentation only: the work is done on the controller by the action plugin of this name,
# which reaches the host through plain shell commands, so the host needs no Python.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: brindle
short_description: Compare, apply or back up a host's configuration document with brindle
version_added: "1.0.0"
description:
  - Runs C(brindle-plan) and C(brindle), installed on the managed host, on one configuration
    document. The host needs no Python; everything runs through plain shell commands
    (C(/bin/sh), C(sha1sum), C(mktemp), C(base64)), and changed, drift, the diffs and what
    may be shown of them are worked out on the controller from the JSON plan
    C(brindle-plan -json) prints (see C(man brindle-plan)).
  - With I(src), the controller's document is sent when the host's copy at I(document)
    differs. It is copied beside I(document) privately (0600, in a folder created 0700
    when missing) and loaded there with C(brindle-plan) first; only a copy that loads
    replaces I(document), so a broken document never replaces a working one. Placing it
    reports C(changed). In check mode the copy is only loaded, then removed with any
    folder made for it.
  - I(action=compare) never changes the host's listed files. It returns C(changed=true) when
    apply would change the host (a listed file's contents, mode or owner, a missing listed
    directory, a directory marked C(overwrite)), or when the document was placed, so a
    play's recap counts the drifted hosts and C(--diff) shows the diffs; I(drift) says
    whether any listed file's contents differ.
  - I(action=apply) runs C(brindle -apply) only when the plan says apply would change
    something, so a host that already matches reports C(changed=false) (unless its document
    was placed), and repeated runs make no new safety copies.
  - I(action=backup) writes the dated document into I(backup_dir) and returns its path; with
    I(fetch_dir), it is fetched to the controller under a name with the time of the run, so
    every run is kept (I(keep) prunes the oldest).
  - File contents are returned only in diff mode. Even then, the diff of a file is withheld
    (C(contents differ (redacted))) when I(redact) names it, or when the plan says users
    other than its owner and group cannot read it through its path (a private file, a file
    not there yet, or one under a folder closed to others) or the mode apply gives it has
    no read bit for others, and I(show_private) does not name it. Both are matched against the path as written and as the host resolves it (relative
    to the document's folder, C(.), C(..) and repeated slashes removed).
  - Any non-zero exit of the programs, and a document that does not load, fails the task
    with the program's message as C(msg) and its log lines as C(stderr_lines).
  - Relative paths in the document are resolved against the folder that holds the document
    (compare, apply) or against I(backup_dir) (backup); list absolute paths.
options:
  install:
    description:
      - Whether and how to install brindle and brindle-plan first, as
        M(brindle.fleet.brindle_install) does with I(binary_src), I(deb_src) and
        I(rpm_src); the installed program is then the one run, unless I(binary) is given.
      - In check mode, a host where brindle would be installed reports C(changed) and
        C(would_install), and the action is not run.
    type: str
    choices: [auto, deb, rpm, binary, none]
    default: none
  binary_src:
    description:
      - Path on the controller of the binary (with C(brindle-plan) beside it) or of the
        release tarball, for I(install); or of a folder of release files (C(dist/)), from
        which the one of the host's architecture is taken.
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
      - Absolute path of the configuration document on the managed host.
      - The document's contents are never logged or returned.
    type: path
    required: true
  src:
    description:
      - Path on the controller of the document to place at I(document) first (a relative
        path is looked up as for M(ansible.builtin.copy); vault-encrypted files are
        decrypted).
      - It is sent to the host only when its contents differ from I(document), and placed
        only when it loads.
    type: path
  action:
    description:
      - What to do with the document.
    type: str
    choices: [compare, apply, backup]
    default: compare
  backup_dir:
    description:
      - Absolute path of the folder on the managed host that receives the dated document of
        I(action=backup).
      - Created with mode 0700 when missing.
    type: path
    default: /var/lib/brindle/backups
  fetch_dir:
    description:
      - Folder on the controller that receives the dated document of I(action=backup), in
        a sub-folder named after the host (C(inventory_hostname)), as
        C(YYYY-MM-DDTHHMMSS.ffffffZ-HOST.yaml) (UTC), so each run's file is kept.
      - Both folders are made owner-only (0700), and the fetched files 0600.
    type: path
  keep:
    description:
      - How many fetched backups to keep per host in I(fetch_dir); older ones are removed
        after each fetch. C(0) keeps every one.
    type: int
    default: 0
  binary:
    description:
      - Path of the brindle binary on the managed host; C(brindle-plan) must be beside it.
      - By default C(brindle) is looked up on C(PATH) and in C(/usr/local/bin).
    type: path
  redact:
    description:
      - Files whose diffs are never shown, in any mode, as shell-style patterns matched
        against the whole path, as written and normalised (C(*) matches C(/) too, so
        C(*.key) matches every path that ends in C(.key)). Their report is the line
        C(contents differ (redacted)).
    type: list
    elements: str
    default: ['/root/.aws/credentials', '/etc/shadow', '/etc/gshadow', '*.key']
  show_private:
    description:
      - Paths of private files (others cannot read them through their path, as the plan
        says, or will not once apply gave them their mode) whose diffs may still be shown
        in diff mode. Exact paths, compared once
        normalised; I(redact) wins over this list.
      - By default no private file's diff is shown.
    type: list
    elements: str
    default: []
notes:
  - Supports check mode. In check mode, compare runs as usual, apply reports what would
    change (with the diffs when diff mode is on) and runs nothing, and backup writes
    nothing.
  - Supports diff mode. C(brindle-plan)'s reports (compare's, byte for byte) are shown as the
    task's diff, for compare and apply. Outside diff mode no file contents are returned.
  - Dated documents hold captured file contents. They are written owner-only (0600).
  - Works with C(become) (for example C(become_user=root) from an unprivileged
    C(ansible_user)); the commands run through it, the document is sent into Ansible's
    temporary folder as for M(ansible.builtin.copy), and the dated document comes back
    over the command's output.
requirements:
  - brindle and brindle-plan installed on the managed host (or I(install))
  - a POSIX shell at C(/bin/sh) and C(sha1sum), C(cut), C(mktemp), C(base64) on the host
    (GNU coreutils or busybox); no Python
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
    show_private: [/etc/app/app.conf]

- name: Record the host's current state as a dated document, fetch it, keep the last 30
  brindle.fleet.brindle:
    document: /etc/brindle/db1.yaml
    action: backup
    backup_dir: /var/lib/brindle/backups
    fetch_dir: ~/.local/share/brindle/backups
    keep: 30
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
    - Whether the contents of any listed file differ from the document (missing files
      included).
  returned: action is compare or apply
  type: bool
  sample: true
changes:
  description:
    - What apply would change (compare, and apply in check mode) or why it ran (apply), one
      entry per listed path it acts on. Empty when the host already matches.
  returned: action is compare or apply
  type: list
  elements: dict
  contains:
    path:
      description: The file or directory concerned.
      type: str
    action:
      description: What apply does to it (create, replace, mode, remake, fail), as C(brindle-plan) says.
      type: str
    reason:
      description: Why, without any file contents.
      type: str
  sample: [{"path": "/etc/app.conf", "action": "mode", "reason": "mode 0644 differs from 0600"}]
reports:
  description:
    - The compare reports (unified diffs), one per listed file whose contents differ. They
      hold file contents, so they are returned only in diff mode; a withheld one (see
      I(redact) and I(show_private)) is the text C(contents differ (redacted)).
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
  returned: when the action ran
  type: bool
applied:
  description: Whether C(brindle -apply) ran.
  returned: action is apply
  type: bool
safety_copies:
  description:
    - The listed files apply made a safety copy of first (the copies' names are in
      I(stderr_lines)).
  returned: action is apply
  type: list
  elements: str
  sample: ["/etc/motd"]
dated_document:
  description: Path on the managed host of the dated document that backup wrote.
  returned: action is backup, outside check mode
  type: str
  sample: /var/lib/brindle/backups/2025-03-05-db1.yaml
fetched:
  description: Path on the controller of the fetched dated document.
  returned: action is backup with I(fetch_dir), outside check mode
  type: str
  sample: /home/admin/.local/share/brindle/backups/db1/2025-03-05T174500.012345Z-db1.yaml
pruned:
  description: Fetched backups removed to keep I(keep).
  returned: action is backup with I(fetch_dir), outside check mode
  type: list
  elements: str
start:
  description: When the task began (the controller's local time).
  returned: always
  type: str
  sample: "2025-03-05 17:45:00.012345"
end:
  description: When the task ended (the controller's local time).
  returned: always
  type: str
  sample: "2025-03-05 17:45:00.412345"
stderr_lines:
  description: The log lines of the last program run.
  returned: when a program ran
  type: list
  elements: str
rc:
  description: Exit status of C(brindle -apply) or C(brindle -backup), or of the program that failed.
  returned: when apply or backup ran, or a program failed
  type: int
'''
