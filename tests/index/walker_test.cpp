// NTX, NDX and CDX files as other programs read them: the files the engine
// writes, by a bulk build and by record-by-record upkeep, walked by the
// independent walker (every entry there once, in order, no page a reader of
// the format would not expect) and counted by Perl's XBase::Index when it
// is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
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

// Keys with duplicates, shared prefixes (which CDX leaves compress) and
// lengths that vary, in no particular order.
std::string KeyOf(int i, int n) {
  const int v = int((int64_t(i) * 7919) % std::max(n * 3 / 4, 1));
  static const char* const kWords[] = {"ALDER", "BIRCH", "CEDAR", "ELM", "FIR", "HAZEL", "OAK"};
  char text[32];
  std::snprintf(text, sizeof text, "%s%0*d", kWords[v % 7], 1 + v % 5, v);
  return text;
}

struct Format {
  const char* file;
  const char* tag;  // for CDX the tag in the file; empty for the single-tag formats
  cvwalker::Walk (*walk)(const std::vector<uint8_t>&, const std::string&);
};

cvwalker::Walk Ntx(const std::vector<uint8_t>& b, const std::string&) { return cvwalker::WalkNtx(b); }
cvwalker::Walk Ndx(const std::vector<uint8_t>& b, const std::string&) { return cvwalker::WalkNdx(b); }

const Format kFormats[] = {{"W.NTX", "", Ntx}, {"W.NDX", "", Ndx}, {"W.CDX", "NAME", cvwalker::WalkCdx}};

// Index files made in a temporary folder, by a bulk build or record by record.
class IndexMaker {
 protected:
  std::string Path(const char* name) { return dir_.File(name); }

  // The table's keys, record by record, after the index was made and kept;
  // the key field is width characters wide.
  std::vector<std::string> MakeIndex(const Format& f, int n, bool bulk, int width = 14) {
    const std::vector<FieldSpec> fields = {{"NAME", 'C', width}};
    std::vector<std::string> keys;
    std::vector<std::string> records;
    for (int i = 1; bulk && i <= n; ++i) {
      keys.push_back(KeyOf(i, n));
      records.push_back(Record(fields, {keys.back()}));
    }
    WriteTable(Path("T.DBF"), fields, records);
    TcvTableHandler t(Path("T.DBF"), kReadWrite);
    EXPECT_TRUE(t.OpenTable());
    t.CreateIndex(f.file, f.tag, "NAME", "", 1, 0);
    if (bulk) return keys;
    EXPECT_EQ(t.OpenIndexFile(f.file), 0);
    for (int i = 1; i <= n; ++i) {
      keys.push_back(KeyOf(i, n));
      t.BlankRecord();
      t.PutText(1, keys.back());
      EXPECT_TRUE(t.Append()) << i;
    }
    // Every seventh record takes another key: entries leave pages and join others.
    for (int r = 7; r <= n; r += 7) {
      keys[size_t(r - 1)] = KeyOf(r + n / 3, n) + "X";
      EXPECT_TRUE(t.GoTo(r));
      t.PutText(1, keys[size_t(r - 1)]);
      EXPECT_TRUE(t.WriteRecord(r)) << r;
    }
    t.CloseIndexFiles();
    return keys;
  }

  // Walks the file the format's way: sound, and every key of the table there once.
  void ExpectAllKeys(const Format& f, const std::vector<std::string>& keys) {
    const cvwalker::Walk w = f.walk(cvtest::ReadFileBytes(Path(f.file)), f.tag);
    EXPECT_TRUE(w.Sound()) << w.problems.size() << " problems, the first: " << (w.Sound() ? "" : w.problems[0]);
    std::vector<std::pair<std::string, uint32_t>> seen, expected;
    for (const cvwalker::Entry& e : w.entries) seen.emplace_back(e.key, e.recNo);
    for (size_t i = 0; i < keys.size(); ++i) expected.emplace_back(keys[i], uint32_t(i + 1));
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    if (cvperl::ReaderPresent()) {
      EXPECT_EQ(cvperl::Count(Path(f.file), f.tag), long(keys.size()));
    }
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
};

class WalkerTest : public IndexMaker, public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(WalkerTest, EveryEntryOnceInOrderOnPagesAReaderExpects) {
  const auto [n, bulk] = GetParam();
  for (const Format& f : kFormats) {
    SCOPED_TRACE(std::string(f.file) + (bulk ? " bulk" : " incremental") + " " + std::to_string(n));
    ExpectAllKeys(f, MakeIndex(f, n, bulk));
    std::remove(Path(f.file).c_str());
  }
  EXPECT_TRUE(errors_.Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, WalkerTest, ::testing::Combine(::testing::Values(100, 5000), ::testing::Bool()),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "Bulk" : "Incremental");
                         });

TEST(WalkerCvdbf, AppendWithIndexOfFiveThousandRows) {
  // As a user keeps an index: cvdbf index on the empty table, then
  // cvdbf append --index, one record at a time.
  constexpr int n = 5000;
  cvtest::TempDir dir;
  const std::string table = dir.File("T.DBF");
  std::string rows = "NAME\n";
  for (int i = 1; i <= n; ++i) rows += KeyOf(i, n) + "\n";
  const std::string csv = dir.File("in.csv");
  cvtest::WriteFileBytes(csv, std::vector<uint8_t>(rows.begin(), rows.end()));
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.file);
    ASSERT_EQ(cvtest::RunCvdbf({"create", table, "--force", "--flavour", "dbase4", "--field", "NAME;C;14"}).Status, 0);
    const std::string index = dir.File(f.file);
    std::remove(index.c_str());
    const std::string tag = *f.tag ? f.tag : "W";
    ASSERT_EQ(cvtest::RunCvdbf({"index", table, "--file", index, "--tag", tag, "--key", "NAME"}).Status, 0);
    const auto r = cvtest::RunCvdbf({"append", table, "--csv", csv, "--index", index});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const cvwalker::Walk w = f.walk(cvtest::ReadFileBytes(index), f.tag);
    EXPECT_TRUE(w.Sound()) << w.problems.size() << " problems, the first: " << (w.Sound() ? "" : w.problems[0]);
    EXPECT_EQ(w.entries.size(), size_t(n));
    if (cvperl::ReaderPresent()) {
      EXPECT_EQ(cvperl::Count(index, f.tag), long(n));
    }
  }
}

TEST(WalkerPerl, ReaderPresent) {
  if (!cvperl::ReaderPresent())
    GTEST_SKIP() << "Perl's XBase::Index is not installed (libdbd-xbase-perl): entries are not counted with it";
}

// A million keys: too slow under the sanitizers, run by hand in a release
// build with --gtest_also_run_disabled_tests. Keys of 30 characters fill
// NTX pages of 24 keys, where a million keys end just after a full level.
TEST(WalkerMillion, DISABLED_BulkBuildsOfAMillionKeys) {
  constexpr int n = 1000000;
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 30}};
  cvtest::TempDir dir;
  std::vector<std::string> records;
  records.reserve(n);
  for (int i = 1; i <= n; ++i) records.push_back(Record(fields, {KeyOf(i, n)}));
  WriteTable(dir.File("T.DBF"), fields, records);
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.file);
    TcvTableHandler t(dir.File("T.DBF"), kReadWrite);
    ASSERT_TRUE(t.OpenTable());
    t.CreateIndex(f.file, f.tag, "NAME", "", 1, 0);
    const cvwalker::Walk w = f.walk(cvtest::ReadFileBytes(dir.File(f.file)), f.tag);
    EXPECT_TRUE(w.Sound()) << w.problems.size() << " problems, the first: " << (w.Sound() ? "" : w.problems[0]);
    EXPECT_EQ(w.entries.size(), size_t(n));
    if (cvperl::ReaderPresent()) {
      EXPECT_EQ(cvperl::Count(dir.File(f.file), f.tag), long(n));
    }
  }
}

// NDX keys of 161 to 244 characters leave room for two entries a page, and
// an interior page for two keys and the child behind them.
class WalkerNdxTwoEntries : public IndexMaker, public ::testing::TestWithParam<std::tuple<int, int, bool>> {};

TEST_P(WalkerNdxTwoEntries, EveryEntryOnceInOrderOnPagesAReaderExpects) {
  const auto [width, n, bulk] = GetParam();
  const Format& f = kFormats[1];
  ExpectAllKeys(f, MakeIndex(f, n, bulk, width));
  EXPECT_TRUE(errors_.Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, WalkerNdxTwoEntries,
                         ::testing::Combine(::testing::Values(200, 240), ::testing::Values(100, 1000),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return "Keys" + std::to_string(std::get<0>(info.param)) + "_" +
                                  std::to_string(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) ? "Bulk" : "Incremental");
                         });

}  // namespace
