// Writers stopped by a failing write: for every n, the n-th write call of a
// pack, a reindex, an append with two tags and an index build fails (disk
// full, half its bytes moved); the table and its index files must then be
// byte for byte as before or as after the operation, with no copy left
// behind, and the state after is sound by cvdbf check.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/fileservices.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"
#include "tests/tools/cvdbf_runner.h"

using cvtabletest::FieldSpec;
using cvtabletest::Record;
using cvtabletest::WriteTable;

namespace {

constexpr uint8_t kShared = cvfs::fmReadWrite | cvfs::fmShareDenyNone;
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 8}, {"AMOUNT", 'N', 6, 1}, {"OK", 'L', 1}};

using Files = std::map<std::string, std::vector<uint8_t>>;

// Every file of the folder; the time of day the table header carries is
// left out, as it differs between two runs of one operation.
Files Snapshot(const std::string& dir) {
  Files files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    auto bytes = cvtest::ReadFileBytes(e.path().string());
    if (e.path().extension() == ".DBF" && bytes.size() >= 24) std::fill(bytes.begin() + 16, bytes.begin() + 24, 0);
    files[e.path().filename().string()] = std::move(bytes);
  }
  return files;
}

void Restore(const std::string& dir, const Files& files) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
  for (const auto& [name, bytes] : files) cvtest::WriteFileBytes(dir + "/" + name, bytes);
}

struct Format {
  const char* name;
  std::vector<std::string> files;  // index files; MDX and CDX hold both tags in one
};

const Format kFormats[] = {
    {"MDX", {"T.MDX"}},
    {"CDX", {"T.CDX"}},
    {"NDX", {"NAME.NDX", "AMOUNT.NDX"}},
    {"NTX", {"NAME.NTX", "AMOUNT.NTX"}},
};

struct Operation {
  const char* name;
  std::function<void(TcvTableHandler&, const Format&)> run;
};

void AppendOne(TcvTableHandler& t, const Format&) {
  t.BlankRecord();
  t.PutText(1, "NEWCOMER");
  t.PutNumber(2, 42.5);
  t.PutLogical(3, true);
  t.Append();
}

void NewTag(TcvTableHandler& t, const Format& f) {
  const std::string file = f.files.size() == 1 ? f.files[0] : std::string("EXTRA") + f.files[0].substr(4);
  t.CreateIndex(file, "EXTRA", "NAME+STR(AMOUNT,6,1)", "", 1, 0);
}

const Operation kOperations[] = {
    {"pack", [](TcvTableHandler& t, const Format&) { t.PackRecords(); }},
    {"reindex", [](TcvTableHandler& t, const Format&) { t.RebuildAllIndexes(); }},
    {"append", AppendOne},
    {"index", NewTag},
};

class InterruptedWritesTest : public ::testing::TestWithParam<int> {
 protected:
  // Twelve records, three of them deleted, and the two tags NAME and AMOUNT
  // (the latter, where the format keeps FOR conditions, only for OK records).
  void MakeSound(const Format& f) {
    std::vector<std::string> recs;
    for (int i = 0; i < 12; ++i)
      recs.push_back(Record(
          kFields,
          {std::string(1, char('A' + (i * 5) % 12)) + "NAME", std::to_string(i * 3 - 10), i % 3 == 0 ? "F" : "T"},
          i % 4 == 1));
    WriteTable(dir_.File("T.DBF"), kFields, recs);
    TcvTableHandler t(dir_.File("T.DBF"), kShared);
    ASSERT_TRUE(t.OpenTable());
    const bool multi = f.files.size() == 1;
    t.CreateIndex(f.files[0], "NAME", "NAME", "", 1, 0);
    // Only the formats of several tags keep FOR conditions.
    t.CreateIndex(multi ? f.files[0] : f.files[1], "AMOUNT", "AMOUNT", multi ? "OK" : "", 1, 0);
    ASSERT_TRUE(t.Close());
    for (const auto& r : errors_.Reports()) ADD_FAILURE() << r.Code << " " << r.SubCode << " " << r.Info;
  }

  // Runs the operation on the files as they are, with write number n failing (0: none).
  void Run(const Operation& op, const Format& f, int32_t n) {
    cvfs::FailWritesForTests(n, 112);
    {
      TcvTableHandler t(dir_.File("T.DBF"), kShared);
      ASSERT_TRUE(t.OpenTable());
      t.SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
      for (const std::string& file : f.files) ASSERT_EQ(t.OpenIndexFile(file), 0) << file;
      op.run(t, f);
      t.Close();
    }
    calls_ = cvfs::WritesForTests();
    cvfs::FailWritesForTests(0, 0);
  }

  void ExpectSound(const Format& f) {
    std::vector<std::string> args = {"check", dir_.File("T.DBF")};
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
      const std::string ext = e.path().extension().string();
      if (ext != ".DBF") args.insert(args.end(), {"--index", e.path().string()});
    }
    const cvtest::ToolResult r = cvtest::RunCvdbf(args);
    EXPECT_EQ(r.Status, 0) << f.name << "\n" << r.Out << r.Err;
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  int32_t calls_ = 0;
};

TEST_P(InterruptedWritesTest, EveryFailingWriteLeavesTheFilesAsBeforeOrAsAfter) {
  const Operation& op = kOperations[GetParam()];
  for (const Format& f : kFormats) {
    SCOPED_TRACE(std::string(op.name) + " " + f.name);
    Restore(dir_.Path(), {});
    errors_.Clear();
    MakeSound(f);
    ASSERT_FALSE(HasFatalFailure());
    const Files before = Snapshot(dir_.Path());
    Run(op, f, 0);
    ASSERT_TRUE(errors_.Reports().empty()) << errors_.Reports()[0].Code << " " << errors_.Reports()[0].Info;
    const Files after = Snapshot(dir_.Path());
    const int32_t writes = calls_;
    ASSERT_GT(writes, 3);
    ExpectSound(f);  // a rebuild of a freshly built single-order file may change nothing
    for (int32_t n = 1; n <= writes; ++n) {
      Restore(dir_.Path(), before);
      errors_.Clear();
      Run(op, f, n);
      const Files now = Snapshot(dir_.Path());
      if (now == before) {
        // Nothing changed: the failure must have been reported.
        if (before != after) {
          EXPECT_FALSE(errors_.Reports().empty()) << "write " << n << " of " << writes;
        }
        continue;
      }
      ASSERT_EQ(now, after) << "write " << n << " of " << writes << " left neither the old nor the new files";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, InterruptedWritesTest, ::testing::Range(0, int(std::size(kOperations))),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kOperations[info.param].name);
                         });

}  // namespace
