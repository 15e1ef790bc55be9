"""Cross-check of the duplicate checksum and text comparison.

Generates message pairs of many kinds (copies, copies with changed
punctuation, spacing, line breaks, letter case or accents, copies with added
taglines, origin, tear and kludge lines, near misses and garbage), writes
them into a message base with `isamtool create` and `isamtool apply`, and
asks `msgtool list` and `msgtool compare` for each message's checksum and
each pair's verdict. Every answer must equal the independent model in
message_model.py.

    compare_messages.py --isamtool PATH --msgtool PATH [--seeds A-B]
                        [--pairs N] [--keep DIR]

Exits 1 and prints the first differences when the two disagree.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import message_model  # noqa: E402

HEADER_SIZE = 247
RECORD = 512
CR = b'\r'

WORDS = ('hello there the quick brown fox jumps over lazy dog message board '
         'sysop caller upload download file area echo mail netmail reply '
         'thanks regards question answer modem baud node door game').split()
ACCENTS = [(0x82, 'e'), (0x8A, 'e'), (0x85, 'a'), (0x84, 'a'), (0x94, 'o'),
           (0x81, 'u'), (0xA4, 'n'), (0xA1, 'i'), (0x98, 'y'), (0x9B, 'c')]
TAGLINES = [b' * Origin: The Board (1:234/567)', b'--- Mailer 1.0',
            b'... A tagline for you', b'SEEN-BY: 234/567 890', b'PCRelay:NODE',
            b'RBBS-UTI v1', b'UtiExprt: 2.1', b' * QMPro 1.5', b' \xfe Blue',
            b'    WM 1.2', b'    GOMail 3', b'     >> Message continued',
            b'\x02... more', b'*star line', b'\x1f unit', b'\xfe E only',
            b'\x0f L only', b'', b'    X >> Cont', b' ~ not a tag']


def u16(v):
    return bytes([v & 0xFF, (v >> 8) & 0xFF])


def u32(v):
    v &= 0xFFFFFFFF
    return bytes([v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, (v >> 24) & 0xFF])


def counted(text, capacity):
    text = text[:capacity]
    return bytes([len(text)]) + text + bytes(capacity - len(text))


def message_record(number, sender, to, subject, date, time, text):
    h = bytearray(HEADER_SIZE)
    h[4:6] = u16(number)
    h[6:54] = counted(sender, 47)
    h[54:102] = counted(to, 47)
    h[102:175] = counted(subject, 72)
    h[175:177] = u16(date)
    h[177:181] = u32(time)
    h[193:195] = u16(len(text))
    return bytes(h) + text


def random_line(rng):
    words = []
    for _ in range(rng.randint(1, 9)):
        w = rng.choice(WORDS)
        if rng.random() < 0.2:
            w = w.capitalize()
        if rng.random() < 0.1:
            w = w.upper()
        words.append(w)
    line = ' '.join(words).encode()
    if rng.random() < 0.4:
        line += rng.choice([b'.', b'!', b'?', b',', b' :-)'])
    if rng.random() < 0.15:
        b, plain = rng.choice(ACCENTS)
        line = line.replace(plain.encode(), bytes([b]), 1)
    return line


def random_text(rng):
    lines = [random_line(rng) for _ in range(rng.randint(1, 40))]
    text = CR.join(lines) + CR
    if rng.random() < 0.5:
        text += CR
    if rng.random() < 0.2:
        text = b'\x00AREA:' + rng.choice([b'FIDO', b'LOCAL', b'NET']) + CR + text
    return text


def repunctuate(rng, text):
    out = bytearray()
    for b in text:
        if b in b' .,!?' and rng.random() < 0.3:
            out += rng.choice([b' ', b'  ', b', ', b'', CR, b'-'])
        else:
            out.append(b)
    return bytes(out)


def with_taglines(rng, text, count):
    body = text.rstrip(b'\r') + CR
    for _ in range(count):
        body += rng.choice(TAGLINES) + CR
    if rng.random() < 0.5:
        body += CR
    return body


def mutate(rng, text):
    if not text:
        return b'x'
    t = bytearray(text)
    i = rng.randrange(len(t))
    t[i] = rng.choice(b'abcdefghijklmnopqrstuvwxyzXYZ019\r *-')
    return bytes(t)


def lower_case(text):
    return bytes(b + 32 if 65 <= b <= 90 else b for b in text)


def de_accent(text):
    table = dict(ACCENTS)
    return bytes(ord(table[b]) if b in table else b for b in text)


def make_pair(rng):
    e = random_text(rng)
    kind = rng.randrange(13)
    if kind == 0:
        l = e
    elif kind == 1:
        l = repunctuate(rng, e)
    elif kind == 2:
        l = lower_case(e)
    elif kind == 3:
        e, l = e.upper(), e
    elif kind == 4:
        l = de_accent(e)
    elif kind == 5:
        l = with_taglines(rng, e, rng.randint(1, 4))
    elif kind == 6:
        e, l = with_taglines(rng, e, rng.randint(1, 4)), e
    elif kind == 7:
        l = with_taglines(rng, e, rng.randint(1, 3))
        e = with_taglines(rng, e, rng.randint(1, 3))
    elif kind == 8:
        l = mutate(rng, e)
    elif kind == 9:
        l = e[:rng.randrange(len(e) + 1)]
    elif kind == 10:
        e = bytes(rng.randrange(256) for _ in range(rng.randint(2, 12)))
        l = bytes(rng.randrange(256) for _ in range(rng.randint(2, 12)))
    elif kind == 11:
        l = b'\x00AREA:X' + CR + e
    else:
        big = CR.join(random_line(rng) for _ in range(400)) + CR
        e, l = big, with_taglines(rng, repunctuate(rng, big), 2)
    if len(e) < 2:
        e += b'  '
    if len(l) < 2:
        l += b'  '
    return e[:12001], l[:12001]


def run(cmd, cwd):
    return subprocess.run(cmd, cwd=cwd, capture_output=True, check=False)


def check_seed(seed, pairs, isamtool, msgtool, workdir):
    rng = random.Random(seed)
    messages = []
    for p in range(pairs):
        e, l = make_pair(rng)
        subject = rng.choice([b'Hello', b'Re: files', b'Question', b'A' * 72])
        date = rng.randint(30000, 45000)
        time = rng.randint(0, 86399)
        messages.append((subject, date, time, e))
        messages.append((subject.lower() if rng.random() < 0.3 else subject,
                         date, time, l))
    env = dict(os.environ)
    env.pop('VELLOX_DRIVES', None)
    base = 'MSG001'
    for ext in ('DAT', 'IX'):
        path = os.path.join(workdir, base + '.' + ext)
        if os.path.exists(path):
            os.remove(path)
    r = run([isamtool, 'create', base, str(RECORD), '2', '21d', '21d', '21d',
             '21d', '2'], workdir)
    if r.returncode != 0:
        sys.exit('isamtool create failed: ' + r.stderr.decode(errors='replace'))
    script = []
    counter = bytearray(RECORD)
    counter[4:6] = u16(1)
    counter[6:8] = u16(len(messages))
    counter[8:10] = u16(len(messages))
    script.append('addrec ' + bytes(counter).hex())
    allocated = 1
    numbers = []
    for k, (subject, date, time, text) in enumerate(messages):
        number = k + 1
        record = message_record(number, b'JOHN SMITH', b'ALL', subject, date,
                                time, text)
        allocated += 1
        head = allocated
        if len(record) > RECORD - 6:
            rest = len(record) - (RECORD - 6)
            allocated += -(-rest // (RECORD - 7))
        script.append('addrec 00')
        script.append('putvar %d %s' % (head, record.hex()))
        script.append('addkey 1 %d %04x' % (head, number))
        numbers.append(number)
    script_path = os.path.join(workdir, 'build.script')
    with open(script_path, 'w') as f:
        f.write('\n'.join(script) + '\n')
    r = run([isamtool, 'apply', base, 'build.script'], workdir)
    if r.returncode != 0 or any(line.split()[0] != '0'
                                for line in r.stdout.decode().splitlines()):
        sys.exit('isamtool apply failed:\n' + r.stdout.decode()[-2000:])

    problems = []
    listing = run([msgtool, 'list', base], workdir)
    if listing.returncode != 0:
        sys.exit('msgtool list failed: ' + listing.stderr.decode(errors='replace'))
    got_sums = {}
    for line in listing.stdout.decode('utf-8', errors='replace').splitlines():
        fields = line.split('\t')
        got_sums[int(fields[0])] = int(fields[-1], 16)
    for k, (subject, date, time, text) in enumerate(messages):
        want, _ = message_model.message_checksum(text, len(text), 12000, date,
                                                 time, subject)
        if got_sums.get(k + 1) != want:
            problems.append('seed %d message %d: checksum %s, model %04X; text %r'
                            % (seed, k + 1, got_sums.get(k + 1), want,
                               text[:120]))
    for p in range(pairs):
        n1, n2 = 2 * p + 1, 2 * p + 2
        e = messages[n1 - 1][3]
        l = messages[n2 - 1][3]
        want = message_model.compare_texts(e, len(e), l, len(l))
        r = run([msgtool, 'compare', base, str(n1), str(n2)], workdir)
        verdict = None
        for line in r.stdout.decode('utf-8', errors='replace').splitlines():
            if line.startswith('text: '):
                verdict = line[len('text: '):] == 'duplicate'
        if verdict != want:
            problems.append('seed %d pair %d/%d: msgtool %s, model %s\n  E=%r\n  L=%r'
                            % (seed, n1, n2, verdict, want, e[:300], l[:300]))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--isamtool', required=True)
    ap.add_argument('--msgtool', required=True)
    ap.add_argument('--seeds', default='1-20')
    ap.add_argument('--pairs', type=int, default=40)
    ap.add_argument('--keep')
    args = ap.parse_args()
    a, _, b = args.seeds.partition('-')
    seeds = range(int(a), int(b or a) + 1)
    problems = []
    for seed in seeds:
        if args.keep:
            workdir = os.path.join(args.keep, 'seed%d' % seed)
            os.makedirs(workdir, exist_ok=True)
            problems += check_seed(seed, args.pairs, args.isamtool,
                                   args.msgtool, workdir)
        else:
            with tempfile.TemporaryDirectory() as workdir:
                problems += check_seed(seed, args.pairs, args.isamtool,
                                       args.msgtool, workdir)
    for p in problems[:20]:
        print(p)
    if problems:
        print('%d differences' % len(problems))
        return 1
    print('checksums and verdicts agree for %d seeds' % len(seeds))
    return 0


if __name__ == '__main__':
    sys.exit(main())
