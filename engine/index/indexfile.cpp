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
class TcvIndexDiskFile : public TcvDiskFile {
 public:
  TcvIndexDiskFile(TcvIndexFile* owner, std::string_view name, uint8_t mode) : TcvDiskFile(name, mode), owner_(owner) {}
  ~TcvIndexDiskFile() override = default;
  void Error(int32_t code, int32_t subCode, const char* info) override { owner_->Error(code, subCode, info); }
  // Failures count even while their reports are held back; a short read is
  // an answer (the end of the file), not a failure.
  bool Read(int64_t offset, void* buffer, uint32_t count) override {
    const bool keep = Keeping() && offset >= 0 && count <= kLargestKept;
    if (keep) {
      const auto it = kept_.find(offset);
      if (it != kept_.end() && it->second.size() >= count) {
        std::memcpy(buffer, it->second.data(), count);
        ErrorCode = 0;
        BytesRead = int32_t(count);
        Position = offset + count;
        return true;
      }
    }
    const bool ok = TcvDiskFile::Read(offset, buffer, count);
    Counted(ok || ErrorCode == ecShortRead);
    if (ok && keep) Keep(offset, buffer, count);
    return ok;
  }
  bool Write(int64_t offset, const void* buffer, uint32_t count) override {
    if (owner_->OwnPageWrites == 0) ++owner_->WriteCount;
    const bool ok = Counted(TcvDiskFile::Write(offset, buffer, count));
    if (!ok || offset < 0)
      Forget();
    else
      Patch(offset, static_cast<const uint8_t*>(buffer), count);
    return ok;
  }
  bool Truncate(int64_t offset) override {
    ++owner_->WriteCount;
    Forget();
    return Counted(TcvDiskFile::Truncate(offset));
  }
  bool LockRange(uint32_t offset, uint32_t length) override {
    const bool was = Locked;
    const bool ok = TcvDiskFile::LockRange(offset, length);
    if (ok && !was) NewHold();
    return ok;
  }
  bool UnlockRange() override {
    NewHold();
    return TcvDiskFile::UnlockRange();
  }
  bool Close() override {
    NewHold();
    return TcvDiskFile::Close();
  }

 private:
  static constexpr uint32_t kLargestKept = 8192;
  static constexpr size_t kKeptBytes = size_t(64) << 20;

  bool Keeping() {
    if (Sharing && Locked && generation_ == owner_->HoldGeneration) return true;
    // A lock that went and came back without passing through us.
    if (generation_ != owner_->HoldGeneration || !kept_.empty()) Forget();
    generation_ = owner_->HoldGeneration;
    return Sharing && Locked;
  }
  void NewHold() {
    ++owner_->HoldGeneration;
    Forget();
  }
  void Forget() {
    kept_.clear();
    keptBytes_ = 0;
    longest_ = 0;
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
  std::map<int64_t, std::vector<uint8_t>> kept_;
  size_t keptBytes_ = 0;
  uint32_t longest_ = 0;
  uint32_t generation_ = 0;
};

constexpr uint8_t kOpenShared = 0x42;  // read/write, deny none
constexpr uint8_t kReadWrite = 2;
}  // namespace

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

void TcvIndexFile::CloseTags() { Tags.FreeAll(); }

bool TcvIndexFile::DeleteTag(std::string_view) { return false; }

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
  if (mode == cvCreateMode && !overwrite && cvfs::Exists(cvfs::ExpandName(full))) useMode = kOpenShared;

  std::unique_ptr<TcvDiskFile> disk;
  if (useMode == cvCreateMode) {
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

bool TcvIndexFile::Held() const { return Disk && Disk->Sharing && Disk->Locked; }

bool TcvIndexFile::LockIndex() {
  if (!Disk) return false;
  if (!Disk->Sharing) return true;
  if (Disk->Protocol > uint8_t(TcvLokProtocol::FoxLock)) return false;
  const TcvLockRange range = Disk->IndexLockRange();
  if (Disk->LockRange(range.Offset, range.Length)) return true;
  Disk->ReportIfError(Disk->ErrorCode, scLockRegion);
  return false;
}

bool TcvIndexFile::NameMatches(std::string_view fileName) const {
  const size_t cut = fileName.find_last_of(":\\/");
  const std::string part(cut == std::string_view::npos ? fileName : fileName.substr(cut + 1));
  int32_t pos = 0;
  return CompareText(part.c_str(), FileName.c_str(), cvUpperTable, pos) == 0;
}

TcvIndexTag* TcvIndexFile::FindTag(std::string_view name) const {
  const std::string wanted(name);
  for (int32_t i = 0; i < Tags.Count(); ++i) {
    TcvIndexTag* tag = TagAt(i);
    int32_t pos = 0;
    if (CompareText(tag->TagName.c_str(), wanted.c_str(), cvUpperTable, pos) == 0) return tag;
  }
  return nullptr;
}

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

bool TcvIndexFile::WriteZeroPage(int32_t page, uint32_t length) {
  const std::vector<uint8_t> zero(length, 0);
  return WritePage(page, zero.data(), length);
}

bool TcvIndexFile::ReadWord(int32_t page, uint32_t& value) {
  uint8_t word[4];
  if (!ReadPage(page, word, sizeof word)) return false;
  value = cvbytes::GetU32LE(word);
  return true;
}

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

std::string TcvIndexFile::TempDirectory() const {
  if (!Disk) return std::string();
  const size_t slash = Disk->Name.rfind('/');
  return slash == std::string::npos ? std::string() : cvfs::ResolveName(Disk->Name.substr(0, slash));
}
