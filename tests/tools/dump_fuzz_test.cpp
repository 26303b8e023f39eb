// cvdbf dump on truncated and bit-flipped copies of real tables: it prints the
// records or refuses with the engine's report and status 3, and never crashes
// (a sanitizer finding ends the program with another status).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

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

}  // namespace
