// MDX index benchmarks: building a tag on a 40-character text key at 100,000
// and 1,000,000 records (beside reading the same keys, std::sort and writing
// them, the least a build can cost), a numeric key, 1,000,000 random exact
// seeks inside the index lock and shared without it, and 100,000 appends
// with two tags kept up to date under a table lock, record by record shared,
// and on an exclusive open. Peak memory is the process's maximum resident set.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/index/mdxfile.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "engine/table/tablehandler.h"

namespace {

constexpr int32_t kRecords = 1000000;
constexpr int kNameLength = 40;
constexpr int kAmountLength = 12;
constexpr uint8_t kShared = 0x42;  // read/write, deny none: locking on
constexpr uint8_t kExclusive = 2;

double PeakMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // On Linux ru_maxrss is in kilobytes. The peak never falls, so a benchmark that runs later
  // reports at least what an earlier one reached.
  return double(u.ru_maxrss) / 1024.0;
}

std::string RandomName(std::mt19937& rng) {
  std::string s(kNameLength, ' ');
  // Lengths run from 8 to 39, so a name ends in at least one padding space.
  const int len = 8 + int(rng() % (kNameLength - 8));
  for (int i = 0; i < len; ++i) s[size_t(i)] = char('A' + rng() % 26);
  return s;
}

std::string RandomAmount(std::mt19937& rng) {
  char text[32];
  // Values run from -10000.00 to 9999.99, at most nine characters, so the padded text is always
  // exactly the 12 of the field.
  std::snprintf(text, sizeof text, "%*.2f", kAmountLength, (double(rng() % 2000000) - 1000000.0) / 100.0);
  return text;
}

// A dBase table of NAME C(40), AMOUNT N(12,2) written straight to the file.
class BenchTable {
 public:
  explicit BenchTable(int32_t records) : records_(records) {
    dir_ = std::filesystem::temp_directory_path() /
           ("cardeck-bench-" + std::to_string(getpid()) + "-" + std::to_string(records));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "BENCH.DBF").string();
    std::mt19937 rng(42);
    const uint16_t recordLength = 1 + kNameLength + kAmountLength;
    std::vector<uint8_t> header(32 + 2 * 32 + 1, 0);
    header[0] = 0x03;
    header[1] = 124;
    header[2] = header[3] = 1;
    cvbytes::PutU32LE(&header[4], uint32_t(records));
    cvbytes::PutU16LE(&header[8], uint16_t(header.size()));
    cvbytes::PutU16LE(&header[10], recordLength);
    auto field = [&](int i, const char* name, char type, int len, int dec) {
      uint8_t* d = &header[32 + 32 * size_t(i)];
      std::copy(name, name + std::strlen(name), d);
      d[11] = uint8_t(type);
      d[16] = uint8_t(len);
      d[17] = uint8_t(dec);
    };
    field(0, "NAME", 'C', kNameLength, 0);
    field(1, "AMOUNT", 'N', kAmountLength, 2);
    header.back() = 0x0D;
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), f);
    std::string record;
    for (int32_t i = 0; i < records; ++i) {
      record.assign(1, ' ');
      record += RandomName(rng);
      record += RandomAmount(rng);
      if (i < 2000) names_.push_back(record.substr(1, kNameLength));
      std::fwrite(record.data(), 1, record.size(), f);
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
  const std::vector<std::string>& Names() const { return names_; }
  int32_t Records() const { return records_; }

 private:
  int32_t records_;
  std::filesystem::path dir_;
  std::string path_;
  std::vector<std::string> names_;
};

BenchTable& Table(int32_t records = kRecords) {
  static std::map<int32_t, std::unique_ptr<BenchTable>> tables;
  auto& t = tables[records];
  if (!t) t = std::make_unique<BenchTable>(records);
  return *t;
}

void BuildTag(benchmark::State& state, const char* tag, const char* expr) {
  BenchTable& bench = Table(int32_t(state.range(0)));
  for (auto _ : state) {
    TcvDBFFile table(bench.Path(), kExclusive);
    table.OpenTable();
    std::filesystem::remove(bench.File(tag) + std::string(".MDX"));
    TcvMDXFile mdx(&table, bench.File(tag), cvindex::kCreateMode);
    if (!mdx.CreateTag(tag, expr, "", true, false)) state.SkipWithError("tag not created");
  }
  state.counters["records"] = double(bench.Records());
  state.counters["peak_MB"] = PeakMegabytes();
}

void BM_BuildTextKey(benchmark::State& state) { BuildTag(state, "NAME", "NAME"); }

// The same build as cvdbf index makes it: through the table handler, which
// reads the table ahead in blocks while it builds.
void BM_BuildTextKeyThroughHandler(benchmark::State& state) {
  BenchTable& bench = Table(int32_t(state.range(0)));
  for (auto _ : state) {
    std::filesystem::remove(bench.File("HNAME.MDX"));
    TcvTableHandler t(bench.Path(), kExclusive);
    t.OpenTable();
    t.CreateIndex(bench.File("HNAME.MDX"), "NAME", "NAME", "", 1, 0);
    if (!std::filesystem::exists(bench.File("HNAME.MDX"))) state.SkipWithError("tag not created");
  }
  state.counters["records"] = double(bench.Records());
  state.counters["peak_MB"] = PeakMegabytes();
}
void BM_BuildNumericKey(benchmark::State& state) { BuildTag(state, "AMOUNT", "AMOUNT"); }

// The same keys read from the table file, sorted with their record numbers
// by std::sort and written out in 1024-byte blocks: what a build cannot do
// without.
void BM_ReadSortWriteKeys(benchmark::State& state) {
  BenchTable& bench = Table(int32_t(state.range(0)));
  const size_t recordLength = 1 + kNameLength + kAmountLength;
  const size_t headerLength = 32 + 2 * 32 + 1;
  using Entry = std::pair<std::array<char, kNameLength>, int32_t>;
  for (auto _ : state) {
    FILE* in = std::fopen(bench.Path().c_str(), "rb");
    std::fseek(in, long(headerLength), SEEK_SET);
    std::vector<Entry> keys(size_t(bench.Records()));
    std::vector<char> record(recordLength);
    for (int32_t i = 0; i < bench.Records(); ++i) {
      if (std::fread(record.data(), 1, recordLength, in) != recordLength) break;
      std::memcpy(keys[size_t(i)].first.data(), record.data() + 1, kNameLength);
      keys[size_t(i)].second = i + 1;
    }
    std::fclose(in);
    std::sort(keys.begin(), keys.end());
    FILE* out = std::fopen(bench.File("SORTED.BIN").c_str(), "wb");
    std::vector<uint8_t> block(1024, 0);
    size_t at = 0;
    for (const Entry& e : keys) {
      if (at + kNameLength + 4 > block.size()) {
        std::fwrite(block.data(), 1, block.size(), out);
        std::fill(block.begin(), block.end(), 0);
        at = 0;
      }
      cvbytes::PutU32LE(&block[at], uint32_t(e.second));
      std::memcpy(&block[at + 4], e.first.data(), kNameLength);
      at += kNameLength + 4;
    }
    std::fwrite(block.data(), 1, block.size(), out);
    std::fclose(out);
  }
  state.counters["records"] = double(bench.Records());
}

// Random exact seeks on the text tag of the 1,000,000 records; range(0) 1:
// inside the index lock, 0: shared and unlocked, each seek reading its path.
void BM_RandomExactSeeks(benchmark::State& state) {
  const bool locked = state.range(0) != 0;
  BenchTable& bench = Table();
  if (!std::filesystem::exists(bench.File("NAME") + std::string(".MDX"))) {
    state.SkipWithError("run the text-key build first");
    return;
  }
  TcvDBFFile table(bench.Path(), kShared);
  table.OpenTable();
  TcvMDXFile mdx(&table, bench.File("NAME"), kShared);
  TcvIndexTag* tag = mdx.FindTag("NAME");
  if (!tag || (locked && !mdx.LockIndex())) {
    state.SkipWithError("no tag, or its file cannot be locked");
    return;
  }
  std::mt19937 rng(7);
  const auto& names = bench.Names();
  TcvIndexKey key;
  key.Ref = -1;
  int64_t found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      key.SetKeyText(names[rng() % names.size()]);
      found += tag->KeyFind(key) > 0;
    }
  }
  if (locked) mdx.Disk->UnlockRange();
  if (found != int64_t(kRecords) * state.iterations()) state.SkipWithError("a seek missed");
  state.counters["seeks_per_s"] =
      benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = PeakMegabytes();
}

// The reads a shared, unlocked seek must make on the same file, and nothing
// else: the root page number from the tag header, then one page a level at
// random places in the file. No seek can go faster than this.
void BM_SeekReadsAlone(benchmark::State& state) {
  BenchTable& bench = Table();
  const std::string mdxPath = bench.File("NAME") + std::string(".MDX");
  if (!std::filesystem::exists(mdxPath)) {
    state.SkipWithError("run the text-key build first");
    return;
  }
  int32_t levels = 0;
  {
    TcvDBFFile table(bench.Path(), kShared);
    table.OpenTable();
    TcvMDXFile mdx(&table, bench.File("NAME"), kShared);
    TcvIndexTag* tag = mdx.FindTag("NAME");
    if (!tag) {
      state.SkipWithError("no tag");
      return;
    }
    // The depth of the tree: the levels a seek walks down.
    tag->KeyRead(RecFirst);
    for (TcvIndexNode* n = tag->Root.get(); n; n = n->Child.get()) ++levels;
  }
  FILE* f = std::fopen(mdxPath.c_str(), "rb");
  const int fd = fileno(f);
  cvfs::SpareAccessTime(fd);  // as the engine opens index files
  const int64_t blocks = int64_t(std::filesystem::file_size(mdxPath) / 1024);
  std::mt19937 rng(7);
  std::array<uint8_t, 1024> page{};
  int64_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      bytes += pread(fd, page.data(), 4, 2048);
      for (int32_t l = 0; l < levels; ++l) bytes += pread(fd, page.data(), 1024, off_t(int64_t(rng() % blocks) * 1024));
    }
  }
  std::fclose(f);
  benchmark::DoNotOptimize(bytes);
  state.counters["levels"] = double(levels);
  state.counters["seeks_per_s"] =
      benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// A table of 10,000 of the records with a fresh MDX of a text and a
// descending numeric tag: the appends go into grown trees.
std::string FreshSmallTable(BenchTable& bench) {
  const std::string path = bench.File("SMALL.DBF");
  std::filesystem::copy_file(bench.Path(), path, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(path, 32 + 64 + 1 + 10000ull * (1 + kNameLength + kAmountLength));
  std::vector<uint8_t> count(4);
  cvbytes::PutU32LE(count.data(), 10000);
  FILE* f = std::fopen(path.c_str(), "r+b");
  std::fseek(f, 4, SEEK_SET);
  std::fwrite(count.data(), 1, 4, f);
  std::fclose(f);
  std::filesystem::remove(bench.File("SMALL.MDX"));
  TcvTableHandler t(path, kExclusive);
  t.OpenTable();
  t.CreateIndex("SMALL.MDX", "NAME", "NAME", "", 1, 0);
  t.CreateIndex("SMALL.MDX", "AMOUNT", "AMOUNT", "", 1, 1);
  return path;
}

// Index upkeep on every write of a plain table file opened exclusively, as
// the table handler does it.
class UpkeepTable : public TcvDBFFile {
 public:
  using TcvDBFFile::TcvDBFFile;
  // The base class handles the event first. With index null nothing else happens, so writes before
  // the tags exist or after the index is detached leave it alone.
  bool Notify(int32_t event, int32_t value) override {
    TcvDBFFile::Notify(event, value);
    if (event == evAfterWrite && index) index->UpdateAllTags(CurrentRecord, value == 0);
    return true;
  }
  // Not owned. It has to be null again before the index object is destroyed.
  TcvIndexFile* index = nullptr;
};

constexpr int kAppends = 100000;

// The names and amounts of the appends, made before the clock runs: the
// benchmarks time the appends, not the random numbers and their text.
using Rows = std::vector<std::pair<std::string, std::string>>;
Rows MakeRows() {
  std::mt19937 rng(3);
  Rows rows;
  rows.reserve(kAppends);
  for (int i = 0; i < kAppends; ++i) {
    std::string name = RandomName(rng);
    rows.emplace_back(std::move(name), RandomAmount(rng));
  }
  return rows;
}

void BM_AppendsWithTwoTagsExclusive(benchmark::State& state) {
  BenchTable& bench = Table();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = FreshSmallTable(bench);
    auto table = std::make_unique<UpkeepTable>(path, kExclusive);
    table->OpenTable();
    auto mdx = std::make_unique<TcvMDXFile>(table.get(), bench.File("SMALL"), kExclusive);
    table->index = mdx.get();
    const Rows rows = MakeRows();
    state.ResumeTiming();
    for (const auto& [name, amount] : rows) {
      table->BlankRecord();
      table->PutText(1, name);
      table->PutText(2, amount);
      table->Append();
    }
    table->index = nullptr;
    mdx.reset();
    table.reset();
  }
  state.counters["appends_per_s"] =
      benchmark::Counter(double(kAppends) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = PeakMegabytes();
}

// Through the table handler on an open of the given mode; locked: the whole
// run under a table lock and the index locks, else every append takes and
// lets go of its locks itself (without sharing there are none).
void AppendsThroughHandler(benchmark::State& state, uint8_t mode, bool locked) {
  BenchTable& bench = Table();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = FreshSmallTable(bench);
    auto t = std::make_unique<TcvTableHandler>(path, mode);
    t->OpenTable();
    t->OpenIndexFile("SMALL.MDX");
    const Rows rows = MakeRows();
    state.ResumeTiming();
    if (locked && !(t->LockTable() && t->LockIndexFiles())) state.SkipWithError("locks refused");
    for (const auto& [name, amount] : rows) {
      t->BlankRecord();
      t->PutText(1, name);
      t->PutText(2, amount);
      if (!t->Append()) {
        state.SkipWithError("append failed");
        break;
      }
    }
    if (locked) {
      t->UnlockIndexFiles();
      t->ReleaseLock();
    }
    t->CloseIndexFiles();
    t.reset();
  }
  state.counters["appends_per_s"] =
      benchmark::Counter(double(kAppends) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = PeakMegabytes();
}

// Shared; range(0) 1 under a table lock, 0 record by record.
void BM_AppendsWithTwoTagsShared(benchmark::State& state) {
  AppendsThroughHandler(state, kShared, state.range(0) != 0);
}

// The handler on an open without sharing: index pages held until the close.
void BM_AppendsWithTwoTagsExclusiveHandler(benchmark::State& state) { AppendsThroughHandler(state, kExclusive, false); }

BENCHMARK(BM_ReadSortWriteKeys)
    ->Arg(100000)
    ->Arg(kRecords)
    ->ArgName("records")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_BuildTextKey)
    ->Arg(100000)
    ->Arg(kRecords)
    ->ArgName("records")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_BuildTextKeyThroughHandler)
    ->Arg(100000)
    ->Arg(kRecords)
    ->ArgName("records")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_BuildNumericKey)->Arg(kRecords)->ArgName("records")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RandomExactSeeks)->Arg(1)->Arg(0)->ArgName("locked")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SeekReadsAlone)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppendsWithTwoTagsShared)->Arg(1)->Arg(0)->ArgName("locked")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppendsWithTwoTagsExclusive)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppendsWithTwoTagsExclusiveHandler)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
