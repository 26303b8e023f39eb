// Real memo files, truncated and bit-flipped: every memo reads without running
// out of bounds or looping, and new memos written into the damaged file never
// share blocks with each other.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/dbffile.h"
#include "engine/storage/memofile.h"
#include "tests/support/testing.h"

namespace {

struct Source {
  const char* table;
  const char* memo;
};

const Source kSources[] = {
    {"infused-dbf/dbase_83.dbf", "infused-dbf/dbase_83.dbt"},
    {"infused-dbf/dbase_8b.dbf", "infused-dbf/dbase_8b.dbt"},
    {"infused-dbf/dbase_f5.dbf", "infused-dbf/dbase_f5.fpt"},
    {"infused-dbf/dbase_30.dbf", "infused-dbf/dbase_30.fpt"},
};

std::string Extension(const std::string& path) { return path.substr(path.rfind('.')); }

// Flips bits in the places a reader trusts: the file header and the first
// bytes of blocks (block headers, lengths, free-run links).
void Damage(std::vector<uint8_t>& memo, std::mt19937& random, int round) {
  if (memo.empty()) return;
  if (round % 4 == 0) {
    memo.resize(random() % memo.size());
    return;
  }
  for (int i = 0; i < 6; ++i) {
    size_t at = random() % std::min<size_t>(memo.size(), 32);
    if (i % 2 == 1) at = (random() % (memo.size() / 64 + 1)) * 64 + random() % 8;
    if (at < memo.size()) memo[at] ^= uint8_t(1u << (random() % 8));
  }
}

TEST(MemoFuzz, DamagedMemoFilesReadAndWriteCleanly) {
  const std::string root = cvtest::FixturesDir();
  if (root.empty()) GTEST_SKIP() << "no fixture folder";
  cvtest::ErrorRecorder errors;
  std::mt19937 random(2025);
  for (const Source& s : kSources) {
    const std::string table = root + "/" + s.table, memo = root + "/" + s.memo;
    if (!std::filesystem::exists(table) || !std::filesystem::exists(memo)) continue;
    const std::vector<uint8_t> seed = cvtest::ReadFileBytes(memo);
    for (int round = 0; round < 16; ++round) {
      SCOPED_TRACE(std::string(s.memo) + " round " + std::to_string(round));
      cvtest::TempDir dir;
      std::filesystem::copy_file(table, dir.File("T.DBF"));
      std::vector<uint8_t> copy = seed;
      Damage(copy, random, round);
      cvtest::WriteFileBytes(dir.File("T" + Extension(s.memo)), copy);

      TcvDBFFile t(dir.File("T.DBF"), cvfs::fmReadWrite);
      ASSERT_EQ(t.ObjType, otDBFFile);
      ASSERT_TRUE(t.OpenTable());
      std::vector<int32_t> memoFields;
      for (const auto& f : t.Fields)
        if (f.IsMemo()) memoFields.push_back(f.Number);
      for (bool ok = t.GoTo(RecFirst); ok; ok = t.GoTo(RecNext)) {
        for (const int32_t k : memoFields) {
          uint32_t size = t.MemoSize(k);
          std::vector<uint8_t> bytes(size + 1);
          t.MemoRead(k, bytes.data(), size);
          EXPECT_LE(size, bytes.size());
          t.MemoLoad(k);
          EXPECT_LT(t.MemoFile(k) == nullptr ? 0u : t.MemoFile(k)->TextLength, cvmemo::kMaxLength);
        }
      }
      if (memoFields.empty() || t.MemoFile(memoFields[0]) == nullptr) continue;

      // New memos into the damaged file, each with its own bytes; then all read back.
      TcvMemoFile* m = t.MemoFile(memoFields[0]);
      std::vector<std::pair<uint32_t, std::string>> written;
      for (int i = 0; i < 12; ++i) {
        const std::string text(size_t(1 + random() % 1500), char('a' + i));
        uint32_t block = 0;
        if (m->MemoWrite(block, text.data(), uint32_t(text.size()))) written.emplace_back(block, text);
      }
      // Rewrites move memos and, in dBase IV files, go through the free list.
      for (size_t i = 0; i < written.size(); i += 2) {
        std::string text(size_t(1 + random() % 1500), char('A' + i));
        if (m->MemoWrite(written[i].first, text.data(), uint32_t(text.size()))) written[i].second = text;
      }
      for (const auto& [block, text] : written) {
        uint32_t size = uint32_t(text.size()) + 10;
        std::string back(size, '\0');
        ASSERT_TRUE(m->MemoRead(block, back.data(), size));
        back.resize(size);
        EXPECT_EQ(back, text) << "block " << block;
      }
    }
  }
}

}  // namespace
