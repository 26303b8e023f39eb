// Writing and reading 100,000 memos of mixed sizes in each memo file flavour.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/storage/memofile.h"

namespace {

// Times writing, rewriting, reading and line loading of memos with the same series of sizes in
// three formats, chosen by the version byte that each benchmark gets as its argument. Each
// benchmark calls Prepare, makes an empty memo file in a Scratch directory through NewMemo and
// fills it with WriteAll, whose block numbers are the way back to the memos. Writing and rewriting
// change the file and so make a new one in each iteration; reading and line loading fill one file
// before the loop and go over it again each time.
constexpr int kMemos = 100000;

// Sizes of a typical notes column: mostly short, some a few blocks, a few large.
std::vector<uint32_t> MixedSizes() {
  std::vector<uint32_t> sizes(kMemos);
  uint32_t x = 12345;
  for (uint32_t& s : sizes) {
    // Unsigned arithmetic wraps at 32 bits, so the series is the same on every run and all formats
    // get equal work.
    x = x * 1103515245u + 12345u;
    const uint32_t r = (x >> 8) % 100;
    const uint32_t v = (x >> 4) % 4096;
    // Of the values of r, 70 in 100 give 1 to 200 bytes, 25 give 200 to 1999 and 5 give 2000 or
    // more. The first step makes x 3554416254, so r is 38, v is 359 and the size is 1 + 359 % 200
    // = 160.
    s = r < 70 ? 1 + v % 200 : r < 95 ? 200 + v % 1800 : 2000 + v * 4;
  }
  return sizes;
}

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cardeck-bench-XXXXXX").string();
    // mkdtemp fills in the pattern in place. On failure dir_ stays empty, which Ok reports and the
    // destructor checks before removing anything.
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~Scratch() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string Table() const { return dir_ + "/BENCH.DBF"; }
  bool Ok() const { return !dir_.empty(); }

 private:
  std::string dir_;
};

void Quiet(int32_t, int32_t, const char*) {}

std::unique_ptr<TcvMemoFile> NewMemo(const Scratch& scratch, uint8_t version) {
  const std::string table = scratch.Table();
  // Cuts the 4 characters of .DBF and puts the memo extension in their place, so BENCH.DBF gives
  // BENCH.FPT for 0xF5 and BENCH.DBT for the other versions.
  const std::string memoName = table.substr(0, table.size() - 4) + (version == 0xF5 ? ".FPT" : ".DBT");
  if (!cvmemo::CreateMemoFile(memoName, version, "BENCH")) return nullptr;
  auto memo = cvmemo::MakeMemoFile(nullptr, 0x02, version, table);
  // An object alone is not enough: one whose type is neither DBT nor FPT also counts as failure.
  if (memo == nullptr || (memo->ObjType != otDBTMemo && memo->ObjType != otFPTMemo)) return nullptr;
  return memo;
}

std::vector<uint32_t> WriteAll(TcvMemoFile& memo, const std::vector<uint32_t>& sizes,
                               const std::vector<uint8_t>& data) {
  std::vector<uint32_t> blocks;
  blocks.reserve(sizes.size());
  for (uint32_t s : sizes) {
    // Every memo starts from block 0, and the number that MemoWrite leaves in the variable is what
    // later reads and rewrites use.
    uint32_t block = 0;
    memo.MemoWrite(block, data.data(), s);
    blocks.push_back(block);
  }
  return blocks;
}

void Prepare(benchmark::State& state) {
  // The error procedure is global, so it stays replaced after the benchmark ends.
  cvErrorProc = Quiet;
  state.SetLabel(state.range(0) == 0x83 ? "dBase III" : state.range(0) == 0x8B ? "dBase IV" : "FoxPro");
}

void BM_MemoWrite(benchmark::State& state) {
  Prepare(state);
  const uint8_t version = uint8_t(state.range(0));
  const std::vector<uint32_t> sizes = MixedSizes();
  const std::vector<uint8_t> data(10000, 'm');
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Scratch scratch;
    auto memo = NewMemo(scratch, version);
    if (memo == nullptr) {
      state.SkipWithError("memo file not made");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(WriteAll(*memo, sizes, data));
    state.PauseTiming();
    // The memo object is destroyed while the clock is stopped, and before scratch removes the
    // directory beneath it.
    memo.reset();
    state.ResumeTiming();
    for (uint32_t s : sizes) bytes += s;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kMemos);
  state.SetBytesProcessed(int64_t(bytes));
}

// Rewrites every memo once with another size: reuse in place, moves, and the
// dBase IV free list.
void BM_MemoRewrite(benchmark::State& state) {
  Prepare(state);
  const uint8_t version = uint8_t(state.range(0));
  std::vector<uint32_t> sizes = MixedSizes();
  const std::vector<uint8_t> data(10000, 'r');
  for (auto _ : state) {
    state.PauseTiming();
    Scratch scratch;
    auto memo = NewMemo(scratch, version);
    if (memo == nullptr) {
      state.SkipWithError("memo file not made");
      break;
    }
    std::vector<uint32_t> blocks = WriteAll(*memo, sizes, data);
    state.ResumeTiming();
    for (size_t i = 0; i < blocks.size(); ++i) {
      // 7919 shares no factor with 100,000, so each entry of sizes is used exactly once: memo 1
      // takes entry 7919 and memo 13 entry 2947. Only memos 0 and 50,000 get their own entry
      // again.
      memo->MemoWrite(blocks[i], data.data(), sizes[(i * 7919) % sizes.size()]);
    }
    benchmark::DoNotOptimize(blocks.data());
    state.PauseTiming();
    memo.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kMemos);
}

void BM_MemoRead(benchmark::State& state) {
  Prepare(state);
  const uint8_t version = uint8_t(state.range(0));
  const std::vector<uint32_t> sizes = MixedSizes();
  const std::vector<uint8_t> data(10000, 'm');
  Scratch scratch;
  auto memo = NewMemo(scratch, version);
  if (memo == nullptr) {
    state.SkipWithError("memo file not made");
    return;
  }
  const std::vector<uint32_t> blocks = WriteAll(*memo, sizes, data);
  // The largest size MixedSizes can give is 2000 + 4095 * 4 = 18380, so any memo fits.
  std::vector<uint8_t> into(20000);
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (uint32_t block : blocks) {
      // Set anew for each memo, because the call is given the room in the buffer and the value is
      // added to the byte count afterwards.
      uint32_t size = uint32_t(into.size());
      memo->MemoRead(block, into.data(), size);
      bytes += size;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kMemos);
  state.SetBytesProcessed(int64_t(bytes));
}

// The table handler's way: each memo loaded in line form (NULs, wrap at 255).
void BM_MemoLoadLines(benchmark::State& state) {
  Prepare(state);
  const uint8_t version = uint8_t(state.range(0));
  const std::vector<uint32_t> sizes = MixedSizes();
  std::vector<uint8_t> data(10000);
  // Runs of 60 letters with a space after each, at offsets 60, 121 and so on, so the text has word
  // gaps within every 255 characters.
  for (size_t i = 0; i < data.size(); ++i) data[i] = i % 61 == 60 ? ' ' : uint8_t('a' + i % 26);
  Scratch scratch;
  auto memo = NewMemo(scratch, version);
  if (memo == nullptr) {
    state.SkipWithError("memo file not made");
    return;
  }
  const std::vector<uint32_t> blocks = WriteAll(*memo, sizes, data);
  int64_t lines = 0;
  for (auto _ : state) {
    for (uint32_t block : blocks) {
      memo->MemoLoad(block);
      lines += memo->LineCount();
    }
  }
  benchmark::DoNotOptimize(lines);
  state.SetItemsProcessed(int64_t(state.iterations()) * kMemos);
}

// Shared by the benchmarks that run three iterations; the rewrite benchmark lists the same
// arguments itself because it runs once.
void Flavours(benchmark::internal::Benchmark* b) {
  b->Arg(0x83)->Arg(0x8B)->Arg(0xF5)->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_MemoWrite)->Apply(Flavours);
// dBase IV walks its free list, which never merges runs, at every rewrite: slow by nature.
BENCHMARK(BM_MemoRewrite)->Arg(0x83)->Arg(0x8B)->Arg(0xF5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MemoRead)->Apply(Flavours);
BENCHMARK(BM_MemoLoadLines)->Apply(Flavours);

}  // namespace
