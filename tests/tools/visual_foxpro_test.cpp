// Visual FoxPro tables through the tool: autoincrement values under several
// programs appending at once, null values and the hidden _NullFlags field,
// memo files the header flag does not announce, refused versions in words.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/base/bytes.h"
#include "tests/storage/dbf_images.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

// ID I autoincrement (next 1, step 1), NAME C 10; a 0x31 header with its
// reserved area.
std::string MakeTable(const cvtest::TempDir& dir) {
  cvtest::TableSpec spec;
  spec.Version = 0x31;
  spec.Fields = {{"ID", 'I', 4}, {"NAME", 'C', 10}};
  // The header comes to 32 + 64 + 1 + 263 = 360 bytes: the fixed part, two field descriptors, the
  // terminator and the reserved area. No records are given, so the table starts empty.
  spec.HeaderLength = 32 + 32 * 2 + 1 + 263;
  std::vector<uint8_t> image = cvtest::TableImage(spec);
  // The first descriptor starts at byte 32. Its byte 18 holds the field flags, bytes 19 to 22 the
  // next autoincrement value, low byte first, and byte 23 the step.
  image[32 + 18] = 0x0C;
  cvbytes::PutU32LE(&image[32 + 19], 1);
  image[32 + 23] = 1;
  const std::string path = dir.File("auto.dbf");
  cvtest::WriteFileBytes(path, image);
  return path;
}

TEST(AutoIncrement, FourProgramsAppendingTakeEveryValueOnce) {
  cvtest::TempDir dir;
  const std::string table = MakeTable(dir);
  constexpr int kPrograms = 4, kRows = 25;
  std::vector<std::string> inputs;
  for (int p = 0; p < kPrograms; ++p) {
    inputs.push_back(dir.File("in" + std::to_string(p) + ".csv"));
    std::ofstream out(inputs.back());
    out << "NAME\n";
    for (int r = 0; r < kRows; ++r) out << "p" << p << "r" << r << "\n";
  }
  // Sized before any thread starts, so that each thread writes its own element and the vector
  // never reallocates under them.
  std::vector<cvtest::ToolResult> results(kPrograms);
  std::vector<std::thread> programs;
  for (int p = 0; p < kPrograms; ++p)
    programs.emplace_back([&, p] {
      // With --lock each record is appended under its own lock, so the four runs can interleave;
      // without it a run would hold the table lock from start to end.
      results[size_t(p)] = cvtest::RunCvdbf({"append", table, "--csv", inputs[size_t(p)], "--lock", "foxpro"});
    });
  // Joined before the first ASSERT: a return from the test with a thread still joinable would end
  // the whole process.
  for (auto& t : programs) t.join();
  for (const auto& r : results) ASSERT_EQ(r.Status, 0) << r.Err;

  const cvtest::ToolResult dump = cvtest::RunCvdbf({"dump", table});
  ASSERT_EQ(dump.Status, 0) << dump.Err;
  std::vector<int> ids;
  std::istringstream in(dump.Out);
  std::string line;
  std::getline(in, line);  // the header row
  while (std::getline(in, line)) ids.push_back(std::stoi(line.substr(0, line.find(','))));
  // The order in which the programs get their turns is not fixed, so only the set of values is
  // compared: 1 to 100, where a duplicate or a gap fails.
  std::sort(ids.begin(), ids.end());
  std::vector<int> want(kPrograms * kRows);
  for (size_t i = 0; i < want.size(); ++i) want[i] = int(i) + 1;
  EXPECT_EQ(ids, want);
  // The descriptor's next value moved on past them.
  const auto bytes = cvtest::ReadFileBytes(table);
  EXPECT_EQ(cvbytes::GetU32LE(&bytes[32 + 19]), uint32_t(kPrograms * kRows + 1));
}

TEST(VisualFoxPro, NullValuesAndTheHiddenFlagsField) {
  cvtest::TempDir dir;
  cvtest::TableSpec spec;
  spec.Version = 0x30;
  spec.Fields = {{"NAME", 'C', 4}, {"_NullFlags", '0', 1}};
  // Each record is the deletion flag, four bytes of NAME and one byte of null bits. Bit 0 set
  // makes the second NAME null although "cd" is stored there.
  spec.Records = {" ab  " + std::string(1, '\0'), " cd  " + std::string(1, '\x01')};
  std::vector<uint8_t> image = cvtest::TableImage(spec);
  image[32 + 18] = 0x02;
  image[64 + 18] = 0x05;
  const std::string table = dir.File("n.dbf");
  cvtest::WriteFileBytes(table, image);
  const cvtest::ToolResult dump = cvtest::RunCvdbf({"dump", "--format", "jsonl", table});
  ASSERT_EQ(dump.Status, 0) << dump.Err;
  EXPECT_EQ(dump.Out, "{\"NAME\": \"ab\"}\n{\"NAME\": null}\n");
  const cvtest::ToolResult info = cvtest::RunCvdbf({"info", table});
  // The field left out of the dump is still listed here, at offset 5: one byte of deletion flag
  // plus four of NAME.
  EXPECT_NE(info.Out.find("_NullFlags 0         1        0      5 system"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find("NAME       C         4        0      1 null"), std::string::npos) << info.Out;
}

TEST(VisualFoxPro, MemoFileBesideATableWhoseFlagIsClear) {
  cvtest::TempDir dir;
  cvtest::TableSpec spec;
  spec.Version = 0x30;
  spec.Fields = {{"NOTE", 'M', 4}};
  // Block number 8, low byte first; with blocks of 64 bytes the memo starts at 8 * 64 = 512. The
  // explicit length keeps the zero bytes in the string.
  spec.Records = {std::string(" ") + std::string("\x08\0\0\0", 4)};
  const std::string table = dir.File("m.dbf");
  cvtest::WriteFileBytes(table, cvtest::TableImage(spec));
  std::vector<uint8_t> memo(512 + 64, 0);
  // Numbers in the memo file are stored high byte first. The next free block is 9, as the file
  // ends at 576 = 9 * 64.
  cvbytes::PutU32BE(&memo[0], 9);
  cvbytes::PutU16BE(&memo[6], 64);
  // The block opens with its type, 1 for text, and the length of the data, so the text itself
  // begins 8 bytes in, at 520.
  cvbytes::PutU32BE(&memo[512], 1);
  cvbytes::PutU32BE(&memo[516], 5);
  std::copy_n("hello", 5, memo.begin() + 520);
  cvtest::WriteFileBytes(dir.File("m.fpt"), memo);
  const cvtest::ToolResult dump = cvtest::RunCvdbf({"dump", "--format", "jsonl", table});
  ASSERT_EQ(dump.Status, 0) << dump.Err;
  EXPECT_EQ(dump.Out, "{\"NOTE\": \"hello\"}\n");
}

TEST(VisualFoxPro, RefusedVersionIsNamedInWords) {
  cvtest::TempDir dir;
  cvtest::TableSpec spec;
  spec.Version = 0x04;
  spec.Fields = {{"A", 'C', 1}};
  const std::string table = dir.File("seven.dbf");
  cvtest::WriteFileBytes(table, cvtest::TableImage(spec));
  const cvtest::ToolResult dump = cvtest::RunCvdbf({"dump", table});
  EXPECT_EQ(dump.Status, 3);
  const std::string words = table + ": dBase 7 table (version 0x04): not a version this program reads: ";
  EXPECT_NE(dump.Err.find(words + "Corvane Error 1001"), std::string::npos) << dump.Err;
}

}  // namespace
