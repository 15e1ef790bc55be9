#!/usr/bin/env python3
"""Cross-check of the C++ ISAM engine against the independent Python model.

For every seed this generates a random Fileblock shape (0 to 4 keys of
lengths 1 to 30, with and without duplicates, record lengths 22 to 512) and a
random operation script in one to three segments, then

  1. creates the Fileblock with `isam_model.py` in one temporary directory
     and with `isamtool create` in another, and requires identical files;
  2. applies each segment with the model and with `isamtool apply` (each
     segment is a run of its own, so the Fileblock is closed and opened in
     between) and compares the outputs line by line;
  3. after each segment compares the dumps of both file sets (the model's
     dump of its own files against isamtool's dump of its own files,
     isamtool's dump of the model's files and the model's dump of isamtool's
     files) as parsed JSON;
  4. compares the data files: plain records, variable records section by
     section, then every byte but the unused parts of variable record
     sections; and the sizes of both files;
  5. requires `isamtool check` to exit 0 on both file sets.

The first difference is printed (seed, segment, operation, key, page) and the
run exits 1.

Scripts cover insertion into empty indexes, splits, redistribution to either
sibling, root splits up to trees of three and more levels (the big scripts
grow one index past 4000 entries, compare it, then empty it), deletion with
borrowing and merging on both sides, root collapse, inner entries replaced by
their predecessor, duplicates, empty keys, reuse of free records and pages,
variable records of one to many sections rewritten longer and shorter and
deleted, the expected errors (missing and existing keys, record 0, keys too
long, over-long keys cut to 30 bytes, bad key numbers, records past the end
of the data file, a failed putvar that leaves its new chain allocated) and
close/open in between.  While a script is generated the model runs alongside
and is checked against plain Python containers (and, with --self-check,
against the B-tree invariants after every operation), so the generator knows
every record number and which records are plain or variable.

Usage:
    compare.py --isamtool PATH [--seeds A-B] [--ops N] [--keep DIR] [--jobs N]
    compare.py --model-only [--seeds A-B] [--ops N] [--self-check]

    --seeds A-B     seeds A to B inclusive (default 1-20); a single number
                    runs one seed
    --ops N         about N operations per script (default: a size drawn per
                    seed, from a few dozen to about ten thousand)
    --keep DIR      keep every seed's scripts, outputs and files in DIR/seed-N
    --jobs N        run seeds in N worker processes
    --model-only    no isamtool: the generation with its model checks only
    --self-check    check the model's B-tree invariants after every operation
    --verbose       one line per seed, and how often each path of the
                    algorithms ran
    --exclude KIND  leave one kind of expected-error case out of the scripts
                    (repeatable): putrec0 delrec0 badkey delvar0 putvar0
                    putvar-beyond delvar-beyond missing exists toolong
                    longdelete

CI-sized run (about 50 s on one core):
    compare.py --isamtool BUILD/tools/isamtool --seeds 1-400

Replaying one failing seed with its files kept:
    compare.py --isamtool BUILD/tools/isamtool --seeds 17 --keep /tmp/seed17
"""

import argparse
import collections
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import isam_model as m  # noqa: E402

NAME = "FB"


class RandomSet:
    """A set with O(1) insertion, removal and uniform choice."""

    def __init__(self):
        self.items = []
        self.where = {}

    def __len__(self):
        return len(self.items)

    def __contains__(self, value):
        return value in self.where

    def add(self, value):
        if value not in self.where:
            self.where[value] = len(self.items)
            self.items.append(value)

    def remove(self, value):
        at = self.where.pop(value)
        last = self.items.pop()
        if at < len(self.items):
            self.items[at] = last
            self.where[last] = at

    def choice(self, rng):
        return self.items[rng.randrange(len(self.items))]


class KeyState:
    """Reference contents of one index and its key generator."""

    def __init__(self, number, length, dup, rng):
        self.number = number
        self.length = length
        self.dup = dup
        self.entries = RandomSet()       # (key, rec)
        self.top = RandomSet()           # entries made by top_key
        self.by_key = {}                 # key -> set of recs
        self.counter = rng.randrange(1 << min(8 * length, 20))
        alphabets = [
            None,                                  # every byte value
            b"AB",                                 # many prefixes and repeats
            b"\x00\x01\xfe\xff",                   # extreme byte values
            b"ABCDEFGHIJKLMNOPQRSTUVWXYZ",
        ]
        self.alphabet = rng.choice(alphabets) if length > 2 else None
        self.short_keys = rng.random() < 0.3       # keys shorter than the length

    def exists(self, key, rec):
        recs = self.by_key.get(key)
        if not recs:
            return False
        return rec in recs if self.dup else True

    def add(self, key, rec):
        self.entries.add((key, rec))
        self.by_key.setdefault(key, set()).add(rec)

    def remove(self, key, rec):
        if not self.dup:
            rec = next(iter(self.by_key[key]))
        self.entries.remove((key, rec))
        if (key, rec) in self.top:
            self.top.remove((key, rec))
        self.by_key[key].discard(rec)
        if not self.by_key[key]:
            del self.by_key[key]

    def sorted_entries(self):
        if self.dup:
            return sorted(self.entries.items, key=lambda e: (e[0], e[1]))
        return sorted(self.entries.items)

    def random_key(self, rng):
        if self.short_keys and rng.random() < 0.5:
            length = rng.randint(0, self.length)    # the empty key sorts first
        else:
            length = self.length
        if self.alphabet is None:
            return bytes(rng.getrandbits(8) for _ in range(length))
        return bytes(rng.choice(self.alphabet) for _ in range(length))

    def can_top(self):
        return self.dup or self.length >= 2

    def top_key(self, rng):
        """A key above every other key of the index (bar random full-range
        keys that happen to start with FF): a changing group of entries at
        the right edge of the tree, so that pages there fill and empty with
        every item count, and the rightmost child of a parent overflows
        and underflows into its left sibling."""
        if self.dup:
            return b"\xff" * self.length
        return b"\xff" + bytes(rng.getrandbits(8) for _ in range(self.length - 1))

    def sequential_key(self, step):
        """Keys in ascending (step 1) or descending (step -1) order."""
        self.counter = (self.counter + step) % (1 << (8 * min(self.length, 4)))
        width = min(self.length, 4)
        key = self.counter.to_bytes(width, "big")
        return key + b"\x00" * (self.length - width)


class Shape:
    def __init__(self, rng, size):
        self.record_length = rng.choice([32, 32, 64, 64, 512, 512, 25, 100, 22, 24])
        key_count = rng.choice([0, 1, 1, 2, 2, 2, 3, 3, 4, 4])
        lengths = [1, 2, 2, 3, 4, 4, 21, 21, 30]
        self.keys = [(rng.choice(lengths), rng.random() < 0.5) for _ in range(key_count)]
        if size == "big":
            # one key whose tree can grow past two levels: short keys, and
            # enough distinct entries (duplicates or at least two bytes)
            if not any(length <= 4 and (dup or length >= 2) for length, dup in self.keys):
                self.keys.append((rng.choice([1, 2, 3, 4]), True))
            self.keys = self.keys[:4]
            if not any(length <= 4 and (dup or length >= 2) for length, dup in self.keys):
                self.keys[0] = (2, rng.random() < 0.5)

    def describe(self):
        keys = " ".join("%d%s" % (length, "d" if dup else "") for length, dup in self.keys)
        return "reclen %d keys [%s]" % (self.record_length, keys)

    def create_args(self):
        return [str(self.record_length)] + ["%d%s" % (length, "d" if dup else "")
                                            for length, dup in self.keys]


# The expected-error cases of the scripts, which --exclude can leave out.
ERROR_KINDS = ["putrec0", "delrec0", "badkey", "delvar0", "putvar0", "putvar-beyond",
               "delvar-beyond", "missing", "exists", "toolong", "longdelete"]


class GenerationError(Exception):
    pass


class Generator:
    """Builds a random script while running it on the model, so that every
    record number and result is known, and checks the model against plain
    containers as it goes."""

    def __init__(self, seed, ops=None, self_check=False, exclude=()):
        self.rng = rng = random.Random(seed)
        self.seed = seed
        roll = rng.random()
        self.size = "short" if roll < 0.62 else ("medium" if roll < 0.92 else "big")
        self.shape = Shape(rng, self.size)
        if ops is not None:
            self.total = ops
        elif self.size == "short":
            self.total = rng.randint(10, 150)
        elif self.size == "medium":
            self.total = rng.randint(300, 1500)
        else:
            self.total = rng.randint(5000, 9000)
        self.self_check = self_check
        self.exclude = set(exclude)
        self.store = m.MemoryStore()
        m.create_fileblock(self.store, NAME, self.shape.record_length, self.shape.keys)
        self.runner = m.ScriptRunner(self.store, NAME)
        if self.runner.start() != m.OK:
            raise GenerationError("model cannot open a new Fileblock")
        self.fb = self.runner.fb
        self.keys = [KeyState(k + 1, length, dup, rng)
                     for k, (length, dup) in enumerate(self.shape.keys)]
        self.plain = {}     # record number -> record bytes
        self.variable = {}  # record number -> content
        self.lines = []
        # (end of segment in lines, plain records, variable records): the
        # script is applied in segments, each by its own isamtool run, and
        # the files are compared after each
        self.segments = []
        self.outputs = []
        r = self.shape.record_length
        self.head_capacity = r - 6
        self.section_capacity = r - 7

    # --- running one operation on the model ----------------------------------

    def emit(self, line, expect=None):
        # the reference is updated after an operation's emit, so the state
        # after an operation is checked at the start of the next one
        if self.self_check and self.lines and self.fb.is_open:
            self.verify("after op %d (%s)" % (len(self.lines), self.lines[-1][:60]))
        result = self.runner.perform(line)
        self.lines.append(line)
        self.outputs.append(result)
        if expect is not None and result.split()[0] != str(expect):
            raise GenerationError("model gave %s for op %d (%s), the reference %s" % (
                result, len(self.lines), line[:80], expect))
        return result

    def verify(self, when):
        problems = self.fb.check()
        if problems:
            raise GenerationError("model invariants %s: %s" % (when, problems[:5]))
        for state in self.keys:
            if self.fb.entries(state.number) != state.sorted_entries():
                raise GenerationError("model key %d entries differ from the reference %s" % (
                    state.number, when))
        for n, content in self.plain.items():
            if self.fb.get_rec(n) != content:
                raise GenerationError("model record %d content %s" % (n, when))
        for n, content in self.variable.items():
            if self.fb.read_variable_rec(n)[0] != content:
                raise GenerationError("model variable record %d content %s" % (n, when))

    # --- operations ------------------------------------------------------------

    def random_bytes(self, count):
        return bytes(self.rng.getrandbits(8) for _ in range(count))

    def op_addrec(self, variable=None):
        r = self.shape.record_length
        if variable is None:
            variable = self.rng.random() < 0.4
        if variable:
            data = self.random_bytes(self.rng.randint(1, self.head_capacity))
        else:
            data = self.random_bytes(self.rng.randint(1, r))
        result = self.emit("addrec " + data.hex(), expect=0)
        n = int(result.split()[1])
        if n in self.plain or n in self.variable or n <= 0:
            raise GenerationError("model handed out record %d twice" % n)
        if variable:
            self.variable[n] = b""
        else:
            self.plain[n] = data + bytes(r - len(data))

    def op_putrec(self):
        if not self.plain:
            return self.op_addrec(False)
        n = self.rng.choice(list(self.plain))
        data = self.random_bytes(self.rng.randint(1, self.shape.record_length))
        self.emit("putrec %d %s" % (n, data.hex()), expect=0)
        self.plain[n] = data + bytes(self.shape.record_length - len(data))

    def op_delrec(self):
        if not self.plain:
            return self.op_addrec(False)
        n = self.rng.choice(list(self.plain))
        self.emit("delrec %d" % n, expect=0)
        del self.plain[n]

    def variable_length(self):
        h, d = self.head_capacity, self.section_capacity
        rng = self.rng
        choice = rng.random()
        if choice < 0.03:
            length = 0
        elif choice < 0.15:
            length = rng.randint(1, h)
        elif choice < 0.35:
            length = h + rng.choice([-1, 0, 1])
        elif choice < 0.55:
            length = h + d + rng.choice([-1, 0, 1])
        elif choice < 0.85:
            length = h + rng.randint(2, 6) * d + rng.choice([-1, 0, 1, rng.randint(-d, 0)])
        else:
            length = h + rng.randint(7, 40) * d - rng.randint(0, d)
        return max(0, min(length, m.MAX_VARIABLE))

    def op_putvar(self):
        if not self.variable:
            return self.op_addrec(True)
        n = self.rng.choice(list(self.variable))
        data = self.random_bytes(self.variable_length())
        self.emit("putvar %d %s" % (n, data.hex()), expect=0)
        self.variable[n] = data

    def op_delvar(self):
        if not self.variable:
            return self.op_addrec(True)
        n = self.rng.choice(list(self.variable))
        self.emit("delvar %d" % n, expect=0)
        del self.variable[n]

    def record_reference(self):
        rng = self.rng
        roll = rng.random()
        if roll < 0.7:
            return rng.randint(1, max(self.fb.allocated, 8))
        if roll < 0.72:
            return rng.choice([0, 0x7FFFFFFF])
        return rng.randint(1, 1 << 30)

    def op_addkey(self, state, mode="random"):
        rng = self.rng
        if mode == "top":
            key = state.top_key(rng)
        elif mode == "up":
            key = state.sequential_key(1)
        elif mode == "down":
            key = state.sequential_key(-1)
        elif state.dup and state.entries and rng.random() < 0.4:
            key = state.entries.choice(rng)[0]           # another record, same key
        else:
            key = state.random_key(rng)
        rec = self.record_reference()
        expect = m.E_KEY_EXISTS if state.exists(key, rec) else m.OK
        self.emit("addkey %d %d %s" % (state.number, rec, key.hex()), expect)
        if expect == m.OK:
            state.add(key, rec)
            if mode == "top":
                state.top.add((key, rec))

    def op_delkey(self, state, mode="random", entry=None):
        rng = self.rng
        if not state.entries:
            return self.op_addkey(state)
        if entry is not None:
            key, rec = entry
        elif mode == "top" and state.top:
            key, rec = state.top.choice(rng)
        elif mode in ("up", "down"):
            entries = state.sorted_entries()
            key, rec = entries[0] if mode == "up" else entries[-1]
        else:
            key, rec = state.entries.choice(rng)
        given = rec
        if not state.dup and rng.random() < 0.3:
            given = self.record_reference()              # any number removes it
        self.emit("delkey %d %d %s" % (state.number, given, key.hex()), m.OK)
        state.remove(key, rec)

    def op_error(self):
        rng = self.rng
        r = self.shape.record_length
        kinds = ["putrec0", "delrec0", "badkey", "delvar0", "beyond"]
        if self.keys:
            kinds += ["missing", "missing", "exists", "toolong", "toolong", "longdelete"]
        if rng.random() < 0.15 and r >= 25:
            # (below 25 bytes the head's next field of record 0 overlaps
            # the data header)
            kinds.append("putvar0")
        kind = rng.choice(kinds)
        if kind == "beyond":
            kind = rng.choice(["putvar-beyond", "delvar-beyond"])
        if kind in self.exclude:
            return
        if kind == "putrec0":
            self.emit("putrec 0 " + self.random_bytes(rng.randint(1, r)).hex(), m.E_PUT_REC0)
        elif kind == "delrec0":
            self.emit("delrec 0", m.E_DEL_REC0)
        elif kind == "delvar0":
            self.emit("delvar 0", m.E_DEL_REC0)
        elif kind == "putvar0":
            # the continuation chain is written before the head: it stays
            # allocated, unreachable, when the head write is refused
            self.emit("putvar 0 " + self.random_bytes(self.variable_length()).hex(),
                      m.E_PUT_REC0)
        elif kind in ("putvar-beyond", "delvar-beyond"):
            # a record past the end of the data file: the head cannot be
            # read (short read); putvar has written its new chain already
            data = self.random_bytes(self.variable_length())
            extra = max(0, len(data) - self.head_capacity)
            sections = (extra + self.section_capacity - 1) // self.section_capacity
            n = self.fb.allocated + sections + rng.randint(1, 5)
            if kind == "delvar-beyond":
                self.emit("delvar %d" % n, m.E_READ)
            else:
                self.emit("putvar %d %s" % (n, data.hex()), m.E_READ)
        elif kind == "longdelete":
            # delkey cuts the key to 30 bytes and does not check its length
            state = rng.choice(self.keys)
            full = [e for e in state.entries.items[:200] if len(e[0]) == m.MAX_KEY]
            if full and rng.random() < 0.7:
                key, rec = rng.choice(full)
                self.emit("delkey %d %d %s" % (state.number, rec,
                                               (key + self.random_bytes(rng.randint(1, 4))).hex()),
                          m.OK)
                state.remove(key, rec)
            else:
                key = self.random_bytes(rng.randint(max(state.length + 1, 31), 34))
                cut = key[:m.MAX_KEY]
                rec = self.record_reference()
                if state.exists(cut, rec):
                    return
                self.emit("delkey %d %d %s" % (state.number, rec, key.hex()),
                          m.E_KEY_NOT_FOUND)
        elif kind == "badkey":
            k = rng.choice([0, len(self.keys) + 1, len(self.keys) + 1 + rng.randint(0, 200)])
            op = rng.choice(["addkey", "delkey"])
            self.emit("%s %d 1 %s" % (op, k, b"K".hex()), m.E_KEY_NUMBER)
        elif kind == "missing":
            state = rng.choice(self.keys)
            for _ in range(20):
                if state.dup and state.entries and rng.random() < 0.5:
                    key = state.entries.choice(rng)[0]   # the key exists, not its record
                else:
                    key = state.random_key(rng)
                rec = self.record_reference()
                if not state.exists(key, rec):
                    self.emit("delkey %d %d %s" % (state.number, rec, key.hex()),
                              m.E_KEY_NOT_FOUND)
                    return
        elif kind == "exists":
            state = rng.choice(self.keys)
            if not state.entries:
                return self.op_addkey(state)
            key, rec = state.entries.choice(rng)
            if not state.dup:
                rec = self.record_reference()
            self.emit("addkey %d %d %s" % (state.number, rec, key.hex()), m.E_KEY_EXISTS)
        elif kind == "toolong":
            state = rng.choice(self.keys)
            if state.length < m.MAX_KEY:
                key = self.random_bytes(rng.randint(state.length + 1, 34))
                self.emit("addkey %d 1 %s" % (state.number, key.hex()), m.E_KEY_TOO_LONG)
            else:
                # 31 and more bytes are cut to 30 and accepted
                key = self.random_bytes(rng.randint(31, 34))
                cut = key[:m.MAX_KEY]
                rec = self.record_reference()
                expect = m.E_KEY_EXISTS if state.exists(cut, rec) else m.OK
                self.emit("addkey %d %d %s" % (state.number, rec, key.hex()), expect)
                if expect == m.OK:
                    state.add(cut, rec)

    def op_reopen(self):
        self.emit("close", m.OK)
        self.emit("open", m.OK)

    # --- the script --------------------------------------------------------------

    def mixed(self, count, weights):
        rng = self.rng
        names = list(weights)
        values = [weights[name] for name in names]
        run_mode, run_left, run_key = "random", 0, None
        for _ in range(count):
            op = rng.choices(names, values)[0]
            if op in ("addkey", "delkey") and not self.keys:
                op = "addrec"
            if op in ("addkey", "delkey"):
                if run_left == 0 and rng.random() < 0.05:
                    run_mode = rng.choice(["up", "down", "top", "top"])
                    run_left = rng.randint(20, 150)
                    run_key = rng.choice(self.keys)
                    if run_mode == "top" and not run_key.can_top():
                        run_mode = "up"
                    if run_mode == "top":
                        run_left *= 3
                if run_left > 0:
                    run_left -= 1
                    state, mode = run_key, run_mode
                    if mode == "top":
                        grow = 0.75 if len(state.top) < 100 else 0.45
                        op = "addkey" if rng.random() < grow else "delkey"
                    if run_left == 0:
                        run_mode = "random"
                else:
                    state, mode = rng.choice(self.keys), "random"
                if op == "addkey":
                    self.op_addkey(state, mode)
                else:
                    self.op_delkey(state, mode)
            else:
                getattr(self, "op_" + op)()

    def generate(self):
        rng = self.rng
        base = {"addkey": 30, "delkey": 18, "addrec": 10, "putrec": 5, "delrec": 5,
                "putvar": 9, "delvar": 4, "error": 3, "reopen": 0.6}
        if self.size == "big":
            self.big_script()
        else:
            weights = dict(base)
            if rng.random() < 0.5:
                weights["delkey"] = 8        # trees that grow
            if self.size == "medium":
                first = rng.randint(self.total // 4, self.total // 2)
                self.mixed(first, weights)
                self.checkpoint()
                self.mixed(self.total - first, weights)
            else:
                self.mixed(self.total, weights)
        if self.fb.is_open:
            self.verify("at the end")
        self.segments.append((len(self.lines), dict(self.plain), dict(self.variable),
                              dict(self.fb.loose)))
        return self.lines, self.outputs

    def checkpoint(self):
        """Ends a segment: the next one is applied by a new run, which opens
        the Fileblock afresh (the model closes and reopens it here)."""
        if not self.lines or (self.segments and self.segments[-1][0] == len(self.lines)):
            return
        self.verify("at a checkpoint")
        if self.runner.finish() != m.OK or self.runner.start() != m.OK:
            raise GenerationError("model cannot close and reopen at a checkpoint")
        self.segments.append((len(self.lines), dict(self.plain), dict(self.variable),
                              dict(self.fb.loose)))

    def big_script(self):
        """Grows one short-key index to 3+ levels, works on it, then takes it
        apart again down to an empty tree."""
        rng = self.rng
        candidates = [s for s in self.keys if s.length <= 4 and (s.dup or s.length >= 2)]
        main = rng.choice(candidates)
        mode = rng.choice(["random", "random", "up", "down"])
        target = rng.randint(4200, 5500)
        side = {"addrec": 10, "putrec": 4, "delrec": 4, "putvar": 8, "delvar": 3,
                "error": 3, "reopen": 0.3, "addkey": 8, "delkey": 3}
        built = 0
        while len(main.entries) < target and len(self.lines) < self.total * 0.75:
            if rng.random() < 0.9:
                self.op_addkey(main, mode)
            else:
                self.mixed(1, side)
            built += 1
        self.checkpoint()          # the full-grown tree is compared
        middle = max(0, int(self.total * 0.1))
        self.mixed(middle, {"addkey": 20, "delkey": 20, "addrec": 5, "putvar": 5,
                            "delvar": 3, "error": 3, "reopen": 0.5})
        for _ in range(rng.randint(300, 900)):
            grow = 0.75 if len(main.top) < 100 else 0.45
            if rng.random() < grow:
                self.op_addkey(main, "top")
            else:
                self.op_delkey(main, "top")
        self.checkpoint()
        mode = rng.choice(["random", "random", "up", "down"])
        order = []
        while main.entries:
            if rng.random() < 0.92:
                if mode == "random":
                    self.op_delkey(main)
                    continue
                if not order:
                    order = main.sorted_entries()
                    if mode == "up":
                        order.reverse()
                entry = order.pop()
                if entry in main.entries:
                    self.op_delkey(main, entry=entry)
            else:
                self.mixed(1, side)
        self.verify("after emptying")


# ---------------------------------------------------------------------------
# Comparison


TOOL_TIMEOUT = 300   # seconds for one isamtool call; far above any sound run


def run_tool(isamtool, args, cwd):
    try:
        proc = subprocess.run([isamtool] + args, cwd=cwd, capture_output=True, text=True,
                              timeout=TOOL_TIMEOUT)
    except subprocess.TimeoutExpired:
        return -1, "", "isamtool %s did not finish within %d s" % (args[0], TOOL_TIMEOUT)
    return proc.returncode, proc.stdout, proc.stderr


def normalise(value):
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, dict):
        return {key: normalise(item) for key, item in value.items()}
    if isinstance(value, list):
        return [normalise(item) for item in value]
    if isinstance(value, str):
        return value.lower()
    return value


def dump_difference(a, b, names):
    """The first difference of two dumps as a readable text, None when equal."""
    left, right = names
    a, b = normalise(a), normalise(b)
    if a == b:
        return None
    for field in sorted(set(a.get("data", {})) | set(b.get("data", {}))):
        va, vb = a.get("data", {}).get(field), b.get("data", {}).get(field)
        if va != vb:
            return "data %s: %s %s, %s %s" % (field, left, va, right, vb)
    keys_a, keys_b = a.get("keys", []), b.get("keys", [])
    if len(keys_a) != len(keys_b):
        return "%s has %d keys, %s %d" % (left, len(keys_a), right, len(keys_b))
    for ka, kb in zip(keys_a, keys_b):
        where = "key %s" % ka.get("key")
        for field in sorted(set(ka) | set(kb)):
            if field in ("pages", "entries"):
                continue
            if ka.get(field) != kb.get(field):
                return "%s %s: %s %s, %s %s" % (where, field, left, ka.get(field),
                                                right, kb.get(field))
        pages_a = {p["page"]: p for p in ka.get("pages", [])}
        pages_b = {p["page"]: p for p in kb.get("pages", [])}
        for number in sorted(set(pages_a) | set(pages_b)):
            pa, pb = pages_a.get(number), pages_b.get(number)
            if pa is None or pb is None:
                return "%s page %d: only in %s" % (where, number, left if pb is None else right)
            if pa != pb:
                if pa["leftmostChild"] != pb["leftmostChild"]:
                    return "%s page %d leftmostChild: %s %s, %s %s" % (
                        where, number, left, pa["leftmostChild"], right, pb["leftmostChild"])
                ia, ib = pa["items"], pb["items"]
                if len(ia) != len(ib):
                    return "%s page %d: %s %d items, %s %d items\n  %s: %s\n  %s: %s" % (
                        where, number, left, len(ia), right, len(ib),
                        left, short_items(ia), right, short_items(ib))
                for i, (x, y) in enumerate(zip(ia, ib), start=1):
                    if x != y:
                        return "%s page %d item %d: %s %s, %s %s" % (where, number, i,
                                                                     left, x, right, y)
        if ka.get("pages", []) != kb.get("pages", []):
            return "%s: page order differs" % where
        ea, eb = ka.get("entries", []), kb.get("entries", [])
        for i, (x, y) in enumerate(zip(ea, eb), start=1):
            if x != y:
                return "%s entry %d: %s %s, %s %s" % (where, i, left, x, right, y)
        if len(ea) != len(eb):
            return "%s: %s %d entries, %s %d" % (where, left, len(ea), right, len(eb))
    return "dumps differ (%s, %s)" % (left, right)


def short_items(items):
    if len(items) <= 6:
        return items
    return "%s ... %s" % (items[:3], items[-3:])


def read_chain(data, n, r):
    """(content, [(section, used length)]) of the variable record at n, read
    from raw data file bytes; None when the chain leaves the file or loops."""
    content = bytearray()
    sections = []
    seen = set()
    first = True
    while n != 0:
        if n in seen or (n + 1) * r > len(data) or n < 0:
            return None
        seen.add(n)
        section = data[n * r:(n + 1) * r]
        used, following = struct.unpack_from("<Hi", section, r - 6)
        if not first and section[0] != 1:
            return None
        start = 0 if first else 1
        content += section[start:start + used]
        sections.append((n, used))
        first = False
        n = following
    return bytes(content), sections


def data_difference(model_dir, cpp_dir, r, plain, variable, loose):
    """Compares the data files: first the significant content (plain records
    in full, variable records section by section), then every byte but the
    unused parts of variable record sections (loose: record -> byte range),
    which hold whatever the writer's section buffer held; free records keep
    their old bytes beyond the link.  Returns a problem text or None."""
    with open(os.path.join(model_dir, NAME + ".DAT"), "rb") as handle:
        model = handle.read()
    with open(os.path.join(cpp_dir, NAME + ".DAT"), "rb") as handle:
        cpp = handle.read()
    if len(model) != len(cpp):
        return "data file size: model %d, isamtool %d" % (len(model), len(cpp))
    for n in sorted(plain):
        if model[n * r:(n + 1) * r] != cpp[n * r:(n + 1) * r]:
            return "plain record %d differs:\n  model    %s\n  isamtool %s" % (
                n, model[n * r:(n + 1) * r].hex(), cpp[n * r:(n + 1) * r].hex())
    roles = {n: "plain record" for n in plain}
    for n in sorted(variable):
        a, b = read_chain(model, n, r), read_chain(cpp, n, r)
        if a != b:
            return "variable record %d differs: model sections %s, isamtool sections %s" % (
                n, a and a[1], b and b[1])
        roles[n] = "head of variable record %d" % n
        for section, _ in a[1][1:]:
            roles[section] = "continuation section of variable record %d" % n
    if model == cpp:
        return None
    for n in range(len(model) // r):
        a, b = model[n * r:(n + 1) * r], cpp[n * r:(n + 1) * r]
        if n in loose:
            first, end = loose[n]
            a = a[:first] + bytes(end - first) + a[end:]
            b = b[:first] + bytes(end - first) + b[end:]
        if a != b:
            offsets = [i for i in range(r) if a[i] != b[i]]
            role = "record 0" if n == 0 else roles.get(n, "free or unreachable record")
            return ("data file record %d (%s) differs at offsets %s:\n"
                    "  model    %s\n  isamtool %s" % (n, role, short_items(offsets),
                                                       a.hex(), b.hex()))
    if len(model) % r and model[-(len(model) % r):] != cpp[-(len(model) % r):]:
        return "data files differ after the last whole record"
    return None


def file_size(path):
    return os.path.getsize(path) if os.path.exists(path) else -1


def compare_seed(seed, args):
    """Runs one seed; returns (ok, report text)."""
    generator = Generator(seed, args.ops, args.self_check, args.exclude)
    header = "seed %d: %s, %s script of %d ops" % (seed, generator.shape.describe(),
                                                   generator.size, generator.total)
    try:
        lines, expected = generator.generate()
    except (GenerationError, m.Failure) as error:
        return False, "%s\n  MODEL FAULT during generation: %s" % (header, error), None
    header = "seed %d: %s, %d ops" % (seed, generator.shape.describe(), len(lines))
    stats = generator.runner.engine.stats
    if args.model_only:
        return True, header, stats

    work = tempfile.mkdtemp(prefix="seed-%d-" % seed, dir=args.workdir)
    keep = None
    if args.keep:
        keep = os.path.join(args.keep, "seed-%d" % seed)
        shutil.rmtree(keep, ignore_errors=True)
    try:
        problem = compare_run(args.isamtool, work, generator, lines, expected)
    finally:
        if keep:
            shutil.copytree(work, keep)
        shutil.rmtree(work, ignore_errors=True)
    if problem:
        where = ("files kept in %s" % keep) if keep else \
            "rerun with --seeds %d --keep DIR to keep the files" % seed
        return False, "%s\n  %s\n  (%s)" % (header, problem.replace("\n", "\n  "), where), stats
    return True, header, stats


def compare_run(isamtool, work, generator, lines, expected):
    model_dir = os.path.join(work, "model")
    cpp_dir = os.path.join(work, "isamtool")
    os.makedirs(model_dir)
    os.makedirs(cpp_dir)
    store = m.DiskStore()
    model_base = os.path.join(model_dir, NAME)
    shape = generator.shape

    m.create_fileblock(store, model_base, shape.record_length, shape.keys)
    code, _, err = run_tool(isamtool, ["create", NAME] + shape.create_args(), cpp_dir)
    if code != 0:
        return "isamtool create %s failed (%d): %s" % (" ".join(shape.create_args()), code,
                                                       err.strip())
    for ext in (".DAT", ".IX"):
        made = store.load(model_base + ext)
        have = store.load(os.path.join(cpp_dir, NAME + ext))
        if made != have:
            return "isamtool create: %s%s differs from the model's (%s vs %s bytes)" % (
                NAME, ext, None if have is None else len(have),
                None if made is None else len(made))

    begin = 0
    for number, (end, plain, variable, loose) in enumerate(generator.segments, start=1):
        segment = "segment %d of %d (ops %d to %d)" % (number, len(generator.segments),
                                                      begin + 1, end)
        problem = compare_segment(isamtool, work, number, store, model_dir, cpp_dir,
                                  lines, expected, begin, end, plain, variable, loose, shape)
        if problem:
            return "%s: %s" % (segment, problem)
        begin = end
    return None


def compare_segment(isamtool, work, number, store, model_dir, cpp_dir, lines, expected,
                    begin, end, plain, variable, loose, shape):
    model_base = os.path.join(model_dir, NAME)
    part = lines[begin:end]
    script = os.path.join(work, "script-%d.txt" % number)
    with open(script, "w", encoding="ascii") as handle:
        handle.write("\n".join(part) + "\n")

    # the model, on disk, through the same entry point as its command line
    model_out = []
    status = m.apply_script(store, model_base, part, model_out)
    if status != 0 or model_out != expected[begin:end]:
        return "MODEL FAULT: the model's run from disk differs from its generation run"
    with open(os.path.join(work, "model-%d.out" % number), "w") as handle:
        handle.write("\n".join(model_out) + "\n")

    code, out, err = run_tool(isamtool, ["apply", NAME, script], cpp_dir)
    cpp_out = out.splitlines()
    with open(os.path.join(work, "isamtool-%d.out" % number), "w") as handle:
        handle.write(out)
    for i, (a, b) in enumerate(zip(model_out, cpp_out)):
        if a != b:
            return "apply output differs at op %d (%s):\n  model    %s\n  isamtool %s" % (
                begin + i + 1, part[i][:100], a, b)
    if len(model_out) != len(cpp_out):
        at = min(len(model_out), len(cpp_out))
        return "apply output: model %d lines, isamtool %d lines (stops at op %d: %s)%s" % (
            len(model_out), len(cpp_out), begin + at + 1, part[at][:100] if at < len(part) else "",
            ("\n  isamtool stderr: " + err.strip()[:500]) if err.strip() else "")
    if code != 0:
        return "isamtool apply exited %d: %s" % (code, err.strip()[:500])

    model_dump = m.dump_fileblock(store, model_base)
    dumps = {}
    for label, directory in (("isamtool-own", cpp_dir), ("isamtool-on-model", model_dir)):
        code, out, err = run_tool(isamtool, ["dump", NAME], directory)
        if code != 0:
            return "isamtool dump (%s) exited %d: %s" % (label, code, err.strip()[:300])
        try:
            dumps[label] = json.loads(out)
        except ValueError as error:
            return "isamtool dump (%s) is not JSON: %s" % (label, error)
    dumps["model-on-isamtool"] = m.dump_fileblock(store, os.path.join(cpp_dir, NAME))
    with open(os.path.join(work, "model-%d.dump.json" % number), "w") as handle:
        json.dump(model_dump, handle, indent=1)
    for label in ("isamtool-own", "isamtool-on-model", "model-on-isamtool"):
        difference = dump_difference(model_dump, dumps[label], ("model", label))
        if difference:
            return "dump differs (model's dump of the model's files vs %s): %s" % (
                label, difference)

    for ext in (".DAT", ".IX"):
        a = file_size(os.path.join(model_dir, NAME + ext))
        b = file_size(os.path.join(cpp_dir, NAME + ext))
        if a != b:
            return "%s%s size: model %d, isamtool %d" % (NAME, ext, a, b)
    problem = data_difference(model_dir, cpp_dir, shape.record_length, plain, variable, loose)
    if problem:
        return problem

    for label, directory in (("isamtool's", cpp_dir), ("the model's", model_dir)):
        # The scripts add keys for records that were never written: only the
        # files' own rules are checked.
        code, out, err = run_tool(isamtool, ["check", "--structure", NAME], directory)
        if code != 0:
            return "isamtool check on %s files exited %d:\n%s%s" % (
                label, code, out.strip()[:800], err.strip()[:300])
    return None


def parse_seeds(text):
    if "-" in text:
        first, last = text.split("-", 1)
        return range(int(first), int(last) + 1)
    return range(int(text), int(text) + 1)


def _worker(job):
    seed, args = job
    return seed, compare_seed(seed, args)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--isamtool")
    parser.add_argument("--seeds", default="1-20")
    parser.add_argument("--ops", type=int)
    parser.add_argument("--keep")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--model-only", action="store_true")
    parser.add_argument("--self-check", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--exclude", action="append", default=[], choices=ERROR_KINDS)
    args = parser.parse_args()
    if not args.model_only:
        if not args.isamtool:
            parser.error("--isamtool PATH is required (or --model-only)")
        args.isamtool = os.path.abspath(args.isamtool)
        if not os.access(args.isamtool, os.X_OK):
            parser.error("not an executable: " + args.isamtool)
    if args.keep:
        args.keep = os.path.abspath(args.keep)
        os.makedirs(args.keep, exist_ok=True)
    seeds = list(parse_seeds(args.seeds))
    # every seed works in a directory below one of the run, removed at the
    # end even when the run is interrupted
    args.workdir = tempfile.mkdtemp(prefix="isam-compare-")
    jobs = [(seed, args) for seed in seeds]
    try:
        if args.jobs > 1:
            import multiprocessing
            with multiprocessing.Pool(args.jobs) as pool:
                failures = report(pool.imap(_worker, jobs), args)
        else:
            failures = report(map(_worker, jobs), args)
    finally:
        shutil.rmtree(args.workdir, ignore_errors=True)
    print("%d seeds, %d failed" % (len(seeds), failures))
    return 1 if failures else 0


def report(results, args):
    failures = 0
    total = collections.Counter()
    for seed, (ok, text, stats) in results:
        if stats:
            total.update(stats)
        if not ok:
            failures += 1
            print("FAIL " + text, flush=True)
        elif args.verbose:
            print("ok   " + text, flush=True)
    if args.verbose:
        print("coverage: " + ", ".join("%s %d" % item for item in sorted(total.items())))
    return failures


if __name__ == "__main__":
    sys.exit(main())
