# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
# Folders on the controller that hold documents, reports and captured file contents, made
# owner-only: shared by the action plugins.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os


def make_private_folders(folder):
    """Creates folder and its missing parents, each owner-only (0700), whatever the umask;
    returns the ones it made, deepest first. An existing folder is left as it is."""
    made = []
    path = folder
    while path and not os.path.lexists(path):
        made.append(path)
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    for path in reversed(made):
        os.mkdir(path, 0o700)
        os.chmod(path, 0o700)
    return made
