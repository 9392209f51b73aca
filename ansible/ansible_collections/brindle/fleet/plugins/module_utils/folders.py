# -*- coding: utf-8 -*-
# Folders that hold documents and captured file contents, made owner-only: shared by the
# module on the host and its controller side.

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
