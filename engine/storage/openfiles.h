// TcvOpenFileList: the registry of open engine files (cvOpenFiles).
//
// Lists the TcvDiskFile objects that are open and owns none of them: a disk
// file registers itself in Open and leaves in Close. Objects of one file share
// one descriptor, so the kernel sees a single lock owner for all of them; the
// registry therefore also keeps the in-process lock table, the byte ranges
// each object holds on each shared descriptor, and callers consult it before
// they ask the kernel for a lock. Every use runs under cvFileMutex.
#pragma once

#include <string_view>
#include <vector>

#include "engine/storage/diskfile.h"

struct TcvHeldRange {
  cvfs::Handle Handle;
  const TcvDiskFile* Owner;
  uint32_t Offset;
  uint32_t Length;
};

class TcvOpenFileList : public TcvCollection {
 public:
  TcvOpenFileList();  // capacity 32, growth 16
  ~TcvOpenFileList() override;

  void FreeItem(TcvObject* item) override;  // refers only: nothing to release

  TcvDiskFile* File(int32_t i) const;
  // Another registered object with this name / on this descriptor / on the
  // file that `name` stands for (device and inode); null when there is none.
  TcvDiskFile* FindByName(std::string_view name, const TcvDiskFile* except) const;
  TcvDiskFile* FindByHandle(cvfs::Handle h, const TcvDiskFile* except) const;
  TcvDiskFile* FindSameFile(std::string_view name, const TcvDiskFile* except) const;

  // The in-process lock table.
  // True when an object other than `owner` holds a range of descriptor h
  // that overlaps [offset, offset + length).
  bool Conflicts(cvfs::Handle h, const TcvDiskFile* owner, uint32_t offset, uint32_t length) const;
  bool HoldsAny(cvfs::Handle h) const;
  void AddRange(cvfs::Handle h, const TcvDiskFile* owner, uint32_t offset, uint32_t length);
  // Removes one entry equal to the given range; false when there is none.
  bool RemoveRange(const TcvDiskFile* owner, uint32_t offset, uint32_t length);
  // The parts of [offset, offset + length) that no other range of `owner`
  // covers (one entry equal to the range itself is left out): what may be
  // handed to the kernel for unlocking without punching a hole into another
  // range the owner still holds on the same descriptor.
  std::vector<TcvLockRange> UnlockPieces(const TcvDiskFile* owner, uint32_t offset, uint32_t length) const;
  std::vector<TcvLockRange> RangesOf(const TcvDiskFile* owner) const;
  const std::vector<TcvHeldRange>& Held() const { return held_; }
  void ClearHeld() { held_.clear(); }

 private:
  std::vector<TcvHeldRange> held_;
};
