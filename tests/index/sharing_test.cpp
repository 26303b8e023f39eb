// Seeks on a shared index: what another writer appended is found by the next
// seek, and pages read under the index lock are not read again while it lasts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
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

// Builder, reader and writer all open the table in this one mode, so the handlers in a test differ
// only in what they do.
constexpr uint8_t kShared = 0x42;
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 12}};

// tag and master differ for Ndx and Ntx: CreateIndex gets an empty tag there, and SelectTag goes
// by T, the base name of the file. Mdx and Cdx use NAME for both.
struct IndexCase {
  const char* name;
  const char* file;
  const char* tag;     // as CreateIndex takes it
  const char* master;  // as SelectTag takes it
};

class SharedSeeks : public testing::TestWithParam<IndexCase> {
 protected:
  // Record i holds N followed by 3 * i, so N300 is record 100 while N301 and N302 are absent and
  // free for the tests to append. The builder goes out of scope here, before a test opens its own
  // handlers.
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
    // Exact matching keeps an absent key a miss: the table holds N3012 and N3021, which begin with
    // N301 and N302, and a match on the front of a key could stop at them.
    t->ExactMatch = true;
    return t;
  }
  // IndexFileAt counts from 1, so this is the one index file Handler opened; TagAt, used further
  // down, counts from 0.
  static TcvIndexFile& FileOf(TcvTableHandler& t) { return *t.IndexFileAt(1); }
  static bool Seek(TcvTableHandler& t, const std::string& key) { return t.FindKey(key) && t.Found; }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
};

TEST_P(SharedSeeks, AnotherHandlersAppendIsFoundByTheNextSeek) {
  auto reader = Handler();
  auto writer = Handler();
  ASSERT_TRUE(Seek(*reader, "N300"));
  // This miss matters: the reader has now been through the pages where N301 belongs, so the later
  // hit shows that it looked at them again after the append.
  EXPECT_FALSE(Seek(*reader, "N301"));
  writer->BlankRecord();
  writer->PutText(1, "N301");
  ASSERT_TRUE(writer->Append());
  EXPECT_TRUE(Seek(*reader, "N301"));
  EXPECT_EQ(reader->CurrentRecord, 2001);

  // Pages the reader kept while it held the lock are not trusted once it let go.
  ASSERT_TRUE(reader->LockIndexFiles());
  EXPECT_FALSE(Seek(*reader, "N302"));
  // The reader has to let go before the writer appends, since the append updates the same index
  // file. Taking the lock again afterwards starts a new hold, which must not answer from the miss
  // seen in the first one.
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
  // Taken after a first seek, so that reads done once after opening are not counted as reads of
  // the repeated seek.
  const int64_t before = disk.Reads;
  ASSERT_TRUE(Seek(*t, "N600"));
  EXPECT_GT(disk.Reads, before);

  ASSERT_TRUE(t->LockIndexFiles());
  ASSERT_TRUE(Seek(*t, "N600"));
  ASSERT_TRUE(Seek(*t, "N3000"));
  // Both paths have been read under the lock by now. The loop then goes back and forth between the
  // two keys, so keeping only the path of the last seek would raise the count.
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

// (record, tag) walks of every tag of the file.
std::vector<std::vector<int32_t>> WalkAll(TcvIndexFile& file) {
  std::vector<std::vector<int32_t>> walks;
  for (int32_t i = 0; i < file.TagCount(); ++i) {
    TcvIndexTag& tag = *file.TagAt(i);
    std::vector<int32_t> seen;
    // KeyRead answers 0 behind the last entry. The cap of 100000, far above the 3500 entries
    // expected, ends the walk if damaged links lead in a circle.
    for (int32_t r = tag.KeyRead(RecFirst); r != 0 && seen.size() < 100000; r = tag.KeyRead(RecNext)) seen.push_back(r);
    walks.push_back(std::move(seen));
  }
  return walks;
}

// The same appends and rewrites, once under one lock hold and once with
// every write taking its own locks, leave the same tags; they hold what a
// rebuild holds.
TEST_P(SharedSeeks, UpkeepUnderOneLockHoldIsUpkeepRecordByRecord) {
  // Only the formats whose tags have names get a second tag, so there one write has two tags of
  // the same file to keep up. The copies below are made after this handler is gone, and both runs
  // start from equal files.
  if (std::string(GetParam().tag) != "") {
    TcvTableHandler second(dir_.File("T.DBF"), kShared);
    ASSERT_TRUE(second.OpenTable());
    second.CreateIndex(GetParam().file, "BACK", "NAME", "", 1, 1);
  }
  const std::vector<std::string> names = {"T.DBF", GetParam().file};
  std::filesystem::create_directories(dir_.File("held"));
  for (const std::string& n : names) std::filesystem::copy_file(dir_.File(n), dir_.File("held/" + n));
  auto run = [&](const std::string& table, bool held) {
    auto t = std::make_unique<TcvTableHandler>(table, kShared);
    EXPECT_TRUE(t->OpenTable());
    EXPECT_EQ(t->OpenIndexFile(GetParam().file), 0);
    // The fixed seed gives both runs the same names and record numbers. With only 500 names for
    // 1500 appends and 375 rewrites, many keys are equal and differ by record alone.
    std::mt19937 rng(17);
    auto name = [&rng] { return "M" + std::to_string(rng() % 500); };
    if (held) {
      EXPECT_TRUE(t->LockIndexFiles());
    }
    for (int i = 0; i < 1500; ++i) {
      t->BlankRecord();
      t->PutText(1, name());
      EXPECT_TRUE(t->Append()) << i;
      if (i % 4 == 0) {
        // The remainder runs from 0 to RecordCount - 1, so adding 1 gives a valid record number,
        // possibly that of the record just appended.
        const int32_t k = int32_t(1 + rng() % uint32_t(t->RecordCount));
        EXPECT_TRUE(t->GoTo(k));
        t->PutText(1, name());
        EXPECT_TRUE(t->WriteRecord(k)) << k;
      }
      // A search between the writes makes the held run look through pages that earlier writes
      // changed under the same lock.
      if (i % 100 == 0) {
        TcvIndexKey key;
        key.SetKeyText("N300");
        key.Ref = -1;
        EXPECT_GT(FileOf(*t).TagAt(0)->KeyFind(key), 0);
      }
    }
    if (held) t->UnlockIndexFiles();
    auto walks = WalkAll(FileOf(*t));
    EXPECT_TRUE(t->RebuildAllIndexes());
    auto rebuilt = WalkAll(FileOf(*t));
    EXPECT_EQ(walks.size(), rebuilt.size());
    for (size_t i = 0; i < walks.size() && i < rebuilt.size(); ++i) {
      auto a = walks[i], b = rebuilt[i];
      // Sorted, the lists tell which records a tag holds, and a record entered twice still shows.
      // Order is left out because equal names may stand differently after a rebuild.
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << "tag " << i;
    }
    return walks;
  };
  const auto byRecord = run(dir_.File("T.DBF"), false);
  const auto underHold = run(dir_.File("held/T.DBF"), true);
  ASSERT_FALSE(byRecord.empty());
  // 2000 records from SetUp and 1500 appended make 3500; a rewrite moves an entry but adds none.
  // The next check compares the unsorted walks, so the order of equal keys must agree between the
  // runs too.
  EXPECT_EQ(byRecord[0].size(), 3500u);
  EXPECT_EQ(underHold, byRecord);
  EXPECT_TRUE(errors_.Reports().empty());
}

// The extension alone selects the format, as CreateIndex and OpenIndexFile are given nothing else
// that names it.
const IndexCase kIndexes[] = {
    {"Mdx", "T.MDX", "NAME", "NAME"},
    {"Ndx", "T.NDX", "", "T"},
    {"Ntx", "T.NTX", "", "T"},
    {"Cdx", "T.CDX", "NAME", "NAME"},
};

INSTANTIATE_TEST_SUITE_P(Formats, SharedSeeks, testing::ValuesIn(kIndexes),
                         [](const testing::TestParamInfo<IndexCase>& info) { return info.param.name; });

}  // namespace
