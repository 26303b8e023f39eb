// Index files damaged in ways that used to make walks endless or checks lie,
// each made from a sound file of the same small table, run through cvdbf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;

size_t Lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// Ten records One..Ten in a 100-character field: two leaf pages in every format.
class DamagedIndexTest : public testing::Test {
 protected:
  void SetUp() override {
    table_ = dir_.File("t.dbf");
    ASSERT_EQ(RunCvdbf({"create", table_, "--flavour", "dbase4", "--field", "NAME;C;100"}).Status, 0);
    const std::string csv = dir_.File("in.csv");
    const std::string rows = "NAME\nOne\nTwo\nThree\nFour\nFive\nSix\nSeven\nEight\nNine\nTen\n";
    cvtest::WriteFileBytes(csv, std::vector<uint8_t>(rows.begin(), rows.end()));
    ASSERT_EQ(RunCvdbf({"append", table_, "--csv", csv}).Status, 0);
  }

  // Builds tag NAME (key NAME) in a file of the format; answers its path as
  // the engine names it.
  std::string Build(const std::string& ext) {
    if (ext == "mdx")
      EXPECT_EQ(RunCvdbf({"index", table_, "--tag", "NAME", "--key", "NAME"}).Status, 0);
    else
      EXPECT_EQ(
          RunCvdbf({"index", table_, "--file", dir_.File("NAME." + ext), "--tag", "NAME", "--key", "NAME"}).Status, 0);
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
      std::string found = e.path().extension().string();
      std::transform(found.begin(), found.end(), found.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (found == "." + ext) return e.path().string();
    }
    ADD_FAILURE() << "no ." << ext << " file";
    return dir_.File("missing");
  }

  cvtest::TempDir dir_;
  std::string table_;
};

// Where the stored key text starts, padded to the 100 bytes of the field.
size_t FindKey(const std::vector<uint8_t>& bytes, const std::string& text) {
  std::string key = text;
  key.resize(100, ' ');
  const auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
  return at == bytes.end() ? 0 : size_t(at - bytes.begin());
}

TEST_F(DamagedIndexTest, LeafEntryOfRecordZeroIsPassedOverAndReported) {
  // The formats whose leaf entries keep the record number just in front of
  // the key. NDX refuses the whole page of four such entries.
  struct Case {
    std::string ext;
    size_t listed;
  };
  for (const Case& c : std::vector<Case>{{"mdx", 9}, {"ntx", 9}, {"ndx", 6}}) {
    const std::string& ext = c.ext;
    SCOPED_TRACE(ext);
    const std::string index = Build(ext);
    auto bytes = cvtest::ReadFileBytes(index);
    const size_t key = FindKey(bytes, "Four");
    ASSERT_GE(key, 4u);
    ASSERT_EQ(cvbytes::GetU32LE(&bytes[key - 4]), 4u);
    cvbytes::PutU32LE(&bytes[key - 4], 0);
    cvtest::WriteFileBytes(index, bytes);

    auto r = RunCvdbf({"keys", index, "--tag", "NAME"});
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_EQ(Lines(r.Out), c.listed) << r.Out;
    EXPECT_EQ(r.Out.find("Four"), std::string::npos);
    EXPECT_NE(r.Err.find("damaged"), std::string::npos);

    r = RunCvdbf({"dump", table_, "--index", index, "--tag", "NAME"});
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_EQ(Lines(r.Out), c.listed + 1) << r.Out.substr(0, 400);  // the field names first
    EXPECT_NE(r.Err.find("damaged"), std::string::npos);
  }
}

TEST_F(DamagedIndexTest, ChildNamedTwiceByOnePageIsWalkedOnce) {
  // Twenty records: three leaves of 8, 8 and 4 entries under the root.
  const std::string csv = dir_.File("more.csv");
  const std::string rows = "NAME\nA1\nA2\nA3\nA4\nA5\nA6\nA7\nA8\nA9\nA10\n";
  cvtest::WriteFileBytes(csv, std::vector<uint8_t>(rows.begin(), rows.end()));
  ASSERT_EQ(RunCvdbf({"append", table_, "--csv", csv}).Status, 0);
  const std::string mdx = Build("mdx");
  auto bytes = cvtest::ReadFileBytes(mdx);
  ASSERT_GT(bytes.size(), 2048u + 20);
  // The root block of the only tag (header in block 4); its last entry is made to
  // name the first leaf again.
  const uint32_t root = cvbytes::GetU32LE(&bytes[2048]);
  const uint16_t entrySize = cvbytes::GetU16LE(&bytes[2048 + 18]);
  ASSERT_GE(bytes.size(), size_t(root) * 512 + 8 + 3 * size_t(entrySize));
  uint8_t* page = &bytes[size_t(root) * 512];
  ASSERT_EQ(cvbytes::GetU32LE(page), 2u);  // two keys and the page of the keys behind them
  cvbytes::PutU32LE(page + 8 + 2 * entrySize, cvbytes::GetU32LE(page + 8));
  cvtest::WriteFileBytes(mdx, bytes);

  auto r = RunCvdbf({"keys", mdx, "--tag", "NAME"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(Lines(r.Out), 16u) << r.Out;
  EXPECT_NE(r.Err.find("damaged"), std::string::npos);
  r = RunCvdbf({"check", table_, "--index", mdx});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Out.find("is reached twice"), std::string::npos) << r.Out;
}

TEST_F(DamagedIndexTest, CheckComparesTheHeaderWithTheKeyExpression) {
  struct Case {
    std::string ext;
    size_t keyLength;  // offset of the key length in the tag header
  };
  // CDX: the tag header follows the file header, the directory root and the tag's name.
  for (const Case& c : std::vector<Case>{{"mdx", 2048 + 12}, {"ndx", 12}, {"ntx", 14}, {"cdx", 1536 + 12}}) {
    SCOPED_TRACE(c.ext);
    const std::string index = Build(c.ext);
    auto bytes = cvtest::ReadFileBytes(index);
    ASSERT_GT(bytes.size(), c.keyLength + 2);
    ASSERT_EQ(cvbytes::GetU16LE(&bytes[c.keyLength]), 100u);
    cvbytes::PutU16LE(&bytes[c.keyLength], 1);
    cvtest::WriteFileBytes(index, bytes);

    auto r = RunCvdbf({"check", table_, "--index", index});
    EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("NAME: the header gives key length 1, the key expression gives 100"), std::string::npos)
        << r.Out;
  }
}

TEST_F(DamagedIndexTest, CheckComparesTheHeaderWithItsPages) {
  // The key length agrees with the expression, the entry size does not.
  for (const std::string ext : {"mdx", "ndx"}) {
    SCOPED_TRACE(ext);
    const std::string index = Build(ext);
    auto bytes = cvtest::ReadFileBytes(index);
    const size_t entrySize = ext == "mdx" ? 2048 + 18 : 18;
    ASSERT_GT(bytes.size(), entrySize + 2);
    ASSERT_EQ(cvbytes::GetU16LE(&bytes[entrySize]), 104u + (ext == "ndx" ? 4 : 0));
    cvbytes::PutU16LE(&bytes[entrySize], 200);
    cvtest::WriteFileBytes(index, bytes);
    auto r = RunCvdbf({"check", table_, "--index", index});
    EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("NAME: the header gives entries of 200 bytes"), std::string::npos) << r.Out;
  }
}

TEST_F(DamagedIndexTest, CdxWhoseDirectoryCannotBeReadIsNotSound) {
  const std::string cdx = Build("cdx");
  ASSERT_EQ(RunCvdbf({"index", table_, "--file", cdx, "--tag", "UP", "--key", "UPPER(NAME)"}).Status, 0);
  const auto sound = cvtest::ReadFileBytes(cdx);
  ASSERT_GT(sound.size(), 1024u);
  const uint32_t directory = cvbytes::GetU32LE(&sound[0]);
  ASSERT_EQ(cvbytes::GetU16LE(&sound[directory + 2]), 2u);
  for (const uint16_t count : {0, 1, 3}) {
    SCOPED_TRACE(count);
    auto bytes = sound;
    cvbytes::PutU16LE(&bytes[directory + 2], count);
    cvtest::WriteFileBytes(cdx, bytes);
    auto r = RunCvdbf({"check", table_, "--index", cdx});
    EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
    EXPECT_EQ(r.Out.find("sound:"), std::string::npos) << r.Out;
  }
}

}  // namespace
