// ISAM engine benchmarks: key insertion, deletion and search + nextKey on an
// index of 1,000,000 entries, and variable records of 2,000 bytes, through
// the minimum pool of 8 page buffers. The key benchmarks also run with a
// pool of 256 buffers (the *_256Buffers ones) on an index built the same way
// and put through the same operations in the same order, so that the page
// counters of the two pools can be compared line by line. The files live in
// memory, so the figures are the engine's own cost; the counters give the
// page transfers per operation, which is what a disk or a network share
// multiplies. Variable records touch no index page: for them the counters
// are the data-record transfers (reads and writes of the file system).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "isam/Delete.h"
#include "isam/Fileblocks.h"
#include "isam/Insert.h"
#include "isam/Keys.h"
#include "isam/Records.h"
#include "isam/Status.h"
#include "isam/VarRecords.h"
#include "platform/FaultInjectionFileSystem.h"
#include "platform/FixedClock.h"
#include "platform/MemoryFileSystem.h"

using namespace vellox;
using namespace vellox::isam;

namespace {

constexpr int entries = 1000000;
constexpr int keyLength = 21;

std::string keyOf(uint64_t v) {
    std::string k(12, '\0');
    for (int i = 0; i < 8; ++i) k[i] = static_cast<char>(v >> (56 - 8 * i));
    return k;
}

// One engine with a Fileblock whose key 1 holds 1,000,000 random entries,
// built once per pool size for all benchmarks. Both worlds draw the same
// keys: with the same benchmarks run on each, their indexes stay the same.
struct World {
    platform::MemoryFileSystem fs;
    platform::FixedClock clock;
    Engine engine{fs, clock};
    FileblockPtr fb = nullptr;
    std::vector<uint64_t> present;
    std::mt19937_64 rng{12345};

    explicit World(int32_t buffers) {
        engine.heapBytes = 1u << 20;  // room for 256 buffers
        if (initIsam(engine, 0, minimumBuffersRequest + 2000, 0, buffers) != buffers) std::abort();
        prepareVariableRecords(engine, 512);
        const KeyDefinition keys[] = {{keyLength, false}};
        createFileblock(engine, "C:\\BENCH", 512, keys);
        openFileblock(engine, fb, "C:\\BENCH");
        present.reserve(entries);
        for (int i = 0; i < entries; ++i) {
            uint64_t v = rng();
            addKey(engine, fb, 1, i + 1, keyOf(v));
            if (engine.isamOk) present.push_back(v);
        }
    }
    static World& get(int32_t buffers) {
        if (buffers == 8) {
            static World small(8);
            return small;
        }
        static World large(256);
        return large;
    }
};

void pageCounters(benchmark::State& state, const EngineStats& before, const EngineStats& after) {
    const double n = static_cast<double>(state.iterations());
    state.counters["pageReads/op"] = static_cast<double>(after.pageReads - before.pageReads) / n;
    state.counters["pageWrites/op"] = static_cast<double>(after.pageWrites - before.pageWrites) / n;
    state.counters["ops/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}

void addKeys(benchmark::State& state, World& w) {
    const EngineStats before = w.engine.stats;
    int32_t rec = entries;
    for (auto _ : state) {
        uint64_t v = w.rng();
        addKey(w.engine, w.fb, 1, ++rec, keyOf(v));
        if (w.engine.isamOk) w.present.push_back(v);
    }
    pageCounters(state, before, w.engine.stats);
}

void deleteKeys(benchmark::State& state, World& w) {
    const EngineStats before = w.engine.stats;
    for (auto _ : state) {
        const size_t i = w.rng() % w.present.size();
        deleteKey(w.engine, w.fb, 1, 0, keyOf(w.present[i]));
        w.present[i] = w.present.back();
        w.present.pop_back();
        if (!w.engine.isamOk) state.SkipWithError("deleteKey failed");
    }
    pageCounters(state, before, w.engine.stats);
}

void searchKeysThenNextKey(benchmark::State& state, World& w) {
    const EngineStats before = w.engine.stats;
    for (auto _ : state) {
        std::string key = keyOf(w.rng());
        int32_t rec = 0;
        searchKey(w.engine, w.fb, 1, rec, key);
        nextKey(w.engine, w.fb, 1, rec, key);
        benchmark::DoNotOptimize(rec);
    }
    pageCounters(state, before, w.engine.stats);
}

void BM_AddKey(benchmark::State& state) { addKeys(state, World::get(8)); }
void BM_AddKey_256Buffers(benchmark::State& state) { addKeys(state, World::get(256)); }
void BM_DeleteKey(benchmark::State& state) { deleteKeys(state, World::get(8)); }
void BM_DeleteKey_256Buffers(benchmark::State& state) { deleteKeys(state, World::get(256)); }
void BM_SearchKeyThenNextKey(benchmark::State& state) { searchKeysThenNextKey(state, World::get(8)); }
void BM_SearchKeyThenNextKey_256Buffers(benchmark::State& state) { searchKeysThenNextKey(state, World::get(256)); }

// Variable records of 2,000 bytes (a head and three continuations of a
// 512-byte record) in a Fileblock of their own.
struct Messages {
    platform::MemoryFileSystem memory;
    platform::FaultInjectionFileSystem fs{memory};  // counts the transfers
    platform::FixedClock clock;
    Engine engine{fs, clock};
    FileblockPtr fb = nullptr;
    std::vector<int32_t> heads;
    std::vector<uint8_t> text = std::vector<uint8_t>(2000, 'x');
    std::mt19937 rng{7};

    Messages() {
        initIsam(engine, 0, 0x400007D0, 0);
        prepareVariableRecords(engine, 512);
        createFileblock(engine, "C:\\MSGS", 512, {});
        openFileblock(engine, fb, "C:\\MSGS");
        std::vector<uint8_t> empty(512, 0);
        for (int i = 0; i < 10000; ++i) {
            int32_t n = 0;
            addRec(engine, fb, n, empty);
            putVariableRec(engine, fb, n, text);
            heads.push_back(n);
        }
    }
    static Messages& get() {
        static Messages m;
        return m;
    }
};

void recordCounters(benchmark::State& state, const Messages& m, uint64_t reads, uint64_t writes) {
    const double n = static_cast<double>(state.iterations());
    state.counters["recordReads/op"] = static_cast<double>(m.fs.calls(platform::FsOp::read) - reads) / n;
    state.counters["recordWrites/op"] = static_cast<double>(m.fs.calls(platform::FsOp::write) - writes) / n;
    state.counters["ops/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}

void BM_GetVariableRec(benchmark::State& state) {
    Messages& m = Messages::get();
    std::vector<uint8_t> buffer(65520);
    const uint64_t reads = m.fs.calls(platform::FsOp::read), writes = m.fs.calls(platform::FsOp::write);
    for (auto _ : state) {
        uint16_t length = 0;
        getVariableRec(m.engine, m.fb, m.heads[m.rng() % m.heads.size()], buffer, length);
        if (length != 2000) state.SkipWithError("short record");
    }
    recordCounters(state, m, reads, writes);
}

void BM_PutVariableRec(benchmark::State& state) {
    Messages& m = Messages::get();
    const uint64_t reads = m.fs.calls(platform::FsOp::read), writes = m.fs.calls(platform::FsOp::write);
    for (auto _ : state) {
        putVariableRec(m.engine, m.fb, m.heads[m.rng() % m.heads.size()], m.text);
        if (!m.engine.isamOk) state.SkipWithError("putVariableRec failed");
    }
    recordCounters(state, m, reads, writes);
}

}  // namespace

// Each 256-buffer benchmark right after its 8-buffer one: both worlds go
// through the same operations in the same order.
BENCHMARK(BM_AddKey)->Iterations(100000);
BENCHMARK(BM_AddKey_256Buffers)->Iterations(100000);
BENCHMARK(BM_DeleteKey)->Iterations(100000);
BENCHMARK(BM_DeleteKey_256Buffers)->Iterations(100000);
BENCHMARK(BM_SearchKeyThenNextKey)->Iterations(200000);
BENCHMARK(BM_SearchKeyThenNextKey_256Buffers)->Iterations(200000);
BENCHMARK(BM_GetVariableRec)->Iterations(100000);
BENCHMARK(BM_PutVariableRec)->Iterations(50000);

BENCHMARK_MAIN();
