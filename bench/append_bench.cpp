// cvdbf append of N CSV rows (C40, C20, N10.2, D, L) into a new table, run as
// a user runs it: the process, both readings of the input and the writes;
// wall time, as the work is the child's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Writes the CSV once, then times cvdbf through the shell: each iteration recreates an empty table
// with the clock stopped and runs only the append with it running. Both commands are built before
// the loop as single shell strings, so every path passes through the quoting here, which escapes
// nothing: a path must hold no single quote. The directory carries the process id, so two runs at
// once keep apart, and it is removed at the end.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

void WriteRows(const std::string& path, int64_t rows) {
  std::ofstream out(path, std::ios::binary);
  out << "NAME,CITY,AMOUNT,BORN,OK\n";
  char line[160];
  for (int64_t i = 1; i <= rows; ++i) {
    // Row 1 reads Person number 1 of the list,City 1,1.01,1951-02-02,T. Days stop at 28, so every
    // month has them, and the amount needs at most 7 + 1 + 2 characters, the width of N10.2.
    const int n = std::snprintf(
        line, sizeof line, "Person number %lld of the list,City %lld,%lld.%02lld,%04lld-%02lld-%02lld,%s\n",
        static_cast<long long>(i), static_cast<long long>(i % 5000), static_cast<long long>(i % 9999999),
        static_cast<long long>(i % 100), static_cast<long long>(1950 + i % 60), static_cast<long long>(1 + i % 12),
        static_cast<long long>(1 + i % 28), i % 3 != 0 ? "T" : "F");
    out.write(line, n);
  }
}

void BM_AppendCsv(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const fs::path dir = fs::temp_directory_path() / ("cvbench_append_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string csv = (dir / "PEOPLE.CSV").string(), table = (dir / "PEOPLE.DBF").string();
  WriteRows(csv, rows);
  const std::string cvdbf = Quoted(CARDECK_CVDBF);
  const std::string create = cvdbf + " create " + Quoted(table) +
                             " --force --field 'NAME;C;40' --field 'CITY;C;20' --field 'AMOUNT;N;10;2'"
                             " --field 'BORN;D' --field 'OK;L' >/dev/null";
  const std::string append = cvdbf + " append " + Quoted(table) + " --csv " + Quoted(csv) + " >/dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    if (std::system(create.c_str()) != 0) state.SkipWithError("cvdbf create failed");
    state.ResumeTiming();
    if (std::system(append.c_str()) != 0) state.SkipWithError("cvdbf append failed");
  }
  state.SetItemsProcessed(state.iterations() * rows);
  fs::remove_all(dir);
}
BENCHMARK(BM_AppendCsv)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
