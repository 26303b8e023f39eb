// Tables and memo files that lie about themselves, and names that are no
// file: cvdbf reports them instead of reading too much, writing nothing or waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/bytes.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;

std::string WriteCsv(const cvtest::TempDir& dir, const std::string& rows) {
  const std::string csv = dir.File("in.csv");
  cvtest::WriteFileBytes(csv, std::vector<uint8_t>(rows.begin(), rows.end()));
  return csv;
}

size_t Find(const std::vector<uint8_t>& bytes, const std::string& text) {
  const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  return at == bytes.end() ? 0 : size_t(at - bytes.begin());
}

TEST(DamagedFileTool, DBaseIVMemoLengthPastTheFileIsReported) {
  cvtest::TempDir dir;
  const std::string table = dir.File("NOTES.DBF"), memo = dir.File("NOTES.DBT");
  ASSERT_EQ(RunCvdbf({"create", table, "--flavour", "dbase4", "--field", "TEXT;M"}).Status, 0);
  ASSERT_EQ(RunCvdbf({"append", table, "--csv", WriteCsv(dir, "TEXT\nfirst\nsecond\n")}).Status, 0);
  auto bytes = cvtest::ReadFileBytes(memo);
  // The block header in front of the first memo: FF FF 08 00, then the length.
  const size_t text = Find(bytes, "first");
  ASSERT_GE(text, 8u);
  ASSERT_EQ(cvbytes::GetU32LE(&bytes[text - 4]), 8u + 5);
  cvbytes::PutU32LE(&bytes[text - 4], 0x7FFFFFFF);
  cvtest::WriteFileBytes(memo, bytes);

  auto r = RunCvdbf({"memo", table, "--record", "1", "--field", "TEXT"});
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Out.find("second"), std::string::npos);
  EXPECT_NE(r.Err.find("1005"), std::string::npos) << r.Err;
  r = RunCvdbf({"dump", table});
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Out, "TEXT\r\n\r\nsecond\r\n");  // the damaged memo reads as none
}

TEST(DamagedFileTool, MemoWriteToATableWithoutMemoByVersionIsRefused) {
  cvtest::TempDir dir;
  const std::string table = dir.File("NOTES.DBF"), memo = dir.File("NOTES.DBT");
  ASSERT_EQ(RunCvdbf({"create", table, "--flavour", "dbase4", "--field", "NAME;C;8", "--field", "TEXT;M"}).Status, 0);
  auto bytes = cvtest::ReadFileBytes(table);
  ASSERT_EQ(bytes[0], 0x8B);
  bytes[0] = 0x03;  // no memo file, says the version byte
  cvtest::WriteFileBytes(table, bytes);
  const auto memoWas = cvtest::ReadFileBytes(memo);

  auto r = RunCvdbf({"append", table, "--csv", WriteCsv(dir, "NAME,TEXT\nann,hello\nbob,world\n")});
  EXPECT_EQ(r.Status, 3) << r.Out;
  EXPECT_EQ(r.Out.find("appended"), std::string::npos);
  EXPECT_NE(r.Err.find("TEXT: the version byte names no memo file"), std::string::npos) << r.Err;
  EXPECT_EQ(cvtest::ReadFileBytes(table), bytes);
  EXPECT_EQ(cvtest::ReadFileBytes(memo), memoWas);

  // Rows without memo text have nothing to lose.
  r = RunCvdbf({"append", table, "--csv", WriteCsv(dir, "NAME\nann\n")});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "appended 1 record\n");
}

TEST(DamagedFileTool, FifoIsRefusedAtOnce) {
  cvtest::TempDir dir;
  const std::string fifo = dir.File("PIPE.DBF");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* verb : {"info", "dump"}) {
    SCOPED_TRACE(verb);
    // Should cvdbf wait for a writer, one comes after three seconds so that the test ends.
    std::atomic<bool> done{false};
    std::thread rescue([&] {
      for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (done) return;
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    });
    const auto start = std::chrono::steady_clock::now();
    const auto r = RunCvdbf({verb, fifo});
    done = true;
    rescue.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    EXPECT_EQ(r.Status, 3);
    EXPECT_NE(r.Err.find("Error 5"), std::string::npos) << r.Err;
  }
}

}  // namespace
