// `cvdbf dump` of a whole table as CSV and as JSON Lines, run as a user runs
// it (the program started, its output to /dev/null), on tables of 100,000 and
// 1,000,000 records of C40 C20 N10.2 D L; and the other commands that read
// every record (dump in index order and through the dataset, scan, keys,
// eval) on the table of 1,000,000. Wall time: the work is the child's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/base/errors.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "engine/storage/tablebuilder.h"

extern char** environ;

namespace {

// The directory of the tables, removed with them when the program ends.
struct BenchDirectory {
  BenchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cardeck-dump-bench-XXXXXX").string();
    if (const char* made = mkdtemp(pattern.data())) Path = made;
  }
  ~BenchDirectory() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
  std::string Path;
};

const std::string& BenchDir() {
  static const BenchDirectory dir;
  return dir.Path;
}

// The table of n records, made once per size.
const std::string& Table(int32_t n) {
  static std::map<int32_t, std::string> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  const std::string path = BenchDir() + "/DUMP" + std::to_string(n) + ".DBF";
  {
    TcvTableBuilder b(path, TcvDBFTypes::DBaseIII);
    b.AddField("NAME", 'C', 40, 0);
    b.AddField("CITY", 'C', 20, 0);
    b.AddField("AMOUNT", 'N', 10, 2);
    b.AddField("BORN", 'D', 8, 0);
    b.AddField("ACTIVE", 'L', 1, 0);
    b.WriteTable();
  }
  TcvDBFFile t(path, cvfs::fmReadWrite);
  t.OpenTable();
  for (int32_t i = 0; i < n; ++i) {
    t.BlankRecord();
    t.PutText(1, cvbench::NameOf(i) + " " + cvbench::NameOf(i + 1));
    t.PutText(2, cvbench::NameOf(i % 997));
    t.PutNumber(3, (i % 10000000) * 0.37L);
    t.PutDate(4, 2415021 + i % 40000);
    t.PutLogical(5, (i & 1) != 0);
    t.AppendQuick();
  }
  t.Close();
  return made.emplace(n, path).first->second;
}

// Runs cvdbf with args, its output thrown away; false when it failed.
bool RunCvdbf(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all{CARDECK_CVDBF};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, CARDECK_CVDBF, &actions, nullptr, argv.data(), environ) == 0)
    while (waitpid(pid, &status, 0) < 0) {
    }
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Dump(benchmark::State& state, const char* format) {
  cvErrorProc = cvbench::PrintErrors;
  const int32_t n = int32_t(state.range(0));
  const std::string& path = Table(n);
  for (auto _ : state)
    if (!RunCvdbf({"dump", path, "--format", format})) state.SkipWithError("cvdbf dump failed");
  state.SetItemsProcessed(state.iterations() * n);
}

// The MDX tags of the table of n records, built once: NAME on the C40 field,
// whose order is far from file order, and AMOUNT, whose order is file order.
const std::string& IndexedTable(int32_t n) {
  static std::map<int32_t, std::string> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  const std::string& path = Table(n);
  for (const char* tag : {"NAME", "AMOUNT"})
    if (!RunCvdbf({"index", path, "--key", tag, "--tag", tag, "--file", "DUMPNAME.MDX"})) return path;
  return made.emplace(n, path).first->second;
}

// cvdbf with args over the table of n records (indexed when asked for);
// {table} in args stands for its path, {index} for its index file.
void Command(benchmark::State& state, std::vector<std::string> args, bool indexed) {
  cvErrorProc = cvbench::PrintErrors;
  const int32_t n = int32_t(state.range(0));
  const std::string& path = indexed ? IndexedTable(n) : Table(n);
  const std::string index = path.substr(0, path.rfind('/') + 1) + "DUMPNAME.MDX";
  for (auto& a : args) {
    if (a == "{table}") a = path;
    if (a == "{index}") a = index;
  }
  for (auto _ : state)
    if (!RunCvdbf(args)) state.SkipWithError("cvdbf failed");
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_DumpCsv(benchmark::State& state) { Dump(state, "csv"); }
void BM_DumpJsonl(benchmark::State& state) { Dump(state, "jsonl"); }

BENCHMARK(BM_DumpCsv)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DumpJsonl)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DumpIndexOrderScattered(benchmark::State& state) {
  Command(state, {"dump", "{table}", "--index", "DUMPNAME.MDX", "--tag", "NAME"}, true);
}
void BM_DumpIndexOrderSequential(benchmark::State& state) {
  Command(state, {"dump", "{table}", "--index", "DUMPNAME.MDX", "--tag", "AMOUNT"}, true);
}
void BM_DumpDataset(benchmark::State& state) { Command(state, {"dump", "{table}", "--dataset"}, false); }
// One record in 997 has this city: the scan reads every record and lists 1,003.
void BM_Scan(benchmark::State& state) {
  Command(state, {"scan", "{table}", cvbench::NameOf(5), "--field", "CITY", "--flags", "4"}, false);
}
void BM_Keys(benchmark::State& state) {
  Command(state, {"keys", "{index}", "--tag", "NAME", "--table", "{table}"}, true);
}
void BM_Eval(benchmark::State& state) { Command(state, {"eval", "{table}", "UPPER(CITY) + DTOS(BORN)"}, false); }

BENCHMARK(BM_DumpIndexOrderScattered)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DumpIndexOrderSequential)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DumpDataset)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scan)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Keys)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Eval)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
