// Appending 1,000,000 records of a 5-field table, and reading them back in file order.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "engine/storage/tablebuilder.h"

namespace {

constexpr int32_t kRecords = 1000000;

std::string BenchDir() {
  // The directory is made once, on the first call; all benchmarks share it, which is how the
  // reading benchmark finds the table.
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "cardeck-bench-XXXXXX").string();
    return std::string(mkdtemp(pattern.data()));
  }();
  return dir;
}

std::string MakeTable() {
  // The path is the same each time, so an append benchmark starts by replacing the table of the
  // one before.
  const std::string path = BenchDir() + "/BENCH.DBF";
  TcvTableBuilder b(path, TcvDBFTypes::DBaseIV);
  // The order of these calls gives the field numbers 1 to 5 that AppendAll stores into.
  b.AddField("NAME", 'C', 30, 0);
  b.AddField("CITY", 'C', 20, 0);
  b.AddField("AMOUNT", 'N', 12, 2);
  b.AddField("BORN", 'D', 8, 0);
  b.AddField("ACTIVE", 'L', 1, 0);
  b.WriteTable();
  return path;
}

// Fills the table the way a program does: blank the buffer, store each field, append.
void AppendAll(TcvDBFFile& t) {
  for (int32_t i = 0; i < kRecords; ++i) {
    t.BlankRecord();
    t.PutText(1, "Name " + std::to_string(i));
    t.PutText(2, "Springfield");
    // Quarters have at most two decimals, and the last value, 249,999.75, fits the 12-character
    // field.
    t.PutNumber(3, i * 0.25L);
    // Day numbers that start over after 10,000 records.
    t.PutDate(4, 2451545 + i % 10000);
    t.PutLogical(5, (i & 1) != 0);
    t.Append();
  }
}

void BM_Append(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = MakeTable();
    TcvDBFFile t(path, cvfs::fmReadWrite);
    t.OpenTable();
    state.ResumeTiming();
    AppendAll(t);
    // Closing is timed, so writes left until then count.
    t.Close();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Append)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same under a table lock in a shared open: per-record locks and header
// rewrites are left to the release of the lock.
void BM_AppendShared(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = MakeTable();
    TcvDBFFile t(path, cvfs::fmReadWrite | cvfs::fmShareDenyNone);
    t.OpenTable();
    state.ResumeTiming();
    t.LockTable();
    AppendAll(t);
    // Released inside the timed part, so the work put off while the lock was held is counted.
    t.ReleaseLock();
    t.Close();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_AppendShared)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadInFileOrder(benchmark::State& state) {
  // Reads the table left by the last append benchmark, so one of those must run earlier in the
  // same process.
  const std::string path = BenchDir() + "/BENCH.DBF";
  for (auto _ : state) {
    TcvDBFFile t(path, cvfs::fmRead);
    t.OpenTable();
    long double sum = 0;
    int32_t count = 0;
    // A false from GoTo ends the pass wherever it comes, so the count afterwards shows whether all
    // records were reached.
    for (bool ok = t.GoTo(RecFirst); ok; ok = t.GoTo(RecNext)) {
      sum += t.GetNumber(3);
      benchmark::DoNotOptimize(t.GetText(1));
      ++count;
    }
    benchmark::DoNotOptimize(sum);
    if (count != kRecords) state.SkipWithError("not every record was read");
    t.Close();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadInFileOrder)->Unit(benchmark::kMillisecond)->Iterations(1);

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(BenchDir(), ec);
  }
} cleanup;

}  // namespace
