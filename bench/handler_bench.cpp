// Table handler speed: reading a million records in file order through the
// read-ahead cache and in index order, key searches, packing and rebuilding.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/table/tablehandler.h"

namespace {

// Times table walks, key searches, packing and index rebuilding on one set of files that
// Files::Get builds when a benchmark first asks for it. That first call comes before the timed
// loop or inside a paused stretch, so building the files is not counted. The walks and searches
// use the shared table itself, while packing and reindexing work on copies from FreshCopy, so
// their changes do not reach the files the others use. Item rates are worked out from kRecords, or
// from the number of keys in the search benchmark.
constexpr int32_t kRecords = 1000000;
constexpr uint32_t kNameLength = 20;
constexpr uint32_t kNumberLength = 8;
// Main header, two 32-byte field descriptors and the closing 0x0D byte: 97 bytes. The 2 must match
// the number of fields the Files constructor writes.
constexpr uint32_t kHeaderLength = 32 + 2 * 32 + 1;
// The deletion mark takes one byte ahead of the fields: 1 + 20 + 8 = 29.
constexpr uint32_t kRecordLength = 1 + kNameLength + kNumberLength;

// The files of the benchmarks, made once: a table of a million records (every
// tenth marked deleted) and its MDX with the tags NAME and NUM.
class Files {
 public:
  static Files& Get() {
    // A function-local static is built on the first call and destroyed at program exit, so the
    // directory outlives every benchmark run.
    static Files files;
    return files;
  }
  std::string Dir;
  std::string Table;
  std::string Index;

 private:
  Files() {
    cvErrorProc = cvbench::PrintErrors;
    char pattern[] = "/tmp/cardeck-bench-XXXXXX";
    Dir = mkdtemp(pattern);
    Table = Dir + "/BENCH.DBF";
    Index = Dir + "/BENCH.MDX";
    std::vector<uint8_t> b(kHeaderLength, 0);
    b[0] = 0x03;
    cvbytes::PutU32LE(&b[4], uint32_t(kRecords));
    cvbytes::PutU16LE(&b[8], uint16_t(kHeaderLength));
    cvbytes::PutU16LE(&b[10], uint16_t(kRecordLength));
    const char* names[] = {"NAME", "NUM"};
    const char types[] = {'C', 'N'};
    const uint8_t lengths[] = {kNameLength, kNumberLength};
    for (int f = 0; f < 2; ++f) {
      uint8_t* d = &b[32 + 32 * size_t(f)];
      // The name goes in without its terminator; the zero-filled buffer pads it up to the type
      // byte at offset 11.
      std::copy(names[f], names[f] + std::char_traits<char>::length(names[f]), d);
      d[11] = uint8_t(types[f]);
      d[16] = lengths[f];
    }
    b.back() = 0x0D;
    // 97 + 1,000,000 * 29 + 1 = 29,000,098 bytes, reserved at once so that the appends below never
    // reallocate.
    b.reserve(b.size() + size_t(kRecords) * kRecordLength + 1);
    char number[16];
    for (int32_t i = 1; i <= kRecords; ++i) {
      b.push_back(i % 10 == 0 ? '*' : ' ');
      std::string name = cvbench::NameOf(i);
      // Records have no separators, so each field must have its exact width or all later records
      // would shift.
      name.resize(kNameLength, ' ');
      b.insert(b.end(), name.begin(), name.end());
      // The product needs 64 bits: 1,000,000 * 7919 is 7,919,000,000. The remainder has at most 7
      // digits, so the text is always 8 characters wide; record 2000 gives 15,838,000 and is
      // stored as 5838000 after one space. As 7919 shares no factor with 10,000,000, no number
      // occurs twice.
      std::snprintf(number, sizeof number, "%8lld", static_cast<long long>(int64_t(i) * 7919 % 10000000));
      b.insert(b.end(), number, number + kNumberLength);
    }
    b.push_back(0x1A);
    FILE* f = std::fopen(Table.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    // Closing flushes the buffered bytes, which must be in the file before the handler below opens
    // it.
    std::fclose(f);
    TcvTableHandler t(Table, 0x02);
    t.OpenTable();
    t.UseDeleted = true;
    t.CreateIndex(Index, "NAME", "NAME", "", 1, 0);
    t.CreateIndex(Index, "NUM", "NUM", "", 1, 0);
  }
  ~Files() { std::filesystem::remove_all(Dir); }
};

void BM_ReadFileOrderThroughCache(benchmark::State& state) {
  Files& files = Files::Get();
  TcvTableHandler t(files.Table, 0x00);
  t.OpenTable();
  t.UseDeleted = true;
  t.SetReadAhead(true);
  for (auto _ : state) {
    int32_t n = 0;
    // Each pass starts again at RecFirst, so one open handler serves all iterations.
    for (t.GoTo(RecFirst); !t.EndOfTable; t.GoTo(RecNext)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadFileOrderThroughCache)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadFileOrderWithoutCache(benchmark::State& state) {
  Files& files = Files::Get();
  TcvTableHandler t(files.Table, 0x00);
  t.OpenTable();
  t.UseDeleted = true;
  // The same walk as above with SetReadAhead left out, so the two results differ by the cache
  // alone.
  for (auto _ : state) {
    int32_t n = 0;
    for (t.GoTo(RecFirst); !t.EndOfTable; t.GoTo(RecNext)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadFileOrderWithoutCache)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadIndexOrder(benchmark::State& state) {
  Files& files = Files::Get();
  TcvTableHandler t(files.Table, 0x00);
  t.OpenTable();
  t.UseDeleted = true;
  t.OpenIndexFile(files.Index);
  t.SelectTag("NAME", false);
  for (auto _ : state) {
    int32_t n = 0;
    for (t.GoTo(RecFirst); !t.EndOfTable; t.GoTo(RecNext)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadIndexOrder)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FindKey(benchmark::State& state) {
  Files& files = Files::Get();
  TcvTableHandler t(files.Table, 0x00);
  t.OpenTable();
  t.OpenIndexFile(files.Index);
  t.SelectTag("NAME", false);
  // The fixed seed gives the same keys on every run, and making them before the loop keeps their
  // cost out of the time.
  std::mt19937 random(42);
  std::uniform_int_distribution<int32_t> pick(1, kRecords);
  std::vector<std::string> keys;
  // Keys are cut to the first 8 characters of names that do occur in the table, so a longer name
  // is searched by its beginning.
  for (int i = 0; i < 100000; ++i) keys.push_back(cvbench::NameOf(pick(random)).substr(0, 8));
  for (auto _ : state) {
    int32_t found = 0;
    for (const auto& key : keys) found += t.FindKey(key) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}
BENCHMARK(BM_FindKey)->Unit(benchmark::kMillisecond)->Iterations(1);

// A fresh copy of the table (and its index) for each run of a changing benchmark.
std::string FreshCopy(const std::string& suffix) {
  Files& files = Files::Get();
  const std::string table = files.Dir + "/COPY" + suffix + ".DBF";
  const std::string index = files.Dir + "/COPY" + suffix + ".MDX";
  // Overwriting lets each iteration start from the unchanged table, although the one before left
  // its altered copy behind.
  std::filesystem::copy_file(files.Table, table, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(files.Index, index, std::filesystem::copy_options::overwrite_existing);
  return table;
}

void BM_PackTenPercentDeleted(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string table = FreshCopy("P");
    TcvTableHandler t(table, 0x02);
    t.OpenTable();
    state.ResumeTiming();
    t.PackRecords();
    benchmark::DoNotOptimize(t.RecordCount);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PackTenPercentDeleted)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReindexTwoTags(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string table = FreshCopy("R");
    TcvTableHandler t(table, 0x02);
    t.OpenTable();
    // This name must match the index copy that FreshCopy makes for the suffix R.
    t.OpenIndexFile(Files::Get().Dir + "/COPYR.MDX");
    state.ResumeTiming();
    t.RebuildAllIndexes();
    benchmark::DoNotOptimize(t.CurrentRecord);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReindexTwoTags)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
