#!/usr/bin/env python3
"""Independent model of the ISAM Fileblock format and its algorithms.

This is a second implementation, in Python 3 with the standard library only,
of the on-disk format and the record, free-list, B-tree and variable-record
algorithms that the C++ engine in isam/ implements.  It exists to catch
transcription faults: compare.py runs random operation scripts through both
and requires identical results.  It is written from the format description
alone; it does not follow the C++ code.

Command line (the same contract as tools/isamtool):

    isam_model.py create NAME RECLEN KEY...   KEY = length 1..30, 'd' suffix
                                              for duplicates (e.g. 21d)
    isam_model.py apply NAME SCRIPT           one status line per operation
    isam_model.py dump NAME                   JSON picture of the Fileblock
    isam_model.py check NAME                  invariant check, exit 1 on faults

Script operations (one per line, numbers decimal, byte strings hex):

    addrec HEX  putrec N HEX  delrec N  addkey K N HEXKEY  delkey K N HEXKEY
    putvar N HEX  delvar N  close  open

The model keeps every index page of an open Fileblock in memory and writes
the changed ones at close.  An engine with a page buffer pool writes them
earlier as buffers are replaced; that changes only the stale bytes that lie
beyond a page's packed items, never a significant byte, so the files agree
on everything that the format gives meaning to.  Everything else is written
when and where the engine writes it: records and free-list links at once,
the openForUpdate byte at the first structural change, a zero index record
whenever a key's page count outgrows the index file, and at close the
pages, the changed index headers and the data header, in that order.

File layouts (little-endian):

  data file NAME.DAT: records of recordLength bytes; record 0 holds
    off  width  field
      0    4    firstFree       first free record, -1 = none
      4    4    freeCount
      8    4    allocatedCount  highest record number ever handed out
     12    4    recordLength
     16    4    keyCount        low byte significant, signed
     20    1    openForUpdate
  index file NAME.IX: index records of indexRecordLength = sum of all keys'
    pageLength bytes; key k owns pageLength(k) bytes at slotOffset(k) in every
    index record; index record 0 holds the key's header
      0    4    firstFree       first free page, -1 = none
      4    4    freeCount
      8    4    allocatedCount  pages ever allocated
     12    4    pageLength      6 + 62 * (keyLength + 9)
     16    4    rootPage        0 = empty index
     20    1    duplicatesAllowed
     21    1    reserved (0)
     22    4    entryCount
    and index record n >= 1 holds page n of the key:
      0    2    itemCount (0..62)
      2    4    leftmostChild   0 in a leaf
      6    ..   itemCount items of keyLength + 9 bytes:
                recordNumber (4), childPage (4), key length byte, key bytes
  variable record sections (R = recordLength): head data at 0..R-7,
    continuation: byte 0 = 1, data at 1..R-7; used length (2) at R-6,
    next section (4) at R-4, 0 = end of chain.
"""

import collections
import json
import os
import struct
import sys

PAGE_SIZE = 62          # items per index page
MIN_FILL = 31           # least items of every page but the root
MAX_KEY = 30            # longest key
MAX_DEPTH = 8           # levels of the search path
DATA_HEADER_LEN = 21
INDEX_HEADER_LEN = 26
MAX_VARIABLE = 65520    # longest variable record
MAX_KEYS = 10

# Engine status codes used by the model.
OK = 0
E_FILE_NOT_FOUND = 9903
E_DEFECT = 10010
E_RECORD_LENGTH = 10020
E_TOO_MANY_KEYS = 10060
E_READ = 10070
E_NOT_OPEN = 10080
E_KEY_LENGTH = 10120
E_PAGE_LENGTH = 10121
E_KEY_TOO_LONG = 10125
E_PUT_REC0 = 10130
E_DEL_REC0 = 10135
E_KEY_NUMBER = 10164
E_FREE_LIST = 10170
E_KEY_NOT_FOUND = 10220
E_KEY_EXISTS = 10230


class Failure(Exception):
    """An engine call ends with this status code."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code


class ScriptError(Exception):
    """A script line that is not a valid operation."""


def i32(value):
    """Wraps an integer to a signed 32-bit value."""
    value &= 0xFFFFFFFF
    return value - 0x100000000 if value & 0x80000000 else value


def compare_keys(a, b, ref_a, ref_b, use_refs):
    """Bytewise key order; equal keys are ordered by record number when the
    index allows duplicates (sign of the 32-bit difference)."""
    if a != b:
        return -1 if a < b else 1   # bytes compare unsigned, shorter first
    if not use_refs:
        return 0
    diff = i32(ref_a - ref_b)
    return (diff > 0) - (diff < 0)


def page_length_for(key_length):
    return 6 + PAGE_SIZE * (key_length + 9)


# ---------------------------------------------------------------------------
# File images


class FileImage:
    """The bytes of one file; reads past the end fail as a short read."""

    def __init__(self, data=b""):
        self.data = bytearray(data)

    def read(self, offset, length):
        if offset < 0 or offset + length > len(self.data):
            raise Failure(E_READ)
        return bytes(self.data[offset:offset + length])

    def write(self, offset, chunk):
        end = offset + len(chunk)
        if end > len(self.data):
            self.data.extend(bytes(end - len(self.data)))
        self.data[offset:end] = chunk

    def read_i32(self, offset):
        return struct.unpack_from("<i", self.read(offset, 4))[0]

    def write_i32(self, offset, value):
        self.write(offset, struct.pack("<i", value))


class DiskStore:
    """Files on the host file system, named as given."""

    def load(self, path):
        try:
            with open(path, "rb") as handle:
                return handle.read()
        except FileNotFoundError:
            return None

    def save(self, path, data):
        with open(path, "wb") as handle:
            handle.write(bytes(data))


class MemoryStore:
    """Files held in a dictionary (used by the script generator)."""

    def __init__(self):
        self.files = {}

    def load(self, path):
        data = self.files.get(path)
        return None if data is None else bytes(data)

    def save(self, path, data):
        self.files[path] = bytes(data)


def data_name(name):
    return name + ".DAT"


def index_name(name):
    return name + ".IX"


# ---------------------------------------------------------------------------
# Creating a Fileblock


def parse_key_definition(text):
    dup = text.endswith("d") or text.endswith("D")
    digits = text[:-1] if dup else text
    if not digits.isdigit():
        raise ScriptError("bad key definition: " + text)
    length = int(digits)
    if not 1 <= length <= MAX_KEY:
        raise ScriptError("key length must be 1..30: " + text)
    return length, dup


def create_fileblock(store, name, record_length, keys):
    """Writes an empty Fileblock: record 0 of the data file with the header,
    and, when there are keys, index record 0 with every key's header."""
    # a record must hold the data header and one byte more (code 10020)
    if record_length < DATA_HEADER_LEN + 1:
        raise Failure(E_RECORD_LENGTH)
    if len(keys) > MAX_KEYS:
        raise ScriptError("at most 10 keys")
    record0 = bytearray(record_length)
    struct.pack_into("<iiiii", record0, 0, -1, 0, 0, record_length, len(keys))
    record0[20] = 0
    store.save(data_name(name), record0)
    if keys:
        lengths = [page_length_for(length) for length, _ in keys]
        index0 = bytearray(sum(lengths))
        offset = 0
        for (length, dup), page_length in zip(keys, lengths):
            struct.pack_into("<iiiiiBBi", index0, offset, -1, 0, 0,
                             page_length, 0, 1 if dup else 0, 0, 0)
            offset += page_length
        store.save(index_name(name), index0)


# ---------------------------------------------------------------------------
# The open Fileblock


class Page:
    """An index page in memory: leftmost child and a list of items
    (recordNumber, childPage, key bytes)."""

    __slots__ = ("left", "items")

    def __init__(self, left=0, items=None):
        self.left = left
        self.items = items if items is not None else []


class Index:
    """The descriptor of one key."""

    def __init__(self, number):
        self.number = number
        self.first_free = -1
        self.free_count = 0
        self.allocated = 0
        self.page_length = 0
        self.root = 0
        self.dup = False
        self.entry_count = 0
        self.key_length = 0
        self.slot_offset = 0
        self.header_dirty = False
        self.positioned = False
        self.pages = {}      # page number -> Page (fetched or new)
        self.dirty = set()   # page numbers changed since the last write


class Engine:
    """Engine-wide state of the model: how often each path of the
    algorithms ran (the coverage of a run)."""

    def __init__(self):
        self.stats = collections.Counter()


class Fileblock:
    def __init__(self, engine, store, name):
        self.engine = engine
        self.store = store
        self.name = name
        self.is_open = False
        # record number -> (first, end) of the bytes that are not significant
        # in it: the unused part of a variable record section written last
        # into that record (kept across close and open, for comparisons)
        self.loose = {}

    # --- open and close ----------------------------------------------------

    def open(self):
        try:
            self._open()
        except Failure as failure:
            self.is_open = False
            return failure.code
        return OK

    def _open(self):
        raw = self.store.load(data_name(self.name))
        if raw is None:
            raise Failure(E_FILE_NOT_FOUND)
        dat = FileImage(raw)
        header = dat.read(0, DATA_HEADER_LEN)
        first_free, free_count, allocated, record_length = struct.unpack_from("<iiii", header)
        key_count = struct.unpack_from("<b", header, 16)[0]
        open_for_update = header[20]
        if key_count > MAX_KEYS:
            raise Failure(E_TOO_MANY_KEYS)
        indexes = []
        ix = None
        index_record_length = 0
        index_record_count = 0
        if key_count > 0:
            raw_ix = self.store.load(index_name(self.name))
            if raw_ix is None:
                raise Failure(E_DEFECT)
            ix = FileImage(raw_ix)
            for k in range(1, key_count + 1):
                index = Index(k)
                index.slot_offset = index_record_length
                h = ix.read(index_record_length, INDEX_HEADER_LEN)
                (index.first_free, index.free_count, index.allocated,
                 index.page_length, index.root) = struct.unpack_from("<iiiii", h)
                index.dup = h[20] != 0
                index.entry_count = struct.unpack_from("<i", h, 22)[0]
                if (index.page_length - 6) % PAGE_SIZE != 0:
                    raise Failure(E_PAGE_LENGTH)
                index.key_length = (index.page_length - 6) // PAGE_SIZE - 9
                if not 1 <= index.key_length <= MAX_KEY:
                    raise Failure(E_KEY_LENGTH)
                index_record_length += index.page_length
                index_record_count = max(index_record_count, index.allocated)
                indexes.append(index)
        if open_for_update != 0:
            raise Failure(E_DEFECT)
        self.dat = dat
        self.ix = ix
        self.first_free = first_free
        self.free_count = free_count
        self.allocated = allocated
        self.record_length = record_length
        self.key_count = key_count
        self.indexes = indexes
        self.index_record_length = index_record_length
        self.index_record_count = index_record_count
        self.modified = False
        self.is_open = True

    def close(self):
        if not self.is_open:
            return E_NOT_OPEN
        if self.key_count > 0:
            for index in self.indexes:
                for number in sorted(index.dirty):
                    self._write_page(index, number, index.pages[number])
                index.dirty.clear()
            for index in self.indexes:
                if index.header_dirty:
                    index.header_dirty = False
                    self.ix.write(index.slot_offset, self._index_header(index))
        self.dat.write(0, self._data_header(0))
        self.store.save(data_name(self.name), self.dat.data)
        if self.ix is not None:
            self.store.save(index_name(self.name), self.ix.data)
        self.is_open = False
        return OK

    def _data_header(self, open_for_update):
        return struct.pack("<iiiiiB", self.first_free, self.free_count, self.allocated,
                           self.record_length, self.key_count, open_for_update)

    @staticmethod
    def _index_header(index):
        return struct.pack("<iiiiiBBi", index.first_free, index.free_count, index.allocated,
                           index.page_length, index.root, 1 if index.dup else 0, 0,
                           index.entry_count)

    def _mark_modified(self):
        if not self.modified:
            self.modified = True
            self.dat.write(20, b"\x01")

    # --- slots and free lists ---------------------------------------------

    def _slot_offset(self, k, n):
        if k == 0:
            return n * self.record_length
        index = self.indexes[k - 1]
        return index.slot_offset + n * self.index_record_length

    def _allocate_slot(self, k):
        """Gives a slot of subfile k (0 = data file): the head of the free
        list, or a new slot after the last one allocated."""
        sub = self if k == 0 else self.indexes[k - 1]
        if k > 0:
            sub.header_dirty = True
        if sub.first_free == -1:
            sub.allocated += 1
            n = sub.allocated
            if k > 0 and sub.allocated > self.index_record_count:
                self.ix.write((self.index_record_count + 1) * self.index_record_length,
                              bytes(self.index_record_length))
                self.index_record_count += 1
                self.engine.stats["index file extended"] += 1
            return n
        self.engine.stats["record reused" if k == 0 else "page reused"] += 1
        n = sub.first_free
        image = self.dat if k == 0 else self.ix
        link = image.read_i32(self._slot_offset(k, n))
        sub.first_free = link
        sub.free_count -= 1
        return n

    def _release_slot(self, k, n):
        sub = self if k == 0 else self.indexes[k - 1]
        if k > 0:
            sub.header_dirty = True
        image = self.dat if k == 0 else self.ix
        image.write_i32(self._slot_offset(k, n), sub.first_free)
        if k == 0 and n in self.loose:
            first, end = self.loose[n]
            if max(first, 4) < end:
                self.loose[n] = (max(first, 4), end)
            else:
                del self.loose[n]
        sub.first_free = n
        sub.free_count += 1

    # --- records -------------------------------------------------------------

    def _pad(self, data):
        if len(data) > self.record_length:
            raise ScriptError("record longer than the record length")
        return bytes(data) + bytes(self.record_length - len(data))

    def add_rec(self, data):
        """Returns (code, record number)."""
        record = self._pad(data)
        try:
            self._mark_modified()
            n = self._add_rec(record)
        except Failure as failure:
            return failure.code, 0
        return OK, n

    def _add_rec(self, record, loose=None):
        n = self._allocate_slot(0)
        self.dat.write(n * self.record_length, record)
        self._note_loose(n, loose)
        return n

    def _note_loose(self, n, loose):
        if loose is None:
            self.loose.pop(n, None)
        else:
            self.loose[n] = loose

    def put_rec(self, n, data):
        record = self._pad(data)
        if n == 0:
            return E_PUT_REC0
        try:
            self.dat.write(n * self.record_length, record)
            self._note_loose(n, None)
        except Failure as failure:
            return failure.code
        return OK

    def delete_rec(self, n):
        if n == 0:
            return E_DEL_REC0
        try:
            self._mark_modified()
            self._release_slot(0, n)
        except Failure as failure:
            return failure.code
        return OK

    def get_rec(self, n):
        return self.dat.read(n * self.record_length, self.record_length)

    # --- variable records ----------------------------------------------------

    def put_variable_rec(self, n, data):
        if len(data) > MAX_VARIABLE:
            raise ScriptError("variable record longer than 65520 bytes")
        try:
            self._put_variable_rec(n, bytes(data))
        except Failure as failure:
            return failure.code
        return OK

    def _put_variable_rec(self, n, data):
        r = self.record_length
        head_capacity = r - 6
        chain = 0
        if len(data) > head_capacity:
            chain = self._write_chain(data[head_capacity:])
            head = data[:head_capacity]
        else:
            head = data
        old_next = self.dat.read_i32(n * r + r - 4)
        if old_next != 0:
            self._delete_variable_rec(old_next)
        section = self._section(head, chain, continuation=False)
        if n == 0:
            raise Failure(E_PUT_REC0)
        self.dat.write(n * r, section)
        self._note_loose(n, (len(head), r - 6))

    def _section(self, piece, following, continuation):
        """One section image.  The bytes between the used data and the used
        length are not significant; they are written as zeros, so that no
        section carries leftovers of another record."""
        r = self.record_length
        section = bytearray(r)
        start = 1 if continuation else 0
        if continuation:
            section[0] = 1
        section[start:start + len(piece)] = piece
        struct.pack_into("<Hi", section, r - 6, len(piece), following)
        return bytes(section)

    def _write_chain(self, data):
        """Writes data as continuation sections, the last piece first, so that
        every section can name its successor; returns the first section."""
        r = self.record_length
        per_section = r - 7
        count = (len(data) + per_section - 1) // per_section
        following = 0
        offset = (count - 1) * per_section
        while count > 0:
            piece = data[offset:offset + per_section]
            self._mark_modified()
            following = self._add_rec(self._section(piece, following, continuation=True),
                                      (1 + len(piece), r - 6))
            count -= 1
            offset -= per_section
        return following

    def delete_variable_rec(self, n):
        try:
            self._delete_variable_rec(n)
        except Failure as failure:
            return failure.code
        return OK

    def _delete_variable_rec(self, n):
        r = self.record_length
        # a sound chain is never longer than the records allocated; a longer
        # walk is a loop in a damaged file
        steps = 0
        while True:
            steps += 1
            if steps > self.allocated + 1:
                raise Failure(E_FREE_LIST)
            following = self.dat.read_i32(n * r + r - 4)
            if n == 0:
                raise Failure(E_DEL_REC0)
            self._mark_modified()
            self._release_slot(0, n)
            n = following
            if n == 0:
                return

    def read_variable_rec(self, n):
        """The content of variable record n and its section numbers."""
        r = self.record_length
        content = bytearray()
        sections = []
        first = True
        seen = set()
        while n != 0:
            if n in seen:
                raise Failure(E_FREE_LIST)
            seen.add(n)
            sections.append(n)
            section = self.get_rec(n)
            used, following = struct.unpack_from("<Hi", section, r - 6)
            start = 0 if first else 1
            content += section[start:start + used]
            first = False
            n = following
        return bytes(content), sections

    # --- pages ---------------------------------------------------------------

    def _fetch(self, index, number):
        page = index.pages.get(number)
        if page is None:
            page = self._read_page(index, number)
            index.pages[number] = page
        return page

    def _read_page(self, index, number):
        raw = self.ix.read(index.slot_offset + number * self.index_record_length,
                           index.page_length)
        count, left = struct.unpack_from("<Hi", raw, 0)
        if count > PAGE_SIZE:
            raise Failure(E_DEFECT)
        items = []
        width = index.key_length + 9
        for i in range(count):
            at = 6 + i * width
            rec, child, length = struct.unpack_from("<iiB", raw, at)
            length = min(length, index.key_length)
            items.append((rec, child, bytes(raw[at + 9:at + 9 + length])))
        return Page(left, items)

    def _write_page(self, index, number, page):
        width = index.key_length + 9
        out = bytearray(6 + len(page.items) * width)
        struct.pack_into("<Hi", out, 0, len(page.items), page.left)
        for i, (rec, child, key) in enumerate(page.items):
            at = 6 + i * width
            struct.pack_into("<iiB", out, at, rec, child, len(key))
            out[at + 9:at + 9 + len(key)] = key
        self.ix.write(index.slot_offset + number * self.index_record_length, out)

    def _new_page(self, index):
        number = self._allocate_slot(index.number)
        page = Page()
        index.pages[number] = page
        index.dirty.add(number)
        return number, page

    def _release_page(self, index, number):
        self._release_slot(index.number, number)
        index.pages.pop(number, None)
        index.dirty.discard(number)

    @staticmethod
    def _search(page, key, rec, dup):
        """Binary search of a page: (found, m, high), high being the number
        of items smaller than the entry."""
        items = page.items
        low, high = 1, len(items)
        m = 0
        if high == 0:
            return False, 0, 0
        while True:
            m = (low + high) // 2
            item = items[m - 1]
            c = compare_keys(key, item[2], rec, item[0], dup)
            if c <= 0:
                high = m - 1
            if c >= 0:
                low = m + 1
            if high < low:
                break
        return low - high > 1, m, high

    def _index_for(self, k):
        if self.key_count <= 0 or not 1 <= k <= self.key_count:
            raise Failure(E_KEY_NUMBER)
        return self.indexes[k - 1]

    # --- key insertion -------------------------------------------------------

    def add_key(self, k, rec, key):
        try:
            index = self._index_for(k)
            key = bytes(key[:MAX_KEY])
            if len(key) > index.key_length:
                raise Failure(E_KEY_TOO_LONG)
            if not self._insert_entry(index, rec, key):
                raise Failure(E_KEY_EXISTS)
        except Failure as failure:
            return failure.code
        return OK

    def _insert_entry(self, index, rec, key):
        self._mark_modified()
        index.positioned = False
        ctx = _InsertContext(index, rec, key)
        self._insert_below(ctx, index.root, -1, 0)
        if ctx.grow:
            old_root = index.root
            number, page = self._new_page(index)
            page.left = old_root
            page.items = [ctx.pending]
            index.root = number
            self.engine.stats["root split" if old_root else "first root"] += 1
        if ctx.inserted:
            index.entry_count += 1
            index.header_dirty = True
        return ctx.inserted

    def _insert_below(self, ctx, number, index_in_parent, parent, depth=0):
        if number == 0:
            stats = self.engine.stats
            stats["levels %d" % depth] += 1
            ctx.grow = True
            ctx.pending = (ctx.rec, 0, ctx.key)
            return
        page = self._fetch(ctx.index, number)
        found, _, high = self._search(page, ctx.key, ctx.rec, ctx.index.dup)
        if found:
            ctx.grow = False
            ctx.inserted = False
            return
        child = page.left if high == 0 else page.items[high - 1][1]
        self._insert_below(ctx, child, high, number, depth + 1)
        if ctx.grow:
            self._place_item(ctx, number, high, index_in_parent, parent)

    def _place_item(self, ctx, number, position, index_in_parent, parent):
        index = ctx.index
        page = self._fetch(index, number)
        if len(page.items) < PAGE_SIZE:
            page.items.insert(position, ctx.pending)
            ctx.grow = False
        elif self._redistribute(ctx, number, position, index_in_parent, parent):
            ctx.grow = False
        else:
            right_number, right = self._new_page(index)
            items = page.items[:position] + [ctx.pending] + page.items[position:]
            page.items = items[:MIN_FILL]
            median = items[MIN_FILL]
            right.items = items[MIN_FILL + 1:]
            right.left = median[1]
            ctx.pending = (median[0], right_number, median[2])
            self.engine.stats["split"] += 1
        index.dirty.add(number)

    def _redistribute(self, ctx, number, position, index_in_parent, parent):
        """Moves items of the full page C through the parent into one sibling;
        false when that sibling is full as well (or C is the root)."""
        if index_in_parent == -1:
            return False
        index = ctx.index
        p = self._fetch(index, parent)
        if index_in_parent < len(p.items):
            on_right = True
            s = index_in_parent + 1
            sibling_number = p.items[s - 1][1]
        else:
            on_right = False
            s = index_in_parent
            sibling_number = p.left if index_in_parent == 1 else p.items[index_in_parent - 2][1]
        sibling = self._fetch(index, sibling_number)
        if len(sibling.items) >= PAGE_SIZE:
            return False
        c = self._fetch(index, number)
        c_items = c.items[:position] + [ctx.pending] + c.items[position:]
        separator = p.items[s - 1]
        if on_right:
            sequence = c_items + [(separator[0], sibling.left, separator[2])] + sibling.items
            total = len(sequence)
            split_at = total // 2
            left_page, right_page, right_number = c, sibling, sibling_number
        else:
            sequence = sibling.items + [(separator[0], c.left, separator[2])] + c_items
            total = len(sequence)
            split_at = (total + 1) // 2 - 1
            left_page, right_page, right_number = sibling, c, number
        new_separator = sequence[split_at]
        left_page.items = sequence[:split_at]
        right_page.items = sequence[split_at + 1:]
        right_page.left = new_separator[1]
        p.items[s - 1] = (new_separator[0], right_number, new_separator[2])
        index.dirty.add(sibling_number)
        index.dirty.add(parent)
        self.engine.stats["moved to right sibling" if on_right else "moved to left sibling"] += 1
        return True

    # --- key deletion --------------------------------------------------------

    def delete_key(self, k, rec, key):
        try:
            index = self._index_for(k)
            key = bytes(key[:MAX_KEY])
            if not self._delete_entry(index, rec, key):
                raise Failure(E_KEY_NOT_FOUND)
        except Failure as failure:
            return failure.code
        return OK

    def _delete_entry(self, index, rec, key):
        self._mark_modified()
        index.positioned = False
        ctx = _DeleteContext(index, rec, key)
        self._delete_below(ctx, index.root)
        if ctx.underflow:
            root = self._fetch(index, index.root)
            if not root.items:
                old_root = index.root
                index.root = root.left
                self._release_page(index, old_root)
                self.engine.stats["root collapsed" if index.root else "index emptied"] += 1
        if ctx.removed:
            index.entry_count -= 1
            index.header_dirty = True
        return ctx.removed

    def _delete_below(self, ctx, number):
        if number == 0:
            ctx.removed = False
            ctx.underflow = False
            return
        index = ctx.index
        page = self._fetch(index, number)
        found, m, high = self._search(page, ctx.key, ctx.rec, index.dup)
        child = page.left if high == 0 else page.items[high - 1][1]
        if found:
            if child == 0:
                del page.items[m - 1]
                ctx.underflow = len(page.items) < MIN_FILL
                index.dirty.add(number)
                return
            self._remove_predecessor(ctx, child, number, m)
            self.engine.stats["inner entry deleted"] += 1
        else:
            self._delete_below(ctx, child)
        if ctx.underflow:
            self._repair_underflow(ctx, number, child, high)

    def _remove_predecessor(self, ctx, number, target, m):
        """Replaces item m of the target page by the last item of the
        rightmost leaf below page number."""
        index = ctx.index
        page = self._fetch(index, number)
        count = len(page.items)
        q = page.items[count - 1][1]
        if q != 0:
            self._remove_predecessor(ctx, q, target, m)
            if ctx.underflow:
                self._repair_underflow(ctx, number, q, count)
            return
        target_page = self._fetch(index, target)
        last = page.items.pop()
        target_page.items[m - 1] = (last[0], target_page.items[m - 1][1], last[2])
        ctx.underflow = len(page.items) < MIN_FILL
        index.dirty.add(number)
        index.dirty.add(target)

    def _repair_underflow(self, ctx, parent, a_number, s):
        """Page a_number, child s of parent (0 = leftmost), holds 30 items:
        borrow from or merge with its right sibling, or its left one when it
        is the rightmost child."""
        index = ctx.index
        c = self._fetch(index, parent)
        a = self._fetch(index, a_number)
        mc = len(c.items)
        if s < mc:
            s += 1
            b_number = c.items[s - 1][1]
            b = self._fetch(index, b_number)
            k = (len(b.items) - 30) // 2
            separator = c.items[s - 1]
            a.items.append((separator[0], b.left, separator[2]))
            if k > 0:
                a.items.extend(b.items[:k - 1])
                moved = b.items[k - 1]
                c.items[s - 1] = (moved[0], b_number, moved[2])
                b.left = moved[1]
                b.items = b.items[k:]
                self.engine.stats["borrowed from right"] += 1
                ctx.underflow = False
                index.dirty.add(b_number)
            else:
                a.items.extend(b.items)
                del c.items[s - 1]
                self._release_page(index, b_number)
                self.engine.stats["merged with right"] += 1
                ctx.underflow = len(c.items) < MIN_FILL
            index.dirty.add(a_number)
        else:
            b_number = c.left if s == 1 else c.items[s - 2][1]
            b = self._fetch(index, b_number)
            mb = len(b.items) + 1
            k = (mb - 31) // 2
            separator = c.items[s - 1]
            if k > 0:
                mb -= k
                moved = b.items[mb - 1]
                a.items = (b.items[mb:mb + k - 1]
                           + [(separator[0], a.left, separator[2])] + a.items)
                a.left = moved[1]
                c.items[s - 1] = (moved[0], a_number, moved[2])
                b.items = b.items[:mb - 1]
                self.engine.stats["borrowed from left"] += 1
                ctx.underflow = False
                index.dirty.add(a_number)
                # the lender lost its last k items: it must reach the file as
                # well, or it would still hold the items now in a and c
                index.dirty.add(b_number)
            else:
                b.items = b.items + [(separator[0], a.left, separator[2])] + a.items
                c.items = c.items[:mc - 1]
                self._release_page(index, a_number)
                self.engine.stats["merged into left"] += 1
                ctx.underflow = len(c.items) < MIN_FILL
                index.dirty.add(b_number)
        index.dirty.add(parent)

    # --- reading the whole index (checks) ------------------------------------

    def entries(self, k):
        """All (key, recordNumber) entries of key k in index order."""
        index = self.indexes[k - 1]
        out = []

        def walk(number):
            if number == 0:
                return
            page = self._fetch(index, number)
            walk(page.left)
            for rec, child, key in page.items:
                out.append((key, rec))
                walk(child)

        walk(index.root)
        return out

    def check(self):
        """Invariants of the open Fileblock; a list of problem texts."""
        problems = []
        for index in self.indexes:
            problems += self._check_index(index)
        problems += check_free_list(self.dat, self.first_free, self.free_count,
                                    self.allocated, self.record_length, 0,
                                    "data")
        return problems

    def _check_index(self, index):
        problems = []
        where = "key %d" % index.number
        tree_pages = set()
        leaf_depths = set()
        entries = []

        def walk(number, depth, is_root):
            if number in tree_pages:
                problems.append("%s: page %d reached twice" % (where, number))
                return
            if depth > MAX_DEPTH:
                problems.append("%s: deeper than %d levels" % (where, MAX_DEPTH))
                return
            tree_pages.add(number)
            page = self._fetch(index, number)
            count = len(page.items)
            low = 1 if is_root else MIN_FILL
            if not low <= count <= PAGE_SIZE:
                problems.append("%s: page %d holds %d items" % (where, number, count))
            children = [page.left] + [item[1] for item in page.items]
            if all(child == 0 for child in children):
                leaf_depths.add(depth)
                entries.extend((item[2], item[0]) for item in page.items)
                return
            if any(child == 0 for child in children):
                problems.append("%s: page %d mixes leaf and inner items" % (where, number))
                return
            walk(page.left, depth + 1, False)
            for rec, child, key in page.items:
                if len(key) > index.key_length:
                    problems.append("%s: page %d key too long" % (where, number))
                entries.append((key, rec))
                walk(child, depth + 1, False)

        if index.root != 0:
            walk(index.root, 1, True)
        if len(leaf_depths) > 1:
            problems.append("%s: leaves at depths %s" % (where, sorted(leaf_depths)))
        for before, after in zip(entries, entries[1:]):
            if compare_keys(before[0], after[0], before[1], after[1], index.dup) >= 0:
                problems.append("%s: entries out of order: %s/%d before %s/%d" % (
                    where, before[0].hex(), before[1], after[0].hex(), after[1]))
                break
        if len(entries) != index.entry_count:
            problems.append("%s: entryCount %d, %d entries" % (where, index.entry_count,
                                                                len(entries)))
        free = []
        n = index.first_free
        while n != -1 and len(free) <= index.allocated:
            if not 1 <= n <= index.allocated:
                problems.append("%s: free page %d out of range" % (where, n))
                break
            free.append(n)
            n = self.ix.read_i32(index.slot_offset + n * self.index_record_length)
        if len(free) != index.free_count or len(set(free)) != len(free):
            problems.append("%s: free list %s, freeCount %d" % (where, free, index.free_count))
        if tree_pages & set(free):
            problems.append("%s: pages both free and in the tree" % where)
        if len(tree_pages) + len(free) != index.allocated:
            problems.append("%s: %d tree + %d free pages, allocatedCount %d" % (
                where, len(tree_pages), len(free), index.allocated))
        if index.allocated > self.index_record_count:
            problems.append("%s: pages beyond the index records" % where)
        if len(self.ix.data) < (self.index_record_count + 1) * self.index_record_length:
            problems.append("index file shorter than its records")
        return problems


class _InsertContext:
    __slots__ = ("index", "rec", "key", "pending", "grow", "inserted")

    def __init__(self, index, rec, key):
        self.index = index
        self.rec = rec
        self.key = key
        self.pending = None
        self.grow = False
        self.inserted = True


class _DeleteContext:
    __slots__ = ("index", "rec", "key", "underflow", "removed")

    def __init__(self, index, rec, key):
        self.index = index
        self.rec = rec
        self.key = key
        self.underflow = False
        self.removed = True


def check_free_list(image, first, count, allocated, slot_length, slot_offset, what):
    problems = []
    seen = []
    n = first
    while n != -1 and len(seen) <= allocated:
        if not 1 <= n <= allocated:
            problems.append("%s: free slot %d out of range" % (what, n))
            break
        seen.append(n)
        n = image.read_i32(slot_offset + n * slot_length)
    if len(seen) != count or len(set(seen)) != len(seen):
        problems.append("%s: free list %s, freeCount %d" % (what, seen, count))
    return problems


# ---------------------------------------------------------------------------
# Dump: the read side, straight from the files


def _follow(image, first, slot_offset, slot_length, limit):
    """A free list in list order; stops at the end, at a repeated number or
    at a link outside the file."""
    out = []
    seen = set()
    n = first
    while n != -1 and n not in seen and len(out) <= limit:
        offset = slot_offset + n * slot_length
        if n < 1 or offset + 4 > len(image.data):
            out.append(n)
            break
        out.append(n)
        seen.add(n)
        n = image.read_i32(offset)
    return out


def dump_fileblock(store, name):
    """The Fileblock as a JSON-ready object: headers, free lists, the pages
    reachable from each root in ascending page number, and the entries in
    index order.  Only significant bytes appear."""
    dat = FileImage(store.load(data_name(name)) or b"")
    header = dat.read(0, DATA_HEADER_LEN)
    first_free, free_count, allocated, record_length = struct.unpack_from("<iiii", header)
    key_count = struct.unpack_from("<b", header, 16)[0]
    data = {
        "firstFree": first_free,
        "freeCount": free_count,
        "allocatedCount": allocated,
        "recordLength": record_length,
        "keyCount": key_count,
        "openForUpdate": header[20],
        "freeList": _follow(dat, first_free, 0, record_length,
                            max(allocated, free_count) + 1) if record_length > 0 else [],
    }
    keys = []
    if key_count > 0:
        ix = FileImage(store.load(index_name(name)) or b"")
        headers = []
        offset = 0
        for k in range(1, key_count + 1):
            h = ix.read(offset, INDEX_HEADER_LEN)
            fields = struct.unpack_from("<iiiiiBBi", h)
            headers.append((offset, fields))
            offset += fields[3]
        index_record_length = offset
        for k, (slot_offset, fields) in enumerate(headers, start=1):
            ff, fc, ac, page_length, root, dup, _, entry_count = fields
            key_length = (page_length - 6) // PAGE_SIZE - 9
            pages = {}
            entries = []

            def walk(number, depth):
                if number == 0 or number in pages or depth > MAX_DEPTH:
                    return
                raw = ix.read(slot_offset + number * index_record_length, page_length)
                count, left = struct.unpack_from("<Hi", raw, 0)
                items = []
                width = key_length + 9
                for i in range(min(count, PAGE_SIZE)):
                    at = 6 + i * width
                    rec, child, length = struct.unpack_from("<iiB", raw, at)
                    key = raw[at + 9:at + 9 + min(length, key_length)]
                    items.append([rec, child, key.hex()])
                pages[number] = {"page": number, "leftmostChild": left, "items": items}
                walk(left, depth + 1)
                for rec, child, key in items:
                    entries.append([key, rec])
                    walk(child, depth + 1)

            walk(root, 1)
            keys.append({
                "key": k,
                "keyLength": key_length,
                "duplicatesAllowed": bool(dup),
                "firstFree": ff,
                "freeCount": fc,
                "allocatedCount": ac,
                "pageLength": page_length,
                "rootPage": root,
                "entryCount": entry_count,
                "freeList": _follow(ix, ff, slot_offset, index_record_length,
                                    max(ac, fc) + 1),
                "pages": [pages[n] for n in sorted(pages)],
                "entries": entries,
            })
    return {"data": data, "keys": keys}


# ---------------------------------------------------------------------------
# Scripts


def _number(token):
    try:
        return int(token, 10)
    except ValueError:
        raise ScriptError("bad number: " + token) from None


def _hex(tokens, at):
    if len(tokens) <= at:
        return b""
    try:
        return bytes.fromhex(tokens[at])
    except ValueError:
        raise ScriptError("bad hex: " + tokens[at]) from None


class ScriptRunner:
    """Performs script operations on one Fileblock and yields the status
    line of each."""

    def __init__(self, store, name, engine=None):
        self.engine = engine or Engine()
        self.fb = Fileblock(self.engine, store, name)

    def start(self):
        return self.fb.open()

    def finish(self):
        if self.fb.is_open:
            return self.fb.close()
        return OK

    def perform(self, line):
        tokens = line.split()
        if not tokens:
            return None
        op, args = tokens[0], tokens
        fb = self.fb
        if op == "addrec":
            code, n = fb.add_rec(_hex(args, 1))
            return "%d %d" % (code, n) if code == OK else str(code)
        if op == "putrec":
            self._need(args, 2)
            return str(fb.put_rec(_number(args[1]), _hex(args, 2)))
        if op == "delrec":
            self._need(args, 2)
            return str(fb.delete_rec(_number(args[1])))
        if op in ("addkey", "delkey"):
            self._need(args, 3)
            k, rec, key = _number(args[1]), _number(args[2]), _hex(args, 3)
            if op == "addkey":
                return str(fb.add_key(k, rec, key))
            return str(fb.delete_key(k, rec, key))
        if op == "putvar":
            self._need(args, 2)
            return str(fb.put_variable_rec(_number(args[1]), _hex(args, 2)))
        if op == "delvar":
            self._need(args, 2)
            return str(fb.delete_variable_rec(_number(args[1])))
        if op == "close":
            return str(fb.close())
        if op == "open":
            if fb.is_open:
                raise ScriptError("open while the Fileblock is open")
            return str(fb.open())
        raise ScriptError("unknown operation: " + op)

    @staticmethod
    def _need(args, count):
        if len(args) < count:
            raise ScriptError("missing argument: " + " ".join(args))


def apply_script(store, name, lines, out):
    """Runs a script; every status line goes to out (a list or a stream).
    Returns the exit status of the command."""
    runner = ScriptRunner(store, name)
    code = runner.start()
    if code != OK:
        sys.stderr.write("cannot open %s: %d\n" % (name, code))
        return 1
    emit = out.append if isinstance(out, list) else (lambda text: out.write(text + "\n"))
    for number, line in enumerate(lines, start=1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        try:
            result = runner.perform(line)
        except ScriptError as error:
            sys.stderr.write("script line %d: %s\n" % (number, error))
            runner.finish()
            return 2
        if result is not None:
            emit(result)
    code = runner.finish()
    if code != OK:
        sys.stderr.write("close failed: %d\n" % code)
        return 1
    return 0


# ---------------------------------------------------------------------------
# Command line


USAGE = """usage: isam_model.py create NAME RECLEN KEY...   (KEY: 1..30, 'd' = duplicates)
       isam_model.py apply NAME SCRIPT
       isam_model.py dump NAME
       isam_model.py check NAME
"""


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(USAGE)
        return 2
    command, name = argv[1], argv[2]
    store = DiskStore()
    try:
        if command == "create" and len(argv) >= 4:
            keys = [parse_key_definition(definition) for definition in argv[4:]]
            create_fileblock(store, name, _number(argv[3]), keys)
            return 0
        if command == "apply" and len(argv) == 4:
            with open(argv[3], encoding="ascii") as handle:
                lines = handle.read().splitlines()
            return apply_script(store, name, lines, sys.stdout)
        if command == "dump" and len(argv) == 3:
            print(json.dumps(dump_fileblock(store, name)))
            return 0
        if command == "check" and len(argv) == 3:
            runner = ScriptRunner(store, name)
            code = runner.start()
            if code != OK:
                print("cannot open: %d" % code)
                return 1
            problems = runner.fb.check()
            for problem in problems:
                print(problem)
            return 1 if problems else 0
    except ScriptError as error:
        sys.stderr.write("%s\n" % error)
        return 2
    except Failure as failure:
        sys.stderr.write("engine error %d\n" % failure.code)
        return 1
    sys.stderr.write(USAGE)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
