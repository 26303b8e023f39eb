// Key sorter against std::sort: 1,000,000 keys of 40 bytes, random and
// already sorted. Each run reports its time and the process's peak resident
// memory (getrusage ru_maxrss); the std::sort runs also report the ratio of
// the sorter's time to theirs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/sorter.h"

namespace {

// Sorts the same keys with TcvSorter and with std::sort and compares time and memory. Keys makes
// both key sets once and hands out references, CountingSorter takes in the sorter's output, and
// sorterSeconds carries the sorter's time over to the std::sort benchmark. The sorter must
// therefore run before std::sort for the same key order, as the registrations at the end arrange.
constexpr size_t kKeys = 1000000;
constexpr size_t kKeyLength = 40;
using Key = std::array<char, kKeyLength>;

const std::vector<Key>& Keys(bool sorted) {
  static const std::vector<Key> random = [] {
    std::vector<Key> keys(kKeys);
    std::mt19937_64 rng(20240601);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (Key& k : keys)
      for (char& c : k) c = alphabet[rng() % 36];
    return keys;
  }();
  static const std::vector<Key> ordered = [] {
    std::vector<Key> keys(kKeys);
    for (size_t i = 0; i < kKeys; ++i) {
      std::string text = std::to_string(i);
      // Zeros in front bring every number to 40 characters, which makes byte order equal number
      // order: 999999 becomes 34 zeros and its 6 digits.
      text.insert(0, kKeyLength - text.size(), '0');
      std::memcpy(keys[i].data(), text.data(), kKeyLength);
    }
    return keys;
  }();
  return sorted ? ordered : random;
}

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is a high-water mark that never falls, so a growth figure shows only what a run
  // needs beyond the highest peak before it.
  return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

class CountingSorter : public TcvSorter {
 public:
  using TcvSorter::TcvSorter;
  bool Consume(int32_t recNo, const char* key) override {
    ++count;
    // Reads both the number and the key, so the delivery has a visible result; record 1 with a key
    // starting with A adds 1 ^ 65 = 64. A sum does not depend on the order of the keys.
    checksum += uint64_t(recNo) ^ uint8_t(key[0]);
    return true;
  }
  size_t count = 0;
  uint64_t checksum = 0;
};

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cardeck-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Stays 0 until the sorter has run for that key order, and BM_StdSort then leaves out the ratio.
double sorterSeconds[2] = {0, 0};  // [sorted]

void BM_TcvSorter(benchmark::State& state) {
  const bool sorted = state.range(0) != 0;
  const auto& keys = Keys(sorted);
  // Declared outside the loop, so the directory is removed after each sorter is gone and outside
  // the timed part.
  ScratchDir dir;
  const double before = PeakMiB();
  int runs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    CountingSorter sorter(false, dir.Path(), true);
    // Record numbers count from 1.
    for (size_t i = 0; i < keys.size(); ++i) sorter.Add(int32_t(i + 1), std::string_view(keys[i].data(), kKeyLength));
    if (!sorter.Finish() || sorter.count != keys.size()) state.SkipWithError("sort failed");
    runs = sorter.RunCount();
    benchmark::DoNotOptimize(sorter.checksum);
    // Covers construction, adding and finishing, but not the sorter's destructor.
    sorterSeconds[sorted] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["runs"] = runs;
  state.counters["peak_rss_MiB"] = PeakMiB();
  state.counters["rss_growth_MiB"] = std::max(0.0, PeakMiB() - before);
}

void BM_StdSort(benchmark::State& state) {
  const bool sorted = state.range(0) != 0;
  const auto& keys = Keys(sorted);
  const double before = PeakMiB();
  double seconds = 0;
  for (auto _ : state) {
    // std::sort works in place, so it gets a copy to keep the shared keys as they are. The copying
    // comes before t0 and does not enter the ratio.
    std::vector<Key> copy(keys);
    const auto t0 = std::chrono::steady_clock::now();
    std::sort(copy.begin(), copy.end(),
              [](const Key& a, const Key& b) { return std::memcmp(a.data(), b.data(), kKeyLength) < 0; });
    benchmark::DoNotOptimize(copy.data());
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["peak_rss_MiB"] = PeakMiB();
  state.counters["rss_growth_MiB"] = std::max(0.0, PeakMiB() - before);
  // Above 1 means the sorter was slower: 3 seconds against 2 gives 1.5.
  if (seconds > 0 && sorterSeconds[sorted] > 0) state.counters["sorter_vs_std_sort"] = sorterSeconds[sorted] / seconds;
}

// Keys are made before the first run, so the memory growth of each run is its own.
const bool keysReady = (Keys(false), Keys(true), true);

BENCHMARK(BM_TcvSorter)->Arg(0)->ArgName("sorted")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort)->Arg(0)->ArgName("sorted")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcvSorter)->Arg(1)->ArgName("sorted")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort)->Arg(1)->ArgName("sorted")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
