// The commands that read many records read them in blocks: the block walk in
// file order meets the records a walk by GoTo meets, those another program
// appends meanwhile included; eval of every record says what eval of each
// record says; scan, whose read-ahead stays on between its searches, finds
// every match; dump in index order, which reads close records from a window,
// writes the records of the file-order dump in the order of the tag.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "tests/support/dbf_image.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"
#include "tools/fileorder.h"

namespace {

using cvtest::RunCvdbf;
using cvtest::ToolResult;

constexpr uint8_t kShared = cvfs::fmRead | cvfs::fmShareDenyNone;
constexpr uint8_t kSharedWrite = cvfs::fmReadWrite | cvfs::fmShareDenyNone;

// One record as a walk met it: its number and its bytes.
using Met = std::vector<std::pair<int32_t, std::vector<uint8_t>>>;

void Note(Met& met, const TcvDBFFile& t) {
  met.emplace_back(t.CurrentRecord, std::vector<uint8_t>(t.RecordBuffer.begin(), t.RecordBuffer.end() - 1));
}

// during(t, n) runs after the walk met its n-th record.
template <class During>
Met WalkByGoTo(TcvDBFFile& t, During during) {
  Met met;
  for (bool ok = t.GoTo(RecFirst); ok; ok = t.GoTo(RecNext)) {
    Note(met, t);
    during(t, met.size());
  }
  return met;
}

template <class During>
Met WalkInBlocks(TcvDBFFile& t, bool skipDeleted, During during) {
  Met met;
  EXPECT_TRUE(CvdbfForEachRecord(t, skipDeleted, [&] {
    Note(met, t);
    during(t, met.size());
    return true;
  }));
  return met;
}

void Nothing(TcvDBFFile&, size_t) {}

TEST(BlockReads, MeetWhatGoToMeetsOnEveryFixtureTable) {
  const auto tables = cvtest::FixtureFiles({".dbf"});
  if (tables.empty()) GTEST_SKIP() << "no fixtures";
  int walked = 0;
  for (const auto& path : tables) {
    SCOPED_TRACE(path.string());
    cvtest::ErrorRecorder errors;
    TcvDBFFile byGoTo(path.string(), kShared), inBlocks(path.string(), kShared);
    if (byGoTo.ObjType != otDBFFile || !byGoTo.OpenTable() || !inBlocks.OpenTable()) continue;
    errors.Clear();
    const Met expected = WalkByGoTo(byGoTo, Nothing);
    const bool reported = !errors.Reports().empty();
    errors.Clear();
    EXPECT_EQ(WalkInBlocks(inBlocks, false, Nothing), expected);
    EXPECT_EQ(!errors.Reports().empty(), reported);
    Met kept;
    for (const auto& m : expected)
      if (m.second.empty() || m.second[0] != '*') kept.push_back(m);
    TcvDBFFile again(path.string(), kShared);
    ASSERT_TRUE(again.OpenTable());
    EXPECT_EQ(WalkInBlocks(again, true, Nothing), kept);
    ++walked;
  }
  EXPECT_GT(walked, 100);
}

// NAME C(10), N N(6): n records, N holding the record number.
void WriteNumbered(const std::string& path, int32_t n) {
  cvtest::DbfImageSpec spec;
  spec.Fields = {{"NAME", 'C', 10}, {"N", 'N', 6}};
  for (int32_t i = 1; i <= n; ++i) {
    char record[32];
    std::snprintf(record, sizeof record, "%cRecord%-4d%6d", i % 10 == 0 ? '*' : ' ', i % 10000, i);
    spec.Records.push_back(record);
  }
  cvtest::WriteDbfImage(path, spec);
}

// Another program appends records while the walk is at its first record, at a
// block's end and at the table's end: both walks meet them all, in order.
TEST(BlockReads, MeetRecordsAppendedDuringTheWalk) {
  constexpr int32_t kRecords = 30000;  // 17 bytes each: two blocks and more
  constexpr int32_t kAppended = 40;
  const int32_t perBlock = int32_t(kCvdbfBlockBytes / 17);
  for (const size_t at : {size_t(1), size_t(perBlock), size_t(kRecords)}) {
    SCOPED_TRACE(at);
    Met walks[2];
    for (int way = 0; way < 2; ++way) {
      cvtest::TempDir dir;
      const std::string path = dir.File("GROWS.DBF");
      WriteNumbered(path, kRecords);
      TcvDBFFile reader(path, kShared), writer(path, kSharedWrite);
      ASSERT_TRUE(reader.OpenTable());
      ASSERT_TRUE(writer.OpenTable());
      auto append = [&](TcvDBFFile&, size_t met) {
        if (met != at) return;
        for (int32_t i = 1; i <= kAppended; ++i) {
          writer.BlankRecord();
          ASSERT_TRUE(writer.PutText(1, "Appended"));
          ASSERT_TRUE(writer.PutNumber(2, kRecords + i));
          ASSERT_TRUE(writer.Append());
        }
        ASSERT_TRUE(writer.Flush());
      };
      walks[way] = way == 0 ? WalkByGoTo(reader, append) : WalkInBlocks(reader, false, append);
      writer.Close();
    }
    ASSERT_EQ(walks[0].size(), size_t(kRecords + kAppended));
    EXPECT_EQ(walks[1], walks[0]);
    EXPECT_EQ(walks[1].back().first, kRecords + kAppended);
  }
}

// Matches in every read-ahead block, the search going on after each in the
// block the last one read: every record whose name matches, none twice.
TEST(BlockReads, ScanFindsEveryMatchAcrossReadAheadBlocks) {
  if (!std::filesystem::exists(CARDECK_CVDBF)) GTEST_SKIP() << "cvdbf is not built";
  cvtest::TempDir dir;
  const std::string path = dir.File("NUMBERS.DBF");
  constexpr int32_t kRecords = 30000;  // 17 bytes each: some 16 blocks of 32 KB
  WriteNumbered(path, kRecords);
  const ToolResult r = RunCvdbf({"scan", path, "Record7*", "--field", "NAME", "--flags", "4"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::string expected;
  for (int32_t i = 1; i <= kRecords; ++i) {
    const std::string number = std::to_string(i % 10000);
    if (i % 10 != 0 && number[0] == '7') expected += std::to_string(i) + "\tNAME\t1\n";
  }
  EXPECT_EQ(r.Out, expected);
}

std::vector<std::string> Lines(const std::string& text, const char* end) {
  std::vector<std::string> lines;
  const size_t step = std::char_traits<char>::length(end);
  for (size_t start = 0, at; (at = text.find(end, start)) != std::string::npos; start = at + step)
    lines.push_back(text.substr(start, at - start));
  return lines;
}

TEST(BlockReads, EvalOfEveryRecordIsEvalOfEachRecord) {
  if (!std::filesystem::exists(CARDECK_CVDBF)) GTEST_SKIP() << "cvdbf is not built";
  cvtest::TempDir dir;
  const std::string path = dir.File("NUMBERS.DBF");
  WriteNumbered(path, 45);
  const std::string expression = "TRIM(NAME) + STR(N * 2, 8) + IIF(DELETED(), \"*\", \"\")";
  const ToolResult all = RunCvdbf({"eval", path, expression});
  ASSERT_EQ(all.Status, 0) << all.Err;
  std::string each;
  for (int32_t k = 1; k <= 45; ++k) {
    const ToolResult one = RunCvdbf({"eval", path, expression, "--record", std::to_string(k)});
    ASSERT_EQ(one.Status, 0) << one.Err;
    each += one.Out;
  }
  EXPECT_EQ(all.Out, each);
  EXPECT_EQ(Lines(all.Out, "\n").size(), 45u);
}

// Dump in the order of tags near file order (ascending, descending, a few
// places astray) and far from it, the table spanning many windows: the
// file-order dump's lines in the order the tag's entries give.
TEST(BlockReads, DumpInIndexOrderIsTheFileOrderDumpReordered) {
  if (!std::filesystem::exists(CARDECK_CVDBF)) GTEST_SKIP() << "cvdbf is not built";
  cvtest::TempDir dir;
  const std::string path = dir.File("ORDERS.DBF");
  cvtest::DbfImageSpec spec;
  spec.Fields = {{"SEQ", 'N', 7}, {"NEAR", 'N', 7}, {"FAR", 'C', 8}};
  constexpr int32_t kRecords = 6000;  // 23 bytes each: four windows and more
  for (int32_t i = 1; i <= kRecords; ++i) {
    char record[32];
    const int32_t near = i + int32_t(uint32_t(i) * 7919u % 13u) - 6;
    const uint32_t far = uint32_t(i) * 2654435761u % 100000000u;
    std::snprintf(record, sizeof record, "%c%7d%7d%08u", i % 7 == 0 ? '*' : ' ', i, near, far);
    spec.Records.push_back(record);
  }
  cvtest::WriteDbfImage(path, spec);
  const std::vector<std::pair<std::string, std::vector<std::string>>> tags = {
      {"SEQ", {"--key", "SEQ"}},
      {"BACK", {"--key", "SEQ", "--descending"}},
      {"NEAR", {"--key", "NEAR"}},
      {"FAR", {"--key", "FAR"}},
  };
  for (const auto& [tag, how] : tags) {
    std::vector<std::string> args = {"index", path, "--tag", tag, "--file", "ORDERS.MDX"};
    args.insert(args.end(), how.begin(), how.end());
    const ToolResult built = RunCvdbf(args);
    ASSERT_EQ(built.Status, 0) << built.Err;
  }
  for (const bool deleted : {false, true}) {
    std::vector<std::string> plain = {"dump", path, "--deleted"};
    const ToolResult inFileOrder = RunCvdbf(plain);
    ASSERT_EQ(inFileOrder.Status, 0) << inFileOrder.Err;
    const std::vector<std::string> rows = Lines(inFileOrder.Out, "\r\n");  // header, then record k at k
    ASSERT_EQ(rows.size(), size_t(kRecords + 1));
    for (const auto& [tag, how] : tags) {
      SCOPED_TRACE(tag + (deleted ? " --deleted" : ""));
      const ToolResult keys = RunCvdbf({"keys", dir.File("ORDERS.MDX"), "--tag", tag, "--table", path});
      ASSERT_EQ(keys.Status, 0) << keys.Err;
      std::string expected = rows[0].substr(deleted ? 0 : rows[0].find(',') + 1) + "\r\n";
      for (const std::string& entry : Lines(keys.Out, "\n")) {
        const std::string& row = rows[size_t(std::stoi(entry.substr(0, entry.find('\t'))))];
        if (row[0] == '*' && !deleted) continue;
        expected += (deleted ? row : row.substr(row.find(',') + 1)) + "\r\n";
      }
      std::vector<std::string> ordered = {"dump", path, "--index", "ORDERS.MDX", "--tag", tag};
      if (deleted) ordered.push_back("--deleted");
      const ToolResult inTagOrder = RunCvdbf(ordered);
      ASSERT_EQ(inTagOrder.Status, 0) << inTagOrder.Err;
      EXPECT_EQ(inTagOrder.Out, expected);
    }
  }
}

}  // namespace
