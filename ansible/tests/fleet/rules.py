# The collection decides from brindle-plan, so the plan must agree with apply: for every row
# of the mode table and a few proxy texts, apply with the binary, then brindle-plan (beside
# it) must find nothing to change (exit status 0). Run by rules.sh inside private
# namespaces, where /etc is an overlay.
#   python3 rules.py BRINDLE_BINARY SCRATCH_FOLDER
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'data'))
import table  # noqa: E402

PROXY = '/etc/sysconfig/proxy'
# (name, inline text as the document spells it in double quotes)
PROXY_TEXTS = [
    ('ascii', r'# proxy settings\n  PROXY_ENABLED=\"yes\"  \r\n#HTTP_PROXY=http://p:3128\n##x\n'),
    ('latin', r'# caf\u00e9=1\n  \u00e9t\u00e9 \n'),
    ('unicode spaces', r'\u3000#A=1\u2028\n\u00a0\u1680# B=2\u205f\n\u2003C=3\u202f'),
    ('not spaces', r'\u001c#A=1\u001f\n\u200b#B=2\n\ufeff#C=3'),
]


def quoted(text):
    """text (str) as a YAML double-quoted scalar."""
    out = []
    for ch in text:
        c = ord(ch)
        if ch in '"\\':
            out.append('\\' + ch)
        elif 0x20 <= c < 0x7f:
            out.append(ch)
        elif c < 0x100:
            out.append('\\x%02x' % c)
        else:
            out.append('\\u%04x' % c)
    return '"%s"' % ''.join(out)


def runner(args, cwd, umask):
    old = os.umask(umask) if umask is not None else None
    try:
        p = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    finally:
        if old is not None:
            os.umask(old)
    return p.returncode, p.stdout, p.stderr


def apply_then_check(binary, document, what):
    rc, _, err = runner([binary, '-config=' + document, '-apply'], os.path.dirname(document), None)
    if rc != 0:
        sys.exit('%s: brindle -apply exited %d:\n%s' % (what, rc, err.decode(errors='replace')))
    plan = os.path.join(os.path.dirname(binary), 'brindle-plan')
    rc, out, err = runner([plan, '-config=' + document], os.path.dirname(document), None)
    if rc != 0:
        sys.exit('%s: brindle-plan exited %d after the binary applied:\n%s%s'
                 % (what, rc, out.decode(errors='replace'), err.decode(errors='replace')))
    print('ok   %s' % what)


def main():
    binary, scratch = sys.argv[1], sys.argv[2]
    rows = table.read_table('mode_strings.txt')
    lines = ['storage:', '  files:']
    for line, (text, _, _) in rows:
        lines += ['    - path: %s/mode-%d' % (scratch, line),
                  '      mode: %s' % quoted(text.decode('utf-8', 'surrogateescape')),
                  '      contents: {inline: "row %d\\n"}' % line]
    document = os.path.join(scratch, 'modes.yaml')
    with open(document, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    apply_then_check(binary, document, 'every mode row (%d)' % len(rows))
    for line, (text, _, bits) in rows:
        have = os.stat('%s/mode-%d' % (scratch, line)).st_mode & 0o7777
        if have != table.number(bits):
            sys.exit('mode row %d: the binary gave 0%o, the table says %s' % (line, have, bits))
    print('ok   the binary gave every mode row its bits')

    os.makedirs(os.path.dirname(PROXY), exist_ok=True)
    for name, inline in PROXY_TEXTS:
        document = os.path.join(scratch, 'proxy.yaml')
        with open(document, 'w') as f:
            f.write('storage:\n  files:\n    - path: %s\n      mode: "0644"\n'
                    '      contents: {inline: "%s"}\n' % (PROXY, inline))
        apply_then_check(binary, document, 'proxy text: %s' % name)


if __name__ == '__main__':
    main()
