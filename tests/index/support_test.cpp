// The index tests' empty tables are the shared table images in their words.
#include "tests/index/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dbf_image.h"
#include "tests/support/testing.h"

namespace {

TEST(IndexSupport, EmptyTableIsTheSharedImage) {
  const std::vector<std::vector<cvindextest::FieldDef>> cases = {
      {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}},
      {{"NAME", 'C', 250, 0}, {"ACTIVE", 'L', 1, 0}, {"ELEVENCHARS", 'N', 10, 3}},
      {},
  };
  cvtest::TempDir dir;
  for (size_t i = 0; i < cases.size(); ++i) {
    cvtest::DbfImageSpec spec;
    for (const auto& f : cases[i]) spec.Fields.push_back({f.name, f.type, uint16_t(f.length), uint8_t(f.decimals)});
    const std::string path = dir.File("T" + std::to_string(i) + ".DBF");
    cvindextest::WriteEmptyTable(path, cases[i]);
    EXPECT_EQ(cvtest::Hex(cvtest::ReadFileBytes(path)), cvtest::Hex(cvtest::DbfImage(spec))) << "case " << i;
  }
}

}  // namespace
