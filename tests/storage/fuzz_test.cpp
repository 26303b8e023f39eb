// Truncated and bit-flipped copies of real tables: the constructor refuses
// them with a clean report or opens them, and reading every field of every
// record stays inside the buffers (the sanitizers watch).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "engine/base/errors.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "tests/storage/dbf_images.h"
#include "tests/support/testing.h"

namespace {

// Tables of several versions and field kinds; a made one when the fixtures are absent.
std::vector<std::vector<uint8_t>> Seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  const std::string root = cvtest::FixturesDir();
  for (const char* name : {"infused-dbf/dbase_30.dbf", "infused-dbf/dbase_83.dbf", "DBFFile/vfp9_30.dbf",
                           "xBaseJ-NewsRx/BALSET.DBF", "go-dbase/expense_reports.dbf"}) {
    if (root.empty()) break;
    const std::string path = root + "/" + name;
    if (std::filesystem::exists(path)) seeds.push_back(cvtest::ReadFileBytes(path));
  }
  cvtest::TableSpec spec;
  spec.Version = 0x30;
  spec.Fields = {{"C", 'C', 5}, {"N", 'N', 6, 2}, {"D", 'D', 8}, {"L", 'L', 1}, {"I", 'I', 4},
                 {"Y", 'Y', 8}, {"T", 'T', 8},    {"B", 'B', 8}, {"M", 'M', 4}};
  spec.Records = {std::string(53, ' '), std::string(53, '7')};
  seeds.push_back(cvtest::TableImage(spec));
  return seeds;
}

// Opens the image and reads all of it; answers whether it opened.
bool ReadAll(const std::string& path, cvtest::ErrorRecorder& errors) {
  errors.Clear();
  TcvDBFFile t(path, cvfs::fmRead);
  if (t.ObjType != otDBFFile) {
    EXPECT_EQ(errors.Reports().size(), 1u);
    if (!errors.Reports().empty()) {
      const int32_t code = errors.Reports()[0].Code;
      EXPECT_TRUE(code == ecShortRead || code == ecNotTableFile) << code;
      EXPECT_EQ(errors.Reports()[0].SubCode, scTableOpen);
    }
    EXPECT_TRUE(t.RecordBuffer.empty());
    return false;
  }
  EXPECT_TRUE(errors.Reports().empty());
  EXPECT_TRUE(t.OpenTable());
  for (const auto& f : t.Fields) {
    EXPECT_GE(f.Length, 0);
    EXPECT_LE(uint32_t(f.Offset + f.Length), t.RecordLength);
  }
  int32_t records = 0;
  for (bool ok = t.GoTo(RecFirst); ok && records < 12; ok = t.GoTo(RecNext), ++records) {
    for (int32_t k = 1; k <= t.FieldCount; ++k) {
      t.GetText(k);
      t.GetNumber(k);
      t.GetDate(k);
      t.GetLogical(k);
      t.GetDisplayText(k);
    }
    t.IsDeleted();
  }
  // Reading reports nothing but notices of unreadable dates and numbers.
  for (const auto& r : errors.Reports()) EXPECT_EQ(r.SubCode, scInform) << r.Code;
  t.Close();
  return true;
}

TEST(TableFuzz, TruncatedCopies) {
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  const std::string path = dir.File("cut.dbf");
  for (const auto& seed : Seeds()) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n < std::min<size_t>(seed.size(), 400); ++n) lengths.push_back(n);
    for (size_t n = 400; n < seed.size(); n += std::max<size_t>(97, seed.size() / 50)) lengths.push_back(n);
    for (const size_t n : lengths) {
      cvtest::WriteFileBytes(path, std::vector<uint8_t>(seed.begin(), seed.begin() + long(n)));
      ReadAll(path, errors);
    }
  }
}

TEST(TableFuzz, BitFlippedCopies) {
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  const std::string path = dir.File("flip.dbf");
  std::mt19937 random(20240229);
  int opened = 0, refused = 0;
  for (const auto& seed : Seeds()) {
    // Most flips go to the header and descriptors, where lengths live.
    const size_t header = std::min<size_t>(seed.size(), 32 + 32 * 12);
    for (int round = 0; round < 250; ++round) {
      std::vector<uint8_t> copy = seed;
      const int flips = 1 + int(random() % 4);
      for (int i = 0; i < flips; ++i) {
        const size_t limit = (random() % 4 == 0) ? copy.size() : header;
        copy[random() % limit] ^= uint8_t(1u << (random() % 8));
      }
      cvtest::WriteFileBytes(path, copy);
      (ReadAll(path, errors) ? opened : refused)++;
    }
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
