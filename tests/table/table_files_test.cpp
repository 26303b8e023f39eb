// The handler tests' table files are the shared table images in their words.
#include "tests/table/table_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/dbflayout.h"
#include "tests/support/dbf_image.h"
#include "tests/support/testing.h"

namespace {

using cvtabletest::FieldSpec;

// Builds each table twice, once through cvtabletest and once as a cvtest::DbfImageSpec, and
// expects equal bytes, header length and record length. The cases vary field types, version byte
// and field count, down to a table with no fields.
TEST(TableFiles, TableBytesAreTheSharedImage) {
  struct Case {
    std::vector<FieldSpec> Fields;
    std::vector<std::string> Values;
    uint8_t Version;
  };
  const std::vector<Case> cases = {
      {{{"NAME", 'C', 10}, {"AGE", 'N', 3}, {"BORN", 'D', 8}, {"OK", 'L', 1}},
       {"Smith", "42", "19700315", "T"},
       dbflayout::kVersionDBase3},
      {{{"NAME", 'C', 4}, {"PRICE", 'N', 8, 2}, {"NOTES", 'M', 10}},
       {"Al", "1.25", "1"},
       dbflayout::kVersionDBase4Memo},
      // A long C field keeps its high byte in the decimals; a name of eleven is cut to ten.
      {{{"TEXT", 'C', 300}, {"ELEVENCHARS", 'L', 1}}, {"x", "F"}, dbflayout::kVersionFoxProMemo},
      {{}, {}, dbflayout::kVersionDBase3},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Zero records leaves the parts around the records to be compared by themselves; two adds
    // record data.
    for (const size_t count : {size_t(0), size_t(2)}) {
      std::vector<std::string> records;
      // Record's last argument is false for the first record and true for the second, so one image
      // holds both kinds.
      for (size_t k = 0; k < count; ++k) records.push_back(cvtabletest::Record(c.Fields, c.Values, k == 1));
      cvtest::DbfImageSpec spec;
      spec.Version = c.Version;
      // The spec gets names already cut, ELEVENCHARS as ELEVENCHAR, and a 16-bit length, since 300
      // in eight bits would become 44.
      for (const FieldSpec& f : c.Fields)
        spec.Fields.push_back({f.Name.substr(0, 10), f.Type, uint16_t(f.Length), uint8_t(f.Decimals)});
      spec.Records = records;
      // Both sides take the same record strings, so a difference comes from what is put around
      // them.
      EXPECT_EQ(cvtest::Hex(cvtabletest::TableBytes(c.Fields, records, c.Version)), cvtest::Hex(cvtest::DbfImage(spec)))
          << "case " << i << ", " << count << " records";
      EXPECT_EQ(cvtabletest::HeaderLength(c.Fields), cvtest::NaturalHeaderLength(spec));
      EXPECT_EQ(cvtabletest::RecordLength(c.Fields), cvtest::NaturalRecordLength(spec.Fields));
    }
  }
}

// Compares the file with TableBytes, whose own bytes the test above checks against the shared
// image.
TEST(TableFiles, WriteTableWritesTheBytes) {
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 6}, {"AGE", 'N', 3}};
  const std::vector<std::string> records = {cvtabletest::Record(fields, {"Bob", "7"})};
  cvtest::TempDir dir;
  cvtabletest::WriteTable(dir.File("T.DBF"), fields, records, dbflayout::kVersionDBase3Memo);
  EXPECT_EQ(cvtest::ReadFileBytes(dir.File("T.DBF")),
            cvtabletest::TableBytes(fields, records, dbflayout::kVersionDBase3Memo));
}

}  // namespace
