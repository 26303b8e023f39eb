// Dataset search speed: Locate and Lookup on a 100,000-record table, through
// the NAME tag and by the field scan (CITY has no tag).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "dataset/corvanedataset.h"
#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/table/tablehandler.h"

namespace {

// Writes a table of NAME and CITY once, builds the NAME tag over it and times searches on it. Each
// benchmark opens its own dataset through OpenCards and draws its keys through Keys before the
// timed loop, so neither counts. CityOf and NameOf compute a record's values from its number,
// which lets Keys make the key of a record without reading the table. One iteration runs the whole
// list of keys, and the item count turns the result into searches per second.
constexpr int32_t kRecords = 100000;
constexpr uint32_t kNameLength = 20;
constexpr uint32_t kCityLength = 12;
// 32 bytes, two field descriptors of 32 and the closing byte: 97. A record is 1 + 20 + 12 = 33
// bytes, the first being the deletion mark.
constexpr uint32_t kHeaderLength = 32 + 2 * 32 + 1;
constexpr uint32_t kRecordLength = 1 + kNameLength + kCityLength;

// Record i's CITY: "C" and the number.
std::string CityOf(int32_t i) {
  std::string city = "C";
  return city += std::to_string(i);
}

class Files {
 public:
  static Files& Get() {
    static Files files;
    return files;
  }
  std::string Dir;

 private:
  Files() {
    cvErrorProc = cvbench::PrintErrors;
    char pattern[] = "/tmp/cardeck-dsbench-XXXXXX";
    Dir = mkdtemp(pattern);
    std::vector<uint8_t> b(kHeaderLength, 0);
    b[0] = 0x03;
    cvbytes::PutU32LE(&b[4], uint32_t(kRecords));
    cvbytes::PutU16LE(&b[8], uint16_t(kHeaderLength));
    cvbytes::PutU16LE(&b[10], uint16_t(kRecordLength));
    const char* names[] = {"NAME", "CITY"};
    const uint8_t lengths[] = {kNameLength, kCityLength};
    for (int f = 0; f < 2; ++f) {
      uint8_t* d = &b[32 + 32 * size_t(f)];
      // Copies exactly four characters, the length of both names; the rest of the name area stays
      // zero from the vector's fill.
      std::copy(names[f], names[f] + 4, d);
      d[11] = 'C';
      d[16] = lengths[f];
    }
    b.back() = 0x0D;
    b.reserve(b.size() + size_t(kRecords) * kRecordLength + 1);
    for (int32_t i = 1; i <= kRecords; ++i) {
      b.push_back(' ');
      std::string name = cvbench::NameOf(i);
      name.resize(kNameLength, ' ');
      std::string city = CityOf(i);
      city.resize(kCityLength, ' ');
      b.insert(b.end(), name.begin(), name.end());
      b.insert(b.end(), city.begin(), city.end());
    }
    b.push_back(0x1A);
    const std::string table = Dir + "/CARDS.DBF";
    FILE* f = std::fopen(table.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    // The table file has to be closed before the handler opens it here, or buffered bytes could be
    // missing. The handler ends with the constructor, before a benchmark opens its dataset.
    TcvTableHandler t(table, 0x02);
    t.OpenTable();
    t.CreateIndex(Dir + "/CARDS.MDX", "NAME", "NAME", "", 1, 0);
  }
  ~Files() { std::filesystem::remove_all(Dir); }
};

// state.range(0) 1: NAME orders the table, as in the card file; 0: file order,
// so a search through the tag switches to it and back.
std::unique_ptr<TCorvaneDataSet> OpenCards(const benchmark::State& state) {
  auto ds = std::make_unique<TCorvaneDataSet>();
  ds->SetDatabaseName(Files::Get().Dir);
  ds->SetTableName("CARDS.DBF");
  ds->SetIndexFiles({"CARDS.MDX"});
  ds->SetIndexName(state.range(0) == 1 ? "NAME" : "");
  ds->Open();
  return ds;
}

// count keys of records picked at random; the first `prefix` characters of each.
std::vector<cvdb::TVariant> Keys(int count, bool city, size_t prefix) {
  // A fixed seed, so the runs with Arg(0) and Arg(1) search for the same keys in the same order; a
  // record can be picked twice.
  std::mt19937 random(42);
  std::uniform_int_distribution<int32_t> pick(1, kRecords);
  std::vector<cvdb::TVariant> keys;
  for (int i = 0; i < count; ++i) {
    const int32_t r = pick(random);
    // A prefix of 12 leaves a city whole, as the longest, C100000, has 7 characters; 8 cuts a
    // 12-letter name.
    keys.emplace_back((city ? CityOf(r) : cvbench::NameOf(r)).substr(0, prefix));
  }
  return keys;
}

void BM_LocateThroughTag(benchmark::State& state) {
  auto ds = OpenCards(state);
  const auto keys = Keys(100000, false, 8);
  for (auto _ : state) {
    int found = 0;
    for (const auto& key : keys) found += ds->Locate("NAME", key, cvdb::loPartialKey) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}
BENCHMARK(BM_LocateThroughTag)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LocateByScan(benchmark::State& state) {
  auto ds = OpenCards(state);
  // 1,000 keys against the tag's 100,000, since CITY has no tag to narrow the search.
  const auto keys = Keys(1000, true, 12);
  for (auto _ : state) {
    int found = 0;
    for (const auto& key : keys) found += ds->Locate("CITY", key, 0) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}
BENCHMARK(BM_LocateByScan)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LookupThroughTag(benchmark::State& state) {
  auto ds = OpenCards(state);
  const auto keys = Keys(100000, false, 8);
  for (auto _ : state) {
    int found = 0;
    // Lookup hands back the CITY value itself; a null counts as not found.
    for (const auto& key : keys) found += cvdb::VarIsNull(ds->Lookup("NAME", key, "CITY")) ? 0 : 1;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}
BENCHMARK(BM_LookupThroughTag)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LookupByScan(benchmark::State& state) {
  auto ds = OpenCards(state);
  const auto keys = Keys(1000, true, 12);
  for (auto _ : state) {
    int found = 0;
    for (const auto& key : keys) found += cvdb::VarIsNull(ds->Lookup("CITY", key, "NAME")) ? 0 : 1;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}
BENCHMARK(BM_LookupByScan)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
