// cvdbf dump on truncated and bit-flipped copies of real tables: it prints the
// records or refuses with the engine's report and status 3, and never crashes
// (a sanitizer finding ends the program with another status).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "tests/storage/dbf_images.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

TEST(DumpFuzz, DamagedCopiesGiveOutputOrACleanRefusal) {
  const std::string root = cvtest::FixturesDir();
  if (root.empty()) GTEST_SKIP() << "no fixture folder";
  cvtest::TempDir dir;
  const std::string path = dir.File("damaged.dbf");
  std::mt19937 random(4000);
  for (const char* name : {"infused-dbf/dbase_30.dbf", "DBFFile/vfp9_30.dbf", "xBaseJ-NewsRx/BALSET.DBF"}) {
    const std::string source = root + "/" + name;
    if (!std::filesystem::exists(source)) continue;
    const std::vector<uint8_t> seed = cvtest::ReadFileBytes(source);
    for (int round = 0; round < 24; ++round) {
      std::vector<uint8_t> copy = seed;
      if (round % 3 == 0) {
        copy.resize(random() % copy.size());
      } else {
        const size_t header = std::min<size_t>(copy.size(), 400);
        for (int i = 0; i < 3; ++i) copy[random() % header] ^= uint8_t(1u << (random() % 8));
      }
      cvtest::WriteFileBytes(path, copy);
      const char* format = round % 2 == 0 ? "jsonl" : "csv";
      const cvtest::ToolResult r = cvtest::RunCvdbf({"dump", "--format", format, "--deleted", path});
      ASSERT_TRUE(r.Status == 0 || r.Status == 3) << name << " round " << round << ": " << r.Err;
      if (r.Status == 3) {
        EXPECT_EQ(r.Err.rfind("cvdbf: ", 0), 0u) << r.Err;
        EXPECT_NE(r.Err.find("Corvane Error "), std::string::npos) << r.Err;
      }
    }
  }
}

// Longer than one read block and cut anywhere: the whole records before the
// cut come out, in order, and the torn one does not.
TEST(DumpFuzz, ALongTableCutAnywhereGivesItsWholeRecords) {
  cvtest::TempDir dir;
  const std::string path = dir.File("cut.dbf");
  cvtest::TableSpec spec;
  spec.Fields = {{"N", 'N', 10}};
  for (int i = 1; i <= 30000; ++i) {
    char record[16];
    std::snprintf(record, sizeof record, " %10d", i);
    spec.Records.push_back(record);
  }
  const std::vector<uint8_t> whole = cvtest::TableImage(spec);
  const size_t header = 32 + 32 + 1;
  std::mt19937 random(4001);
  for (int round = 0; round < 6; ++round) {
    const size_t size = header + random() % (whole.size() - header);
    cvtest::WriteFileBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + long(size)));
    const cvtest::ToolResult r = cvtest::RunCvdbf({"dump", path});
    ASSERT_EQ(r.Status, 0) << "cut at " << size << ": " << r.Err;
    const size_t records = (size - header) / 11;
    std::string want = "N\r\n";
    for (size_t i = 1; i <= records; ++i) want += std::to_string(i) + "\r\n";
    EXPECT_TRUE(r.Out == want) << "cut at " << size << ": " << r.Out.size() << " bytes for " << want.size();
  }
}

}  // namespace
