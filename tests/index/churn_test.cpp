// NTX and NDX files after many key changes on an open index: records
// rewritten with new keys take their entries out of pages and into others,
// and every page left in the tree must still hold a key (readers of the
// formats miscount entries below empty leaves and keyless interior pages).
// The files are walked by the independent walker, counted by Perl's
// XBase::Index when it is installed, checked by cvdbf and compared with a
// tag built anew from the same table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/table/tablehandler.h"
#include "tests/index/independent_walker.h"
#include "tests/index/perl_xbase.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"
#include "tests/tools/cvdbf_runner.h"

using cvtabletest::FieldSpec;
using cvtabletest::Record;
using cvtabletest::WriteTable;

namespace {

constexpr uint8_t kReadWrite = 0x02;
constexpr int kRecords = 2000;
constexpr int kChanges = 6000;

struct Case {
  const char* file;
  int keyLength;      // the field's width, all of it used by the keys
  const char* pages;  // what a page then takes, for the test's name
};

// Key lengths from many entries a page down to pages of two to four.
const Case kCases[] = {
    {"C.NTX", 12, "NTX50"}, {"C.NTX", 100, "NTX8"}, {"C.NTX", 150, "NTX4"},
    {"C.NTX", 200, "NTX2"}, {"C.NDX", 12, "NDX25"}, {"C.NDX", 100, "NDX4"},
    {"C.NDX", 120, "NDX3"}, {"C.NDX", 200, "NDX2"}, {"C.NDX", 240, "NDX2Long"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file << " keys of " << c.keyLength; }

bool IsNtx(const Case& c) { return std::string(c.file).find(".NTX") != std::string::npos; }

cvwalker::Walk WalkFile(const Case& c, const std::string& path) {
  const std::vector<uint8_t> bytes = cvtest::ReadFileBytes(path);
  return IsNtx(c) ? cvwalker::WalkNtx(bytes) : cvwalker::WalkNdx(bytes);
}

// Few values, so that equal keys meet on pages, each long enough to fill
// the field.
std::string KeyFor(std::mt19937& random, int width) {
  char head[16];
  std::snprintf(head, sizeof head, "K%04u", unsigned(random() % 1500));
  std::string key(head);
  key.resize(size_t(width) - 1, char('a' + key[4] - '0'));
  return key;
}

std::vector<std::pair<std::string, uint32_t>> Sorted(const cvwalker::Walk& w) {
  std::vector<std::pair<std::string, uint32_t>> entries;
  for (const cvwalker::Entry& e : w.entries) entries.emplace_back(e.key, e.recNo);
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::string> KeysInOrder(const cvwalker::Walk& w) {
  std::vector<std::string> keys;
  for (const cvwalker::Entry& e : w.entries) keys.push_back(e.key);
  return keys;
}

class ChurnTest : public ::testing::TestWithParam<Case> {};

TEST_P(ChurnTest, NoKeylessPageAfterThousandsOfKeyChanges) {
  const Case c = GetParam();
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  const std::vector<FieldSpec> fields = {{"NAME", 'C', c.keyLength}};
  std::mt19937 random(20270101u + unsigned(c.keyLength));
  std::vector<std::string> keys, records;
  for (int i = 0; i < kRecords; ++i) {
    keys.push_back(KeyFor(random, c.keyLength));
    records.push_back(Record(fields, {keys.back()}));
  }
  const std::string table = dir.File("T.DBF"), index = dir.File(c.file);
  WriteTable(table, fields, records);
  {
    TcvTableHandler t(table, kReadWrite);
    ASSERT_TRUE(t.OpenTable());
    t.CreateIndex(c.file, "", "NAME", "", 1, 0);
    ASSERT_EQ(t.OpenIndexFile(c.file), 0);
    for (int i = 0; i < kChanges; ++i) {
      const int r = 1 + int(random() % kRecords);
      keys[size_t(r - 1)] = KeyFor(random, c.keyLength);
      ASSERT_TRUE(t.GoTo(r));
      t.PutText(1, keys[size_t(r - 1)]);
      ASSERT_TRUE(t.WriteRecord(r)) << i;
    }
    t.CloseIndexFiles();
  }
  const cvwalker::Walk w = WalkFile(c, index);
  EXPECT_TRUE(w.Sound()) << w.problems.size() << " problems, the first: " << (w.Sound() ? "" : w.problems[0]);
  std::vector<std::pair<std::string, uint32_t>> expected;
  for (size_t i = 0; i < keys.size(); ++i) expected.emplace_back(keys[i], uint32_t(i + 1));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Sorted(w), expected);
  if (cvperl::ReaderPresent()) {
    EXPECT_EQ(cvperl::Count(index), long(kRecords));
  }
  const cvtest::ToolResult check = cvtest::RunCvdbf({"check", table, "--index", index});
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;

  // A tag built anew from the table walks the same keys in the same order.
  const std::string rebuilt = std::string("R") + (IsNtx(c) ? ".NTX" : ".NDX");
  {
    TcvTableHandler t(table, kReadWrite);
    ASSERT_TRUE(t.OpenTable());
    t.CreateIndex(rebuilt, "", "NAME", "", 1, 0);
  }
  const cvwalker::Walk fresh = WalkFile(c, dir.File(rebuilt));
  EXPECT_TRUE(fresh.Sound());
  EXPECT_EQ(KeysInOrder(w), KeysInOrder(fresh));
  EXPECT_EQ(Sorted(w), Sorted(fresh));
  EXPECT_TRUE(errors.Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, ChurnTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.pages); });

TEST(ChurnShrink, NtxTreeGivesWayLevelByLevel) {
  // Records leave the FOR condition one by one until three are left: the
  // tree loses its levels, and takes them again when the records return.
  // Perl's XBase::Index reads no NTX file with a FOR condition.
  const Case c{"S.NTX", 150, "NTX4"};
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  const std::vector<FieldSpec> fields = {{"NAME", 'C', c.keyLength}, {"IN", 'C', 1}};
  std::mt19937 random(7u);
  std::vector<std::string> records;
  for (int i = 0; i < kRecords; ++i) records.push_back(Record(fields, {KeyFor(random, c.keyLength), "Y"}));
  const std::string table = dir.File("T.DBF"), index = dir.File(c.file);
  WriteTable(table, fields, records);
  std::vector<int> order;
  for (int r = 1; r <= kRecords; ++r) order.push_back(r);
  std::shuffle(order.begin(), order.end(), random);
  auto setAll = [&](size_t from, size_t to, const char* in) {
    TcvTableHandler t(table, kReadWrite);
    ASSERT_TRUE(t.OpenTable());
    ASSERT_EQ(t.OpenIndexFile(c.file), 0);
    for (size_t i = from; i < to; ++i) {
      ASSERT_TRUE(t.GoTo(order[i]));
      t.PutText(2, in);
      ASSERT_TRUE(t.WriteRecord(order[i])) << i;
    }
    t.CloseIndexFiles();
  };
  {
    TcvTableHandler t(table, kReadWrite);
    ASSERT_TRUE(t.OpenTable());
    t.CreateIndex(c.file, "", "NAME", "IN = 'Y'", 1, 0);
  }
  const size_t left = 3;
  setAll(0, order.size() - left, "N");
  const cvwalker::Walk shrunk = WalkFile(c, index);
  EXPECT_TRUE(shrunk.Sound()) << (shrunk.Sound() ? "" : shrunk.problems[0]);
  EXPECT_EQ(shrunk.entries.size(), left);
  EXPECT_LE(shrunk.pages, 3);
  setAll(0, order.size() - left, "Y");
  const cvwalker::Walk grown = WalkFile(c, index);
  EXPECT_TRUE(grown.Sound()) << (grown.Sound() ? "" : grown.problems[0]);
  EXPECT_EQ(grown.entries.size(), size_t(kRecords));
  const cvtest::ToolResult check = cvtest::RunCvdbf({"check", table, "--index", index});
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  EXPECT_TRUE(errors.Reports().empty());
}

TEST(ChurnPerl, ReaderPresent) {
  if (!cvperl::ReaderPresent())
    GTEST_SKIP() << "Perl's XBase::Index is not installed (libdbd-xbase-perl): entries are not counted with it";
}

}  // namespace
