// The dataset's text in the table's own code page: names of six languages
// written through the dataset read back the same, and by python3-dbfread; a
// character the page cannot hold is refused with the field named; the card
// file's creator marks its table 437.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dataset/tablecreator.h"
#include "engine/base/codepage.h"
#include "engine/storage/tablebuilder.h"
#include "tests/dataset/dataset_support.h"
#include "tests/support/testing.h"

namespace {

// Reads the table with an independent reader, so an error made alike in writing and reading would
// still show. Error output is discarded, and a failed run without output gives "", which the
// caller takes as nothing to compare.
std::string NamesByDbfread(const std::string& path) {
  const std::string command =
      "/usr/bin/python3 -c 'import sys, dbfread\n"
      "for r in dbfread.DBF(sys.argv[1]): print(r[\"NAME\"])' '" +
      path + "' 2>/dev/null";
  return cvtest::CommandOutput(command);
}

// The mark must be set before WriteTable, because the dataset later takes its page from the file.
// The 24 bytes of NAME count in the table's page: the 12 Greek letters of the first 1253 name take
// 12 bytes there, but 24 in UTF-8.
void MakeTable(const std::string& path, uint16_t page) {
  TcvTableBuilder builder(path, TcvDBFTypes::DBaseIV);
  builder.LanguageMark = cvcodepages::MarkOfPage(page);
  ASSERT_TRUE(builder.AddField("NAME", 'C', 24, 0));
  ASSERT_TRUE(builder.WriteTable());
}

TEST(DatasetCodePage, NamesRoundTripInTheirTablesPage) {
  struct Case {
    uint16_t Page;
    std::vector<std::string> Names;
  };
  const Case cases[] = {
      {1251, {"Иванов", "Ёлкина"}},  {1253, {"Παπαδόπουλος", "Ωμέγα"}}, {852, {"Łódź", "Świętokrzyska"}},
      {1250, {"Dvořák", "Šťastný"}}, {1252, {"Müller", "Große"}},       {1252, {"François", "Cœur"}},
  };
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "T" + std::to_string(++n) + ".DBF";
    MakeTable(dir.File(name), c.Page);
    {
      // This dataset is closed and destroyed before the next one opens, so the names compared
      // below come from the file and not from a live buffer.
      auto ds = dscore::OpenDataSet(dir.Path(), name);
      EXPECT_EQ(ds->CodePage(), c.Page);
      for (const std::string& s : c.Names) {
        ds->Append();
        ds->FieldByName("NAME").SetAsString(s);
        ds->Post();
      }
      ds->Close();
    }
    auto ds = dscore::OpenDataSet(dir.Path(), name);
    std::string back, want;
    for (ds->First(); !ds->Eof(); ds->Next()) back += ds->FieldByName("NAME").AsString() + "\n";
    for (const std::string& s : c.Names) want += s + "\n";
    EXPECT_EQ(back, want) << c.Page;
    const std::string read = NamesByDbfread(dir.File(name));
    if (!read.empty()) {
      EXPECT_EQ(read, want) << c.Page;
    }
  }
  EXPECT_TRUE(errors.Reports().empty());
}

TEST(DatasetCodePage, WhatThePageCannotHoldIsRefusedWithTheField) {
  cvtest::TempDir dir;
  MakeTable(dir.File("RU.DBF"), 1251);
  auto ds = dscore::OpenDataSet(dir.Path(), "RU.DBF");
  ds->Append();
  const std::string raised = dscore::Raised([&] { ds->FieldByName("NAME").SetAsString("Jürgen"); });
  EXPECT_NE(raised.find("Field 'NAME' cannot hold the character 'ü'"), std::string::npos) << raised;
  // Leaves the pending append, whose only assignment was refused, before the dataset is closed.
  ds->Cancel();
  // Set to 437 it stores what 1251 cannot.
  ds->Close();
  // The page is set while the dataset is closed, and it outlasts Open: the file is still marked
  // 1251, yet CodePage gives 437.
  ds->SetCodePage(437);
  ds->Open();
  EXPECT_EQ(ds->CodePage(), 437);
  ds->Append();
  EXPECT_EQ(dscore::Raised([&] { ds->FieldByName("NAME").SetAsString("Jürgen"); }), "");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "Jürgen");
}

TEST(DatasetCodePage, TheCardFileIsMarked437) {
  cvtest::TempDir dir;
  TCorvaneDataSet table;
  table.SetDatabaseName(dir.Path());
  table.SetTableName("CARDECK.DBF");
  TCreateCorvaneDataSet creator;
  creator.DBFTable = &table;
  creator.DBFType = TcvDBFTypes::DBaseIV;
  creator.SetCreateFields({"NAME;C;40;0"});
  ASSERT_TRUE(creator.CreateTable());
  // Byte 29 of a DBF header is the language mark, and 0x01 stands for page 437.
  EXPECT_EQ(cvtest::ReadFileBytes(dir.File("CARDECK.DBF"))[29], 0x01);
  EXPECT_EQ(table.CodePage(), 437);
}

}  // namespace
