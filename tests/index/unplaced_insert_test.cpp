// An entry added for a caller that releases the path itself is not searched
// for again after its pages are written: the tag must still stand on it as
// a search would place it (the same key, record, top and bottom flags), and
// the files must come out byte for byte as with the search.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/index/cdxfile.h"
#include "engine/index/indexkey.h"
#include "engine/index/indextag.h"
#include "engine/index/mdxfile.h"
#include "engine/index/ndxfile.h"
#include "engine/index/ntxfile.h"
#include "tests/index/support.h"
#include "tests/support/testing.h"

using cvindextest::KeyTable;

namespace {

enum class Format { Mdx, Ndx, Ntx, Cdx };

struct InsertCase {
  const char* name;
  Format format;
  bool ascending;
};

// One table and index in a folder of its own, the tag NAME over an empty table.
struct Indexed {
  cvtest::TempDir dir;
  std::unique_ptr<KeyTable> table;
  std::unique_ptr<TcvIndexFile> file;
  TcvIndexTag* tag = nullptr;
  std::string path;

  explicit Indexed(const InsertCase& c) {
    table = cvindextest::OpenCardTable(dir.File("CARDECK.DBF"), 12, 8);
    switch (c.format) {
      case Format::Mdx: file = std::make_unique<TcvMDXFile>(table.get(), "CARDECK", cvindex::kCreateMode); break;
      case Format::Ndx: file = std::make_unique<TcvNDXFile>(table.get(), "CARDECK", cvindex::kCreateMode); break;
      case Format::Ntx: file = std::make_unique<TcvNTXFile>(table.get(), "CARDECK", cvindex::kCreateMode); break;
      case Format::Cdx: file = std::make_unique<TcvCDXFile>(table.get(), "CARDECK", cvindex::kCreateMode); break;
    }
    EXPECT_TRUE(file->Opened);
    EXPECT_TRUE(file->CreateTag("K", "NAME", "", c.ascending, false));
    const bool single = c.format == Format::Ndx || c.format == Format::Ntx;
    tag = single ? file->TagAt(0) : file->FindTag("K");
    const char* ext[] = {".MDX", ".NDX", ".NTX", ".CDX"};
    path = dir.File((std::string("CARDECK") + ext[int(c.format)]).c_str());
  }
};

class UnplacedInsert : public testing::TestWithParam<InsertCase> {};

TEST_P(UnplacedInsert, StandsWhereASearchPlacesItAndWritesTheSameFile) {
  const InsertCase& c = GetParam();
  Indexed placed(c), unplaced(c);
  ASSERT_NE(placed.tag, nullptr);
  ASSERT_NE(unplaced.tag, nullptr);
  std::mt19937 rng(5);
  // First, last and middle keys, equal keys, and enough of them to split
  // leaves and grow the root.
  const std::vector<std::string> fixed = {"M", "A", "Z", "M", "M", "A", "ZZ", ""};
  for (int32_t i = 0; i < 900; ++i) {
    std::string text;
    if (size_t(i) < fixed.size()) {
      text = fixed[size_t(i)];
    } else {
      text.assign(1 + rng() % 6, ' ');
      for (char& ch : text) ch = char('A' + rng() % 4);
    }
    TcvIndexKey a, b;
    a.SetKeyText(text);
    b.SetKeyText(text);
    a.Ref = b.Ref = i + 1;
    ASSERT_TRUE(placed.tag->KeyAdd(a, true)) << i;
    ASSERT_TRUE(unplaced.tag->KeyAdd(b, false)) << i;
    EXPECT_EQ(unplaced.tag->CurKey.View(), placed.tag->CurKey.View()) << i;
    EXPECT_EQ(unplaced.tag->CurKey.Ref, placed.tag->CurKey.Ref) << i;
    EXPECT_EQ(unplaced.tag->AtBOF, placed.tag->AtBOF) << i;
    EXPECT_EQ(unplaced.tag->AtEOF, placed.tag->AtEOF) << i;
    placed.tag->ReleasePath();
    unplaced.tag->ReleasePath();
  }
  placed.file.reset();
  unplaced.file.reset();
  EXPECT_EQ(cvtest::ReadFileBytes(unplaced.path), cvtest::ReadFileBytes(placed.path));
}

INSTANTIATE_TEST_SUITE_P(Formats, UnplacedInsert,
                         testing::Values(InsertCase{"Mdx", Format::Mdx, true}, InsertCase{"MdxDown", Format::Mdx, false},
                                         InsertCase{"Ndx", Format::Ndx, true}, InsertCase{"Ntx", Format::Ntx, true},
                                         InsertCase{"Cdx", Format::Cdx, true}, InsertCase{"CdxDown", Format::Cdx, false}),
                         [](const testing::TestParamInfo<InsertCase>& info) { return std::string(info.param.name); });

}  // namespace
