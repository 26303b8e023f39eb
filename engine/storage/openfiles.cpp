/*
 * Keeps the list of open disk files and, next to it, a flat list of the byte ranges each file
 * object holds on a descriptor. The Find methods scan the files in order, return the first match
 * and skip the object passed as `except`, so a file can look for others like itself. The range
 * methods work on `held_` alone: callers ask Conflicts, record with AddRange, and on release ask
 * UnlockPieces what may go before RemoveRange drops the entry.
 */
#include "engine/storage/openfiles.h"

#include <algorithm>

namespace {
// Half-open ranges: [0, 10) and [10, 20) only touch and do not overlap, and an empty range
// overlaps nothing. The ends are 64-bit because an offset near the top of 32 bits plus a length
// would wrap to a small number.
bool Overlaps(uint32_t aOffset, uint32_t aLength, uint32_t bOffset, uint32_t bLength) {
  const uint64_t aEnd = uint64_t(aOffset) + aLength;
  const uint64_t bEnd = uint64_t(bOffset) + bLength;
  return aLength != 0 && bLength != 0 && aOffset < bEnd && bOffset < aEnd;
}
}  // namespace

TcvOpenFileList::TcvOpenFileList() : TcvCollection(32, 16) {
  if (ObjType == otCollection) ObjType = otOpenFileList;
}

// The base destructor's FreeAll would run the base FreeItem and dispose the
// registered files; emptying the list here first keeps them alive.
TcvOpenFileList::~TcvOpenFileList() { FreeAll(); }

void TcvOpenFileList::FreeItem(TcvObject*) {}

TcvDiskFile* TcvOpenFileList::File(int32_t i) const { return static_cast<TcvDiskFile*>(At(i)); }

TcvDiskFile* TcvOpenFileList::FindByName(std::string_view name, const TcvDiskFile* except) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TcvDiskFile* f = File(i);
    if (f != except && f->Name == name) return f;
  }
  return nullptr;
}

TcvDiskFile* TcvOpenFileList::FindByHandle(cvfs::Handle h, const TcvDiskFile* except) const {
  // Without this test an invalid handle would match a listed object that has no descriptor.
  if (h == cvfs::kInvalidHandle) return nullptr;
  for (int32_t i = 0; i < Count(); ++i) {
    TcvDiskFile* f = File(i);
    if (f != except && f->Handle == h) return f;
  }
  return nullptr;
}

TcvDiskFile* TcvOpenFileList::FindSameFile(std::string_view name, const TcvDiskFile* except) const {
  if (Count() == 0) return nullptr;
  cvfs::FileId wanted;
  if (!cvfs::Identify(name, wanted)) {
    cvfs::LastError();  // a missing file is an answer here, not a failure
    return nullptr;
  }
  // Compares file identities, not names, so another spelling of the path still finds the file.
  for (int32_t i = 0; i < Count(); ++i) {
    TcvDiskFile* f = File(i);
    cvfs::FileId id;
    if (f != except && f->Handle != cvfs::kInvalidHandle && cvfs::Identify(f->Handle, id) && id == wanted) return f;
  }
  return nullptr;
}

bool TcvOpenFileList::Conflicts(cvfs::Handle h, const TcvDiskFile* owner, uint32_t offset, uint32_t length) const {
  return std::any_of(held_.begin(), held_.end(), [&](const TcvHeldRange& r) {
    return r.Handle == h && r.Owner != owner && Overlaps(r.Offset, r.Length, offset, length);
  });
}

bool TcvOpenFileList::HoldsAny(cvfs::Handle h) const {
  return std::any_of(held_.begin(), held_.end(), [&](const TcvHeldRange& r) { return r.Handle == h; });
}

void TcvOpenFileList::AddRange(cvfs::Handle h, const TcvDiskFile* owner, uint32_t offset, uint32_t length) {
  held_.push_back({h, owner, offset, length});
}

// Equal ranges are separate entries and one call erases one of them, so a range added twice has to
// be removed twice.
bool TcvOpenFileList::RemoveRange(const TcvDiskFile* owner, uint32_t offset, uint32_t length) {
  auto it = std::find_if(held_.begin(), held_.end(), [&](const TcvHeldRange& r) {
    return r.Owner == owner && r.Offset == offset && r.Length == length;
  });
  if (it == held_.end()) return false;
  held_.erase(it);
  return true;
}

std::vector<TcvLockRange> TcvOpenFileList::RangesOf(const TcvDiskFile* owner) const {
  std::vector<TcvLockRange> ranges;
  for (const TcvHeldRange& r : held_)
    if (r.Owner == owner) ranges.push_back({r.Offset, r.Length});
  return ranges;
}

// Expects the range to be still listed. After RemoveRange, a second equal entry would be skipped
// as the range itself and its bytes given up. With [120, 130) also held, unlocking [100, 150)
// gives {100, 20} and {130, 20}.
std::vector<TcvLockRange> TcvOpenFileList::UnlockPieces(const TcvDiskFile* owner, uint32_t offset,
                                                        uint32_t length) const {
  struct Span {
    uint64_t Begin, End;
  };
  std::vector<Span> covered;
  bool skippedSelf = false;
  for (const TcvHeldRange& r : held_) {
    if (r.Owner != owner) continue;
    // Skips a single equal entry; a second one counts as cover and leaves nothing to unlock.
    if (!skippedSelf && r.Offset == offset && r.Length == length) {
      skippedSelf = true;
      continue;
    }
    covered.push_back({r.Offset, uint64_t(r.Offset) + r.Length});
  }
  std::sort(covered.begin(), covered.end(), [](const Span& a, const Span& b) { return a.Begin < b.Begin; });
  std::vector<TcvLockRange> pieces;
  const uint64_t end = uint64_t(offset) + length;
  uint64_t at = offset;
  for (const Span& c : covered) {
    if (c.End <= at || c.Begin >= end) continue;
    if (c.Begin > at) pieces.push_back({uint32_t(at), uint32_t(c.Begin - at)});
    // max keeps `at` from moving back when a span lies inside an earlier one.
    at = std::max(at, c.End);
  }
  if (at < end) pieces.push_back({uint32_t(at), uint32_t(end - at)});
  return pieces;
}
