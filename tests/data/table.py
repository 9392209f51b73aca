# Reader of the shared rule tables in this folder (format in README.md), for Python tests.
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def _unescape(body, where):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i:i + 1]
        if c != b'\\':
            out += c
            i += 1
            continue
        kind = body[i + 1:i + 2]
        if kind == b'x':
            try:
                out.append(int(body[i + 2:i + 4], 16))
            except ValueError:
                raise ValueError('%s: bad \\x escape' % where)
            if len(body[i + 2:i + 4]) != 2:
                raise ValueError('%s: bad \\x escape' % where)
            i += 4
            continue
        simple = {b'\\': b'\\', b't': b'\t', b'n': b'\n', b'r': b'\r'}
        if kind not in simple:
            raise ValueError('%s: unknown escape' % where)
        out += simple[kind]
        i += 2
    return bytes(out)


def read_table(name):
    """[(line number, [field...])] of the table NAME: texts as bytes, words as str."""
    path = os.path.join(HERE, name)
    rows = []
    with open(path, 'rb') as f:
        for number, line in enumerate(f.read().split(b'\n'), 1):
            if not line or line.startswith(b'#'):
                continue
            where = '%s:%d' % (path, number)
            fields = []
            for field in line.split(b'\t'):
                if not field:
                    continue
                if field.startswith(b'"'):
                    if len(field) < 2 or not field.endswith(b'"'):
                        raise ValueError('%s: unclosed quote' % where)
                    fields.append(_unescape(field[1:-1], where))
                else:
                    fields.append(field.decode('ascii'))
            rows.append((number, fields))
    if not rows:
        raise ValueError('%s has no rows' % path)
    return rows


def number(word):
    """A number word ("0o" octal, "0x" hexadecimal, else decimal); None for "-"."""
    return None if word == '-' else int(word, 0)
