// Writers facing a memo or index file they may not write (the file-services
// seam stands in for a read-only file, as CI runs as root): the operation is
// refused with a report and every file stays byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/fileservices.h"
#include "engine/storage/tablebuilder.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/table/built_table.h"
#include "tests/table/table_files.h"

namespace {

constexpr uint8_t kShared = cvfs::fmReadWrite | cvfs::fmShareDenyNone;

using Files = std::map<std::string, std::vector<uint8_t>>;

Files Snapshot(const std::string& dir) {
  Files files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] = cvtest::ReadFileBytes(e.path().string());
  return files;
}

// Lifts the seam's mark however the test ends.
class DenyWrite {
 public:
  explicit DenyWrite(std::string name) : name_(std::move(name)) { cvfs::DenyWriteForTests(name_, true); }
  ~DenyWrite() { cvfs::DenyWriteForTests(name_, false); }

 private:
  std::string name_;
};

struct Case {
  const char* name;
  const char* index;   // the index file the table is opened with
  const char* denied;  // the file made read-only
  std::function<bool(TcvTableHandler&)> run;
};

bool Rewrite(TcvTableHandler& t) {
  if (!t.GoTo(1)) return false;
  t.PutText(1, "ECHO");
  return t.WriteRecord(1);
}

bool Append(TcvTableHandler& t) {
  t.BlankRecord();
  t.PutText(1, "NEWCOMER");
  return t.Append();
}

const Case kCases[] = {
    {"pack, read-only memo", "T.MDX", "T.DBT", [](TcvTableHandler& t) { return t.PackRecords(); }},
    {"pack, read-only MDX", "T.MDX", "T.MDX", [](TcvTableHandler& t) { return t.PackRecords(); }},
    {"pack, read-only NDX", "NAME.NDX", "NAME.NDX", [](TcvTableHandler& t) { return t.PackRecords(); }},
    {"reindex, read-only MDX", "T.MDX", "T.MDX", [](TcvTableHandler& t) { return t.RebuildAllIndexes(); }},
    {"reindex, read-only NDX", "NAME.NDX", "NAME.NDX", [](TcvTableHandler& t) { return t.RebuildAllIndexes(); }},
    {"new tag, read-only MDX", "", "T.MDX",
     [](TcvTableHandler& t) {
       t.CreateIndex("T.MDX", "EXTRA", "UPPER(NAME)", "", 1, 0);
       return false;  // CreateIndex answers nothing; the report and the bytes tell
     }},
    {"append, read-only MDX", "T.MDX", "T.MDX", Append},
    {"append, read-only NDX", "NAME.NDX", "NAME.NDX", Append},
    {"rewrite, read-only MDX", "T.MDX", "T.MDX", Rewrite},
};

class ReadOnlyWritesTest : public ::testing::TestWithParam<int> {
 protected:
  // Four records, the second deleted, each with a memo; tag NAME in T.MDX and in NAME.NDX.
  void SetUp() override {
    ASSERT_TRUE(
        cvtabletest::BuildTable(dir_.File("T.DBF"), TcvDBFTypes::DBaseIV, {{"NAME", 'C', 10}, {"NOTES", 'M', 10}}));
    TcvTableHandler t(dir_.File("T.DBF"), kShared);
    ASSERT_TRUE(t.OpenTable());
    for (const char* name : {"DELTA", "ALPHA", "CHARLIE", "BRAVO"}) {
      t.BlankRecord();
      t.PutText(1, name);
      const std::string notes = std::string("notes of ") + name;
      ASSERT_TRUE(t.MemoWrite(2, notes.data(), uint32_t(notes.size())));
      ASSERT_TRUE(t.Append());
    }
    ASSERT_TRUE(t.GoTo(2));
    ASSERT_TRUE(t.DeleteRecord());
    t.CreateIndex("T.MDX", "NAME", "NAME", "", 1, 0);
    t.CreateIndex("NAME.NDX", "NAME", "NAME", "", 1, 0);
    ASSERT_TRUE(t.Close());
    ASSERT_TRUE(errors_.Reports().empty()) << errors_.Reports()[0].Info;
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
};

TEST_P(ReadOnlyWritesTest, IsRefusedAndChangesNothing) {
  const Case& c = kCases[GetParam()];
  const Files before = Snapshot(dir_.Path());
  {
    DenyWrite deny(dir_.File(c.denied));
    TcvTableHandler t(dir_.File("T.DBF"), kShared);
    ASSERT_TRUE(t.OpenTable());
    t.SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
    if (*c.index) {
      ASSERT_EQ(t.OpenIndexFile(c.index), 0);
    }
    EXPECT_FALSE(c.run(t));
    t.Close();
  }
  ASSERT_FALSE(errors_.Reports().empty());
  EXPECT_EQ(errors_.Reports()[0].Code, ecAccessDenied) << errors_.Reports()[0].Info;
  const Files after = Snapshot(dir_.Path());
  ASSERT_EQ(after.size(), before.size()) << "a file was left behind or removed";
  for (const auto& [name, bytes] : before) EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyWritesTest, ::testing::Range(0, int(std::size(kCases))),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string n = kCases[info.param].name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
