// Finding the duplicates among one author's messages.
//
// The duplicate scan hands over a batch: up to 2000 candidates, one per
// message of one author that may have a copy. Candidates are sorted by their
// 16-bit checksum; only runs of equal checksums are sorted further, by
// addressee and message number; and only within a group of equal checksum
// and addressee are the messages read again in full and compared in detail
// (date and time, subject in upper case, and the text comparison that
// disregards taglines). Of two copies the lower-numbered message is kept and
// the higher-numbered one is deleted or marked deleted; only numbers above
// the conference's lastNumberChecked are ever removed, so a run removes
// copies of what came in since the last run.
//
// Sorting moves the pointers of the batch's table, never the candidates. A
// pointer is emptied when its message was removed or has no number key any
// more. Every routine returns at once when the conference is abandoned.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vellox::purge {

class MaintenanceRun;

// One candidate, 24 bytes.
struct DuplicateCandidate {
    uint16_t number = 0;
    // packName(to, 19) as a counted string: the length byte 19, then the key.
    std::array<uint8_t, 20> addresseeKey{};
    uint16_t checksum = 0;
};
static_assert(sizeof(DuplicateCandidate) == 24);

// The candidates of one batch: slots 1..count of the pointer table are in
// use (slot 0 is not used, so positions count from 1), each pointing into the
// pool or empty.
struct CandidateBatch {
    static constexpr int capacity = 2000;
    std::array<DuplicateCandidate*, capacity + 1> slots{};
    // Storage for the batch's candidates, reserved once for a scan.
    std::vector<DuplicateCandidate> pool;

    CandidateBatch() { pool.reserve(capacity); }
    // Releases every candidate of the batch.
    void clear() {
        pool.clear();
        slots.fill(nullptr);
    }
};

// Compares the candidates at positions first..last and removes the copies.
void sortByChecksum(MaintenanceRun& run, CandidateBatch& batch, int first, int last);
// A run of equal checksums at first..last.
void sortChecksumRun(MaintenanceRun& run, CandidateBatch& batch, int first, int last);
// A group of equal checksum and addressee at first..last: every later
// candidate is compared with the one at first.
void compareGroup(MaintenanceRun& run, CandidateBatch& batch, int first, int last);

}  // namespace vellox::purge
