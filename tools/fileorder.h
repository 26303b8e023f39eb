// Reading a whole table in file order, many records to a read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/storage/dbffile.h"

// A read takes about this many bytes of records.
constexpr uint32_t kCvdbfBlockBytes = 1 << 18;

// Every record of the table from the first on, read in blocks: each becomes
// the current record, as GoTo leaves it, and visit() is called; with
// skipDeleted a record marked deleted is passed over without being made
// current. Records another program appends meanwhile are read too: the count
// is read again from the file at the end. A failed read ends the walk (the
// engine has reported it); answers false when visit() answered false.
template <class Visit>
bool CvdbfForEachRecord(TcvDBFFile& table, bool skipDeleted, Visit&& visit) {
  const uint32_t length = table.RecordLength;
  const int32_t perBlock = int32_t(std::max<uint32_t>(1, kCvdbfBlockBytes / std::max<uint32_t>(1, length)));
  std::vector<uint8_t> block;
  for (int32_t first = 1, got; (got = table.ReadRecords(first, perBlock, block)) > 0; first += got) {
    for (int32_t i = 0; i < got; ++i) {
      const uint8_t* bytes = block.data() + size_t(i) * length;
      if (skipDeleted && bytes[0] == dbflayout::kDeleted) continue;
      if (!table.TakeRecord(first + i, bytes) || !visit()) return false;
    }
  }
  return true;
}
