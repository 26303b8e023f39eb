// Expression benchmarks on 1,000,000 records of LAST C(20), HIREDATE D,
// AGE N(3,0): evaluating UPPER(LAST)+DTOS(HIREDATE)+STR(AGE,3) compiled once,
// against copying the same three fields' bytes, both over the same record
// walk (from the file, and with the records already in memory); key forms one
// by one; the same key compiled for every record; and an MDX build on that key.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/expression.h"
#include "engine/index/mdxfile.h"
#include "engine/storage/dbffile.h"

namespace {

// Builds one table on the first call of Table, as a file and as the same bytes in memory, and
// times ways of getting a key from its records. CopyFields is the baseline for the evaluations:
// the pair ending in FromFile share a GoTo walk, and the pair ending in InMemory share a walk that
// copies each record over the table's buffer. Subtracting the copy's time from the evaluation's
// leaves the extra cost of the expression. The expression reads the record through the table it
// was compiled with, so the buffer must be filled before each evaluation.
constexpr int32_t kRecords = 1000000;
constexpr uint16_t kRecordLength = 1 + 20 + 8 + 3;
// 20 + 8 + 3 = 31 characters, the length the check after the walk from the file relies on.
constexpr const char* kKey = "UPPER(LAST)+DTOS(HIREDATE)+STR(AGE,3)";

class BenchTable {
 public:
  BenchTable() {
    dir_ = std::filesystem::temp_directory_path() / ("cardeck-expr-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "PEOPLE.DBF").string();
    std::vector<uint8_t> header(32 + 3 * 32 + 1, 0);
    header[0] = 0x03;
    header[1] = 124;
    header[2] = header[3] = 1;
    cvbytes::PutU32LE(&header[4], kRecords);
    cvbytes::PutU16LE(&header[8], uint16_t(header.size()));
    cvbytes::PutU16LE(&header[10], kRecordLength);
    // Fills descriptor i, 32 bytes each after the first 32. Bytes left alone stay zero, which ends
    // the name and gives AGE no decimals.
    auto field = [&](int i, const char* name, char type, int len) {
      uint8_t* d = &header[32 + 32 * size_t(i)];
      std::copy(name, name + std::strlen(name), d);
      d[11] = uint8_t(type);
      d[16] = uint8_t(len);
    };
    field(0, "LAST", 'C', 20);
    field(1, "HIREDATE", 'D', 8);
    field(2, "AGE", 'N', 3);
    header.back() = 0x0D;
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), f);
    std::mt19937 rng(42);
    records_.reserve(size_t(kRecords) * kRecordLength);
    char text[64];
    for (int32_t i = 0; i < kRecords; ++i) {
      std::string r(1, ' ');
      std::string last(20, ' ');
      // 4 to 15 letters, so at least 5 of the 20 positions stay blank: TRIM in the last form has
      // something to cut.
      const int len = 4 + int(rng() % 12);
      for (int k = 0; k < len; ++k) last[size_t(k)] = char(k == 0 ? 'A' + rng() % 26 : 'a' + rng() % 26);
      r += last;
      // Fixed width in each part: 8 digits for the date, 3 places for the age below. A longer text
      // would shift every record after it, in the file and in records_.
      std::snprintf(text, sizeof text, "%04u%02u%02u", 1950 + unsigned(rng() % 70), 1 + unsigned(rng() % 12),
                    1 + unsigned(rng() % 28));
      r += text;
      std::snprintf(text, sizeof text, "%3u", 18 + unsigned(rng() % 60));
      r += text;
      // records_ and the file receive the same bytes; index 0 here is record 1 of the table.
      records_.insert(records_.end(), r.begin(), r.end());
      std::fwrite(r.data(), 1, r.size(), f);
    }
    std::fputc(0x1A, f);
    std::fclose(f);
  }
  ~BenchTable() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string File(const char* name) const { return (dir_ / name).string(); }
  // i counts from 0 and must stay below kRecords. The pointer stays good as long as the table
  // object, since records_ is filled only in the constructor.
  const uint8_t* Record(int32_t i) const { return records_.data() + size_t(i) * kRecordLength; }

 private:
  std::filesystem::path dir_;
  std::string path_;
  std::vector<uint8_t> records_;
};

BenchTable& Table() {
  static BenchTable table;
  return table;
}

// The three fields' bytes, as a key of them would need them.
void CopyFields(const TcvDBFFile& table, std::string& out) {
  const char* r = reinterpret_cast<const char*>(table.RecordBuffer.data());
  // Offset 0 is the deletion mark, so LAST starts at 1, HIREDATE at 1 + 20 = 21 and AGE at 21 + 8
  // = 29. assign and append can reuse the string's storage from record to record.
  out.assign(r + 1, 20);
  out.append(r + 21, 8);
  out.append(r + 29, 3);
}

void BM_CopyFieldsFromFile(benchmark::State& state) {
  TcvDBFFile table(Table().Path(), 2);
  table.OpenTable();
  std::string out;
  size_t bytes = 0;
  for (auto _ : state)
    for (bool ok = table.GoTo(RecFirst); ok && !table.EndOfTable; ok = table.GoTo(RecNext)) {
      CopyFields(table, out);
      bytes += out.size();
    }
  benchmark::DoNotOptimize(bytes);
  // The rate is records per second; kInvert turns it into seconds per record, shown with a prefix:
  // 3,000,000 records in 0.3 s give 100n.
  state.counters["ns_per_record"] = benchmark::Counter(double(kRecords) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EvaluateCompiledFromFile(benchmark::State& state) {
  TcvDBFFile table(Table().Path(), 2);
  table.OpenTable();
  TcvExpression key(&table, nullptr, kKey);
  std::string out;
  bool chg = false;
  char typ = 0;
  size_t bytes = 0;
  for (auto _ : state)
    for (bool ok = table.GoTo(RecFirst); ok && !table.EndOfTable; ok = table.GoTo(RecNext)) {
      key.Evaluate("KEY", chg, typ, out);
      bytes += out.size();
    }
  // Totals over all iterations: 3 of them must give 93,000,000 bytes. A walk that stopped early
  // fails it too.
  if (bytes != size_t(kRecords) * 31 * size_t(state.iterations())) state.SkipWithError("wrong key length");
  state.counters["ns_per_record"] = benchmark::Counter(double(kRecords) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The records already in memory: the walk costs a copy of 32 bytes.
void InMemory(benchmark::State& state, bool evaluate) {
  TcvDBFFile table(Table().Path(), 2);
  table.OpenTable();
  // Puts the table on a record once; after that the loop replaces only the buffer's bytes and the
  // table is not moved.
  table.GoTo(1);
  TcvExpression key(&table, nullptr, kKey);
  std::string out;
  bool chg = false;
  char typ = 0;
  size_t bytes = 0;
  for (auto _ : state)
    for (int32_t i = 0; i < kRecords; ++i) {
      std::memcpy(table.RecordBuffer.data(), Table().Record(i), kRecordLength);
      if (evaluate)
        key.Evaluate("KEY", chg, typ, out);
      else
        CopyFields(table, out);
      bytes += out.size();
    }
  benchmark::DoNotOptimize(bytes);
  state.counters["ns_per_record"] = benchmark::Counter(double(kRecords) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_CopyFieldsInMemory(benchmark::State& state) { InMemory(state, false); }
void BM_EvaluateCompiledInMemory(benchmark::State& state) { InMemory(state, true); }

// Key forms one by one, in memory: those laid out straight from the record,
// and a trimmed one the general evaluation takes.
constexpr const char* kForms[] = {"LAST",       "UPPER(LAST)",         "DTOS(HIREDATE)",
                                  "STR(AGE,3)", "LAST+DTOS(HIREDATE)", "TRIM(LAST)+STR(AGE,3)"};

void BM_EvaluateForm(benchmark::State& state) {
  const char* form = kForms[state.range(0)];
  state.SetLabel(form);
  TcvDBFFile table(Table().Path(), 2);
  table.OpenTable();
  table.GoTo(1);
  TcvExpression key(&table, nullptr, form);
  std::string out;
  bool chg = false;
  char typ = 0;
  size_t bytes = 0;
  for (auto _ : state)
    for (int32_t i = 0; i < kRecords; ++i) {
      std::memcpy(table.RecordBuffer.data(), Table().Record(i), kRecordLength);
      key.Evaluate("KEY", chg, typ, out);
      bytes += out.size();
    }
  benchmark::DoNotOptimize(bytes);
  state.counters["ns_per_record"] = benchmark::Counter(double(kRecords) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Compiling the text again for every record, as a caller of Evaluate does.
void BM_EvaluateCompiledEachRecord(benchmark::State& state) {
  TcvDBFFile table(Table().Path(), 2);
  table.OpenTable();
  table.GoTo(1);
  std::string out;
  bool chg = false;
  char typ = 0;
  for (auto _ : state)
    for (int32_t i = 0; i < kRecords; ++i) {
      std::memcpy(table.RecordBuffer.data(), Table().Record(i), kRecordLength);
      // Takes the text, not a compiled key; the difference from BM_EvaluateCompiledInMemory is the
      // price of compiling.
      Evaluate(&table, "KEY", kKey, chg, typ, out);
    }
  state.counters["ns_per_record"] = benchmark::Counter(double(kRecords) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BuildMdxOnTheKey(benchmark::State& state) {
  for (auto _ : state) {
    // Opening the table and removing the last index fall inside the timed part. remove does
    // nothing when no index exists, as in the first iteration.
    TcvDBFFile table(Table().Path(), 2);
    table.OpenTable();
    std::filesystem::remove(Table().File("PEOPLE.MDX"));
    // Declared after table, so it is destroyed first, while the table it points to still exists.
    TcvMDXFile mdx(&table, Table().File("PEOPLE"), cvindex::kCreateMode);
    if (!mdx.CreateTag("PEOPLE", kKey, "", true, false)) state.SkipWithError("tag not created");
  }
  state.counters["records"] = kRecords;
}

BENCHMARK(BM_CopyFieldsFromFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EvaluateCompiledFromFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyFieldsInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EvaluateCompiledInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
// The upper bound follows kForms, so a form added there is run without a change here.
BENCHMARK(BM_EvaluateForm)->DenseRange(0, int(std::size(kForms)) - 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EvaluateCompiledEachRecord)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildMdxOnTheKey)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
