"""Independent check of the message keys in the sample installation.

Builds installations with vellox-sample (both forms of the thread key: the
subject form of version 3.50 and the reply form of 3.0), reads every message
straight from the message bases' data files (the head section and its chain
of continuation sections), builds the six index keys of each message from its
stored fields with an encoder written here, and requires the entries of the
six indexes (as `isamtool dump` shows them) to be exactly those keys, and the
counter record to agree with them.

    check_sample_keys.py --sample PATH --isamtool PATH
"""

import argparse
import glob
import json
import os
import subprocess
import sys
import tempfile

RECORD = 512


def u16(b, o):
    return b[o] | (b[o + 1] << 8)


def u32(b, o):
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (b[o + 3] << 24)


def counted(b, o, capacity):
    n = min(b[o], capacity)
    return b[o + 1:o + 1 + n]


def pack_name(text, n):
    bits = 0
    count = 0
    for c in text:
        if 33 <= c <= 95:
            code = c - 32
        elif 97 <= c <= 122:
            code = c - 64
        else:
            code = 0
        bits = (bits << 6) | code
        count += 6
    total = 8 * n
    if count < total:
        bits <<= total - count
    else:
        bits >>= count - total
    return bits.to_bytes(n, 'big')


def word_key(v):
    return bytes([(v >> 8) & 0xFF, v & 0xFF])


def read_variable_record(data, record):
    head = data[record * RECORD:(record + 1) * RECORD]
    out = bytearray(head[:u16(head, RECORD - 6)])
    nxt = u32(head, RECORD - 4)
    steps = 0
    while nxt:
        section = data[nxt * RECORD:(nxt + 1) * RECORD]
        if section[0] != 1:
            raise ValueError('record %d: section %d is not a continuation' % (record, nxt))
        out += section[1:1 + u16(section, RECORD - 6)]
        nxt = u32(section, RECORD - 4)
        steps += 1
        if steps > 200:
            raise ValueError('record %d: chain does not end' % record)
    return bytes(out)


def expected_keys(message, subject_threads):
    number = u16(message, 4)
    sender = counted(message, 6, 47)
    to = counted(message, 54, 47)
    subject = counted(message, 102, 72)
    flags = u16(message, 187)
    reply_to = u16(message, 189)
    wk = word_key(number)
    keys = {1: wk, 2: pack_name(sender, 19) + wk, 3: pack_name(to, 19) + wk}
    if subject_threads:
        keys[4] = pack_name(subject, 19) + wk
    elif reply_to:
        keys[4] = word_key(reply_to) + wk
    else:
        keys[4] = wk + word_key(0)
    if flags & 0x0002 and not flags & 0x0004:
        keys[5] = pack_name(to, 19) + wk
    if flags & 0x0200:
        keys[6] = wk
    return keys


def check_base(isamtool, env, cwd, dos_name, host_dat, subject_threads):
    problems = []
    dump = subprocess.run([isamtool, 'dump', dos_name], cwd=cwd, env=env,
                          capture_output=True, check=True)
    d = json.loads(dump.stdout)
    have = {k['key']: sorted((bytes.fromhex(h), r) for h, r in k['entries'])
            for k in d['keys']}
    with open(host_dat, 'rb') as f:
        data = f.read()
    want = {k: [] for k in range(1, 7)}
    for key1, record in have[1]:
        message = read_variable_record(data, record)
        if len(message) < 247 or u32(message, 0) != 0:
            problems.append('%s: record %d is not a message' % (dos_name, record))
            continue
        if len(message) != 247 + u16(message, 193):
            problems.append('%s: record %d length disagrees with textLength' % (dos_name, record))
        for k, key in expected_keys(message, subject_threads).items():
            want[k].append((key, record))
    for k in range(1, 7):
        if sorted(want[k]) != have[k]:
            missing = set(want[k]) - set(have[k])
            extra = set(have[k]) - set(want[k])
            problems.append('%s key %d: %d entries missing, %d unexpected; e.g. %r %r'
                            % (dos_name, k, len(missing), len(extra),
                               sorted(missing)[:1], sorted(extra)[:1]))
    counter = data[RECORD:2 * RECORD]
    numbers = [(k[0] << 8) | k[1] for k, _ in have[1]]
    active = len(have[1]) - len(have[6])
    if numbers and (u16(counter, 4) != min(numbers) or u16(counter, 6) < max(numbers)
                    or u16(counter, 8) != active):
        problems.append('%s: counter record low %d high %d active %d; keys say %d, %d, %d'
                        % (dos_name, u16(counter, 4), u16(counter, 6), u16(counter, 8),
                           min(numbers), max(numbers), active))
    return problems, len(have[1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--sample', required=True)
    ap.add_argument('--isamtool', required=True)
    args = ap.parse_args()
    problems = []
    checked = 0
    for version, subject_threads in (('3.50', True), ('3.0', False)):
        with tempfile.TemporaryDirectory() as drive:
            env = {'VELLOX_DRIVES': 'C=' + drive, 'PATH': '/usr/bin:/bin'}
            subprocess.run([args.sample, '--today', '3/15/2024', '--version', version,
                            'C:\\WC'], cwd=drive, env=env, capture_output=True, check=True)
            bases = sorted(glob.glob(os.path.join(drive, 'WC', 'MSGS', 'MSG*.DAT')))
            if not bases:
                problems.append('version %s: no message bases written' % version)
            for host_dat in bases:
                name = os.path.basename(host_dat)[:-4]
                p, n = check_base(args.isamtool, env, drive, 'C:\\WC\\MSGS\\' + name,
                                  host_dat, subject_threads)
                problems += ['version %s: %s' % (version, x) for x in p]
                checked += n
    for p in problems[:20]:
        print(p)
    if problems:
        return 1
    print('the keys of %d messages agree' % checked)
    return 0


if __name__ == '__main__':
    sys.exit(main())
