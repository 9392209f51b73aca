# -*- coding: utf-8 -*-
# Test-only connection: runs every command, and moves every file, inside the mount and UTS
# namespaces of one process (a simulated host), so a fleet of hosts fits on one machine.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = '''
    name: nsenter
    short_description: run inside the namespaces of a simulated host
    description:
        - Like the local connection, but every command and file transfer enters the mount and
          UTS namespaces of the process given by I(nsenter_pid).
    author: brindle developers (@brindle)
    extends_documentation_fragment:
        - connection_pipelining
    options:
      nsenter_pid:
        description: Process whose namespaces are the host.
        required: true
        vars:
          - name: ansible_nsenter_pid
      nsenter_tty:
        description:
          - Behave as ssh does with a terminal (C(-tt)) for a command given no input
            (pipelining off); its standard error comes on its standard output, and line
            feeds come back as carriage return and line feed.
        type: bool
        default: false
        vars:
          - name: ansible_nsenter_tty
'''

import os
import resource
import subprocess

from ansible.errors import AnsibleConnectionFailure, AnsibleError, AnsibleFileNotFound
from ansible.module_utils.common.text.converters import to_bytes, to_native
from ansible.plugins.connection import ConnectionBase
from ansible.utils.display import Display

display = Display()


def _children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def _host_cpu(run):
    """Runs run() and, when FLEET_HOST_CPU names a file, appends the CPU seconds its child
    processes took there: the fleet's timing counts them as the hosts', not the controller's."""
    before = _children_cpu()
    try:
        return run()
    finally:
        path = os.environ.get('FLEET_HOST_CPU')
        if path:
            with open(path, 'a') as f:
                f.write('%.4f\n' % (_children_cpu() - before))


class Connection(ConnectionBase):
    transport = 'nsenter'
    has_pipelining = True

    def _connect(self):
        # A host whose process has ended is unreachable, as a machine that is down.
        if not os.path.exists('/proc/%s/ns/mnt' % self.get_option('nsenter_pid')):
            raise AnsibleConnectionFailure('simulated host %s is down' % self.get_option('nsenter_pid'))
        self._connected = True
        return self

    def _enter(self):
        return ['nsenter', '--target', str(self.get_option('nsenter_pid')), '--mount', '--uts', '--']

    def set_options(self, *args, **kwargs):
        super(Connection, self).set_options(*args, **kwargs)
        if self.get_option('nsenter_tty'):
            self.has_pipelining = False

    def exec_command(self, cmd, in_data=None, sudoable=True):
        super(Connection, self).exec_command(cmd, in_data=in_data, sudoable=sudoable)
        tty = self.get_option('nsenter_tty') and not in_data
        display.vvv(u'EXEC %s%s' % (to_native(cmd), ' (script on standard input)' if in_data else ''),
                    host=self._play_context.remote_addr)
        p = _host_cpu(lambda: subprocess.run(self._enter() + ['/bin/sh', '-c', to_bytes(cmd)], input=in_data,
                                             stdout=subprocess.PIPE,
                                             stderr=subprocess.STDOUT if tty else subprocess.PIPE, check=False))
        if tty:
            return p.returncode, p.stdout.replace(b'\n', b'\r\n'), b''
        return p.returncode, p.stdout, p.stderr

    def put_file(self, in_path, out_path):
        super(Connection, self).put_file(in_path, out_path)
        if not os.path.exists(to_bytes(in_path)):
            raise AnsibleFileNotFound('file or module does not exist: %s' % to_native(in_path))
        with open(to_bytes(in_path), 'rb') as src:
            p = _host_cpu(lambda: subprocess.run(self._enter() + ['/bin/sh', '-c', 'cat > "$1"', 'sh', to_bytes(out_path)],
                                                 stdin=src, stderr=subprocess.PIPE, check=False))
        if p.returncode != 0:
            raise AnsibleError('failed to transfer file to %s: %s' % (out_path, to_native(p.stderr)))

    def fetch_file(self, in_path, out_path):
        super(Connection, self).fetch_file(in_path, out_path)
        with open(to_bytes(out_path), 'wb') as dst:
            p = _host_cpu(lambda: subprocess.run(self._enter() + ['cat', '--', to_bytes(in_path)],
                                                 stdout=dst, stderr=subprocess.PIPE, check=False))
        if p.returncode != 0:
            raise AnsibleError('failed to fetch %s: %s' % (in_path, to_native(p.stderr)))

    def close(self):
        self._connected = False
