/*
 * Thin forwarding functions between the index code and a TcvDBFFile. The exact-match setting, the
 * progress hook and the walk filter come from a TcvIndexOwner found by dynamic_cast, and a table
 * without one gets a quiet default. SavedRecordSwap and MarkProductionIndex go further and change
 * the table's own buffers and header fields.
 */
#include "engine/index/indextable.h"

#include <algorithm>
#include <utility>

#include "engine/storage/dbffile.h"

namespace cvindextable {

std::string FullName(const TcvDBFFile& t) { return t.Name; }
uint8_t LockProtocol(const TcvDBFFile& t) { return t.Protocol; }
int32_t RecordCount(const TcvDBFFile& t) { return t.RecordCount; }
int32_t RecNo(const TcvDBFFile& t) { return t.CurrentRecord; }
bool AtEnd(const TcvDBFFile& t) { return t.EndOfTable; }
bool GoTo(TcvDBFFile& t, int32_t request) { return t.GoTo(request); }

bool ExactMatch(const TcvDBFFile& t) {
  const auto* owner = dynamic_cast<const TcvIndexOwner*>(&t);
  return owner && owner->IndexExactMatch();
}

void Status(TcvDBFFile& t, int32_t a, int32_t b, int32_t c) {
  if (auto* owner = dynamic_cast<TcvIndexOwner*>(&t)) owner->StatusHook(a, b, c);
}

void Error(TcvDBFFile& t, int32_t code, int32_t subCode, const char* info) { t.Error(code, subCode, info); }

int32_t WalkRecords(TcvDBFFile& t, uint32_t blockBytes, const std::function<bool(int32_t, const uint8_t*)>& visit) {
  return t.WalkRecords(blockBytes, visit);
}

bool TakeRecord(TcvDBFFile& t, int32_t k, const uint8_t* bytes) { return t.TakeRecord(k, bytes); }

std::span<const uint8_t> RecordBytes(const TcvDBFFile& t) {
  // The smaller of the two sizes keeps the span inside the buffer when the buffer is shorter than
  // RecordLength.
  return {t.RecordBuffer.data(), std::min<size_t>(t.RecordLength, t.RecordBuffer.size())};
}

TcvIndexOwner* Owner(TcvDBFFile& t) { return dynamic_cast<TcvIndexOwner*>(&t); }

bool HasSavedRecord(const TcvDBFFile& t) {
  // The buffers trade places whole, so a copy of another size counts as no copy.
  return !t.SavedRecord.empty() && t.SavedRecord.size() == t.RecordBuffer.size();
}

SavedRecordSwap::SavedRecordSwap(TcvDBFFile& t) : table_(t), valid_(HasSavedRecord(t)) {
  if (valid_) std::swap(table_.RecordBuffer, table_.SavedRecord);
}

SavedRecordSwap::~SavedRecordSwap() {
  // A second swap puts both buffers back, also when the scope is left by an exception.
  if (valid_) std::swap(table_.RecordBuffer, table_.SavedRecord);
}

bool HasProductionIndex(const TcvDBFFile& t) { return t.HasProductionIndex; }

void MarkProductionIndex(TcvDBFFile& t, bool created) {
  t.HasProductionIndex = true;
  t.HeaderFlags |= 0x01;
  if (created && t.State == fsOpen) t.State = fsModified;
}

}  // namespace cvindextable
