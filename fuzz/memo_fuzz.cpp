// The input is a memo file behind a small valid table. Byte 0 picks the
// flavour (dBase III DBT, dBase IV DBT, FoxPro FPT with text or binary block
// numbers), bytes 1-4 two more block numbers for the records to name, the
// rest is the memo file. Every memo is read raw and in line form, then one
// is rewritten and a new one added, and everything is read again.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "engine/storage/memofile.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr uint8_t kVersions[] = {0x83, 0x8B, 0xF5, 0x30};

// A block number as the field holds it.
std::string BlockField(uint8_t version, uint32_t block) {
  if (version == 0x30) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[size_t(i)] = char(block >> (8 * i));
    return b;
  }
  if (block == 0) return std::string(10, ' ');
  std::string digits = std::to_string(block);
  return std::string(10 - digits.size(), ' ') + digits;
}

void ReadMemos(TcvDBFFile& t, std::vector<uint8_t>& scratch) {
  for (int32_t k = 2; k <= t.FieldCount; ++k) {
    t.MemoSize(k);
    uint32_t size = uint32_t(scratch.size());
    t.MemoRead(k, scratch.data(), size);
    t.MemoLoad(k);
    const int32_t lines = t.MemoLineCount(k);
    for (int32_t n = 0; n <= lines + 1 && n < 40; ++n) t.MemoLine(k, n);
    t.MemoLine(k, lines + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cvfuzz::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t version = kVersions[data[0] & 3];
  const uint32_t extra1 = uint32_t(data[1]) | uint32_t(data[2]) << 8;
  const uint32_t extra2 = uint32_t(data[3]) | uint32_t(data[4]) << 8;
  const int width = version == 0x30 ? 4 : 10;
  const std::vector<cvfuzz::FieldSpec> fields = {{"NAME", 'C', 6}, {"NOTES", 'M', width}, {"PIC", 'G', width}};
  std::vector<std::string> records;
  const uint32_t blocks[][2] = {{1, 2}, {extra1, extra2}, {0, 1}, {3, 0}};
  for (const auto& b : blocks) records.push_back(" REC   " + BlockField(version, b[0]) + BlockField(version, b[1]));
  const std::string table = cvfuzz::File("T.DBF");
  cvfuzz::WriteBytes(table, cvfuzz::TableImage(version, fields, records));
  cvfuzz::WriteBytes(cvfuzz::File(version == 0x30 || version == 0xF5 ? "T.FPT" : "T.DBT"), data + 5, size - 5);
  {
    TcvDBFFile t(table, cvfs::fmReadWrite);
    if (t.ObjType == otDBFFile && t.OpenTable()) {
      std::vector<uint8_t> scratch(70000);
      for (bool ok = t.GoTo(RecFirst); ok; ok = t.GoTo(RecNext)) ReadMemos(t, scratch);
      // A rewrite of a loaded memo in place or elsewhere, then a new memo.
      if (t.GoTo(2)) {
        if (t.MemoLoad(2)) {
          if (TcvMemoFile* memo = t.MemoFile(2)) memo->InsertLine(1, "fuzz line", cvmemo::kLineEndCRLF);
          t.MemoSave(2);
        }
        static const char kBlob[] = "a short blob\r\nof two lines";
        t.MemoWrite(3, kBlob, sizeof kBlob - 1);
        t.WriteCurrent();
      }
      if (t.GoTo(4)) {
        t.MemoLoad(3);
        if (TcvMemoFile* memo = t.MemoFile(3)) memo->InsertLine(0, std::string(700, 'x'), cvmemo::kLineEndCRLF);
        t.MemoSave(3);
        t.WriteCurrent();
      }
      for (bool ok = t.GoTo(RecFirst); ok; ok = t.GoTo(RecNext)) ReadMemos(t, scratch);
      t.Close();
    }
  }
  cvfuzz::ClearDir();
  return 0;
}
