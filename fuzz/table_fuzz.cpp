// The input is a table file: open it, then read every field of every record
// in every form; a small one is then also written to (a rewrite, an append,
// a deletion). Refusals and reports are fine; crashes, hangs and reads or
// writes out of bounds are not.
#include <cstdint>

#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "fuzz/fuzz_support.h"

namespace {

// Records read per input; damaged counts may claim millions.
constexpr int32_t kMaxRecords = 64;
// Inputs up to this size are also written to.
constexpr size_t kMaxWritten = 16384;

void ReadFields(TcvDBFFile& t) {
  for (int32_t k = 0; k <= t.FieldCount + 1; ++k) {  // 0 and n + 1 are out of range on purpose
    t.GetText(k);
    t.GetNumber(k);
    t.GetDate(k);
    t.GetLogical(k);
    t.GetDisplayText(k);
  }
  t.IsDeleted();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cvfuzz::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = cvfuzz::File("T.DBF");
  cvfuzz::WriteBytes(path, data, size);
  {
    TcvDBFFile t(path, cvfs::fmRead);
    if (t.ObjType == otDBFFile && t.OpenTable()) {
      int32_t seen = 0;
      for (bool ok = t.GoTo(RecFirst); ok && seen < kMaxRecords; ok = t.GoTo(RecNext), ++seen) ReadFields(t);
      seen = 0;
      for (bool ok = t.GoTo(RecLast); ok && seen < kMaxRecords; ok = t.GoTo(RecPrevious), ++seen) ReadFields(t);
      for (int32_t k : {0, 1, t.RecordCount, t.RecordCount + 1, -7}) t.GoTo(k);
      ReadFields(t);
      t.Close();
    }
  }
  if (size <= kMaxWritten) {
    TcvDBFFile t(path, cvfs::fmReadWrite);
    if (t.ObjType == otDBFFile && t.OpenTable()) {
      if (t.GoTo(1)) {
        for (int32_t k = 1; k <= t.FieldCount; ++k) t.PutFieldText(k, t.GetText(k));
        t.WriteCurrent();
      }
      t.BlankRecord();
      for (int32_t k = 1; k <= t.FieldCount; ++k) t.PutNumber(k, 7);
      t.Append();
      t.DeleteRecord();
      t.WriteCurrent();
      t.GoTo(RecLast);
      ReadFields(t);
      t.Close();
    }
  }
  cvfuzz::ClearDir();
  return 0;
}
