// Appending many records at once: one write for a run of whole records.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/base/errors.h"
#include "engine/storage/dbffile.h"

bool TcvDBFFile::AppendRecords(uint8_t* records, int32_t count) {
  if (count <= 0) return true;
  if (records == nullptr || RecordLength == 0 || State == fsBuilding || State == fsClosed) return false;
  // One write of the file services takes a 32-bit count.
  const uint64_t bytes = uint64_t(count) * RecordLength;
  if (bytes >= std::numeric_limits<uint32_t>::max()) {
    ReportIfError(ecDiskFull, scDiskWrite);
    return false;
  }
  return UnderAppendLocks([&] {
    RefreshHeader();
    const TcvFileState stateWas = State;
    State = fsModified;
    const bool autoValues =
        std::any_of(Fields.begin(), Fields.end(), [](const TcvFieldDescriptor& f) { return f.IsAutoIncrement(); });
    // Autoincrement values come from the descriptors on disk record by
    // record, as single appends take them.
    bool ok = true;
    for (int32_t i = 0; autoValues && ok && i < count; ++i) {
      uint8_t* record = records + size_t(i) * RecordLength;
      std::memcpy(RecordBuffer.data(), record, RecordLength);
      ok = AssignAutoValues();
      std::memcpy(record, RecordBuffer.data(), RecordLength);
    }
    const int64_t offset = int64_t(HeaderLength) + int64_t(RecordCount) * int64_t(RecordLength);
    ok = ok && Write(offset, records, uint32_t(bytes)) && Write(offset + int64_t(bytes), &cvEOFMark, 1);
    if (!ok) {
      State = stateWas;
      return false;
    }
    RecordCount += count;
    CurrentRecord = RecordCount;
    std::memcpy(RecordBuffer.data(), records + (bytes - RecordLength), RecordLength);
    SavedRecord = RecordBuffer;
    EndOfTable = BeginningOfTable = false;
    return WriteHeader(true);
  });
}
