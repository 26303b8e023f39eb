#include "engine/index/indexfile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/index/indextable.h"
#include "engine/index/indextag.h"
#include "engine/storage/fileservices.h"

namespace {

// The disk file of an index reports through the index file, and so to the table.
//
// While the file is shared and its lock held, no other program and no other
// object of this one can change it (the lock table refuses them), so what was
// read stays true: reads are served again from memory, writes go through and
// patch what is kept. Taking or letting go of a lock forgets everything.
//
// A write-back span (BeginWriteBack) goes further: writes stay in memory
// (the dirty blocks, never overlapping, keyed by offset) and reach the file
// in offset order, the header block at offset 0 last, when the span ends,
// when the file is flushed, truncated, unlocked or closed, and whenever the
// dirty bytes pass WriteBackLimit outside a journal. Reads see the file as
// written: disk bytes with the dirty blocks laid over them; the file's size
// is that of the disk or the end of the last dirty block, whichever is larger.
// The journal keeps and restores that same view, so a roll-back in a span
// puts the held blocks back as they were when the journal began.
class TcvIndexDiskFile : public TcvDiskFile {
 public:
  TcvIndexDiskFile(TcvIndexFile* owner, std::string_view name, uint8_t mode) : TcvDiskFile(name, mode), owner_(owner) {}
  ~TcvIndexDiskFile() override { TcvIndexDiskFile::Close(); }
  void Error(int32_t code, int32_t subCode, const char* info) override { owner_->Error(code, subCode, info); }
  // Failures count even while their reports are held back; a short read is
  // an answer (the end of the file), not a failure.
  bool Read(int64_t offset, void* buffer, uint32_t count) override {
    const int64_t at = offset == -1 ? Position : offset;
    const bool keep = Keeping() && at >= 0 && count <= kLargestKept;
    if (keep) {
      const auto it = kept_.find(at);
      if (it != kept_.end() && it->second.size() >= count) {
        std::memcpy(buffer, it->second.data(), count);
        return Served(at, count);
      }
    }
    bool ok = false;
    if (dirty_.empty() || at < 0) {
      ok = TcvDiskFile::Read(offset, buffer, count);
      Counted(ok || ErrorCode == ecShortRead);
    } else {
      int32_t code = 0;
      int32_t got = 0;
      {
        std::lock_guard<std::recursive_mutex> guard(cvFileMutex);
        got = ReadSeen(at, buffer, count);
        code = got < 0 ? cvfs::LastError() : 0;
      }
      if (code != 0) {
        ErrorCode = code;
        BytesRead = 0;
        Counted(false);
        ReportIfError(code, scDiskRead);
        return false;
      }
      ++Reads;
      if (uint32_t(got) < count) {
        ErrorCode = ecShortRead;
        BytesRead = got;
        return false;
      }
      ok = Served(at, count);
    }
    if (ok && keep) Keep(at, buffer, count);
    return ok;
  }
  bool Write(int64_t offset, const void* buffer, uint32_t count) override {
    if (owner_->OwnPageWrites == 0) ++owner_->WriteCount;
    const int64_t at = offset == -1 ? Position : offset;
    if (deferring_ && at >= 0) {
      int32_t code = 0;
      {
        std::lock_guard<std::recursive_mutex> guard(cvFileMutex);
        code = SaveOldBytes(at, count);
        if (code == 0) Hold(at, static_cast<const uint8_t*>(buffer), count);
      }
      ErrorCode = code;
      if (!Counted(ReportIfError(code, scDiskWrite) && code == 0)) return false;
      Position = at + count;
      ++Writes;
      Written = true;
      return Journaling() || dirtyBytes_ <= owner_->WriteBackLimit || WriteBack();
    }
    const bool ok = Counted(TcvDiskFile::Write(offset, buffer, count));
    if (!ok || offset < 0)
      Forget();
    else
      Patch(offset, static_cast<const uint8_t*>(buffer), count);
    return ok;
  }
  bool Truncate(int64_t offset) override {
    ++owner_->WriteCount;
    diskSize_ = -1;
    const bool written = WriteBack();
    Forget();
    const bool cut = Counted(TcvDiskFile::Truncate(offset));
    diskSize_ = -1;
    return cut && written;
  }
  int64_t FileSize() override {
    return SeenSize([this] { return TcvDiskFile::FileSize(); });
  }
  bool Flush() override {
    const bool written = WriteBack();
    return TcvDiskFile::Flush() && written;
  }
  bool LockRange(uint32_t offset, uint32_t length) override {
    const bool was = Locked;
    const bool ok = TcvDiskFile::LockRange(offset, length);
    if (ok && !was) NewHold();
    return ok;
  }
  bool UnlockRange() override {
    const bool written = EndWriteBack();
    NewHold();
    return TcvDiskFile::UnlockRange() && written;
  }
  bool Open() override {
    const bool ok = TcvDiskFile::Open();
    if (ok) cvfs::SpareAccessTime(Handle);
    return ok;
  }
  bool Create() override {
    const bool ok = TcvDiskFile::Create();
    if (ok) cvfs::SpareAccessTime(Handle);
    return ok;
  }
  bool Close() override {
    if (Closed) return true;
    EndWriteBack();
    NewHold();
    return TcvDiskFile::Close();
  }
  void EndJournal() override {
    TcvDiskFile::EndJournal();
    if (dirtyBytes_ > owner_->WriteBackLimit) WriteBack();
  }
  bool RollBack() override {
    const bool ok = TcvDiskFile::RollBack();
    diskSize_ = -1;
    Forget();  // the roll-back wrote past the kept pages
    return ok;
  }

  // Only the holder of the lock of a shared file, or an object that has the
  // file to itself, may hold writes back.
  bool BeginWriteBack() {
    if (Closed || ReadOnly || (Sharing && !Locked)) return false;
    deferring_ = true;
    return true;
  }
  bool EndWriteBack() {
    const bool written = WriteBack();
    deferring_ = false;
    diskSize_ = -1;
    return written;
  }
  bool WritingBack() const { return deferring_; }
  size_t DirtyBytes() const { return dirtyBytes_; }

  // Every dirty block to the file; a block that cannot be written stays
  // held for the next attempt, after the report.
  bool WriteBack() {
    if (dirty_.empty()) return true;
    std::lock_guard<std::recursive_mutex> guard(cvFileMutex);
    diskSize_ = -1;
    bool ok = true;
    const auto put = [&](std::map<int64_t, std::vector<uint8_t>>::iterator it) {
      if (Counted(WriteThrough(it->first, it->second.data(), uint32_t(it->second.size())))) {
        dirtyBytes_ -= it->second.size();
        return dirty_.erase(it);
      }
      ok = false;
      return std::next(it);
    };
    for (auto it = dirty_.upper_bound(0); it != dirty_.end();) it = put(it);
    if (const auto header = dirty_.find(0); header != dirty_.end()) put(header);
    return ok;
  }

 protected:
  int32_t ReadForJournal(int64_t offset, void* buffer, uint32_t count) override {
    return ReadSeen(offset, buffer, count);
  }
  int32_t RestoreForJournal(int64_t offset, const void* buffer, uint32_t count) override {
    if (!deferring_) return TcvDiskFile::RestoreForJournal(offset, buffer, count);
    Hold(offset, static_cast<const uint8_t*>(buffer), count);
    return 0;
  }
  int64_t SizeForJournal() override {
    return SeenSize([this] { return TcvDiskFile::SizeForJournal(); });
  }
  int32_t ResizeForJournal(int64_t size) override {
    // Held blocks beyond the end go or are cut; the disk follows when it is longer.
    while (!dirty_.empty() && std::prev(dirty_.end())->first + int64_t(std::prev(dirty_.end())->second.size()) > size) {
      const auto last = std::prev(dirty_.end());
      const int64_t keep = std::max<int64_t>(0, size - last->first);
      dirtyBytes_ -= last->second.size() - size_t(keep);
      if (keep == 0) {
        dirty_.erase(last);
      } else {
        last->second.resize(size_t(keep));
        break;
      }
    }
    diskSize_ = -1;
    const int64_t disk = TcvDiskFile::SizeForJournal();
    if (disk < 0) return cvfs::LastError();
    return disk > size ? TcvDiskFile::ResizeForJournal(size) : 0;
  }

 private:
  static constexpr uint32_t kLargestKept = 8192;
  static constexpr size_t kKeptBytes = size_t(64) << 20;
  using Blocks = std::map<int64_t, std::vector<uint8_t>>;

  bool Keeping() {
    const bool valid = (Sharing && Locked) || deferring_;
    if (valid && generation_ == owner_->HoldGeneration) return true;
    // A lock that went and came back without passing through us.
    if (generation_ != owner_->HoldGeneration || !kept_.empty()) Forget();
    generation_ = owner_->HoldGeneration;
    return valid;
  }
  void NewHold() {
    diskSize_ = -1;
    ++owner_->HoldGeneration;
    Forget();
  }
  void Forget() {
    kept_.clear();
    keptBytes_ = 0;
    longest_ = 0;
  }
  bool Served(int64_t at, uint32_t count) {
    ErrorCode = 0;
    BytesRead = int32_t(count);
    Position = at + count;
    return true;
  }
  // The length readers see: the disk's (asked of `disk` once while
  // deferring) or the end of the last held block, whichever is larger.
  template <typename Disk>
  int64_t SeenSize(Disk disk) {
    int64_t size = deferring_ ? diskSize_ : -1;
    if (size < 0) {
      size = disk();
      if (size < 0) return size;
      if (deferring_) diskSize_ = size;
    }
    return std::max(size, DirtyEnd());
  }
  int64_t DirtyEnd() const {
    if (dirty_.empty()) return 0;
    const auto& last = *std::prev(dirty_.end());
    return last.first + int64_t(last.second.size());
  }
  // The bytes as readers see them: the disk's, the dirty blocks laid over
  // them, zeros in a gap the blocks leave behind the disk's end. The bytes
  // that exist, or -1 (the code in cvfs::LastError).
  int32_t ReadSeen(int64_t at, void* buffer, uint32_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t end = at + count;
    auto next = dirty_.upper_bound(at);
    if (next != dirty_.begin()) {
      const auto& covering = *std::prev(next);
      if (covering.first + int64_t(covering.second.size()) >= end) {
        std::memcpy(out, covering.second.data() + (at - covering.first), count);
        return int32_t(count);
      }
    }
    if (Keeping()) {
      // Kept pages are patched by every write.
      const auto kept = kept_.find(at);
      if (kept != kept_.end() && kept->second.size() >= count) {
        std::memcpy(out, kept->second.data(), count);
        return int32_t(count);
      }
    }
    const int32_t got = cvfs::ReadAt(Handle, at, out, count);
    if (got < 0) return got;
    std::memset(out + got, 0, count - uint32_t(got));
    int64_t seen = at + got;
    OverDirty(at, end, [&](int64_t from, int64_t to, const uint8_t* bytes) {
      std::memcpy(out + (from - at), bytes, size_t(to - from));
      seen = std::max(seen, to);
    });
    if (seen < end && DirtyEnd() >= end) seen = end;
    return int32_t(seen - at);
  }
  // Calls f(from, to, bytes) for every piece of a dirty block inside [at, end).
  template <typename F>
  void OverDirty(int64_t at, int64_t end, F f) {
    auto it = dirty_.upper_bound(at);
    if (it != dirty_.begin()) --it;
    for (; it != dirty_.end() && it->first < end; ++it) {
      const int64_t from = std::max(at, it->first);
      const int64_t to = std::min(end, it->first + int64_t(it->second.size()));
      if (from < to) f(from, to, it->second.data() + (from - it->first));
    }
  }
  // Enters [at, at + count) into the dirty blocks, merging those it touches,
  // and into what is kept.
  void Hold(int64_t at, const uint8_t* data, uint32_t count) {
    Patch(at, data, count);
    const int64_t end = at + count;
    auto it = dirty_.upper_bound(at);
    if (it != dirty_.begin()) {
      auto& covering = *std::prev(it);
      if (covering.first + int64_t(covering.second.size()) >= end) {
        std::memcpy(covering.second.data() + (at - covering.first), data, count);
        return;
      }
      if (covering.first + int64_t(covering.second.size()) > at) it = std::prev(it);
    }
    // Blocks from it on that overlap [at, end) are merged into one.
    int64_t from = at;
    int64_t to = end;
    auto last = it;
    for (; last != dirty_.end() && last->first < end; ++last) {
      from = std::min(from, last->first);
      to = std::max(to, last->first + int64_t(last->second.size()));
    }
    std::vector<uint8_t> merged(size_t(to - from));
    for (auto m = it; m != last; ++m) {
      std::memcpy(merged.data() + (m->first - from), m->second.data(), m->second.size());
      dirtyBytes_ -= m->second.size();
    }
    dirty_.erase(it, last);
    std::memcpy(merged.data() + (at - from), data, count);
    dirtyBytes_ += merged.size();
    dirty_.emplace(from, std::move(merged));
  }
  void Keep(int64_t offset, const void* buffer, uint32_t count) {
    if (keptBytes_ + count > kKeptBytes) Forget();
    std::vector<uint8_t>& block = kept_[offset];
    keptBytes_ += count - std::min<size_t>(block.size(), count);
    if (block.size() < count) block.resize(count);
    std::memcpy(block.data(), buffer, count);
    longest_ = std::max(longest_, count);
  }
  void Patch(int64_t offset, const uint8_t* data, uint32_t count) {
    if (kept_.empty()) return;
    const int64_t end = offset + count;
    for (auto it = kept_.lower_bound(offset - int64_t(longest_) + 1); it != kept_.end() && it->first < end; ++it) {
      const int64_t from = std::max(offset, it->first);
      const int64_t to = std::min(end, it->first + int64_t(it->second.size()));
      if (from < to) std::memcpy(it->second.data() + (from - it->first), data + (from - offset), size_t(to - from));
    }
  }
  bool Counted(bool ok) {
    if (!ok) owner_->NoteFailure();
    return ok;
  }
  TcvIndexFile* owner_;
  Blocks kept_;
  size_t keptBytes_ = 0;
  uint32_t longest_ = 0;
  uint32_t generation_ = 0;
  Blocks dirty_;
  size_t dirtyBytes_ = 0;
  bool deferring_ = false;
  // The disk's length while deferring, -1 when not known: only this object
  // writes the file then, and only in WriteBack.
  int64_t diskSize_ = -1;
};

constexpr uint8_t kOpenShared = 0x42;  // read/write, deny none
constexpr uint8_t kReadWrite = 2;
}  // namespace

// ObjType turns into otIndexFile only if the base left it at otObject. Without a table, seeks are
// exact.
TcvIndexFile::TcvIndexFile(TcvDBFFile* ownerTable) : OwnerTable(ownerTable) {
  if (ObjType != otObject) return;
  ExactSeek = ownerTable ? cvindextable::ExactMatch(*ownerTable) : true;
  ObjType = otIndexFile;
}

TcvIndexFile::~TcvIndexFile() {
  // The format's destructor has closed the tags; whatever is left goes unwritten.
  Tags.FreeAll();
  Disk.reset();
}

// Has to run from the format's destructor at the latest: once the base destructor has begun,
// virtual calls no longer reach the format's page operations.
void TcvIndexFile::CloseTags() { Tags.FreeAll(); }

bool TcvIndexFile::DeleteTag(std::string_view) { return false; }

// Takes ownership in every case and returns null on failure. A negative at appends the tag. If the
// insertion fails, made still owns the tag and destroys it; after release, only the list may free
// it.
TcvIndexTag* TcvIndexFile::EnterNewTag(std::unique_ptr<TcvIndexTag> made, int32_t at, std::string_view name,
                                       std::string_view keyExpr, std::string_view forText, bool ascending,
                                       bool unique) {
  if (made->ObjType != otIndexTag || !Tags.AtInsert(at < 0 ? Tags.Count() : at, made.get())) {
    made->HeaderChanged = false;
    return nullptr;
  }
  TcvIndexTag* tag = made.release();  // the tag list owns it
  if (tag->DefineTag(name, keyExpr, forText, ascending, unique)) return tag;
  // Nothing is left behind for a tag that could not be defined: it has no
  // root, and its header was never written.
  tag->HeaderChanged = false;
  Tags.Free(tag);
  return nullptr;
}

void TcvIndexFile::Error(int32_t code, int32_t subCode, const char* info) {
  // The collation notice is the one report after which a tag is still built whole.
  if (code != ecGeneralCollateInvalid) NoteFailure();
  if (OwnerTable)
    cvindextable::Error(*OwnerTable, code, subCode, info);
  else
    ReportError(code, subCode, info);
}

bool TcvIndexFile::UpdateAllTags(int32_t recNo, bool appended) {
  // New pages must go behind the end of the file as it is now.
  PageCount = -1;
  for (int32_t i = 0; i < Tags.Count(); ++i) TagAt(i)->KeyUpdate(recNo, appended);
  return true;
}

bool TcvIndexFile::IndexChanged() { return false; }

void TcvIndexFile::Zap() {}

std::unique_ptr<TcvDiskFile> TcvIndexFile::OpenDisk(TcvDBFFile* table, std::string_view name,
                                                    std::string_view defaultExt, uint16_t mode, bool overwrite) {
  std::string full = cvfs::DefaultExtension(cvfs::TrimName(name), defaultExt);
  const size_t slash = full.rfind('/');
  FileName = NormalizeFileName(slash == std::string::npos ? full : full.substr(slash + 1), "");
  if (table && slash == std::string::npos) {
    const std::string tableName = cvindextable::FullName(*table);
    const size_t tableSlash = tableName.rfind('/');
    // The table's name is upper-cased; its folder as it is on disk.
    if (tableSlash != std::string::npos) full = cvfs::ResolveName(tableName.substr(0, tableSlash)) + '/' + full;
  }
  uint16_t useMode = mode;
  if (mode == cvindex::kCreateMode && !overwrite && cvfs::Exists(cvfs::ExpandName(full))) useMode = kOpenShared;

  std::unique_ptr<TcvDiskFile> disk;
  if (useMode == cvindex::kCreateMode) {
    disk = std::make_unique<TcvIndexDiskFile>(this, full, kReadWrite);
    if (disk->ObjType != otDiskFile || !disk->Create()) return nullptr;
  } else {
    disk = std::make_unique<TcvIndexDiskFile>(this, full, uint8_t(useMode));
    if (disk->ObjType != otDiskFile || !disk->Existed) return nullptr;
  }
  if (!disk->Open()) return nullptr;
  if (table) disk->SetLockProtocol(cvindextable::LockProtocol(*table));
  return disk;
}

namespace {
// OpenDisk makes every disk file of an index file.
TcvIndexDiskFile* PageFile(const std::unique_ptr<TcvDiskFile>& disk) {
  return static_cast<TcvIndexDiskFile*>(disk.get());
}
}  // namespace

bool TcvIndexFile::BeginWriteBack() { return Disk && PageFile(Disk)->BeginWriteBack(); }

bool TcvIndexFile::WriteBack() { return !Disk || PageFile(Disk)->WriteBack(); }

bool TcvIndexFile::EndWriteBack() { return !Disk || PageFile(Disk)->EndWriteBack(); }

bool TcvIndexFile::WritingBack() const { return Disk && PageFile(Disk)->WritingBack(); }

size_t TcvIndexFile::HeldWriteBytes() const { return Disk ? PageFile(Disk)->DirtyBytes() : 0; }

bool TcvIndexFile::Held() const { return Disk && Disk->Sharing && Disk->Locked; }

// True does not prove that a region was locked, since an unshared file needs no lock. A protocol
// beyond FoxLock is refused without a report, while a failed lock is reported.
bool TcvIndexFile::LockIndex() {
  if (!Disk) return false;
  if (!Disk->Sharing) return true;
  if (Disk->Protocol > uint8_t(TcvLokProtocol::FoxLock)) return false;
  const TcvLockRange range = Disk->IndexLockRange();
  if (Disk->LockRange(range.Offset, range.Length)) return true;
  Disk->ReportIfError(Disk->ErrorCode, scLockRegion);
  return false;
}

// Directories are ignored but the extension counts. The part is copied because CompareText needs a
// terminated string, which a view does not promise.
bool TcvIndexFile::NameMatches(std::string_view fileName) const {
  const size_t cut = fileName.find_last_of(":\\/");
  const std::string part(cut == std::string_view::npos ? fileName : fileName.substr(cut + 1));
  int32_t pos = 0;
  return CompareText(part.c_str(), FileName.c_str(), cvUpperTable, pos) == 0;
}

// Returns the first match in list order, or null.
TcvIndexTag* TcvIndexFile::FindTag(std::string_view name) const {
  const std::string wanted(name);
  for (int32_t i = 0; i < Tags.Count(); ++i) {
    TcvIndexTag* tag = TagAt(i);
    int32_t pos = 0;
    if (CompareText(tag->TagName.c_str(), wanted.c_str(), cvUpperTable, pos) == 0) return tag;
  }
  return nullptr;
}

// The cast relies on the list holding nothing but index tags.
TcvIndexTag* TcvIndexFile::TagAt(int32_t i) const {
  if (i < 0 || i >= Tags.Count()) return nullptr;
  return static_cast<TcvIndexTag*>(Tags.At(i));
}

bool TcvIndexFile::ReadBytes(int64_t offset, void* buffer, uint32_t length) {
  return Disk && Disk->Read(offset, buffer, length);
}

bool TcvIndexFile::WriteBytes(int64_t offset, const void* buffer, uint32_t length) {
  return Disk && Disk->Write(offset, buffer, length);
}

bool TcvIndexFile::ReadPage(int32_t page, void* buffer, uint32_t length) {
  return page >= 0 && ReadBytes(int64_t(page) * PageUnit, buffer, length);
}

bool TcvIndexFile::WritePage(int32_t page, const void* buffer, uint32_t length) {
  return page >= 0 && WriteBytes(int64_t(page) * PageUnit, buffer, length);
}

// Goes through WritePage, so the format decides where the page lies in the file.
bool TcvIndexFile::WriteZeroPage(int32_t page, uint32_t length) {
  const std::vector<uint8_t> zero(length, 0);
  return WritePage(page, zero.data(), length);
}

// The word is little-endian; value stays untouched when the read fails.
bool TcvIndexFile::ReadWord(int32_t page, uint32_t& value) {
  uint8_t word[4];
  if (!ReadPage(page, word, sizeof word)) return false;
  value = cvbytes::GetU32LE(word);
  return true;
}

// -1 tells a file that is not open from an empty one.
int64_t TcvIndexFile::FileSize() { return Disk ? Disk->FileSize() : -1; }

void TcvIndexFile::ReportBadIndex() {
  ++DamageReports;
  const std::string name = Disk ? Disk->Name : FileName;
  Error(ecBadIndexFile, scInform, name.c_str());
}

void TcvIndexFile::CheckProductionIndex(bool created) {
  if (!OwnerTable || cvindextable::HasProductionIndex(*OwnerTable)) return;
  std::string mine = Disk->Name;
  const size_t slash = mine.rfind('/');
  const size_t dot = mine.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) mine.resize(dot);
  const std::string table = cvindextable::FullName(*OwnerTable);
  if (table.size() < mine.size()) return;
  for (size_t i = 0; i < mine.size(); ++i)
    if (AnsiUpperChar(uint8_t(table[i])) != AnsiUpperChar(uint8_t(mine[i]))) return;
  cvindextable::MarkProductionIndex(*OwnerTable, created);
}

// Gives the index file's own directory, or an empty string without an open file or a directory in
// its name.
std::string TcvIndexFile::TempDirectory() const {
  if (!Disk) return std::string();
  const size_t slash = Disk->Name.rfind('/');
  return slash == std::string::npos ? std::string() : cvfs::ResolveName(Disk->Name.substr(0, slash));
}
