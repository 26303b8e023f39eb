// Appending a run of records with the index files kept up to date.
#include <cstring>

#include "engine/table/tablehandler.h"

bool TcvTableHandler::AppendRecords(uint8_t* records, int32_t count) {
  if (count <= 0) return true;
  bool indexed = false;
  for (const auto& file : IndexFiles)
    if (file) indexed = true;
  if (!indexed) return TcvDBFFile::AppendRecords(records, count);
  if (records == nullptr || RecordLength == 0) return false;
  // The keys are made from the record buffer: the first record tells whether
  // they can be made at all before anything is written.
  std::memcpy(RecordBuffer.data(), records, RecordLength);
  if (!TagExpressionsEvaluate() || !IndexFilesWritable()) return false;
  if (!OpenIndexSpan() || !LockIndexFiles()) return false;
  int32_t failuresWere = 0;
  for (const auto& file : IndexFiles)
    if (file) failuresWere += file->Failures;
  bool ok = TcvDBFFile::AppendRecords(records, count);
  // Another program may have appended before the header lock was taken.
  const int32_t first = RecordCount - count + 1;
  for (int32_t i = 0; ok && i < count; ++i) {
    std::memcpy(RecordBuffer.data(), records + size_t(i) * RecordLength, RecordLength);
    CurrentRecord = first + i;
    for (auto& file : IndexFiles)
      if (file) file->UpdateAllTags(CurrentRecord, true);
  }
  CacheStart = -1;
  SettleTags();
  // A caller that journals the index files takes a failure back only while
  // its journal lasts: what a span holds goes out now, inside it.
  for (const auto& file : IndexFiles)
    if (file && file->Disk && file->Disk->Journaling()) file->WriteBack();
  int32_t failures = 0;
  for (const auto& file : IndexFiles)
    if (file) failures += file->Failures;
  if (failures > failuresWere) ok = false;
  UnlockIndexFiles();
  return ok;
}

void TcvTableHandler::DiscardIndexChanges() {
  const std::string master = MasterTag ? MasterTagName : std::string();
  const std::vector<std::string> names = IndexFileNames();
  DiscardIndexFiles();
  ReopenIndexFiles(names, master);
}
