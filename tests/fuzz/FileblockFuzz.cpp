// A Fileblock from the input: the checker, then the engine's open and a walk
// over every key.
//
// Input: a little-endian u32 n, then n bytes of the data file C:\FB.DAT,
// then the index file C:\FB.IX (the rest).
//
// Properties:
//  - no walk of a key yields more entries than the index file's pages can
//    hold (62 per page), so the walk of a damaged tree ends;
//  - when checkFileblock finds no problem, the open succeeds, every key's
//    walk ends with 10250 after entryCount entries in strictly ascending
//    order, and every entry names a record within 1..allocatedCount of the
//    data file that is not on its free list.
#include <set>
#include <string>

#include "isam/Check.h"
#include "isam/Fileblocks.h"
#include "isam/Keys.h"
#include "isam/Status.h"
#include "platform/Coding.h"
#include "tests/fuzz/FuzzInput.h"

using namespace vellox;

namespace {

struct DataFile {
    int32_t allocated = 0;
    int32_t recordLength = 0;
    int keyCount = 0;
    std::set<int32_t> free;
};

// The header and the free list as the checker passed them.
DataFile readData(std::span<const uint8_t> dat) {
    DataFile d;
    d.allocated = getI32(dat.data() + 8);
    d.recordLength = getI32(dat.data() + 12);
    d.keyCount = static_cast<int8_t>(dat[16]);
    int32_t n = getI32(dat.data());
    while (n != -1 && d.free.insert(n).second)
        n = getI32(dat.data() + static_cast<int64_t>(n) * d.recordLength);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const uint32_t datLength = in.u32();
    const std::span<const uint8_t> dat = in.take(datLength);
    const std::span<const uint8_t> ix = in.rest();
    fuzz::MemoryMachine m;
    m.put("C:\\FB.DAT", dat);
    m.put("C:\\FB.IX", ix);

    const std::vector<std::string> problems = isam::checkFileblock(m.files, "C:\\FB", isam::References::live);
    const bool sound = problems.empty();

    isam::Engine e(m.files, m.clock);
    FUZZ_REQUIRE(isam::initIsam(e, 0, isam::minimumBuffersRequest + 2000, 0) != 0);
    isam::FileblockPtr fb = nullptr;
    isam::openFileblock(e, fb, "C:\\FB", true);
    if (sound) FUZZ_REQUIRE(e.isamOk);
    if (e.isamOk) {
        // Every key's pages share one slot of the index file.
        int64_t slotLength = 0;
        for (int k = 1; k <= fb->keyCount; ++k) slotLength += fb->subfiles[k].slotLength;
        const int64_t pages = slotLength > 0 ? static_cast<int64_t>(ix.size()) / slotLength : 0;
        const int64_t capacity = pages * isam::pageSize;
        const DataFile d = sound ? readData(dat) : DataFile{};
        for (int k = 1; k <= fb->keyCount; ++k) {
            const int32_t entryCount = fb->subfiles[k].entryCount;
            int64_t walked = 0;
            int32_t record = 0;
            std::string key, previous;
            int32_t previousRecord = 0;
            for (isam::searchKey(e, fb, k, record, key); e.isamOk && walked <= capacity;
                 isam::nextKey(e, fb, k, record, key)) {
                ++walked;
                if (sound) {
                    FUZZ_REQUIRE(record >= 1 && record <= d.allocated);
                    FUZZ_REQUIRE(!d.free.count(record));
                    if (walked > 1) {
                        FUZZ_REQUIRE(previous <= key);
                        if (previous == key) FUZZ_REQUIRE(fb->subfiles[k].duplicatesAllowed && previousRecord < record);
                    }
                    previous = key;
                    previousRecord = record;
                }
            }
            FUZZ_REQUIRE(walked <= capacity);
            if (sound) {
                FUZZ_REQUIRE(walked == entryCount);
                FUZZ_REQUIRE(e.isamError == (walked == 0 ? isam::code::noKeyOrLarger : isam::code::noLargerKey));
            }
        }
        isam::closeFileblock(e, fb);
    }
    isam::exitIsam(e);
    return 0;
}
