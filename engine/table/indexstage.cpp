#include "engine/table/indexstage.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/base/errors.h"
#include "engine/index/indexfile.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "engine/table/indexfactory.h"

namespace {

constexpr uint32_t kChunk = 65536;
// The copy is known to no other program: no sharing, no locks.
constexpr uint8_t kPrivate = cvfs::fmReadWrite;
constexpr uint8_t kShared = cvfs::fmReadWrite | cvfs::fmShareDenyNone;

std::atomic<uint32_t> copies{0};

// A file of a table operation: its reports go to the table, as all others do.
class TcvTableOwnedFile : public TcvDiskFile {
 public:
  TcvTableOwnedFile(TcvDBFFile& table, std::string_view name, uint8_t mode) : TcvDiskFile(name, mode), table_(table) {}
  void Error(int32_t code, int32_t subCode, const char* info) override { table_.Error(code, subCode, info); }

 private:
  TcvDBFFile& table_;
};

bool Exists(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(cvFileMutex);
  const bool there = cvfs::Exists(name);
  cvfs::LastError();
  return there;
}

// Every byte of from into to, which ends where from ends. False after a report.
bool CopyBytes(TcvDiskFile& from, TcvDiskFile& to) {
  const int64_t size = from.FileSize();
  if (size < 0) return false;
  std::vector<uint8_t> chunk(kChunk);
  for (int64_t at = 0; at < size; at += kChunk) {
    const uint32_t n = uint32_t(std::min<int64_t>(kChunk, size - at));
    if (!from.Read(at, chunk.data(), n)) {
      // Shorter than it was a moment ago: someone cut it under our lock.
      if (from.ErrorCode == ecShortRead) from.ReportIfError(ecShortRead, scDiskRead);
      return false;
    }
    if (!to.Write(at, chunk.data(), n)) return false;
  }
  const int64_t end = to.FileSize();
  return end >= 0 && (end == size || to.Truncate(size));
}

}  // namespace

TcvIndexStage::TcvIndexStage(TcvDBFFile& table, std::string target, std::string format)
    : table_(table), target_(std::move(target)), format_(std::move(format)) {}

TcvIndexStage::~TcvIndexStage() {
  if (!temp_.empty()) {
    std::lock_guard<std::recursive_mutex> guard(cvFileMutex);
    cvfs::Remove(temp_);
    cvfs::LastError();
  }
}

bool TcvIndexStage::Lock() {
  existed_ = Exists(target_);
  if (!existed_) return true;
  guard_ = std::make_unique<TcvTableOwnedFile>(table_, target_, kShared);
  if (guard_->ObjType != otDiskFile) return false;
  if (guard_->ReadOnly) {
    // Checked before anything is built: the copy could never go into place.
    guard_->ReportIfError(ecAccessDenied, scDiskOpen);
    return false;
  }
  if (!guard_->Open()) return false;
  guard_->SetLockProtocol(table_.Protocol);
  if (guard_->LockAll()) return true;
  guard_->ReportIfError(guard_->ErrorCode != 0 ? guard_->ErrorCode : ecLockViolation, scLockRegion);
  return false;
}

bool TcvIndexStage::Build(bool keep, const std::function<bool(TcvIndexFile&)>& change) {
  // Beside the target, so that the copy back stays on one file system.
  const size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  do {
    temp_ = dir + "~CV" + std::to_string(copies.fetch_add(1)) + "-" +
            std::to_string(reinterpret_cast<uintptr_t>(this) % 100000) + ".TMP";
  } while (Exists(temp_));
  uint16_t mode = cvindex::kCreateMode;
  if (keep && existed_) {
    TcvTableOwnedFile copy(table_, temp_, kPrivate);
    if (!copy.Create() || !CopyBytes(*guard_, copy) || !copy.Flush()) return false;
    mode = kPrivate;
  }
  int32_t failures = 0;
  bool changed = false;
  {
    std::unique_ptr<TcvIndexFile> file = cvindexformat::MakeIndexFile(format_, &table_, temp_, mode);
    if (!file || !file->Opened) {
      table_.Error(file && file->BadIndex ? ecBadIndexFile : ecFileNotFound, scInform, target_.c_str());
      return false;
    }
    failures = file->Failures;
    file->FailureSink = &failures;
    changed = change(*file);
  }  // the last writes of the file objects are counted as well
  return changed && failures == 0;
}

bool TcvIndexStage::Commit() {
  TcvTableOwnedFile copy(table_, temp_, kPrivate);
  if (!copy.Open()) return false;
  if (!existed_) {
    guard_ = std::make_unique<TcvTableOwnedFile>(table_, target_, kShared);
    if (guard_->ObjType != otDiskFile || !guard_->Create()) {
      guard_.reset();
      return false;
    }
    guard_->SetLockProtocol(table_.Protocol);
    guard_->LockAll();  // a new name: nobody else can hold it yet
  }
  committed_ = true;
  guard_->BeginJournal();
  if (CopyBytes(copy, *guard_) && guard_->Flush()) return true;
  RollBack();
  return false;
}

bool TcvIndexStage::RollBack() {
  if (!committed_ || !guard_) return true;
  committed_ = false;
  if (existed_) return guard_->RollBack();
  // The file did not exist before: it goes again.
  guard_.reset();
  std::lock_guard<std::recursive_mutex> guard(cvFileMutex);
  const int32_t code = cvfs::Remove(target_);
  cvfs::LastError();
  return code == 0;
}

void TcvIndexStage::Keep() {
  committed_ = false;
  if (guard_) guard_->EndJournal();
}
