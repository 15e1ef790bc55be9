#!/usr/bin/env python3
"""Fixed cases for the Python model of the ISAM format: the page, free-list
and variable-record results that the format prescribes for small, hand-built
situations.  Run: python3 tests/isam/model/test_model.py"""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import isam_model as m  # noqa: E402


def k2(value):
    """A 2-byte key whose byte order is the numeric order."""
    return struct.pack(">H", value)


class Fixture:
    def __init__(self, record_length=64, keys=((2, False),)):
        self.store = m.MemoryStore()
        m.create_fileblock(self.store, "T", record_length, list(keys))
        self.fb = m.Fileblock(m.Engine(), self.store, "T")
        assert self.fb.open() == m.OK

    def index(self, k=1):
        return self.fb.indexes[k - 1]

    def page(self, number, k=1):
        return self.fb._fetch(self.index(k), number)

    def leaves(self, k=1):
        """Item counts of the root's children, left to right."""
        root = self.page(self.index(k).root, k)
        return [len(self.page(child, k).items)
                for child in [root.left] + [item[1] for item in root.items]]

    def add(self, keys, k=1, rec=None):
        for key in keys:
            code = self.fb.add_key(k, rec if rec is not None else 1, k2(key))
            assert code == m.OK, (key, code)

    def delete(self, keys, k=1):
        for key in keys:
            code = self.fb.delete_key(k, 1, k2(key))
            assert code == m.OK, (key, code)

    def assert_sound(self, test):
        test.assertEqual(self.fb.check(), [])

    def fill_leaf(self, child, count):
        """Adds count new keys that belong into the root's child number
        child (0 = leftmost), between its separators."""
        root = self.page(self.index().root)
        low = 0 if child == 0 else struct.unpack(">H", root.items[child - 1][2])[0]
        high = (0x10000 if child == len(root.items)
                else struct.unpack(">H", root.items[child][2])[0])
        present = {key for key, _ in self.fb.entries(1)}
        fresh = [v for v in range(low + 1, high) if k2(v) not in present]
        step = max(1, len(fresh) // (count + 1))
        self.add(fresh[step - 1::step][:count])

    def split_root(self):
        """63 keys 10, 20, ... 630: leaves 10..310 and 330..630, root 320."""
        self.add(range(10, 640, 10))


class Insertion(unittest.TestCase):
    def test_first_key_makes_a_root_leaf(self):
        f = Fixture()
        self.assertEqual(f.fb.add_key(1, 7, b"AB"), m.OK)
        index = f.index()
        self.assertEqual(index.root, 1)
        self.assertEqual(index.entry_count, 1)
        root = f.page(1)
        self.assertEqual((root.left, root.items), (0, [(7, 0, b"AB")]))
        # the first page extends the index file by one index record of zeros
        self.assertEqual(len(f.fb.ix.data), 2 * index.page_length)

    def test_63rd_key_splits_the_root_31_1_31(self):
        f = Fixture()
        f.split_root()
        index = f.index()
        self.assertEqual(index.root, 3)
        root = f.page(3)
        self.assertEqual([item[2] for item in root.items], [k2(320)])
        self.assertEqual((root.left, root.items[0][1]), (1, 2))
        self.assertEqual(f.leaves(), [31, 31])
        f.assert_sound(self)

    def test_full_leaf_with_right_sibling_of_31_ends_47_47(self):
        f = Fixture()
        f.split_root()
        f.add(range(11, 320, 10))          # left leaf full (62)
        self.assertEqual(f.leaves(), [62, 31])
        f.add([12])
        self.assertEqual(f.leaves(), [47, 47])
        self.assertEqual(len(f.page(f.index().root).items), 1)
        f.assert_sound(self)

    def test_full_rightmost_leaf_with_left_sibling_of_40_ends_51_52(self):
        f = Fixture()
        f.split_root()
        f.add(range(11, 100, 10))          # 9 more on the left: 40
        f.add(range(331, 640, 10))         # right leaf full: 62
        self.assertEqual(f.leaves(), [40, 62])
        f.add([332])
        self.assertEqual(f.leaves(), [51, 52])
        f.assert_sound(self)

    def test_full_chosen_sibling_forces_a_split(self):
        f = Fixture()
        f.add(range(100, 6400, 100))        # leaves 100..3100 | 3300..6300
        f.fill_leaf(0, 31)                  # left full
        f.fill_leaf(1, 31)                  # right full
        f.fill_leaf(1, 1)                   # left full too: the right one splits
        self.assertEqual(f.leaves(), [62, 31, 31])
        f.delete([100, 200, 300])           # room on the left: 59
        f.fill_leaf(2, 31)                  # right: 62
        f.fill_leaf(1, 31)                  # middle: 62
        self.assertEqual(f.leaves(), [59, 62, 62])
        allocated = f.index().allocated
        f.fill_leaf(1, 1)                   # its right sibling is full: split
        self.assertEqual(f.leaves(), [59, 31, 31, 62])
        self.assertEqual(f.index().allocated, allocated + 1)
        f.assert_sound(self)

    def test_existing_and_long_keys(self):
        f = Fixture(keys=((20, False), (30, True)))
        self.assertEqual(f.fb.add_key(1, 1, b"SMITH"), m.OK)
        self.assertEqual(f.fb.add_key(1, 2, b"SMITH"), m.E_KEY_EXISTS)
        self.assertEqual(f.fb.add_key(2, 1, b"SMITH"), m.OK)
        self.assertEqual(f.fb.add_key(2, 2, b"SMITH"), m.OK)
        self.assertEqual(f.fb.add_key(2, 2, b"SMITH"), m.E_KEY_EXISTS)
        self.assertEqual(f.fb.add_key(1, 1, b"X" * 25), m.E_KEY_TOO_LONG)
        self.assertEqual(f.fb.add_key(2, 1, b"Y" * 31), m.OK)
        self.assertEqual(f.fb.entries(2)[-1], (b"Y" * 30, 1))
        self.assertEqual(f.fb.add_key(0, 1, b"A"), m.E_KEY_NUMBER)
        self.assertEqual(f.fb.add_key(3, 1, b"A"), m.E_KEY_NUMBER)


class Deletion(unittest.TestCase):
    def test_only_entry_releases_the_root(self):
        f = Fixture()
        f.add([5])
        f.delete([5])
        index = f.index()
        self.assertEqual((index.root, index.entry_count), (0, 0))
        self.assertEqual((index.first_free, index.free_count), (1, 1))
        f.assert_sound(self)

    def test_borrow_from_right_sibling_of_40_leaves_35_35(self):
        f = Fixture()
        f.split_root()
        f.add(range(331, 420, 10))          # right: 40
        old_separator = f.page(f.index().root).items[0][2]
        f.delete([10])
        self.assertEqual(f.leaves(), [35, 35])
        self.assertNotEqual(f.page(f.index().root).items[0][2], old_separator)
        f.assert_sound(self)

    def test_borrow_from_left_sibling_reaches_the_file(self):
        f = Fixture()
        f.split_root()
        f.add(range(11, 100, 10))           # left: 40
        f.fb.close()
        f.fb.open()                          # nothing dirty any more
        f.delete([630])                      # right leaf is the rightmost child
        self.assertEqual(f.leaves(), [35, 35])
        f.assert_sound(self)
        expected = f.fb.entries(1)
        f.fb.close()
        f.fb.open()
        self.assertEqual(f.leaves(), [35, 35])
        self.assertEqual(f.fb.entries(1), expected)
        f.assert_sound(self)

    def test_merge_releases_sibling_and_collapses_root(self):
        f = Fixture()
        f.split_root()
        f.delete([10])
        index = f.index()
        self.assertEqual(index.root, 1)
        self.assertEqual(len(f.page(1).items), 62)
        # the sibling (2) went to the free list first, then the old root (3)
        self.assertEqual((index.first_free, index.free_count), (3, 2))
        link = f.fb.ix.read_i32(index.slot_offset + 3 * f.fb.index_record_length)
        self.assertEqual(link, 2)
        f.assert_sound(self)
        # the next two pages come from the free list, the last freed first
        self.assertEqual(f.fb._allocate_slot(1), 3)
        self.assertEqual(f.fb._allocate_slot(1), 2)

    def test_inner_entry_is_replaced_by_its_predecessor(self):
        f = Fixture()
        f.split_root()
        f.add(range(11, 100, 10))           # left: 40, largest 310
        f.delete([320])
        root = f.page(f.index().root)
        self.assertEqual(root.items[0][2], k2(310))
        self.assertEqual(f.leaves(), [39, 31])
        keys = [key for key, _ in f.fb.entries(1)]
        self.assertEqual(keys, sorted(keys))
        self.assertNotIn(k2(320), keys)
        f.assert_sound(self)

    def test_duplicates(self):
        f = Fixture(keys=((10, True), (10, False)))
        self.assertEqual(f.fb.add_key(1, 5, b"SMITH"), m.OK)
        self.assertEqual(f.fb.add_key(1, 9, b"SMITH"), m.OK)
        self.assertEqual(f.fb.delete_key(1, 7, b"SMITH"), m.E_KEY_NOT_FOUND)
        self.assertEqual(f.fb.delete_key(1, 9, b"SMITH"), m.OK)
        self.assertEqual(f.fb.entries(1), [(b"SMITH", 5)])
        # without duplicates the record number given does not matter
        self.assertEqual(f.fb.add_key(2, 5, b"SMITH"), m.OK)
        self.assertEqual(f.fb.delete_key(2, 77, b"SMITH"), m.OK)
        self.assertEqual(f.fb.entries(2), [])


class Records(unittest.TestCase):
    def test_free_records_are_reused_last_deleted_first(self):
        f = Fixture(record_length=32)
        for expected in range(1, 10):
            self.assertEqual(f.fb.add_rec(b"r"), (m.OK, expected))
        for n in (3, 5, 9):
            self.assertEqual(f.fb.delete_rec(n), m.OK)
        self.assertEqual(f.fb.dat.read_i32(9 * 32), 5)
        self.assertEqual([f.fb.add_rec(b"x")[1] for _ in range(3)], [9, 5, 3])
        self.assertEqual(f.fb.add_rec(b"x")[1], 10)
        self.assertEqual(f.fb.put_rec(0, b"x"), m.E_PUT_REC0)
        self.assertEqual(f.fb.delete_rec(0), m.E_DEL_REC0)

    def test_open_for_update_and_headers_at_close(self):
        f = Fixture(record_length=32)
        self.assertEqual(f.fb.put_rec(1, b"a"), m.OK)   # putRec does not set it
        self.assertEqual(f.fb.dat.data[20], 0)
        f.fb.add_rec(b"a")
        self.assertEqual(f.fb.dat.data[20], 1)
        self.assertEqual(f.store.load("T.DAT")[20], 0)     # nothing saved yet
        self.assertEqual(f.fb.close(), m.OK)
        header = f.store.load("T.DAT")[:21]
        self.assertEqual(struct.unpack("<iiiiiB", header), (-1, 0, 1, 32, 1, 0))
        self.assertEqual(f.fb.open(), m.OK)

    def test_variable_records_sections(self):
        for length, used in [(506, []), (507, [1]), (1011, [505]), (2000, [505, 505, 484])]:
            f = Fixture(record_length=512)
            head = f.fb.add_rec(b"")[1]
            data = bytes((i * 7 + length) & 0xFF for i in range(length))
            self.assertEqual(f.fb.put_variable_rec(head, data), m.OK)
            content, sections = f.fb.read_variable_rec(head)
            self.assertEqual(content, data)
            got = [struct.unpack_from("<H", f.fb.get_rec(n), 506)[0] for n in sections[1:]]
            self.assertEqual(got, used)
            self.assertTrue(all(f.fb.get_rec(n)[0] == 1 for n in sections[1:]))
            # the piece written first (the last one) got the first new record
            self.assertEqual(sections[1:], list(range(head + len(used), head, -1)))
        # rewriting the 2000-byte record short frees its old chain, head
        # first freed last; the head ends with next 0
        self.assertEqual(f.fb.put_variable_rec(head, b"short"), m.OK)
        self.assertEqual(f.fb.read_variable_rec(head), (b"short", [head]))
        self.assertEqual((f.fb.free_count, f.fb.first_free), (3, sections[3]))
        self.assertEqual(f.fb.delete_variable_rec(head), m.OK)
        self.assertEqual((f.fb.free_count, f.fb.first_free), (4, head))

    def test_failed_put_variable_rec_leaves_its_chain_allocated(self):
        f = Fixture(record_length=32)
        before = f.fb.allocated
        self.assertEqual(f.fb.put_variable_rec(0, bytes(60)), m.E_PUT_REC0)
        # 60 - 26 = 34 bytes need two continuation sections of 25
        self.assertEqual(f.fb.allocated, before + 2)
        self.assertEqual(f.fb.delete_variable_rec(0), m.E_DEL_REC0)


class Dump(unittest.TestCase):
    def test_empty_fileblock(self):
        store = m.MemoryStore()
        m.create_fileblock(store, "E", 32, [(2, False), (21, True)])
        self.assertEqual(len(store.load("E.IX")), 6 + 62 * 11 + 6 + 62 * 30)
        dump = m.dump_fileblock(store, "E")
        self.assertEqual(dump["data"], {"firstFree": -1, "freeCount": 0, "allocatedCount": 0,
                                        "recordLength": 32, "keyCount": 2,
                                        "openForUpdate": 0, "freeList": []})
        self.assertEqual([(k["keyLength"], k["duplicatesAllowed"], k["rootPage"])
                          for k in dump["keys"]], [(2, False, 0), (21, True, 0)])

    def test_dump_after_split_shows_significant_bytes_only(self):
        f = Fixture()
        f.split_root()
        f.fb.close()
        dump = m.dump_fileblock(f.store, "T")
        key = dump["keys"][0]
        self.assertEqual([p["page"] for p in key["pages"]], [1, 2, 3])
        self.assertEqual(key["pages"][2]["items"], [[1, 2, k2(320).hex()]])
        self.assertEqual(len(key["entries"]), 63)


if __name__ == "__main__":
    unittest.main()
