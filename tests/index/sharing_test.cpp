// Seeks on a shared index: what another writer appended is found by the next
// seek, and pages read under the index lock are not read again while it lasts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/index/indexfile.h"
#include "engine/index/indextag.h"
#include "engine/storage/diskfile.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"

namespace {

using cvtabletest::FieldSpec;

constexpr uint8_t kShared = 0x42;
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 12}};

struct IndexCase {
  const char* name;
  const char* file;
  const char* tag;     // as CreateIndex takes it
  const char* master;  // as SelectTag takes it
};

class SharedSeeks : public testing::TestWithParam<IndexCase> {
 protected:
  void SetUp() override {
    std::vector<std::string> records;
    for (int i = 1; i <= 2000; ++i) records.push_back(cvtabletest::Record(kFields, {"N" + std::to_string(i * 3)}));
    cvtabletest::WriteTable(dir_.File("T.DBF"), kFields, records);
    TcvTableHandler builder(dir_.File("T.DBF"), kShared);
    ASSERT_TRUE(builder.OpenTable());
    builder.CreateIndex(GetParam().file, GetParam().tag, "NAME", "", 1, 0);
  }
  std::unique_ptr<TcvTableHandler> Handler() {
    auto t = std::make_unique<TcvTableHandler>(dir_.File("T.DBF"), kShared);
    EXPECT_TRUE(t->OpenTable());
    EXPECT_EQ(t->OpenIndexFile(GetParam().file), 0);
    EXPECT_EQ(t->SelectTag(GetParam().master, false), 1);
    t->ExactMatch = true;
    return t;
  }
  static TcvIndexFile& FileOf(TcvTableHandler& t) { return *t.IndexFileAt(1); }
  static bool Seek(TcvTableHandler& t, const std::string& key) { return t.FindKey(key) && t.Found; }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
};

TEST_P(SharedSeeks, AnotherHandlersAppendIsFoundByTheNextSeek) {
  auto reader = Handler();
  auto writer = Handler();
  ASSERT_TRUE(Seek(*reader, "N300"));
  EXPECT_FALSE(Seek(*reader, "N301"));
  writer->BlankRecord();
  writer->PutText(1, "N301");
  ASSERT_TRUE(writer->Append());
  EXPECT_TRUE(Seek(*reader, "N301"));
  EXPECT_EQ(reader->CurrentRecord, 2001);

  // Pages the reader kept while it held the lock are not trusted once it let go.
  ASSERT_TRUE(reader->LockIndexFiles());
  EXPECT_FALSE(Seek(*reader, "N302"));
  reader->UnlockIndexFiles();
  writer->BlankRecord();
  writer->PutText(1, "N302");
  ASSERT_TRUE(writer->Append());
  ASSERT_TRUE(reader->LockIndexFiles());
  EXPECT_TRUE(Seek(*reader, "N302"));
  EXPECT_EQ(reader->CurrentRecord, 2002);
  reader->UnlockIndexFiles();
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_P(SharedSeeks, UnderTheLockASeekReadsNoPageTwice) {
  auto t = Handler();
  TcvDiskFile& disk = *FileOf(*t).Disk;
  // Unlocked, every seek reads its path again, root first.
  ASSERT_TRUE(Seek(*t, "N600"));
  const int64_t before = disk.Reads;
  ASSERT_TRUE(Seek(*t, "N600"));
  EXPECT_GT(disk.Reads, before);

  ASSERT_TRUE(t->LockIndexFiles());
  ASSERT_TRUE(Seek(*t, "N600"));
  ASSERT_TRUE(Seek(*t, "N3000"));
  const int64_t held = disk.Reads;
  for (const char* key : {"N600", "N3000", "N600"}) {
    EXPECT_TRUE(Seek(*t, key)) << key;
  }
  EXPECT_EQ(disk.Reads, held);
  t->UnlockIndexFiles();
  ASSERT_TRUE(Seek(*t, "N600"));
  EXPECT_GT(disk.Reads, held);
  EXPECT_TRUE(errors_.Reports().empty());
}

const IndexCase kIndexes[] = {
    {"Mdx", "T.MDX", "NAME", "NAME"},
    {"Ndx", "T.NDX", "", "T"},
    {"Ntx", "T.NTX", "", "T"},
    {"Cdx", "T.CDX", "NAME", "NAME"},
};

INSTANTIATE_TEST_SUITE_P(Formats, SharedSeeks, testing::ValuesIn(kIndexes),
                         [](const testing::TestParamInfo<IndexCase>& info) { return info.param.name; });

}  // namespace
