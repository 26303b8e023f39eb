// NDX interior pages laid out by hand as dBase lays them out: the count is
// the number of keys and the child behind the last key sits in the entry
// past the count. Keys of 240 characters leave two entries to a page, and an
// interior page of two keys has room for its third child's pointer alone, in
// the page's last bytes. Older files of this system hold interior pages of
// one child and no key. Both are read, sought and kept by the engine, and
// counted by Perl's XBase::Index when it is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/index/ndxfile.h"
#include "engine/table/tablehandler.h"
#include "tests/index/independent_walker.h"
#include "tests/index/perl_xbase.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"

namespace {

constexpr uint8_t kReadWrite = 0x02;
constexpr int kKeyLength = 240;
constexpr size_t kEntrySize = 248;
const std::vector<cvtabletest::FieldSpec> kFields = {{"K", 'C', kKeyLength}};

std::string Key(int i) {
  char text[8];
  std::snprintf(text, sizeof text, "K%02d", i);
  return text;
}

// A page: leaf entries (record, key number) or interior ones (child page,
// key number, 0 for the last child).
struct Page {
  bool leaf;
  std::vector<std::pair<uint32_t, int>> entries;
};

std::vector<uint8_t> NdxFile(uint32_t root, const std::vector<Page>& pages) {
  std::vector<uint8_t> b(512 * (pages.size() + 1), 0);
  cvbytes::PutU32LE(&b[0], root);
  cvbytes::PutU32LE(&b[4], uint32_t(pages.size() + 1));
  cvbytes::PutU16LE(&b[12], kKeyLength);
  cvbytes::PutU16LE(&b[14], 2);
  cvbytes::PutU16LE(&b[18], kEntrySize);
  std::memcpy(&b[24], "K", 1);
  for (size_t p = 0; p < pages.size(); ++p) {
    uint8_t* page = &b[512 * (p + 1)];
    const Page& content = pages[p];
    const size_t n = content.entries.size();
    cvbytes::PutU32LE(page, uint32_t(content.leaf ? n : n - 1));
    for (size_t i = 0; i < n; ++i) {
      uint8_t* e = page + 4 + i * kEntrySize;
      const auto [ref, key] = content.entries[i];
      cvbytes::PutU32LE(e + (content.leaf ? 4 : 0), ref);
      if (key == 0) continue;
      std::memset(e + 8, ' ', kKeyLength);
      std::memcpy(e + 8, Key(key).data(), Key(key).size());
    }
  }
  return b;
}

struct Case {
  const char* name;
  uint32_t root;
  std::vector<Page> pages;
  int keys;  // K01 .. this, record i holding key i
};

const Case kCases[] = {
    // Root page 4: two keys and three children.
    {"TwoKeysThreeChildren",
     4,
     {{true, {{1, 1}, {2, 2}}}, {true, {{3, 3}, {4, 4}}}, {true, {{5, 5}, {6, 6}}}, {false, {{1, 2}, {2, 4}, {3, 0}}}},
     6},
    // Root page 4 over leaf 1 and page 3, an interior page of one child
    // (leaf 2) and no key.
    {"OneChildNoKey",
     4,
     {{true, {{1, 1}, {2, 2}}}, {true, {{3, 3}, {4, 4}}}, {false, {{2, 0}}}, {false, {{1, 2}, {3, 0}}}},
     4},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NdxInteriorPages : public ::testing::TestWithParam<Case> {};

TEST_P(NdxInteriorPages, ReadSoughtAndKept) {
  const Case& c = GetParam();
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  std::vector<std::string> records;
  for (int i = 1; i <= c.keys; ++i) records.push_back(cvtabletest::Record(kFields, {Key(i)}));
  cvtabletest::WriteTable(dir.File("T.DBF"), kFields, records);
  const std::string path = dir.File("K.NDX");
  cvtest::WriteFileBytes(path, NdxFile(c.root, c.pages));
  // Perl's reader misses the entries below a keyless page.
  if (cvperl::ReaderPresent() && cvwalker::WalkNdx(cvtest::ReadFileBytes(path)).Sound()) {
    EXPECT_EQ(cvperl::Count(path), long(c.keys));
  }
  {
    TcvNDXFile f(nullptr, path, kReadWrite);
    ASSERT_TRUE(f.Opened);
    TcvIndexTag* tag = f.TagAt(0);
    int32_t seen = 0;
    for (int32_t r = tag->KeyRead(RecFirst); r != 0 && seen <= c.keys; r = tag->KeyRead(RecNext)) EXPECT_EQ(r, ++seen);
    EXPECT_EQ(seen, c.keys);
    for (int i = 1; i <= c.keys; ++i) {
      TcvIndexKey key;
      key.SetKeyText(Key(i));
      key.Ref = -1;
      EXPECT_EQ(tag->KeyFind(key), i) << Key(i);
    }
  }
  // Records added in front of, between and behind the keys there: the
  // pages they split and join end keyed.
  const int added = 30;
  {
    TcvTableHandler t(dir.File("T.DBF"), kReadWrite);
    ASSERT_TRUE(t.OpenTable());
    ASSERT_EQ(t.OpenIndexFile(path), 0);
    for (int i = 0; i < added; ++i) {
      t.BlankRecord();
      t.PutText(1, i % 3 == 0 ? "A" + Key(i) : i % 3 == 1 ? Key(i % c.keys + 1) + "M" : "Z" + Key(i));
      ASSERT_TRUE(t.Append()) << i;
    }
    t.CloseIndexFiles();
  }
  const cvwalker::Walk w = cvwalker::WalkNdx(cvtest::ReadFileBytes(path));
  EXPECT_EQ(w.entries.size(), size_t(c.keys + added));
  EXPECT_TRUE(w.Sound()) << w.problems.size() << " problems, the first: " << (w.Sound() ? "" : w.problems[0]);
  if (cvperl::ReaderPresent()) {
    EXPECT_EQ(cvperl::Count(path), long(c.keys + added));
  }
  EXPECT_TRUE(errors.Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, NdxInteriorPages, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
