#include "engine/table/tablehandler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/storage/fileservices.h"
#include "engine/table/indexfactory.h"
#include "engine/table/indexstage.h"

TcvTableHandler::TcvTableHandler(std::string_view name, uint8_t mode) : TcvDBFFile(name, mode) {
  if (ObjType != otDBFFile) return;
  ObjType = otTableHandler;
}

TcvTableHandler::~TcvTableHandler() { TcvTableHandler::Close(); }

bool TcvTableHandler::Close() {
  if (State == fsOpen || State == fsModified) {
    CloseIndexFiles();
    SetReadAhead(false);
  }
  return TcvDBFFile::Close();
}

bool TcvTableHandler::HasIndexOrder() { return IndexFiles[0] != nullptr; }

bool TcvTableHandler::AcceptRecord() { return true; }

// An index build walks the table through GoTo: the record filter decides what
// the table shows, never what its indexes hold.
bool TcvTableHandler::Acceptable() { return (building_ || AcceptRecord()) && (!IsDeleted() || UseDeleted); }

void TcvTableHandler::StatusHook(int32_t, int32_t, int32_t) {}

void TcvTableHandler::SetLockProtocol(uint8_t protocol) {
  TcvDBFFile::SetLockProtocol(protocol);
  for (auto& file : IndexFiles)
    if (file && file->Disk) file->Disk->SetLockProtocol(protocol);
}

std::string TcvTableHandler::IndexFileName(std::string_view name) const {
  std::string full(name);
  if (full.find('/') == std::string::npos) {
    const size_t slash = Path.rfind('/');
    if (slash != std::string::npos) full = Path.substr(0, slash + 1) + full;
  }
  return cvfs::DefaultExtension(full, ".NDX");
}

// ---------------------------------------------------------------------------
// Index files

TcvIndexFile* TcvTableHandler::IndexFileAt(int32_t slot) const {
  if (slot < 1 || slot > cvhandler::kMaxIndexFiles) return nullptr;
  return IndexFiles[size_t(slot - 1)].get();
}

int32_t TcvTableHandler::OpenIndexFile(std::string_view name) {
  if (TrimLeft(TrimRight(name)).empty()) return 1;
  const std::string full = IndexFileName(name);
  for (const auto& file : IndexFiles)
    if (file && file->NameMatches(full)) return 1;
  std::unique_ptr<TcvIndexFile> file = cvindexformat::MakeIndexFile(cvindexformat::FormatOf(full), this, name, Mode);
  if (file && file->Opened) {
    // A tag whose expressions cannot be evaluated is reported now and left out
    // of the tags; writing through its file is refused (TagExpressionsEvaluate).
    for (int32_t i = 0; i < file->TagCount(); ++i) file->TagAt(i)->ExpressionsUsable();
    for (auto& slot : IndexFiles) {
      if (!slot) {
        slot = std::move(file);
        return 0;
      }
    }
    // Every slot is taken: a file kept nowhere would be neither maintained
    // nor closed, so it is closed again at once.
    file.reset();
    Report(ecTooManyOpenFiles, scInform, full);
    return ecTooManyOpenFiles;
  }
  const int32_t code = file && file->BadIndex ? ecBadIndexFile : ecFileNotFound;
  file.reset();
  Report(code, scInform, full);
  return code;
}

void TcvTableHandler::CloseIndexFiles() {
  EndIndexSpan();
  DropIndexLocks();
  MasterTag = nullptr;
  MasterTagName.clear();
  for (auto& file : IndexFiles) file.reset();
}

TcvIndexTag* TcvTableHandler::TagByOrdinal(int32_t n) const {
  if (n < 1) return nullptr;
  for (const auto& file : IndexFiles) {
    if (!file) continue;
    for (int32_t i = 0; i < file->TagCount(); ++i)
      if (file->TagAt(i)->ExpressionsUsable() && --n == 0) return file->TagAt(i);
  }
  return nullptr;
}

int32_t TcvTableHandler::SelectTag(std::string_view name, bool keep) {
  if (MasterTag) {
    if (MasterTag->RangeLow.Length > 0 || MasterTag->RangeHigh.Length > 0)
      MasterTag->SetRange(nullptr, false, nullptr, false);
    MasterTag->ReleasePath();
    MasterTag = nullptr;
  }
  std::string wanted(TrimLeft(TrimRight(name)).substr(0, 16));
  if (wanted.empty()) {
    MasterTagName.clear();
    SetReadAhead(true);
    if (!keep) GoTo(RecFirst);
    return 0;
  }
  AnsiUpperBuff(wanted.data(), wanted.size());
  for (int32_t slot = 1; slot <= cvhandler::kMaxIndexFiles; ++slot) {
    TcvIndexFile* file = IndexFileAt(slot);
    TcvIndexTag* tag = file ? file->FindTag(wanted) : nullptr;
    if (!tag || !tag->ExpressionsUsable()) continue;
    SetReadAhead(false);
    MasterTagName = tag->TagName.substr(0, 19);
    MasterTag = tag;
    tag->ResetPath(1);
    GoTo(keep ? RecCurrent : RecFirst);
    return slot;
  }
  MasterTagName.clear();
  SetReadAhead(true);
  return -1;
}

bool TcvTableHandler::LockIndexFiles() {
  // Under locks already held nobody else changes a tag directory.
  if (indexLockDepth_ > 0) {
    if (!LockUnlockedIndexFiles()) return false;
    ++indexLockDepth_;
    return true;
  }
  // Another program may have added or dropped a tag while the files were not
  // locked: upkeep through the tags read at open would leave a new tag
  // without the records appended now. Such a file is read again, then locked anew.
  for (int32_t tries = 0;; ++tries) {
    if (!LockIndexFilesOnce()) return false;
    if (tries == 3) return true;
    bool changed = false;
    for (const auto& file : IndexFiles)
      if (file && file->Disk && !file->Disk->WholeFileLocked && file->TagsChanged()) changed = true;
    if (!changed) return true;
    UnlockIndexFiles();
    ReopenIndexFiles(IndexFileNames(), MasterTag ? MasterTagName : std::string());
  }
}

bool TcvTableHandler::LockIndexFilesOnce() {
  indexLocksTaken_.clear();
  if (!LockUnlockedIndexFiles()) return false;
  indexLockDepth_ = 1;
  return true;
}

bool TcvTableHandler::LockUnlockedIndexFiles() {
  const size_t before = indexLocksTaken_.size();
  for (auto& owned : IndexFiles) {
    TcvIndexFile* file = owned.get();
    if (!file) continue;
    bool locked = false;
    if (file->Disk) {
      const bool held = file->Disk->Locked;
      ++file->Disk->ErrorSuppression;
      locked = file->LockIndex();
      --file->Disk->ErrorSuppression;
      if (locked && !held) indexLocksTaken_.push_back(file->Disk.get());
    }
    if (locked) continue;
    for (size_t i = before; i < indexLocksTaken_.size(); ++i)
      if (indexLocksTaken_[i]->Locked) indexLocksTaken_[i]->UnlockRange();
    indexLocksTaken_.resize(before);
    cvfs::SetLastError(ecLockViolation);
    Report(ecLockViolation, scIndexLock, file->Disk ? file->Disk->Name : file->FileName);
    return false;
  }
  return true;
}

void TcvTableHandler::ReleaseIndexLocksTaken() {
  for (TcvDiskFile* disk : indexLocksTaken_)
    if (disk->Locked) disk->UnlockRange();
  indexLocksTaken_.clear();
}

void TcvTableHandler::UnlockIndexFiles() {
  if (indexLockDepth_ == 0 || --indexLockDepth_ > 0) return;
  ReleaseIndexLocksTaken();
}

void TcvTableHandler::DropIndexLocks() {
  spanOpen_ = false;
  spanLocks_ = false;
  indexLockDepth_ = 0;
  ReleaseIndexLocksTaken();
}

// ---------------------------------------------------------------------------
// Write-back spans

bool TcvTableHandler::OpenIndexSpan() {
  if (spanOpen_ || (Sharing && !TableLocked)) return true;
  bool indexed = false;
  for (const auto& file : IndexFiles)
    if (file && file->Disk) indexed = true;
  if (!indexed) return true;
  // Locks first: a file holds writes back only under its own lock.
  if (!LockIndexFiles()) return false;
  spanLocks_ = true;
  spanOpen_ = true;
  for (auto& file : IndexFiles)
    if (file) file->BeginWriteBack();
  return true;
}

bool TcvTableHandler::EndIndexSpan() {
  if (!spanOpen_) return true;
  spanOpen_ = false;
  bool ok = true;
  for (auto& file : IndexFiles)
    if (file && !file->EndWriteBack()) ok = false;
  if (spanLocks_) {
    spanLocks_ = false;
    UnlockIndexFiles();
  }
  return ok;
}

bool TcvTableHandler::FlushIndexes() {
  bool ok = true;
  for (auto& file : IndexFiles)
    if (file && !file->WriteBack()) ok = false;
  return ok;
}

bool TcvTableHandler::Flush() {
  const bool written = FlushIndexes();
  return TcvDBFFile::Flush() && written;
}

bool TcvTableHandler::ReleaseLock() {
  // The held index pages go out while the table lock still keeps writers out.
  bool ok = true;
  if (TableLocked && Locked && RecordLockDepth <= 1) ok = EndIndexSpan();
  return TcvDBFFile::ReleaseLock() && ok;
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
  uint32_t size = std::max(RecordLength, cvhandler::kReadAheadSize / RecordLength * RecordLength);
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
  const uint8_t* held = CachedRecord(offset);
  if (held == nullptr) return false;
  std::memcpy(buffer, held, count);
  return true;
}

bool TcvTableHandler::RecordInPlace(int64_t offset, const uint8_t*& bytes) {
  bytes = nullptr;
  if (!ReadAheadOn || bypassCache_ || offset < int64_t(HeaderLength)) return false;
  bytes = CachedRecord(offset);
  return true;
}

// The record at offset from the read-ahead, refilled from there when it does
// not hold it; null, with ErrorCode and BytesRead as a read leaves them, when
// the file has no whole record there.
const uint8_t* TcvTableHandler::CachedRecord(int64_t offset) {
  if (CacheStart < 0 || offset < CacheStart || offset >= CacheEnd - int64_t(RecordLength)) {
    CacheStart = -1;
    const bool whole = TcvDBFFile::Read(offset, Cache.data(), CacheSize);
    if (!whole && ErrorCode != ecShortRead) return nullptr;
    CacheStart = offset;
    CacheEnd = offset + BytesRead;
  }
  if (offset + int64_t(RecordLength) > CacheEnd) {
    BytesRead = int32_t(std::max<int64_t>(0, CacheEnd - offset));
    ErrorCode = ecShortRead;
    return nullptr;
  }
  BytesRead = int32_t(RecordLength);
  Position = offset + RecordLength;
  ErrorCode = 0;
  return Cache.data() + (offset - CacheStart);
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

// All or nothing for one record: its keys are checked before anything is
// written, and when the record or its index upkeep fails after that, the
// table and the index files are put back as they were. The header lock is
// held throughout, so that no other program appends behind the record while
// it may still have to go again.
bool TcvTableHandler::IndexFilesWritable() {
  for (const auto& file : IndexFiles) {
    if (file && !file->CanKeepOrder()) return false;
    if (!file || !file->Disk || !file->Disk->ReadOnly) continue;
    // Found before the record is written, not by the first page write after it.
    file->Disk->ReportIfError(ecAccessDenied, scDiskOpen);
    return false;
  }
  return true;
}

bool TcvTableHandler::Append() {
  if (!TagExpressionsEvaluate() || !IndexFilesWritable()) return false;
  // Index locks first, then the header: the order every rewrite takes them in.
  if (!OpenIndexSpan() || !LockIndexFiles()) return false;
  int32_t code = LockHeader();
  if (code >= 2) {
    UnlockIndexFiles();
    ReportIfError(code, scHeaderLock);
    return false;
  }
  // Journals a caller keeps for a longer run are the caller's to end.
  std::vector<TcvDiskFile*> journaled;
  int32_t failuresWere = 0;
  if (!Journaling()) journaled.push_back(this);
  for (auto& file : IndexFiles) {
    if (!file || !file->Disk) continue;
    failuresWere += file->Failures;
    if (!file->Disk->Journaling()) journaled.push_back(file->Disk.get());
  }
  for (TcvDiskFile* disk : journaled) disk->BeginJournal();
  const int32_t countWas = RecordCount;
  const int32_t currentWas = CurrentRecord;
  const std::array<uint8_t, cvdbf::kTableHeaderSize> headerWas = HeaderImage;
  const TcvFileState stateWas = State;
  bool ok = TcvDBFFile::Append();
  int32_t failures = 0;
  for (auto& file : IndexFiles)
    if (file && file->Disk) failures += file->Failures;
  if (ok && failures > failuresWere) ok = false;
  if (!ok) {
    const std::string master = MasterTag ? MasterTagName : std::string();
    const std::vector<std::string> names = IndexFileNames();
    for (auto it = journaled.rbegin(); it != journaled.rend(); ++it) (*it)->RollBack();
    DiscardIndexFiles();
    ReopenIndexFiles(names, master);
    RecordCount = countWas;
    CurrentRecord = currentWas;
    HeaderImage = headerWas;
    State = stateWas;
    CacheStart = -1;
  } else {
    for (TcvDiskFile* disk : journaled) disk->EndJournal();
    // A journal still kept is the caller's: held pages go out inside it.
    for (auto& file : IndexFiles)
      if (file && file->Disk && file->Disk->Journaling() && !file->WriteBack()) ok = false;
  }
  code = UnlockHeader();
  UnlockIndexFiles();
  if (code >= 2) ReportIfError(code, scHeaderLock);
  return ok;
}

bool TcvTableHandler::WriteRecord(int32_t k) {
  // Beyond the table the table file appends: Append takes the locks itself.
  if (k < 1 || k > RecordCount) {
    Notify(evBeforeWrite, k);
    return Append();
  }
  if (!TagExpressionsEvaluate()) return false;
  if (!IndexFilesWritable()) return false;
  if (!OpenIndexSpan() || !LockIndexFiles()) return false;
  // A build leaves records marked deleted out of its tags, and a tag looks for
  // its entry only when a field of its key changed: a recalled record is made
  // to count as changed everywhere, so every tag that lacks it takes it in.
  const bool recalled = SavedRecord.size() == RecordBuffer.size() && !SavedRecord.empty() && SavedRecord[0] == '*' &&
                        RecordBuffer[0] != '*';
  if (recalled) std::fill(FieldChanged.begin(), FieldChanged.end(), uint8_t(1));
  const bool ok = TcvDBFFile::WriteRecord(k);
  UnlockIndexFiles();
  return ok;
}

bool TcvTableHandler::Notify(int32_t event, int32_t value) {
  TcvDBFFile::Notify(event, value);
  if (event == evAfterWrite) {
    for (auto& file : IndexFiles)
      if (file) file->UpdateAllTags(CurrentRecord, value == 0);
    SettleTags();
    if (MasterTag) {
      BeginningOfTable = MasterTag->AtBOF;
      EndOfTable = MasterTag->AtEOF;
    } else {
      EndOfTable = value == 0 || value == RecordCount;
      BeginningOfTable = value == 1;
    }
  } else if (event == evFlushed && (State == fsOpen || State == fsModified)) {
    for (auto& file : IndexFiles)
      if (file && file->Disk) file->Disk->Flush();
  }
  return true;
}

// Pages a tag still holds would reach the file only at its next path reset,
// after the index locks are gone: another program could then give the same
// new page to another node. So every loaded path is written now, and the
// master tag is placed on the current record again.
void TcvTableHandler::SettleTags() {
  for (auto& file : IndexFiles) {
    if (!file) continue;
    for (int32_t i = 0; i < file->TagCount(); ++i) {
      TcvIndexTag* tag = file->TagAt(i);
      if (tag != MasterTag && tag->Root) tag->ReleasePath();
    }
  }
  if (MasterTag) SyncMaster(true);
}

void TcvTableHandler::SyncMaster(bool force) {
  TcvIndexTag* tag = MasterTag;
  if (!tag || (!force && tag->CurKey.Ref == CurrentRecord)) return;
  tag->ResetPath(1);
  // Unlocked, the seek may have met another program's split half made: look
  // again under the index locks, where nobody writes, before calling the tag
  // out of step.
  if (tag->CurKey.Ref != CurrentRecord && Sharing && indexLockDepth_ == 0 && tag->IndexFile && tag->IndexFile->Disk) {
    if (LockIndexFilesOnce()) {
      tag->ResetPath(1);
      UnlockIndexFiles();
    }
  }
  if (tag->CurKey.Ref == CurrentRecord || tag->Unique || IsDeleted()) return;
  if (tag->HasFor) {
    std::string text;
    char type = 0;
    bool changed = false;
    tag->EvaluateExpression(tag->ForExpr, text, type, changed);
    if (text.empty() || text[0] != 'T') return;
  }
  if (tag->IndexFile) tag->IndexFile->Error(ecBadIndexFile, scTagSync, nullptr);
}

// ---------------------------------------------------------------------------
// Movement

bool TcvTableHandler::GoTo(int32_t request) {
  Positioned = false;
  EndOfTable = BeginningOfTable = false;
  const bool cacheWas = ReadAheadOn;
  const int32_t direction = request > 0                                                            ? request
                            : (request == RecFirst || request == RecCurrent || request == RecNext) ? RecNext
                                                                                                   : RecPrevious;
  bool ok = false;
  bool first = true;
  int32_t fromTag = 0;
  for (;;) {
    const int32_t code = first ? request : direction;
    first = false;
    if (MasterTag && direction < 0) {
      SetReadAhead(false);
      fromTag = MasterTag->KeyRead(code);
      EndOfTable = MasterTag->AtEOF;
      BeginningOfTable = MasterTag->AtBOF;
      // A tag without a root answers nothing and sets no flag.
      if (fromTag <= 0 && !EndOfTable && !BeginningOfTable) EndOfTable = BeginningOfTable = true;
      if (EndOfTable || BeginningOfTable) break;
      if (fromTag > RecordCount) RefreshHeader();
      if (fromTag > RecordCount) {
        // An entry for a record the table does not have is damage. Going to
        // the last record from it would send a backward walk back to the same
        // entry for ever; the walk passes over it instead.
        MasterTag->ReportBadPage(0);
        continue;
      }
      ok = TcvDBFFile::GoTo(fromTag);
    } else {
      // A record asked for by number is read fresh when others may change it:
      // the caller is about to lock or show exactly that record.
      bypassCache_ = request > 0 && Sharing;
      ok = TcvDBFFile::GoTo(code);
      bypassCache_ = false;
    }
    if (EndOfTable || BeginningOfTable) break;
    if (!ok) break;  // a failed read: nothing further to move to
    if (request > 0 || Acceptable()) break;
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
  if (MasterTag && Positioned && CurrentRecord != fromTag) SyncMaster(false);
  // The level a write-back span holds is the span's to let go.
  if (TcvLokProtocol(Protocol) == TcvLokProtocol::ClipLock && indexLockDepth_ > (spanLocks_ ? 1 : 0))
    UnlockIndexFiles();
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
  const bool forward = n > 0;
  bool clipped = false;
  if (MasterTag) {
    int32_t rec = 0;
    for (int64_t i = 0, steps = forward ? int64_t(n) : -int64_t(n); i < steps; ++i) {
      rec = MasterTag->KeyRead(forward ? RecNext : RecPrevious);
      if (rec <= 0) {
        rec = MasterTag->KeyRead(forward ? RecLast : RecFirst);
        clipped = true;
        break;
      }
    }
    if (rec <= 0) {
      // An empty order: nothing to stand on.
      GoTo(forward ? RecLast : RecFirst);
      return;
    }
    TcvIndexTag* master = MasterTag;
    MasterTag = nullptr;
    GoTo(rec);
    MasterTag = master;
  } else {
    int64_t target = int64_t(CurrentRecord) + n;
    if (target > RecordCount) RefreshHeader();
    if (target > RecordCount) {
      target = RecordCount;
      clipped = true;
    }
    if (target < 1) {
      target = 1;
      clipped = true;
    }
    GoTo(int32_t(target));
  }
  if (clipped) {
    if (forward)
      EndOfTable = true;
    else
      BeginningOfTable = true;
    Positioned = false;
  }
}

// ---------------------------------------------------------------------------
// Key search

bool TcvTableHandler::FindKey(std::string_view text) {
  Found = false;
  const bool clip = TcvLokProtocol(Protocol) == TcvLokProtocol::ClipLock;
  if (clip && !LockIndexFiles()) return false;
  if (!MasterTag) {
    GoTo(RecLast);
    EndOfTable = true;
    Positioned = false;
  } else {
    TcvIndexTag* tag = MasterTag;
    std::string keyText(text.substr(0, 256));
    if (tag->KeyType == 'D') {
      char type = tag->KeyType;
      keyText = tag->DateToKeyText(keyText, type);
    }
    TcvIndexKey key(256);
    key.SetKeyText(keyText);
    key.Ref = -1;
    const int32_t r = tag->KeyFind(key);
    bool miss = false;
    if (r > 0) {
      GoTo(r);
      while (!Acceptable() && !EndOfTable) SkipBy(1);
      if (!EndOfTable) {
        TcvIndexKey form;
        form.SetKeyText(keyText);
        tag->KeyToIndexForm(form);
        int32_t pos = 0;
        const int c = CompareBuffers(&form, &tag->CurKey, cvKeyCompareTable, tag->KeyType == 'C' ? ' ' : 0, pos);
        Found = c == 0 || (!ExactMatch && pos > int32_t(form.Length));
        miss = !Found && !StayOnMiss;
      }
    } else if (tag->AtEOF || !StayOnMiss) {
      miss = true;
    } else {
      GoTo(RecCurrent);
    }
    if (miss) {
      GoTo(RecLast);
      EndOfTable = true;
      Positioned = false;
    }
  }
  if (clip) UnlockIndexFiles();
  return Found;
}
