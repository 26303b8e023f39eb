// Cardeck's start-up on a card file of 10,000 cards, 1,000 of them deleted in
// the last run: the main window's own steps without the window (open with
// the index, pack, rebuild the index, first card), through the dataset.
// Each run starts from a fresh copy of the same card file. Goal: under 0.1 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/cardfile.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCards = 10000;

// Surnames of two or three syllables in a scrambled order.
std::string CardName(uint32_t& seed) {
  static const char* const kSyllables[] = {"Smi", "th",  "Jo",  "nes", "Bak", "er",  "Mil", "ler", "Ad", "ams",
                                           "Qu",  "inn", "Car", "ter", "Wal", "ker", "Ro",  "ber", "ts", "Hu"};
  std::string name;
  const int parts = 2 + int(seed % 2);
  for (int i = 0; i < parts; ++i) {
    seed = seed * 1103515245u + 12345u;
    name += kSyllables[(seed >> 16) % 20];
  }
  name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

class CardFiles {
 public:
  CardFiles() {
    char pattern[] = "/tmp/cardeck-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    root_ = pattern;
    fs::create_directories(root_ / "master");
    fs::create_directories(root_ / "run");
    const fs::path previous = fs::current_path();
    fs::current_path(root_ / "master");
    Write();
    fs::current_path(previous);
  }
  ~CardFiles() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A fresh copy of the card file, the current directory on it.
  void Fresh() {
    for (const char* file : cardfile::kFiles)
      fs::copy_file(root_ / "master" / file, root_ / "run" / file, fs::copy_options::overwrite_existing);
    fs::current_path(root_ / "run");
  }

 private:
  // Written as the program writes it: a first start (its one card), then
  // cards added up to 10,000, one in ten deleted.
  static void Write() {
    TCorvaneDataSet table;
    TCreateCorvaneDataSet creator;
    cardfile::SetUpTable(table);
    cardfile::SetUpCreator(creator, table);
    cardfile::Start(table, creator);
    uint32_t seed = 2024;
    for (int i = 0; i < kCards - 1; ++i) {
      table.Append();
      table.FieldByName("NAME").SetAsString(CardName(seed));
      table.FieldByName("FIRST").SetAsString("Pat");
      table.FieldByName("CITY").SetAsString("Springfield");
      table.FieldByName("PHONE").SetAsString("555-" + std::to_string(1000 + i % 9000));
      if (i % 4 == 0) table.FieldByName("NOTES").SetAsString("Met at the fair; call back in spring.");
      table.Post();
      if (i % 10 == 8) table.Delete();
    }
  }

  fs::path root_;
};

CardFiles& Files() {
  static CardFiles files;
  return files;
}

void BM_CardeckStartUp(benchmark::State& state) {
  CardFiles& files = Files();
  const fs::path previous = fs::current_path();
  for (auto _ : state) {
    state.PauseTiming();
    files.Fresh();
    auto table = std::make_unique<TCorvaneDataSet>();
    TCreateCorvaneDataSet creator;
    cardfile::SetUpTable(*table);
    cardfile::SetUpCreator(creator, *table);
    state.ResumeTiming();
    cardfile::Start(*table, creator);
    state.PauseTiming();
    if (table->RecordCount() != kCards - kCards / 10) state.SkipWithError("the pack did not leave 9,000 cards");
    table.reset();
    state.ResumeTiming();
  }
  fs::current_path(previous);
  state.counters["cards"] = kCards;
}
BENCHMARK(BM_CardeckStartUp)->Unit(benchmark::kMillisecond)->Iterations(10);

// Where the time goes: the start-up's steps up to 1 open, 2 pack, 3 rebuild.
void BM_CardeckStartUpSteps(benchmark::State& state) {
  CardFiles& files = Files();
  const fs::path previous = fs::current_path();
  const int64_t steps = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    files.Fresh();
    auto table = std::make_unique<TCorvaneDataSet>();
    cardfile::SetUpTable(*table);
    table->SetDatabaseName(fs::current_path().string());
    table->SetIndexFiles({"CARDECK.MDX"});
    state.ResumeTiming();
    table->SetActive(true);
    if (steps >= 2) table->PackTable();
    if (steps >= 3) table->RebuildIndexes();
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  fs::current_path(previous);
  state.SetLabel(steps == 1 ? "open" : steps == 2 ? "open+pack" : "open+pack+rebuild");
}
BENCHMARK(BM_CardeckStartUpSteps)->Unit(benchmark::kMillisecond)->Iterations(10)->DenseRange(1, 3);

}  // namespace
