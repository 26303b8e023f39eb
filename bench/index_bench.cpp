// MDX index benchmarks: building tags on 1,000,000 records (a 40-character
// text key and a numeric key), 1,000,000 random exact seeks, and 100,000
// appends with two tags kept up to date. Peak memory is reported as the
// process's maximum resident set so far.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/index/mdxfile.h"
#include "engine/storage/dbffile.h"

namespace {

constexpr int32_t kRecords = 1000000;
constexpr int kNameLength = 40;
constexpr int kAmountLength = 12;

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
  BenchTable() {
    dir_ = std::filesystem::temp_directory_path() / ("cardeck-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "BENCH.DBF").string();
    std::mt19937 rng(42);
    const uint16_t recordLength = 1 + kNameLength + kAmountLength;
    std::vector<uint8_t> header(32 + 2 * 32 + 1, 0);
    header[0] = 0x03;
    header[1] = 124;
    header[2] = header[3] = 1;
    cvbytes::PutU32LE(&header[4], kRecords);
    cvbytes::PutU16LE(&header[8], uint16_t(header.size()));
    cvbytes::PutU16LE(&header[10], recordLength);
    // Writes descriptor i of the header, at 32 for NAME and 64 for AMOUNT. A name may have at most
    // 10 characters, since the type is stored at byte 11 and a zero must end the name.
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
    for (int32_t i = 0; i < kRecords; ++i) {
      record.assign(1, ' ');
      record += RandomName(rng);
      record += RandomAmount(rng);
      // The first 2,000 names are kept with their padding, as the field holds them, so each seek
      // in BM_RandomExactSeeks asks for a key that is in the table.
      if (i < 2000) names_.push_back(record.substr(1, kNameLength));
      // Records go out one by one, so the 53,000,000 bytes of the table never stand in memory
      // together and do not raise the peak reported later.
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

 private:
  std::filesystem::path dir_;
  std::string path_;
  std::vector<std::string> names_;
};

BenchTable& Table() {
  static BenchTable table;
  return table;
}

// The tag name is also the name of the index file, so the NAME and AMOUNT tags go into files of
// their own.
void BuildTag(benchmark::State& state, const char* tag, const char* expr) {
  for (auto _ : state) {
    TcvDBFFile table(Table().Path(), 2);
    table.OpenTable();
    std::filesystem::remove(Table().File(tag) + std::string(".MDX"));
    // mdx is given a pointer to table and is declared after it, so it is destroyed first.
    TcvMDXFile mdx(&table, Table().File(tag), cvCreateMode);
    if (!mdx.CreateTag(tag, expr, "", true, false)) state.SkipWithError("tag not created");
  }
  state.counters["records"] = kRecords;
  state.counters["peak_MB"] = PeakMegabytes();
}

void BM_BuildTextKey(benchmark::State& state) { BuildTag(state, "NAME", "NAME"); }
void BM_BuildNumericKey(benchmark::State& state) { BuildTag(state, "AMOUNT", "AMOUNT"); }

void BM_RandomExactSeeks(benchmark::State& state) {
  TcvDBFFile table(Table().Path(), 2);
  table.OpenTable();
  TcvMDXFile mdx(&table, Table().File("NAME"), 2);
  TcvIndexTag* tag = mdx.FindTag("NAME");
  // The tag is in the file that BM_BuildTextKey makes in this process; with that benchmark
  // filtered out there is nothing to search.
  if (!tag) {
    state.SkipWithError("run the text-key build first");
    return;
  }
  std::mt19937 rng(7);
  const auto& names = Table().Names();
  TcvIndexKey key;
  key.Ref = -1;
  int64_t found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      key.SetKeyText(names[rng() % names.size()]);
      found += tag->KeyFind(key) > 0;
    }
  }
  if (found != int64_t(kRecords) * state.iterations()) state.SkipWithError("a seek missed");
  state.counters["seeks_per_s"] = benchmark::Counter(double(kRecords) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = PeakMegabytes();
}

// Index upkeep on every write, as the table handler does it.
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

void BM_AppendsWithTwoTags(benchmark::State& state) {
  const int appends = 100000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = Table().File("SMALL.DBF");
    std::filesystem::copy_file(Table().Path(), path, std::filesystem::copy_options::overwrite_existing);
    // Start from 10,000 records: the appends go into grown trees.
    std::filesystem::resize_file(path, 32 + 64 + 1 + 10000ull * (1 + kNameLength + kAmountLength));
    std::filesystem::remove(Table().File("SMALL.MDX"));
    auto table = std::make_unique<UpkeepTable>(path, 2);
    table->OpenTable();
    auto mdx = std::make_unique<TcvMDXFile>(table.get(), Table().File("SMALL"), cvCreateMode);
    mdx->CreateTag("NAME", "NAME", "", true, false);
    mdx->CreateTag("AMOUNT", "AMOUNT", "", false, false);
    // Set only after both tags are built from the records already there; from now on each Append
    // updates them through Notify.
    table->index = mdx.get();
    std::mt19937 rng(3);
    state.ResumeTiming();
    for (int i = 0; i < appends; ++i) {
      table->BlankRecord();
      table->PutText(1, RandomName(rng));
      table->PutText(2, RandomAmount(rng));
      table->Append();
    }
    state.PauseTiming();
    // The index is detached, then destroyed, and only then the table it points to.
    table->index = nullptr;
    mdx.reset();
    table.reset();
    state.ResumeTiming();
  }
  state.counters["appends_per_s"] = benchmark::Counter(double(appends) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = PeakMegabytes();
}

// Benchmarks run in the order they are registered, and the seeks need the NAME file, so the
// text-key build has to stay ahead of them.
BENCHMARK(BM_BuildTextKey)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildNumericKey)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RandomExactSeeks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppendsWithTwoTags)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
