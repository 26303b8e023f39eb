#include "engine/storage/diskfile.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>

#include <unistd.h>

#include "engine/base/errors.h"
#include "engine/storage/openfiles.h"

std::recursive_mutex cvFileMutex;
uint16_t cvLockRetrySeconds = 2;
TcvOpenFileList* cvOpenFiles = nullptr;

namespace {

// LockRange without sharing; an engine code below every OS code it retries.
constexpr int32_t kNotSharing = 1;
constexpr uint8_t kAccessBits = 0x03;

using Guard = std::lock_guard<std::recursive_mutex>;

// Owns the registry and, at engine shutdown, lets go of every range still
// held by a file that was never closed. A forked child that exits normally
// shares the parent's open file descriptions, and with them the parent's
// locks: it must leave them alone.
struct TcvDiskFileUnit {
  std::unique_ptr<TcvOpenFileList> Registry;
  pid_t Process = 0;

  ~TcvDiskFileUnit() {
    Guard guard(cvFileMutex);
    if (!Registry) return;
    if (Process == ::getpid())
      for (const TcvHeldRange& r : Registry->Held()) cvfs::UnlockRegion(r.Handle, r.Offset, r.Length);
    Registry->ClearHeld();
    for (int32_t i = 0; i < Registry->Count(); ++i) {
      Registry->File(i)->Locked = false;
      Registry->File(i)->WholeFileLocked = false;
    }
    cvOpenFiles = nullptr;
    Registry.reset();
  }
};
TcvDiskFileUnit unit;

TcvOpenFileList& Registry() {
  if (!unit.Registry) {
    unit.Registry = std::make_unique<TcvOpenFileList>();
    unit.Process = ::getpid();
    cvOpenFiles = unit.Registry.get();
  }
  return *unit.Registry;
}

// Worth another attempt: only a lock conflict (a refused lock, or a read or
// write refused over a range another program holds), which ends when the
// holder lets go. A full disk or an I/O error stays as it is: retrying it
// would only spin for the whole window, page after page.
bool Transient(int32_t code) { return code == ecLockViolation; }

// Runs `attempt` (answering 0 or an error code) and, while it fails with a
// transient code, again as fast as it can with the message pump between the
// attempts. Between attempts the processor is yielded, not slept: on a busy
// machine a spinning waiter would otherwise starve the very holder it waits
// for. The window ends when the whole second after the first refusal
// plus cvLockRetrySeconds has passed, the same span as counting whole seconds
// of the wall clock, but on the monotonic clock, so that neither midnight nor
// a clock change can stretch or shorten it.
template <typename Attempt>
int32_t WithRetry(Attempt attempt) {
  int32_t code = attempt();
  if (!Transient(code)) return code;
  using Clock = std::chrono::steady_clock;
  const auto deadline = std::chrono::floor<std::chrono::seconds>(Clock::now().time_since_epoch()) +
                        std::chrono::seconds(cvLockRetrySeconds + 1);
  for (;;) {
    code = attempt();
    if (!Transient(code)) return code;
    cvfs::PumpAll();
    cvfs::YieldProcessor();
    if (Clock::now().time_since_epoch() >= deadline) return code;
  }
}

// One attempt at a range: another object of this process that shares the
// descriptor is refused here, because the kernel would grant it (one open
// file description is one lock owner); everyone else is the kernel's to refuse.
int32_t AcquireRange(TcvDiskFile& f, uint32_t offset, uint32_t length) {
  if (length == 0) return 0;  // locks nothing; POSIX would read it as "to the end"
  TcvOpenFileList& files = Registry();
  if (files.Conflicts(f.Handle, &f, offset, length)) return ecLockViolation;
  const int32_t code = cvfs::LockRegion(f.Handle, offset, length);
  if (code == 0) files.AddRange(f.Handle, &f, offset, length);
  return code;
}

// Releasing a range of a shared descriptor.
//
// All objects of one file share one open file description, and the kernel
// keeps its locks per description, merging adjacent and overlapping ranges
// and splitting them again on unlock. Unlocking [a, b) therefore unlocks
// those bytes for every object on the descriptor. That is safe only because
// the in-process table never lets two objects hold overlapping ranges: the
// bytes of [a, b) belong to this object alone. The same object may hold two
// overlapping ranges of its own (its record lock and the header lock), so the
// bytes its other ranges still cover are left locked.
int32_t ReleaseRange(TcvDiskFile& f, uint32_t offset, uint32_t length) {
  if (length == 0) return 0;
  int32_t code = 0;
  for (const TcvLockRange& piece : Registry().UnlockPieces(&f, offset, length)) {
    const int32_t c = cvfs::UnlockRegion(f.Handle, piece.Offset, piece.Length);
    if (code == 0) code = c;
  }
  return code;
}

// Unlocks a range with the retry window and drops it from the table whatever
// the outcome: the object no longer counts it as held.
int32_t ReleaseWithRetry(TcvDiskFile& f, uint32_t offset, uint32_t length) {
  const int32_t code = WithRetry([&] { return ReleaseRange(f, offset, length); });
  Registry().RemoveRange(&f, offset, length);
  return code;
}

// Every range the object holds, its LockRange range and any extra ones.
int32_t ReleaseAll(TcvDiskFile& f) {
  int32_t code = 0;
  for (const TcvLockRange& r : Registry().RangesOf(&f)) {
    const int32_t c = ReleaseWithRetry(f, r.Offset, r.Length);
    if (code == 0) code = c;
  }
  f.Locked = false;
  f.WholeFileLocked = false;
  return code;
}

// An object joining a descriptor that another opened shares its access: a
// writer joining a reader would fail at its first write, a reader joining a
// write-only object at its first read. While nobody holds a lock on the
// descriptor, the file is reopened for reading and writing under the same
// descriptor number, so every sharer keeps its handle and its access.
void WidenAccess(TcvDiskFile& f) {
  const bool wantsRead = (f.Mode & kAccessBits) != cvfs::fmWrite;
  const bool wantsWrite = !f.ReadOnly;
  if ((!wantsRead || cvfs::IsReadable(f.Handle)) && (!wantsWrite || cvfs::IsWritable(f.Handle))) return;
  if (Registry().HoldsAny(f.Handle)) return;
  const cvfs::Handle wider = cvfs::Open(f.Path, uint8_t((f.Mode & ~kAccessBits) | cvfs::fmReadWrite));
  if (wider == cvfs::kInvalidHandle || cvfs::Reseat(wider, f.Handle) != 0) cvfs::Close(wider);
  cvfs::LastError();  // keeping the narrower access is no failure
}

// Does the file system lock at all? A refusal (33) proves that it does, so
// only other answers switch sharing off; one attempt, no retry window.
void ProbeLocking(TcvDiskFile& f) {
  const int32_t code = cvfs::LockRegion(f.Handle, 0, 1);
  if (code == 0)
    cvfs::UnlockRegion(f.Handle, 0, 1);
  else if (code != ecLockViolation)
    f.Sharing = false;
  cvfs::LastError();
}

std::string UpperCaseAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

}  // namespace

TcvDiskFile::TcvDiskFile(std::string_view name, uint8_t mode) {
  if (ObjType != otObject) return;
  Path = cvfs::ExpandName(name);
  Name = UpperCaseAscii(Path);
  Mode = mode;
  Sharing = mode > 8;
  int32_t attributes = -1;
  {
    Guard guard(cvFileMutex);
    attributes = cvfs::Attributes(Path);
    cvfs::LastError();  // a missing file is an answer here, not a failure
  }
  Existed = attributes >= 0;
  if (Existed && (attributes & cvfs::faReadOnly) != 0) Mode &= uint8_t(~0x07);
  ReadOnly = (Mode & kAccessBits) == 0;
  SetLockProtocol(uint8_t(TcvLokProtocol::Default));
  ObjType = otDiskFile;
}

// The bytes a journal keeps: the file's length when it began and the old
// contents of every range written or cut since, keyed by offset, never
// overlapping (the first copy of a byte is its old value).
struct TcvDiskFile::Journal {
  int64_t Size = 0;
  std::map<int64_t, std::vector<uint8_t>> Saved;
};

TcvDiskFile::~TcvDiskFile() { TcvDiskFile::Close(); }

void TcvDiskFile::BeginJournal() {
  Guard guard(cvFileMutex);
  // Objects sharing one descriptor (the memo objects of a table's memo
  // fields) keep one journal: the first copy of a byte is its old value
  // whichever object wrote it, so any order of roll-backs is exact.
  if (cvOpenFiles != nullptr && Handle != cvfs::kInvalidHandle) {
    for (int32_t i = 0; i < cvOpenFiles->Count(); ++i) {
      TcvDiskFile* other = cvOpenFiles->File(i);
      if (other != this && other->Handle == Handle && other->journal_) {
        journal_ = other->journal_;
        return;
      }
    }
  }
  journal_ = std::make_shared<Journal>();
  journal_->Size = std::max<int64_t>(SizeForJournal(), 0);
  cvfs::LastError();
}

int32_t TcvDiskFile::ReadForJournal(int64_t offset, void* buffer, uint32_t count) {
  return cvfs::ReadAt(Handle, offset, buffer, count);
}

int32_t TcvDiskFile::RestoreForJournal(int64_t offset, const void* buffer, uint32_t count) {
  return cvfs::WriteAt(Handle, offset, buffer, count) < 0 ? cvfs::LastError() : 0;
}

int64_t TcvDiskFile::SizeForJournal() { return cvfs::Seek(Handle, 0, 2); }

int32_t TcvDiskFile::ResizeForJournal(int64_t size) { return cvfs::SetEnd(Handle, size) ? 0 : cvfs::LastError(); }

void TcvDiskFile::EndJournal() { journal_.reset(); }

int32_t TcvDiskFile::SaveOldBytes(int64_t offset, int64_t count) {
  if (!journal_) return 0;
  const int64_t end = std::min(offset + count, journal_->Size);
  auto& saved = journal_->Saved;
  int64_t at = std::max<int64_t>(offset, 0);
  while (at < end) {
    auto next = saved.upper_bound(at);
    if (next != saved.begin()) {
      const auto covering = std::prev(next);
      const int64_t coveredTo = covering->first + int64_t(covering->second.size());
      if (coveredTo > at) {
        at = coveredTo;
        continue;
      }
    }
    const int64_t gapEnd = next == saved.end() ? end : std::min(end, next->first);
    std::vector<uint8_t> old(size_t(gapEnd - at));
    const int32_t got = ReadForJournal(at, old.data(), uint32_t(old.size()));
    if (got < 0) return cvfs::LastError();
    old.resize(size_t(got));  // a file shortened by another program holds less
    if (old.empty()) break;
    saved.emplace(at, std::move(old));
    at += got;
  }
  return 0;
}

bool TcvDiskFile::RollBack() {
  int32_t code = 0;
  {
    Guard guard(cvFileMutex);
    if (!journal_) return true;
    for (const auto& [at, bytes] : journal_->Saved) {
      const int32_t c = RestoreForJournal(at, bytes.data(), uint32_t(bytes.size()));
      if (code == 0) code = c;
    }
    if (SizeForJournal() != journal_->Size) {
      const int32_t c = ResizeForJournal(journal_->Size);
      if (code == 0) code = c;
    }
    journal_.reset();
    ErrorCode = code;
  }
  return ReportIfError(code, scDiskWrite) && code == 0;
}

void TcvDiskFile::Error(int32_t code, int32_t subCode, const char* info) { ReportError(code, subCode, info); }

bool TcvDiskFile::ReportIfError(int32_t code, int32_t subCode) {
  if (code == 0 || ErrorSuppression != 0) return true;
  Error(code, subCode, Name.c_str());
  return false;
}

bool TcvDiskFile::Open() {
  int32_t code = 0;
  {
    Guard guard(cvFileMutex);
    if (!Closed) return true;
    TcvOpenFileList& files = Registry();
    const TcvDiskFile* other = files.FindByName(Name, this);
    if (other == nullptr) other = files.FindSameFile(Path, this);
    if (other != nullptr) {
      Handle = other->Handle;
      Sharing = other->Sharing;
      WidenAccess(*this);
    } else {
      cvfs::Handle h = cvfs::Open(Path, Mode);
      bool writable = !ReadOnly;
      if (h == cvfs::kInvalidHandle && !ReadOnly) {
        cvfs::LastError();
        h = cvfs::Open(Path, uint8_t(Mode & ~kAccessBits));
        writable = false;
      }
      if (h == cvfs::kInvalidHandle) {
        code = cvfs::LastError();
      } else {
        Handle = h;
        if (writable && Sharing) ProbeLocking(*this);
      }
    }
    if (code == 0 && files.IndexOf(this) < 0 && !files.Insert(this)) {
      if (other == nullptr) cvfs::Close(Handle);
      code = ecTooManyOpenFiles;
    }
    if (code == 0) {
      Position = 0;
      Closed = false;
    } else {
      Handle = cvfs::kInvalidHandle;
    }
    ErrorCode = code;
  }
  return ReportIfError(code, scDiskOpen) && code == 0;
}

bool TcvDiskFile::Close() {
  int32_t unlockCode = 0;
  int32_t flushCode = 0;
  {
    Guard guard(cvFileMutex);
    if (Closed) return true;
    // Ranges go with the object even when the descriptor stays open for
    // another object: left in place they would block every other program.
    if (cvOpenFiles != nullptr) {
      unlockCode = ReleaseAll(*this);
      if (cvOpenFiles->IndexOf(this) >= 0) cvOpenFiles->Delete(this);
    }
    Locked = false;
    WholeFileLocked = false;
    const bool shared = cvOpenFiles != nullptr && cvOpenFiles->FindByHandle(Handle, this) != nullptr;
    if (!shared)
      cvfs::Close(Handle);
    else if (Written)
      flushCode = cvfs::Flush(Handle);
    Written = false;
    Closed = true;
    Position = 0;
    Handle = cvfs::kInvalidHandle;
    ErrorCode = unlockCode != 0 ? unlockCode : flushCode;
  }
  ReportIfError(unlockCode, scDiskUnlock);
  ReportIfError(flushCode, scDiskFlush);
  return true;
}

bool TcvDiskFile::Create() {
  int32_t code = 0;
  {
    Guard guard(cvFileMutex);
    TcvOpenFileList& files = Registry();
    if (!Closed || files.FindByName(Name, this) != nullptr || files.FindSameFile(Path, this) != nullptr) {
      code = ecAlreadyOpen;
    } else {
      const cvfs::Handle h = cvfs::Create(Path);
      if (h == cvfs::kInvalidHandle)
        code = cvfs::LastError();
      else
        cvfs::Close(h);
    }
    ErrorCode = code;
  }
  if (code != 0) {
    ReportIfError(code, scDiskCreate);
    return false;
  }
  return Open();
}

bool TcvDiskFile::Read(int64_t offset, void* buffer, uint32_t count) {
  int32_t code = 0;
  int32_t got = 0;
  {
    Guard guard(cvFileMutex);
    const int64_t at = offset == -1 ? Position : offset;
    code = WithRetry([&] {
      got = cvfs::ReadAt(Handle, at, buffer, count);
      return got < 0 ? cvfs::LastError() : 0;
    });
    ErrorCode = code;
    BytesRead = got < 0 ? 0 : got;
    if (code == 0) {
      Position = at + count;
      ++Reads;
    }
  }
  if (code != 0) {
    ReportIfError(code, scDiskRead);
    return false;
  }
  if (uint32_t(got) < count) {
    ErrorCode = ecShortRead;
    return false;
  }
  return true;
}

bool TcvDiskFile::Write(int64_t offset, const void* buffer, uint32_t count) {
  return WriteAt(offset, buffer, count, true);
}

bool TcvDiskFile::WriteThrough(int64_t offset, const void* buffer, uint32_t count) {
  return WriteAt(offset, buffer, count, false);
}

bool TcvDiskFile::WriteAt(int64_t offset, const void* buffer, uint32_t count, bool journal) {
  int32_t code = 0;
  {
    Guard guard(cvFileMutex);
    const int64_t at = offset == -1 ? Position : offset;
    code = journal ? SaveOldBytes(at, count) : 0;
    if (code == 0)
      code = WithRetry([&] { return cvfs::WriteAt(Handle, at, buffer, count) < 0 ? cvfs::LastError() : 0; });
    ErrorCode = code;
    if (code == 0) {
      Position = at + count;
      ++Writes;
      Written = true;
    }
  }
  return ReportIfError(code, scDiskWrite) && code == 0;
}

bool TcvDiskFile::LockRange(uint32_t offset, uint32_t length) {
  Guard guard(cvFileMutex);
  if (!Sharing) {
    ErrorCode = kNotSharing;
    return false;
  }
  if (Locked) {
    const bool same = offset == LockOffset && length == LockLength;
    ErrorCode = same ? 0 : ecLockViolation;
    return same;
  }
  LockOffset = offset;
  LockLength = length;
  ErrorCode = WithRetry([&] { return AcquireRange(*this, offset, length); });
  Locked = ErrorCode == 0;
  WholeFileLocked = Locked && offset == 0 && length == WholeFileLength;
  return Locked;
}

bool TcvDiskFile::UnlockRange() {
  int32_t code = 0;
  {
    Guard guard(cvFileMutex);
    WholeFileLocked = false;
    if (Locked) code = ReleaseWithRetry(*this, LockOffset, LockLength);
    Locked = false;
    ErrorCode = code;
  }
  return ReportIfError(code, scDiskUnlock) && code == 0;
}

bool TcvDiskFile::LockAll() { return !Sharing || LockRange(0, WholeFileLength); }

int32_t TcvDiskFile::LockExtraRange(uint32_t offset, uint32_t length) {
  Guard guard(cvFileMutex);
  ErrorCode = WithRetry([&] { return AcquireRange(*this, offset, length); });
  return ErrorCode;
}

int32_t TcvDiskFile::UnlockExtraRange(uint32_t offset, uint32_t length) {
  Guard guard(cvFileMutex);
  const std::vector<TcvLockRange> held = Registry().RangesOf(this);
  const bool holds = std::any_of(held.begin(), held.end(),
                                 [&](const TcvLockRange& r) { return r.Offset == offset && r.Length == length; });
  ErrorCode = holds ? ReleaseWithRetry(*this, offset, length) : 0;
  return ErrorCode;
}

int64_t TcvDiskFile::FileSize() {
  int64_t size = -1;
  int32_t code = 0;
  {
    Guard guard(cvFileMutex);
    size = cvfs::Seek(Handle, 0, 2);
    code = size < 0 ? cvfs::LastError() : 0;
    ErrorCode = code;
  }
  ReportIfError(code, scDiskFileSize);
  return size;
}

bool TcvDiskFile::Flush() {
  int32_t code = 0;
  {
    Guard guard(cvFileMutex);
    if (!Written) return true;
    if (Closed) return false;
    code = cvfs::Flush(Handle);
    Written = false;
    ErrorCode = code;
  }
  return ReportIfError(code, scDiskFlush) && code == 0;
}

bool TcvDiskFile::Truncate(int64_t offset) {
  int32_t code = 0;
  {
    Guard guard(cvFileMutex);
    const int64_t at = offset == -1 ? Position : offset;
    if (ReadOnly || (Sharing && !WholeFileLocked)) {
      code = ecAccessDenied;
    } else if ((code = SaveOldBytes(at, INT64_MAX / 2)) == 0 && !cvfs::SetEnd(Handle, at)) {
      code = cvfs::LastError();
    }
    ErrorCode = code;
  }
  return ReportIfError(code, scDiskTruncate) && code == 0;
}

// Where each protocol puts its locks: far beyond any real file size, so that
// a lock never stops another program from reading the bytes themselves.
// FoxPro counts record locks up from its base (or down from its top in index
// order), dBase IV down from its top; Clipper locks single bytes from one
// billion, record numbers and index alike.
namespace lockranges {
constexpr uint32_t kFoxBase = 0x40000000u;
constexpr uint32_t kFoxTop = 0x7FFFFFFEu;
constexpr uint32_t kFoxSpan = 0x3FFFFFFFu;
constexpr uint32_t kDBase4Base = 0x40000000u;
constexpr uint32_t kDBase4Top = 0xEFFFFFFFu;
constexpr uint32_t kDBase4Span = 0xB0000000u;
constexpr uint32_t kClipperBase = 1000000000u;
}  // namespace lockranges

void TcvDiskFile::SetLockProtocol(uint8_t protocol) {
  Protocol = protocol;
  switch (TcvLokProtocol(protocol)) {
    case TcvLokProtocol::Default:
    case TcvLokProtocol::FoxLock:
      LockBase = lockranges::kFoxBase;
      LockTop = lockranges::kFoxTop;
      LockSpan = lockranges::kFoxSpan;
      break;
    case TcvLokProtocol::DB4Lock:
      LockBase = lockranges::kDBase4Base;
      LockTop = lockranges::kDBase4Top;
      LockSpan = lockranges::kDBase4Span;
      break;
    case TcvLokProtocol::ClipLock: LockBase = LockTop = LockSpan = lockranges::kClipperBase; break;
    default:  // unknown protocols keep the offsets in force
      break;
  }
}

// Offsets wrap at 32 bits, as they do in every program that shares the file.
TcvLockRange TcvDiskFile::RecordLockRange(int32_t k, bool indexOrder, uint32_t headerLength,
                                          uint32_t recordLength) const {
  const uint32_t rec = uint32_t(k);
  switch (TcvLokProtocol(Protocol)) {
    case TcvLokProtocol::DB4Lock: return {LockTop - rec - 1, 1};
    case TcvLokProtocol::ClipLock: return {LockBase + rec, 1};
    default:
      if (indexOrder) return {LockTop - rec, 1};
      return {LockBase + headerLength + (rec - 1) * recordLength, 1};
  }
}

TcvLockRange TcvDiskFile::MemoLockRange() const {
  switch (TcvLokProtocol(Protocol)) {
    case TcvLokProtocol::DB4Lock: return {LockTop - 1, 2};
    case TcvLokProtocol::ClipLock: return {LockTop, 1};
    default: return {LockTop - 1, 1};
  }
}

TcvLockRange TcvDiskFile::IndexLockRange() const {
  switch (TcvLokProtocol(Protocol)) {
    case TcvLokProtocol::DB4Lock: return {LockTop - 1, 2};
    case TcvLokProtocol::ClipLock: return {LockBase, 1};
    default: return {LockTop - 1, 1};
  }
}
