// Dataset browsing speed: a million records walked with First/Next, every
// field read with AsString, against the same walk through the table handler
// with its read-ahead, taking each field's display text. The dataset should
// take at most twice the handler's time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "dataset/corvanedataset.h"
#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/table/tablehandler.h"

namespace {

// Builds one table on the first call of Files::Get and lets both benchmarks walk it, so they read
// the same bytes. Each opens its reader before the timed loop, adds up the lengths of the texts it
// gets and checks that the walk met kRecords records. The field list sets the header and the
// record length, but the constructor writes the values by hand in the same order and widths, so
// the two must change together.
constexpr int32_t kRecords = 1000000;

struct Field {
  const char* Name;
  char Type;
  uint8_t Length;
  uint8_t Decimals;
};
// A card file's kind of record: names, a town, numbers, a date and a flag.
constexpr Field kFields[] = {
    {"NAME", 'C', 30, 0}, {"CITY", 'C', 20, 0},  {"ZIP", 'N', 5, 0},   {"AMOUNT", 'N', 10, 2},
    {"BORN", 'D', 8, 0},  {"ACTIVE", 'L', 1, 0}, {"NOTE", 'C', 40, 0},
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

// Cuts first, so n - s.size() cannot wrap below zero. Padded("7.50", 10, true) puts six blanks in
// front; a text longer than n loses its end.
std::string Padded(std::string s, size_t n, bool right) {
  if (s.size() > n) s.resize(n);
  const std::string pad(n - s.size(), ' ');
  return right ? pad + s : s + pad;
}

// The table, written once byte by byte.
class Files {
 public:
  static Files& Get() {
    static Files files;
    return files;
  }
  std::string Dir;
  std::string Table;

 private:
  Files() {
    cvErrorProc = cvbench::PrintErrors;
    char pattern[] = "/tmp/cardeck-dsbench-XXXXXX";
    Dir = mkdtemp(pattern);
    Table = Dir + "/CARDS.DBF";
    // Starts at 1 for the deletion mark ahead of the fields: 1 + 30 + 20 + 5 + 10 + 8 + 1 + 40 =
    // 115 bytes. The header is 32 + 7 * 32 + 1 = 257.
    uint32_t recordLength = 1;
    for (const Field& f : kFields) recordLength += f.Length;
    const uint32_t headerLength = 32 + 32 * uint32_t(kFieldCount) + 1;
    std::vector<uint8_t> b(headerLength, 0);
    b[0] = 0x03;
    cvbytes::PutU32LE(&b[4], uint32_t(kRecords));
    cvbytes::PutU16LE(&b[8], uint16_t(headerLength));
    cvbytes::PutU16LE(&b[10], uint16_t(recordLength));
    for (size_t i = 0; i < kFieldCount; ++i) {
      uint8_t* d = &b[32 + 32 * i];
      std::copy(kFields[i].Name, kFields[i].Name + std::char_traits<char>::length(kFields[i].Name), d);
      d[11] = uint8_t(kFields[i].Type);
      d[16] = kFields[i].Length;
      d[17] = kFields[i].Decimals;
    }
    b.back() = 0x0D;
    b.reserve(b.size() + size_t(kRecords) * recordLength + 1);
    char text[64];
    for (int32_t i = 1; i <= kRecords; ++i) {
      std::string r = " ";
      // The product can pass 32 bits, hence int64_t. 1000003 is prime and larger than kRecords, so
      // no two records share a name: record 127 gives 1005713 % 1000003 = 5710.
      r += Padded("Name " + std::to_string(int64_t(i) * 7919 % 1000003), 30, false);
      r += Padded("Town " + std::to_string(i % 977), 20, false);
      r += Padded(std::to_string(10000 + i % 90000), 5, true);
      std::snprintf(text, sizeof text, "%.2f", (i % 100000) / 100.0);
      r += Padded(text, 10, true);
      std::snprintf(text, sizeof text, "%04d%02d%02d", 1940 + i % 60, 1 + i % 12, 1 + i % 28);
      r += text;
      r += i % 3 == 0 ? 'T' : 'F';
      r += Padded(i % 5 == 0 ? "" : "A note on card " + std::to_string(i), 40, false);
      b.insert(b.end(), r.begin(), r.end());
    }
    b.push_back(0x1A);
    FILE* out = std::fopen(Table.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), out);
    std::fclose(out);
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

void BM_HandlerDisplayText(benchmark::State& state) {
  const Files& files = Files::Get();
  TcvTableHandler t(files.Table, 0x40);
  t.OpenTable();
  t.SetReadAhead(true);
  size_t bytes = 0;
  for (auto _ : state) {
    int32_t n = 0;
    // Handler fields count from 1, the dataset's from 0.
    for (t.GoTo(RecFirst); !t.EndOfTable; t.GoTo(RecNext), ++n)
      for (int32_t k = 1; k <= t.FieldCount; ++k) bytes += t.GetDisplayText(k).size();
    if (n != kRecords) state.SkipWithError("record count");
  }
  // Keeps the sum alive, so the compiler may not treat the reads as unneeded.
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_HandlerDisplayText)->Unit(benchmark::kMillisecond);

void BM_DatasetAsString(benchmark::State& state) {
  const Files& files = Files::Get();
  TCorvaneDataSet ds;
  ds.SetTableName(files.Table);
  ds.Open();
  // The field pointers are gathered once, so the timed walk holds no lookup by number; they are
  // used only while ds stays open.
  std::vector<cvdb::TField*> fields;
  for (int32_t i = 0; i < ds.FieldCount(); ++i) fields.push_back(&ds.Fields(i));
  size_t bytes = 0;
  for (auto _ : state) {
    int32_t n = 0;
    for (ds.First(); !ds.Eof(); ds.Next(), ++n)
      for (cvdb::TField* f : fields) bytes += f->AsString().size();
    if (n != kRecords) state.SkipWithError("record count");
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_DatasetAsString)->Unit(benchmark::kMillisecond);

}  // namespace
