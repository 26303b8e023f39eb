// The memo operations of TcvDBFFile: each memo field gets its own memo file
// object on first use; all of them share the one descriptor of the memo file.
#include <algorithm>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/base/object.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/memofile.h"

namespace {

// Connects a table's memo fields to the memo file that holds their text. Each operation finds the
// field, gets its memo object from MemoFile, takes the block number out of the record buffer with
// MemoBlock and hands both on. Saving and writing run the other way too: the block number that
// comes back goes into the field through PutNumber, so it still has to reach the disk with the
// record. The by-name forms only look up the field number first.
TcvMemoFile* AsMemo(const TcvFieldDescriptor& f) { return static_cast<TcvMemoFile*>(f.Memo.get()); }

// A block number as text: digits, blanks around them; other writers also
// leave NUL bytes. Anything that is no block number names no memo.
uint32_t TextBlockNumber(std::string_view text) {
  const size_t first = text.find_first_not_of(std::string_view(" \0", 2));
  if (first == std::string_view::npos) return 0;
  text = text.substr(first, text.find_last_not_of(std::string_view(" \0", 2)) - first + 1);
  long double value = 0;
  if (!cvdbf::ParseNumber(text, value) || !(value >= 1) || value >= 4294967296.0L) return 0;
  return uint32_t(value);
}

}  // namespace

TcvMemoFile* TcvDBFFile::MemoFile(int32_t k) {
  TcvFieldDescriptor* f = Field(k);
  if (f == nullptr) return nullptr;
  if (!f->IsMemo()) {
    Report(ecBadFieldValue, scFieldType, f->Name);
    return nullptr;
  }
  if (!HasMemo) return nullptr;
  if (!f->Memo) {
    std::unique_ptr<TcvMemoFile> memo = cvmemo::MakeMemoFile(this, Mode, Version, Path);
    if (memo == nullptr || (memo->ObjType != otDBTMemo && memo->ObjType != otFPTMemo)) {
      // Reported by the memo object (a missing file, a header it cannot read);
      // the memo fields of this table are unusable from here on.
      HasMemo = false;
      memoFailed_ = true;
      return nullptr;
    }
    memo->SetLockProtocol(Protocol);
    f->Memo = std::move(memo);
    memoObjects_ = true;
  }
  return AsMemo(*f);
}

TcvMemoFile* TcvDBFFile::UsableMemo(int32_t k) {
  TcvMemoFile* memo = MemoFile(k);
  const TcvFieldDescriptor* f = Field(k);
  // Without the report a write would be lost without a word.
  if (memo == nullptr && f != nullptr && f->IsMemo() && !HasMemo && !memoFailed_)
    Report(ecBadFieldValue, scMemoMissing, f->Name + ": the version byte names no memo file");
  return memo;
}

uint32_t TcvDBFFile::MemoBlock(int32_t k) {
  const TcvFieldDescriptor* f = Field(k);
  // The buffer must reach the field's end: offset 5 and length 10 need at least 15 bytes.
  // Otherwise the answer is 0, the same as for no memo.
  if (f == nullptr || !f->IsMemo() || RecordBuffer.size() < size_t(f->Offset + f->Length)) return 0;
  const uint8_t* p = RecordBuffer.data() + f->Offset;
  if (f->Form == TcvFieldForm::BlockNumber) return cvbytes::GetU32LE(p);
  return TextBlockNumber(std::string_view(reinterpret_cast<const char*>(p), size_t(f->Length)));
}

void TcvDBFFile::ResetMemoObjects() {
  if (!memoObjects_) return;  // a table without memos pays nothing on each record move
  for (auto& f : Fields)
    if (f.Memo) AsMemo(f)->Clear();
}

bool TcvDBFFile::MemoLoad(int32_t k) {
  TcvMemoFile* memo = UsableMemo(k);
  return memo != nullptr && memo->MemoLoad(MemoBlock(k));
}

bool TcvDBFFile::MemoSave(int32_t k) {
  TcvMemoFile* memo = UsableMemo(k);
  if (memo == nullptr) return false;
  const uint32_t old = MemoBlock(k);
  uint32_t block = old;
  if (!memo->MemoSave(block)) return false;
  return block == old || PutNumber(k, block);
}

int32_t TcvDBFFile::MemoLineCount(int32_t k) {
  const TcvFieldDescriptor* f = Field(k);
  // Works on the text already loaded and never makes a memo object, so without an earlier MemoLoad
  // on this field there are no lines.
  return f != nullptr && f->Memo ? AsMemo(*f)->LineCount() : 0;
}

std::string TcvDBFFile::MemoLine(int32_t k, int32_t n) {
  const TcvFieldDescriptor* f = Field(k);
  return f != nullptr && f->Memo ? AsMemo(*f)->Line(n) : std::string();
}

uint32_t TcvDBFFile::MemoSize(int32_t k) {
  TcvMemoFile* memo = UsableMemo(k);
  return memo == nullptr ? 0 : memo->MemoSize(MemoBlock(k));
}

bool TcvDBFFile::MemoRead(int32_t k, void* buffer, uint32_t& size) {
  TcvMemoFile* memo = UsableMemo(k);
  if (memo == nullptr) {
    size = 0;
    return false;
  }
  return memo->MemoRead(MemoBlock(k), buffer, size);
}

bool TcvDBFFile::MemoWrite(int32_t k, const void* buffer, uint32_t size) {
  TcvMemoFile* memo = UsableMemo(k);
  if (memo == nullptr) return false;
  uint32_t block = MemoBlock(k);
  if (!memo->MemoWrite(block, buffer, size)) return false;
  return PutNumber(k, block);
}

// By name: any memo type (the typed lookup for "G").

bool TcvDBFFile::MemoLoadByName(std::string_view name) {
  // The lookup lets every B field through, but MemoFile then refuses one that holds a double
  // instead of a block number.
  const TcvFieldDescriptor* f = TypedField(name, 'G');
  return f != nullptr && MemoLoad(f->Number);
}

bool TcvDBFFile::MemoSaveByName(std::string_view name) {
  const TcvFieldDescriptor* f = TypedField(name, 'G');
  return f != nullptr && MemoSave(f->Number);
}

int32_t TcvDBFFile::MemoLineCountByName(std::string_view name) {
  const TcvFieldDescriptor* f = TypedField(name, 'G');
  return f == nullptr ? 0 : MemoLineCount(f->Number);
}

std::string TcvDBFFile::MemoLineByName(std::string_view name, int32_t n) {
  const TcvFieldDescriptor* f = TypedField(name, 'G');
  return f == nullptr ? std::string() : MemoLine(f->Number, n);
}

uint32_t TcvDBFFile::MemoSizeByName(std::string_view name) {
  const TcvFieldDescriptor* f = TypedField(name, 'G');
  return f == nullptr ? 0 : MemoSize(f->Number);
}

bool TcvDBFFile::MemoReadByName(std::string_view name, void* buffer, uint32_t& size) {
  const TcvFieldDescriptor* f = TypedField(name, 'G');
  if (f == nullptr) {
    size = 0;
    return false;
  }
  return MemoRead(f->Number, buffer, size);
}

bool TcvDBFFile::MemoWriteByName(std::string_view name, const void* buffer, uint32_t size) {
  const TcvFieldDescriptor* f = TypedField(name, 'G');
  return f != nullptr && MemoWrite(f->Number, buffer, size);
}
