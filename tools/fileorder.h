// Reading a whole table in file order, many records to a read.
#pragma once

#include <cstdint>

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
  return table.WalkRecords(kCvdbfBlockBytes, [&](int32_t k, const uint8_t* bytes) {
    if (skipDeleted && bytes[0] == dbflayout::kDeleted) return true;
    return table.TakeRecord(k, bytes) && visit();
  }) != 0;
}
