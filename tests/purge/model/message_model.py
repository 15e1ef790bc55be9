"""Independent model of the duplicate checksum and the text comparison.

Written separately from the C++ code in purge/, so that the two can be run
against each other on generated messages (see compare_messages.py). Both
functions work on the text bytes of a message (the bytes after its 247-byte
fixed part) and must give bit-identical results to the program.

Conventions of this model where the rules leave a choice (documented so that
a disagreement with the C++ side can be judged):
  * Bytes beyond a text's length read as 0 (the model pads the buffers).
  * In a tagline pattern, the line's first byte is always tested; a further
    byte at position q is tested only when q is below the text's end
    position, otherwise the line is not a tagline (except the noted cases).
"""

CR = 13


def _crc_table():
    table = []
    for n in range(256):
        crc = n << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
        table.append(crc)
    return table


CRC_TABLE = _crc_table()


def checksum_step(byte, crc):
    return (((crc << 8) & 0xFFFF) ^ CRC_TABLE[crc >> 8] ^ byte) & 0xFFFF


def _is_alnum(b):
    return 48 <= b <= 57 or 65 <= b <= 90 or 97 <= b <= 122


class _Text:
    """Text bytes with zero padding beyond the stored bytes."""

    def __init__(self, data):
        self.data = bytes(data)

    def __getitem__(self, i):
        if 0 <= i < len(self.data):
            return self.data[i]
        return 0


def _skip_marked_line(T, i, n, limit):
    if i + 3 >= n or i + 3 >= limit:
        return i + 1
    if not (i == 0 and T[0] == 0):
        i += 1
    c = T[i]
    if c == ord('-') and T[i + 1] == ord('-') and T[i + 2] == ord('-'):
        while i < n and T[i] != CR:
            i += 1
    elif c == 0 and (bytes([T[i + 1], T[i + 2], T[i + 3]]) in (b'ARE', b'SEE')):
        while i < n and i < limit and T[i] != CR:
            i += 1
    elif c == 0:
        i += 1
    elif c == ord(' ') and T[i + 1] in (31, ord('*'), 157, 254):
        while i < n and i < limit and T[i] != CR:
            i += 1
    return i


def message_checksum(text, n, limit, date, time, subject, ignore_date=False,
                     ignore_subject=False):
    """Returns (checksum, more_text_needed)."""
    T = _Text(text)
    crc = 0
    i = 0
    more = False
    while (T[i] == CR or (i == 0 and T[0] == 0)) and i < n and i < limit:
        i = _skip_marked_line(T, i, n, limit)

    def find(i):
        while i < n and not _is_alnum(T[i]):
            if T[i] == CR:
                i = _skip_marked_line(T, i, n, limit)
            else:
                i += 1
        return i

    for _ in range(30):
        i = find(i)
        i += 1
        i = find(i)
        if i < n and i <= limit:
            crc = checksum_step(T[i], crc)
            i += 1
        else:
            if i > limit:
                more = True
            break
    if not ignore_date:
        crc = checksum_step((date >> 8) & 0xFF, crc)
        crc = checksum_step(date & 0xFF, crc)
        m = (time // 60) & 0xFFFF
        crc = checksum_step((m >> 8) & 0xFF, crc)
        crc = checksum_step(m & 0xFF, crc)
    if not ignore_subject:
        for b in subject:
            if 97 <= b <= 122:
                b -= 32
            crc = checksum_step(b, crc)
    return crc, more


_SIGNIFICANT = set(range(48, 58)) | set(range(65, 91)) | set(range(97, 123))
_SIGNIFICANT |= set(range(0x81, 0x87)) | set(range(0x88, 0x8D)) | {0x8F, 0x91}
_SIGNIFICANT |= set(range(0x93, 0x99)) | {0x9B, 0x9E} | set(range(0xA0, 0xA5))
_SIGNIFICANT |= {0xA7, 0xE0, 0xE1, 0xF8, 0xFC}

_EQUIV = {}
for _e, _l in [((0x9E,), 'P'),
               ((0x83, 0x84, 0x85, 0x86, 0x8F, 0x91, 0xA0, 0xE0), 'a'),
               ((0xE1,), 'b'), ((0x9B,), 'c'), ((0x82, 0x88, 0x89, 0x8A), 'e'),
               ((0x8B, 0x8C, 0xA1), 'i'), ((0xA4, 0xFC), 'n'),
               ((0x93, 0x94, 0x95, 0xA2, 0xA7, 0xF8), 'o'),
               ((0x81, 0x96, 0x97, 0xA3), 'u'), ((0x98,), 'y')]:
    for _b in _e:
        _EQUIV[_b] = ord(_l)


def _pattern(T, p, end, text):
    """True when the bytes of text stand at p; the first byte is always
    tested, a further byte only below end."""
    for k, ch in enumerate(text):
        q = p + k
        if k > 0 and q >= end:
            return False
        if T[q] != ch:
            return False
    return True


# Results of the tagline test of one line.
NOT_TAGLINE, TAGLINE, END_OF_SEARCH, PCRELAY = range(4)


def _tagline(T, p, end, e_side):
    c = T[p]
    if c in (CR, 31, ord('*'), 0, 157):
        return TAGLINE
    if (e_side and c == 254) or (not e_side and c == 15):
        return TAGLINE
    for text in (b'---', b'RBBS-UTI', b'SEEN-BY:', b'UtiExprt:', b'....',
                 b'\x02...'):
        if _pattern(T, p, end, text):
            return TAGLINE
    if _pattern(T, p, end, b'PCRelay:'):
        return PCRELAY
    if c == ord(' '):
        if p == end:
            return END_OF_SEARCH
        if p + 1 >= end:
            return NOT_TAGLINE
        if T[p + 1] in (31, ord('*'), 254):
            return TAGLINE
        if not _pattern(T, p, end, b'    '):
            return NOT_TAGLINE
        q = p + 4
        if q >= end:
            return NOT_TAGLINE
        fifth = T[q]
        if fifth == ord('W'):
            return TAGLINE if _pattern(T, q, end, b'WM') else NOT_TAGLINE
        if fifth == ord('G'):
            return TAGLINE if _pattern(T, q, end, b'GOMail') else NOT_TAGLINE
        q += 1
        while q < end and T[q] == ord(' '):
            q += 1
        if q >= end:
            return NOT_TAGLINE
        if not _pattern(T, q, end, b'>> '):
            return NOT_TAGLINE
        q += 3
        if q >= end:
            return NOT_TAGLINE
        if _pattern(T, q, end, b'Messa') or _pattern(T, q, end, b'Cont'):
            return TAGLINE
        return NOT_TAGLINE
    return NOT_TAGLINE


def _rest_is_taglines(T, pos, end, e_side):
    """Steps 7 (E side) and 8 (L side): returns 'dup', 'notdup' or 'step8'
    (the E side ran out: go on with the rest of L)."""
    ended = 'step8' if e_side else 'dup'
    while pos > 0 and T[pos] != CR:
        pos -= 1
    while True:
        if pos >= end:
            return ended
        pos += 1
        kind = _tagline(T, pos, end, e_side)
        if kind == NOT_TAGLINE:
            return 'notdup'
        if kind == END_OF_SEARCH:
            return ended
        lines = 2 if kind == PCRELAY else 1
        for k in range(lines):
            if k > 0:
                pos += 1
            while pos < end and T[pos] != CR:
                pos += 1
            if T[pos] != CR:
                return ended
        # pos is on the line's carriage return


def _kludge(T, pos, end):
    if T[0] == 0 and pos < end:
        pos += 1
        for ch in b'AREA':
            if T[pos] == ch and pos < end:
                pos += 1
            else:
                return pos
        while T[pos] != CR and pos < end:
            pos += 1
    return pos


def compare_texts(e_text, e_length, l_text, l_length):
    """True when L is a duplicate of the earlier message E."""
    E = _Text(e_text)
    L = _Text(l_text)
    end_e = e_length - 2
    end_l = l_length - 2
    e = _kludge(E, 0, end_e)
    l = _kludge(L, 0, end_l)
    while True:
        while E[e] not in _SIGNIFICANT and e < end_e:
            e += 1
        while L[l] not in _SIGNIFICANT and l < end_l:
            l += 1
        c = L[l]
        d = E[e]
        match = (c == d or (97 <= c <= 122 and d == c - 32)
                 or (e < end_e and _EQUIV.get(d) == c))
        if match:
            if e >= end_e:
                break  # step 6
            if l >= end_l:
                result = _rest_is_taglines(E, e, end_e, True)
                if result != 'step8':
                    return result == 'dup'
                return _rest_is_taglines(L, l, end_l, False) == 'dup'
            e += 1
            l += 1
            continue
        break
    if l >= end_l:
        return True
    return _rest_is_taglines(L, l, end_l, False) == 'dup'


if __name__ == '__main__':
    assert CRC_TABLE[1] == 0x1021 and CRC_TABLE[2] == 0x2042
    assert CRC_TABLE[255] == 0x1EF0
    c = 0
    for b in b'abc':
        c = checksum_step(b, c)
    assert c == 0x1EE4, hex(c)
    cases = [
        (b'HELLO THERE\r', b'hello there\r', True),
        (b'hello there\r', b'HELLO THERE\r', False),
        (b'caf\x82 ok\r', b'cafe ok\r', True),
        (b'cafe ok\r', b'caf\x82 ok\r', False),
        (b'Hi there\r\r', b'Hi there\r * more text\r\r', True),
        (b'Hi there\r * more text\r\r', b'Hi there\r\r', True),
        (b'Hi there\r', b'Hi there\r * more text\r', False),
        (b'one two three\r', b'one two four\r', False),
        (b'Hello, world!!\r\r', b'hello world\r\r', True),
    ]
    for e, l, want in cases:
        got = compare_texts(e, len(e), l, len(l))
        assert got == want, (e, l, got)
    print('message model self-check ok')
