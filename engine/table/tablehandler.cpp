#include "engine/table/tablehandler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/storage/fileservices.h"

TcvTableHandler::TcvTableHandler(std::string_view name, uint8_t mode) : TcvDBFFile(name, mode) {
  if (ObjType != otDBFFile) return;
  ObjType = otTableHandler;
}

TcvTableHandler::~TcvTableHandler() { TcvTableHandler::Close(); }

bool TcvTableHandler::Close() {
  if (State == fsOpen || State == fsModified) SetReadAhead(false);
  return TcvDBFFile::Close();
}

bool TcvTableHandler::HasIndexOrder() { return false; }

bool TcvTableHandler::AcceptRecord() { return true; }

void TcvTableHandler::StatusHook(int32_t, int32_t, int32_t) {}

void TcvTableHandler::SetLockProtocol(uint8_t protocol) { TcvDBFFile::SetLockProtocol(protocol); }

std::string TcvTableHandler::IndexFileName(std::string_view name) const {
  std::string full = NormalizeFileName(name, "");
  if (full.find('/') == std::string::npos) {
    const size_t slash = Name.rfind('/');
    if (slash != std::string::npos) full = Name.substr(0, slash + 1) + full;
  }
  return cvfs::DefaultExtension(full, ".NDX");
}

// ---------------------------------------------------------------------------
// Read-ahead cache

void TcvTableHandler::SetReadAhead(bool on) {
  if (on && !ReadAheadAllowed) on = false;
  if (on == ReadAheadOn) return;
  if (!on) {
    Cache.clear();
    Cache.shrink_to_fit();
    CacheSize = 0;
    CacheRecords = 0;
    CacheStart = -1;
    CacheEnd = 0;
    ReadAheadOn = false;
    return;
  }
  if (RecordLength == 0) return;
  uint32_t size = std::max(RecordLength, cvReadAheadSize / RecordLength * RecordLength);
  try {
    Cache.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return;  // reading goes on without the cache
  }
  CacheSize = size;
  CacheRecords = size / RecordLength;
  CacheStart = -1;
  CacheEnd = 0;
  ReadAheadOn = true;
}

// Only whole-record reads of the record area are served from the cache; the
// record count's end-of-file probe and header reads always go to the file. A
// record that the file holds only in part counts as a short read, so a torn
// last record is never filled up with stale cache bytes.
bool TcvTableHandler::Read(int64_t offset, void* buffer, uint32_t count) {
  if (!ReadAheadOn || bypassCache_ || offset < int64_t(HeaderLength) || count != RecordLength)
    return TcvDBFFile::Read(offset, buffer, count);
  if (CacheStart < 0 || offset < CacheStart || offset >= CacheEnd - int64_t(RecordLength)) {
    CacheStart = -1;
    const bool whole = TcvDBFFile::Read(offset, Cache.data(), CacheSize);
    if (!whole && ErrorCode != ecShortRead) return false;
    CacheStart = offset;
    CacheEnd = offset + BytesRead;
  }
  if (offset + int64_t(count) > CacheEnd) {
    BytesRead = int32_t(std::max<int64_t>(0, CacheEnd - offset));
    ErrorCode = ecShortRead;
    return false;
  }
  std::memcpy(buffer, Cache.data() + (offset - CacheStart), count);
  BytesRead = int32_t(count);
  Position = offset + count;
  ErrorCode = 0;
  return true;
}

// Every byte written that the cache holds is copied into it, so reading after
// a write never sees the old record.
bool TcvTableHandler::Write(int64_t offset, const void* buffer, uint32_t count) {
  const bool ok = TcvDBFFile::Write(offset, buffer, count);
  if (ok && ReadAheadOn && CacheStart >= 0 && offset >= 0) {
    const int64_t from = std::max(offset, CacheStart);
    const int64_t to = std::min(offset + int64_t(count), CacheEnd);
    if (from < to)
      std::memcpy(Cache.data() + (from - CacheStart), static_cast<const uint8_t*>(buffer) + (from - offset),
                  size_t(to - from));
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Writes

bool TcvTableHandler::Append() { return TcvDBFFile::Append(); }

bool TcvTableHandler::WriteRecord(int32_t k) { return TcvDBFFile::WriteRecord(k); }

bool TcvTableHandler::Notify(int32_t event, int32_t value) {
  TcvDBFFile::Notify(event, value);
  if (event == evAfterWrite && indexUpkeep_) {
    EndOfTable = value == 0 || value == RecordCount;
    BeginningOfTable = value == 1;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Movement

bool TcvTableHandler::GoTo(int32_t request) {
  Positioned = false;
  EndOfTable = BeginningOfTable = false;
  const bool cacheWas = ReadAheadOn;
  const int32_t direction = request > 0 ? request
                            : (request == RecFirst || request == RecCurrent || request == RecNext) ? RecNext
                                                                                                    : RecPrevious;
  bool ok = false;
  bool first = true;
  for (;;) {
    const int32_t code = first ? request : direction;
    first = false;
    // A record asked for by number is read fresh when others may change it:
    // the caller is about to lock or show exactly that record.
    bypassCache_ = request > 0 && Sharing;
    ok = TcvDBFFile::GoTo(code);
    bypassCache_ = false;
    if (EndOfTable || BeginningOfTable) break;
    if (!ok) break;  // a failed read: nothing further to move to
    if (request > 0) break;
    if (AcceptRecord() && (!IsDeleted() || UseDeleted)) break;
  }
  SetReadAhead(cacheWas);

  if (BeginningOfTable) {
    if (request != RecFirst && request != RecLast) ok = GoTo(RecFirst);
    if (BeginningOfTable) BlankRecord();
    BeginningOfTable = true;
  }
  if (EndOfTable) {
    if (request != RecFirst && request != RecLast) ok = GoTo(RecLast);
    if (EndOfTable) BlankRecord();
    EndOfTable = true;
  }
  Positioned = !EndOfTable && !BeginningOfTable;
  return ok;
}

void TcvTableHandler::SkipBy(int32_t n) {
  if (n == 0) {
    GoTo(RecCurrent);
    return;
  }
  if (!UseDeleted) {
    const int32_t step = n > 0 ? RecNext : RecPrevious;
    for (int64_t i = 0, steps = n > 0 ? int64_t(n) : -int64_t(n); i < steps; ++i) {
      GoTo(step);
      if (EndOfTable || BeginningOfTable) break;
    }
    return;
  }
  int64_t target = int64_t(CurrentRecord) + n;
  if (target > RecordCount) RefreshHeader();
  bool clipped = false;
  if (target > RecordCount) {
    target = RecordCount;
    clipped = true;
  }
  if (target < 1) {
    target = 1;
    clipped = true;
  }
  GoTo(int32_t(target));
  if (clipped) {
    if (n > 0) EndOfTable = true;
    else BeginningOfTable = true;
    Positioned = false;
  }
}
