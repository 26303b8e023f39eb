// An MDX file whose tag count was damaged while its tag table still links to
// the tags is damaged, not a sound file with fewer tags; an MDX that holds no
// tag because none was made, or because all were dropped, stays sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/index/mdxfile.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;

constexpr uint8_t kReadWrite = 0x02;
// Byte offset in the file header of the 16-bit little-endian tag count.
constexpr size_t kTagCount = 28;
// The tag table starts at byte 512 and holds 32-byte entries, and byte 17 of an entry links to
// another one. Entry 1's link is therefore byte 512 + 32 + 17 = 561.
constexpr size_t kEntry = 512, kEntrySize = 32, kLink = 17;

class MdxTagCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = dir_.File("T.DBF");
    ASSERT_EQ(
        RunCvdbf({"create", table_, "--flavour", "dbase4", "--field", "NAME;C;20", "--field", "CITY;C;20"}).Status, 0);
    const std::string csv = dir_.File("in.csv");
    const std::string rows = "NAME,CITY\nBob,Oslo\nAlice,Lima\n";
    cvtest::WriteFileBytes(csv, std::vector<uint8_t>(rows.begin(), rows.end()));
    ASSERT_EQ(RunCvdbf({"append", table_, "--csv", csv}).Status, 0);
    mdx_ = dir_.File("T.MDX");
  }
  void TwoTags() {
    ASSERT_EQ(RunCvdbf({"index", table_, "--tag", "CITY", "--key", "CITY"}).Status, 0);
    ASSERT_EQ(RunCvdbf({"index", table_, "--tag", "NAME", "--key", "NAME"}).Status, 0);
  }
  // Rewrites the index file in place. The size check comes before the callback because the
  // callbacks store at fixed offsets, the highest being 561.
  void Patch(const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> b = cvtest::ReadFileBytes(mdx_);
    ASSERT_GE(b.size(), 2048u);
    change(b);
    cvtest::WriteFileBytes(mdx_, b);
  }
  cvtest::ToolResult Check() { return RunCvdbf({"check", table_, "--index", mdx_}); }

  cvtest::TempDir dir_;
  std::string table_, mdx_;
};

TEST_F(MdxTagCountTest, ACountBelowTheLinkedTagsIsDamage) {
  for (uint16_t count : {0, 1}) {
    SCOPED_TRACE(count);
    // Each round needs a fresh file, since indexing into the one patched by the round before would
    // start from damage.
    std::remove(mdx_.c_str());
    TwoTags();
    // A sound result before the patch ties the later failure to the count alone.
    ASSERT_EQ(Check().Status, 0);
    Patch([&](std::vector<uint8_t>& b) { cvbytes::PutU16LE(&b[kTagCount], count); });
    const auto r = Check();
    EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
    EXPECT_EQ(r.Out.find("sound: "), std::string::npos) << r.Out;
    // The library must agree with the command: the file is refused and marked as bad, not just
    // absent.
    TcvMDXFile f(nullptr, mdx_, kReadWrite);
    EXPECT_FALSE(f.Opened);
    EXPECT_TRUE(f.BadIndex);
  }
}

TEST_F(MdxTagCountTest, AnEntryNoCountedEntryLinksToIsLeftAlone) {
  // Stale bytes of a tag another program dropped without clearing them.
  TwoTags();
  Patch([](std::vector<uint8_t>& b) {
    cvbytes::PutU16LE(&b[kTagCount], 1);
    // With entry 1's link cleared, nothing counted leads to the second tag. Count and links then
    // agree on one tag, unlike the test above, where the links still reach further than the count.
    b[kEntry + kEntrySize * 1 + kLink] = 0;
  });
  const auto r = Check();
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("sound: 1 tag"), std::string::npos) << r.Out;
}

// Covers both ways to have no tags: a new file, and one whose two tags were deleted. The inner
// scopes end the file object before the command opens the same path.
TEST_F(MdxTagCountTest, AnMdxWithoutTagsIsSound) {
  {
    cvtest::ErrorRecorder errors;
    TcvMDXFile made(nullptr, mdx_, cvindex::kCreateMode);
    ASSERT_TRUE(made.Opened);
  }
  auto r = Check();
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("sound: 0 tags"), std::string::npos) << r.Out;

  // Every tag dropped again.
  TwoTags();
  {
    TcvMDXFile f(nullptr, mdx_, kReadWrite);
    ASSERT_TRUE(f.Opened);
    EXPECT_TRUE(f.DeleteTag("CITY"));
    EXPECT_TRUE(f.DeleteTag("NAME"));
  }
  r = Check();
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("sound: 0 tags"), std::string::npos) << r.Out;
}

}  // namespace
