// NDX and NTX files that another program makes anew while they are open: the
// next locked update or seek reads the new header (key expression, key
// length, root) instead of keeping what it read at open.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/index/indexfile.h"
#include "engine/index/indextag.h"
#include "engine/table/tablehandler.h"
#include "tests/index/independent_walker.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"

using cvtabletest::FieldSpec;
using cvtabletest::Record;
using cvtabletest::WriteTable;

namespace {

constexpr uint8_t kShared = 0x42;
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10}, {"CITY", 'C', 20}};

struct Case {
  const char* file;
  cvwalker::Walk (*walk)(const std::vector<uint8_t>&);
};
const Case kCases[] = {{"W.NTX", cvwalker::WalkNtx}, {"W.NDX", cvwalker::WalkNdx}};
void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

class TagRereadTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::vector<std::string> records;
    for (const auto& [name, city] :
         std::vector<std::pair<std::string, std::string>>{{"BOB", "OSLO"}, {"ALICE", "LIMA"}, {"CAROL", "BERN"}})
      records.push_back(Record(kFields, {name, city}));
    WriteTable(dir_.File("T.DBF"), kFields, records);
  }
  std::unique_ptr<TcvTableHandler> Handler() {
    auto t = std::make_unique<TcvTableHandler>(dir_.File("T.DBF"), kShared);
    EXPECT_TRUE(t->OpenTable());
    return t;
  }
  // (key, record) of the file, in the walker's order.
  std::vector<std::pair<std::string, uint32_t>> Entries() {
    const cvwalker::Walk w = GetParam().walk(cvtest::ReadFileBytes(dir_.File(GetParam().file)));
    EXPECT_TRUE(w.Sound()) << (w.Sound() ? "" : w.problems[0]);
    std::vector<std::pair<std::string, uint32_t>> e;
    for (const auto& entry : w.entries) e.emplace_back(entry.key, entry.recNo);
    return e;
  }
  static TcvIndexTag* Tag(TcvTableHandler& t) {
    TcvIndexFile* f = t.IndexFileAt(1);
    return f && f->TagCount() == 1 ? f->TagAt(0) : nullptr;
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
};

TEST_P(TagRereadTest, AnAppendAfterAnotherProgramRebuiltTheFileUsesTheNewKey) {
  const char* file = GetParam().file;
  auto a = Handler();
  a->CreateIndex(file, "", "NAME", "", 1, 0);
  ASSERT_EQ(a->OpenIndexFile(file), 0);
  ASSERT_NE(Tag(*a), nullptr);
  ASSERT_EQ(Tag(*a)->KeyExpr, "NAME");

  // Another program makes the file anew on a longer key.
  auto b = Handler();
  b->CreateIndex(file, "", "CITY", "", 1, 0);
  b.reset();

  a->BlankRecord();
  a->PutText(1, "DAVE");
  a->PutText(2, "ACCRA");
  ASSERT_TRUE(a->Append());
  ASSERT_NE(Tag(*a), nullptr);
  EXPECT_EQ(Tag(*a)->KeyExpr, "CITY");
  EXPECT_EQ(Tag(*a)->KeyLength, 20);
  a->CloseIndexFiles();
  EXPECT_EQ(Entries(),
            (std::vector<std::pair<std::string, uint32_t>>{{"ACCRA", 4}, {"BERN", 3}, {"LIMA", 2}, {"OSLO", 1}}));
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_P(TagRereadTest, ASeekUnderClipperLocksAfterARebuildFindsByTheNewKey) {
  const char* file = GetParam().file;
  auto a = Handler();
  a->SetLockProtocol(uint8_t(TcvLokProtocol::ClipLock));
  a->CreateIndex(file, "", "NAME", "", 1, 0);
  ASSERT_EQ(a->OpenIndexFile(file), 0);
  const std::string tagName = Tag(*a)->TagName;
  ASSERT_GT(a->SelectTag(tagName, false), 0);

  auto b = Handler();
  b->SetLockProtocol(uint8_t(TcvLokProtocol::ClipLock));
  b->CreateIndex(file, "", "CITY", "", 1, 0);
  b.reset();

  a->ExactMatch = true;
  EXPECT_TRUE(a->FindKey("LIMA"));
  EXPECT_EQ(a->CurrentRecord, 2);
  EXPECT_EQ(Tag(*a)->KeyExpr, "CITY");
  EXPECT_FALSE(a->FindKey("ALICE"));
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_P(TagRereadTest, AFileRebuiltOnTheSameKeyIsKept) {
  // Only the root moved: the tag object stays, and reads the new root.
  const char* file = GetParam().file;
  auto a = Handler();
  a->CreateIndex(file, "", "NAME", "", 1, 0);
  ASSERT_EQ(a->OpenIndexFile(file), 0);
  const TcvIndexTag* before = Tag(*a);
  auto b = Handler();
  b->CreateIndex(file, "", "NAME", "", 1, 0);
  b.reset();
  a->BlankRecord();
  a->PutText(1, "AARON");
  ASSERT_TRUE(a->Append());
  EXPECT_EQ(Tag(*a), before);
  a->CloseIndexFiles();
  const auto e = Entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e.front(), (std::pair<std::string, uint32_t>{"AARON", 4}));
  EXPECT_TRUE(errors_.Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, TagRereadTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.file).substr(2); });

}  // namespace
