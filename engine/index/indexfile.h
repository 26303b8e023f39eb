// TcvIndexFile: an open index file with its tags (one for single-order
// formats, several for MDX and CDX).
//
// The file owns its tags and its disk file; errors of both go to Error, which
// forwards to the owning table when there is one. A format derives its file
// class, opens the disk file with OpenDisk in its constructor, makes one tag
// object per order and sets Opened at the end of a successful constructor.
// Its destructor must call CloseTags before it writes its own header, so that
// every tag writes back its pages while the format's operations still exist.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/collection.h"
#include "engine/storage/diskfile.h"

class TcvDBFFile;
class TcvIndexTag;

class TcvIndexFile : public TcvObject {
 public:
  explicit TcvIndexFile(TcvDBFFile* ownerTable);
  ~TcvIndexFile() override;

  // ---- Operations each format supplies or keeps ----
  // Creates the tag (replacing one of the same name) and builds it from the table.
  virtual bool CreateTag(std::string_view name, std::string_view keyExpr, std::string_view forText, bool ascending,
                         bool unique) = 0;
  virtual bool DeleteTag(std::string_view name);  // single-order formats: false
  // To the owning table's Error when there is one, else ReportError.
  virtual void Error(int32_t code, int32_t subCode, const char* info);
  virtual int32_t NewPage() = 0;
  virtual int32_t RefreshPageCount() = 0;
  // Page page at page × PageUnit bytes, through ReadBytes and WriteBytes;
  // false for a negative page.
  virtual bool ReadPage(int32_t page, void* buffer, uint32_t length);
  virtual bool WritePage(int32_t page, const void* buffer, uint32_t length);
  virtual void Reindex() = 0;
  // KeyUpdate on every tag after the table's current record was appended or rewritten.
  virtual bool UpdateAllTags(int32_t recNo, bool appended);
  virtual bool IndexChanged();  // whether another program changed the file
  // Whether the file's tag directory names other tags than those read (another
  // program added or dropped one); multi-tag formats that can tell.
  virtual bool TagsChanged() { return false; }
  // Whether a write may go through the file: false, after a report, when a
  // tag is kept in an order the engine cannot compute keys for.
  virtual bool CanKeepOrder() { return true; }
  virtual void Zap();  // single-order formats only

  // ---- Framework operations ----
  // Resolves the name (path of the table in front when it has none, default
  // extension) and opens or creates the disk file; mode 15 asks for creation.
  // Null when the file does not exist and is not being created.
  std::unique_ptr<TcvDiskFile> OpenDisk(TcvDBFFile* table, std::string_view name, std::string_view defaultExt,
                                        uint16_t mode, bool overwrite);
  bool LockIndex();
  // Write-back spans. While one is open, writes to the file are held in
  // memory and read back from there; they reach the file in offset order,
  // the header block last, when the span ends (EndWriteBack), at WriteBack,
  // at a flush, truncation or close of the disk file, when its lock is let
  // go, and whenever more than WriteBackLimit bytes are held outside a
  // journal. BeginWriteBack answers false, and nothing is held, unless the
  // disk file is writable and either this object holds its lock or the file
  // is open without sharing. The caller keeps the lock for the whole span
  // and lets no other object of this process use the file meanwhile (with
  // sharing the lock table sees to that). Until the writes go out, readers
  // of other objects and programs see the file as it was; a crash loses the
  // held writes, leaving the file behind its table (records without their
  // keys, or a tree that stops short): a check finds it, a reindex mends it.
  // Failed writes are reported through Error when they are tried; the
  // answers say whether everything held reached the file.
  bool BeginWriteBack();
  bool WriteBack();
  bool EndWriteBack();
  bool WritingBack() const;
  size_t HeldWriteBytes() const;
  size_t WriteBackLimit = size_t(16) << 20;
  // Whether this object holds a lock on the shared file: while it does, no
  // other program changes the file, and what was read of it stays true. An
  // exclusive open keeps nobody out on this platform and does not count.
  bool Held() const;
  bool NameMatches(std::string_view fileName) const;
  TcvIndexTag* FindTag(std::string_view name) const;
  TcvIndexTag* TagAt(int32_t i) const;
  int32_t TagCount() const { return Tags.Count(); }
  bool ReadBytes(int64_t offset, void* buffer, uint32_t length);
  bool WriteBytes(int64_t offset, const void* buffer, uint32_t length);
  // Writes length zero bytes to page, through WritePage.
  bool WriteZeroPage(int32_t page, uint32_t length);
  // The little-endian 32-bit word at the start of page, through ReadPage.
  bool ReadWord(int32_t page, uint32_t& value);
  // Size of the disk file in bytes; -1 without one or on failure.
  int64_t FileSize();
  // Reports a damaged part of the file (code 2112 as a notice, the file name)
  // and counts it in DamageReports.
  void ReportBadIndex();
  // Directory for the sorter's run files: the index file's own.
  std::string TempDirectory() const;

  std::string FileName;
  TcvCollection Tags{8, 8};
  TcvDBFFile* OwnerTable = nullptr;
  std::unique_ptr<TcvDiskFile> Disk;
  bool RecNoOrdered = false;
  bool CollateGeneral = false;
  int32_t PageCount = -1;
  // Bytes one step of a page number takes: the page size of formats that
  // number their pages, 1 for those that address them by byte offset.
  int32_t PageUnit = 1;
  bool ExactSeek = true;
  bool Opened = false;
  bool BadIndex = false;
  // Failed reads and writes of the disk file, reports, and table walks of a
  // build that stopped short or could not evaluate a key or FOR condition,
  // since the file was opened: a build that counted one is not whole.
  int32_t Failures = 0;
  // Counts into *FailureSink as well when set: a caller that disposes the
  // file learns of failures of the final writes its destructor makes.
  int32_t* FailureSink = nullptr;
  void NoteFailure() {
    ++Failures;
    if (FailureSink) ++*FailureSink;
  }
  // Damaged parts reported since the file was opened.
  int32_t DamageReports = 0;
  // Grows whenever a lock on the file is taken or let go: pages kept from
  // the same hold are still what the file holds.
  uint32_t HoldGeneration = 0;
  // Grows with every write and truncation of the file, but for the writes
  // a tag makes of its own pages while OwnPageWrites is above 0: those leave
  // every other page as it was read.
  uint64_t WriteCount = 0;
  int32_t OwnPageWrites = 0;

 protected:
  // Releases every tag's path and disposes the tags.
  void CloseTags();
  // CreateTag's last step: enters a tag just made (with header ref -1) at
  // position at of the list, -1 for the end, and defines it. A tag that cannot
  // be entered or defined goes without writing its header. Answers the tag
  // defined, or null.
  TcvIndexTag* EnterNewTag(std::unique_ptr<TcvIndexTag> made, int32_t at, std::string_view name,
                           std::string_view keyExpr, std::string_view forText, bool ascending, bool unique);
  // Sets the table's production index mark when the table's full name starts
  // with this file's name without its extension, letter case aside. Needs Disk.
  // Opening changes no file: the mark reaches the table's header with its next
  // write, or at its close when this open created the index file.
  void CheckProductionIndex(bool created);
};

namespace cvindex {

// The open mode that asks OpenDisk to create the file.
constexpr uint16_t kCreateMode = 15;

}  // namespace cvindex
