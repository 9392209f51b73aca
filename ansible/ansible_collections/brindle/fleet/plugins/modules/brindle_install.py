#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: brindle developers
# SPDX-License-Identifier: Apache-2.0
# Documentation only: the work is done on the controller by the action plugin of this name.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: brindle_install
short_description: Install brindle on a host from a .deb, an .rpm or the plain binary
version_added: "1.1.0"
description:
  - Puts brindle on the managed host from files on the controller, and does nothing when the
    host already has the same file.
  - I(install=binary) places the self-contained binary at I(binary_dest) (mode 0755, owner
    root). I(binary_src) may be the binary itself or the release tarball
    (C(brindle-VERSION-x86_64-linux.tar.gz)), from which the program named C(brindle) is taken.
  - Each of I(binary_src), I(deb_src) and I(rpm_src) may instead name a folder holding the
    release files (C(dist/) as C(packaging/release.sh) writes it, for x86_64 and aarch64),
    from which the file of the host's architecture (the C(ansible_architecture) fact,
    gathered when not known) is taken. A single file built for another architecture than
    the host's (an x86_64 binary, tarball or package for an aarch64 host) is refused.
  - I(install=deb) and I(install=rpm) copy the package into I(package_dir) (0600, folder 0700)
    and install it with C(apt), or with C(dnf) (C(yum) where that is the package manager).
  - I(install=auto) picks by the host's package manager (the C(ansible_pkg_mgr) variable,
    gathered when not known); C(apt) takes the .deb, C(dnf) and C(yum) the .rpm, when given;
    every other host (an image-based one such as Fedora CoreOS) and a host whose package is
    not given takes the binary. With no source at all, nothing is installed.
options:
  install:
    description: How to install.
    type: str
    choices: [auto, deb, rpm, binary, none]
    default: auto
  binary_src:
    description: Path on the controller of the binary, of the release tarball, or of the folder of release files.
    type: path
  deb_src:
    description: Path on the controller of the .deb, or of the folder of release files.
    type: path
  rpm_src:
    description: Path on the controller of the .rpm, or of the folder of release files.
    type: path
  pkg_mgr:
    description: The host's package manager; by default C(ansible_pkg_mgr), gathered when unset.
    type: str
  binary_dest:
    description: Where the binary goes on the host.
    type: path
    default: /usr/local/bin/brindle
  package_dir:
    description: Folder on the host that keeps the copied package.
    type: path
    default: /var/cache/brindle
notes:
  - Supports check mode. A package that is not on the host yet is reported as to be
    installed without being copied.
  - The .deb and the .rpm install C(/usr/bin/brindle).
author:
  - brindle developers (@brindle)
'''

EXAMPLES = r'''
- name: Install brindle the way that suits each host
  brindle.fleet.brindle_install:
    binary_src: dist/brindle-1.0.0-x86_64-linux.tar.gz
    deb_src: dist/brindle_1.0.0_amd64.deb
    rpm_src: dist/brindle-1.0.0-1.x86_64.rpm
  register: brindle_installed

- name: Install brindle of each host's architecture (x86_64 or aarch64) from the release folder
  brindle.fleet.brindle_install:
    binary_src: dist/
    rpm_src: dist/
'''

RETURN = r'''
installed:
  description: What was chosen (C(binary), C(deb) or C(rpm)); null when nothing is installed.
  returned: always
  type: str
  sample: binary
binary:
  description: Path of the installed program on the host.
  returned: when something is installed
  type: str
  sample: /usr/local/bin/brindle
package:
  description: Path on the host of the copied package.
  returned: when a package is installed
  type: str
  sample: /var/cache/brindle/brindle_1.0.0_amd64.deb
'''
