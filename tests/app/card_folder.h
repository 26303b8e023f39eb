// A scratch folder that is the process's current directory for its scope
// (the program keeps its cards there), cards written into it as another
// program would write them, and the cards read back through the engine.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cardfile.h"
#include "dataset/corvanedataset.h"
#include "dataset/tablecreator.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "tests/support/testing.h"

namespace apptest {

class CardFolder {
 public:
  CardFolder() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.Path()); }
  ~CardFolder() { std::filesystem::current_path(previous_); }
  CardFolder(const CardFolder&) = delete;
  CardFolder& operator=(const CardFolder&) = delete;

  const std::string& Path() const { return dir_.Path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  cvtest::TempDir dir_;
  std::filesystem::path previous_;
};

struct Card {
  std::string Name;
  std::string First{};
  std::string Notes{};
  bool Deleted = false;
  bool operator==(const Card&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Card& c) {
  return out << "{" << c.Name << "|" << c.First << "|" << c.Notes << (c.Deleted ? "|deleted" : "") << "}";
}

// The card file in the current directory, made as the program makes it, with
// the cards as given (no update rule: another program wrote them), those
// marked Deleted marked deleted.
inline void WriteCardFile(const std::vector<Card>& cards) {
  for (const char* file : {"CARDECK.DBF", "CARDECK.DBT", "CARDECK.MDX"}) std::filesystem::remove(file);
  TCorvaneDataSet table;
  table.SetDatabaseName(std::filesystem::current_path().string());
  table.SetTableName("CARDECK.DBF");
  TCreateCorvaneDataSet creator;
  creator.AutoOverwrite = true;
  creator.DBFTable = &table;
  creator.DBFType = TcvDBFTypes::DBaseIV;
  creator.SetCreateFields(cardfile::kFields);
  ASSERT_TRUE(creator.CreateTable());
  table.CreateIndexTag("CARDECK.MDX", "NAME", "NAME", "", 1, 0);
  table.Close();
  table.SetIndexFiles({"CARDECK.MDX"});
  table.SetIndexName("NAME");
  table.Open();
  for (const Card& card : cards) {
    table.Append();
    table.FieldByName("NAME").SetAsString(card.Name);
    table.FieldByName("FIRST").SetAsString(card.First);
    if (!card.Notes.empty()) table.FieldByName("NOTES").SetAsString(card.Notes);
    table.Post();
    if (card.Deleted) table.Delete();
  }
}

// Every record of CARDECK.DBF in file order, deleted ones too, read with
// the engine's table file alone.
inline std::vector<Card> ReadCards() {
  std::vector<Card> cards;
  TcvDBFFile file("CARDECK.DBF", cvfs::fmRead | cvfs::fmShareDenyNone);
  EXPECT_TRUE(file.OpenTable());
  const int32_t name = file.FieldIndex("NAME");
  const int32_t first = file.FieldIndex("FIRST");
  const int32_t notes = file.FieldIndex("NOTES");
  auto trimmed = [](std::string s) {
    s.erase(std::find_if(s.rbegin(), s.rend(), [](char c) { return c != ' '; }).base(), s.end());
    return s;
  };
  for (int32_t k = 1; k <= file.RecordCount; ++k) {
    EXPECT_TRUE(file.GoTo(k));
    Card card{trimmed(file.GetText(name)), trimmed(file.GetText(first)), {}, file.IsDeleted()};
    std::string memo(file.MemoSize(notes), '\0');
    uint32_t size = uint32_t(memo.size());
    if (size > 0 && file.MemoRead(notes, memo.data(), size)) memo.resize(size);
    card.Notes = memo;
    cards.push_back(card);
  }
  return cards;
}

inline std::vector<std::string> Names(const std::vector<Card>& cards) {
  std::vector<std::string> names;
  for (const Card& c : cards) names.push_back(c.Name);
  return names;
}

inline bool FileThere(const std::string& name) { return std::filesystem::exists(name); }

}  // namespace apptest
