// TcvDiskFile: one engine file (table, memo, index, or a file being created).
//
// Adds to the file services a normalised full name, an open mode, one
// descriptor shared by every engine object that opens the same file (through
// the registry cvOpenFiles), reads and writes at an offset, at most one locked
// byte range per object, a timed retry of lock conflicts (33) only, and error
// reporting through the virtual Error that owners redirect.
//
// Locks: POSIX ties classic fcntl locks to the process, so one process's two
// objects could not refuse each other, and closing any descriptor of the file
// would drop them all. We use open-file-description locks on the shared
// descriptor (classic locks where the file system refuses OFD locks) and keep
// an in-process table of the ranges each object holds, which refuses an
// overlapping range held by another object of this process with 33.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/collection.h"
#include "engine/storage/fileservices.h"

enum class TcvLokProtocol : uint8_t { Default = 0, DB4Lock = 1, ClipLock = 2, FoxLock = 3 };

struct TcvLockRange {
  uint32_t Offset;
  uint32_t Length;
};

namespace cvdisk {

constexpr uint32_t kWholeFileLength = 0xFFFFFFFFu;

}  // namespace cvdisk

class TcvDiskFile : public TcvObject {
 public:
  TcvDiskFile(std::string_view name, uint8_t mode);
  ~TcvDiskFile() override;  // closes the file

  // Virtual operations (their order follows the engine's slot order).
  virtual void Error(int32_t code, int32_t subCode, const char* info);
  virtual bool Close();
  virtual int64_t FileSize();  // -1 on failure (1105)
  virtual bool Flush();        // 1111
  virtual bool LockAll();
  virtual bool LockRange(uint32_t offset, uint32_t length);  // not reported; callers use 1112
  // offset -1 means the current position. A short read answers false with
  // error 221 and no report. Every operation answers whether it succeeded;
  // suppression only keeps the report back.
  virtual bool Read(int64_t offset, void* buffer, uint32_t count);  // 1101
  virtual bool Open();                                              // 1107
  virtual bool Create();                                            // 1108; 12 when this program holds it open
  virtual void SetLockProtocol(uint8_t protocol);
  virtual bool Truncate(int64_t offset);  // 1109; 5 unless writable and whole-file locked
  virtual bool UnlockRange();             // 1114
  virtual bool Write(int64_t offset, const void* buffer, uint32_t count);  // 1102

  // A range held besides the one of LockRange, such as the table header lock:
  // checked against the other objects of this process like LockRange, retried
  // within the same window while it is refused (33). Both answer (and
  // store) 0 or the error code and report nothing. Unlocking a range this
  // object does not hold does nothing; unlocking never frees bytes that
  // another range of this object still covers.
  int32_t LockExtraRange(uint32_t offset, uint32_t length);
  int32_t UnlockExtraRange(uint32_t offset, uint32_t length);

  // Undo journal. While one is kept, Write and Truncate first save the bytes
  // they replace (those inside the file as it was when the journal began), so
  // that RollBack can put the file back byte for byte: the saved bytes and
  // the old length. A write whose old bytes cannot be read fails unwritten.
  // RollBack and EndJournal end the journal; RollBack answers whether every
  // byte went back (its failure is reported). Objects on one descriptor that
  // journal at once share one journal.
  //
  // The journal keeps the bytes as this object sees them (ReadForJournal)
  // and puts them back the same way (RestoreForJournal, ResizeForJournal):
  // an object that holds writes in memory journals what its readers see,
  // not what the disk holds.
  virtual void BeginJournal();
  virtual bool RollBack();
  virtual void EndJournal();
  bool Journaling() const { return journal_ != nullptr; }

  // True when code is 0 or errors are suppressed; otherwise reports
  // (code, subCode, Name) through Error and answers false.
  bool ReportIfError(int32_t code, int32_t subCode);

  // The byte ranges of the locking protocol in force. k is a record number,
  // headerLength and recordLength those of the table.
  TcvLockRange RecordLockRange(int32_t k, bool indexOrder, uint32_t headerLength, uint32_t recordLength) const;
  TcvLockRange AppendLockRange() const { return {LockTop, 1}; }
  TcvLockRange TableLockRange() const { return {LockBase, LockSpan}; }
  static TcvLockRange FullTableLockRange() { return {0, cvdisk::kWholeFileLength}; }
  static TcvLockRange HeaderLockRange() { return {0, 32}; }
  TcvLockRange MemoLockRange() const;
  TcvLockRange IndexLockRange() const;

  cvfs::Handle Handle = cvfs::kInvalidHandle;
  int32_t ErrorCode = 0;  // last error: OS or engine code; 0 = success
  bool Existed = false;   // the file existed when the object was built
  std::string Name;       // full name, upper case as the engine forms it
  std::string Path;       // full name as the caller spelled it: the one handed to the system
  int64_t Position = 0;   // offset after the last read or write
  bool Sharing = false;   // locking active: the mode's sharing bits are set
  uint8_t Mode = 0;
  bool ReadOnly = false;
  int32_t BytesRead = 0;
  bool Locked = false;
  bool WholeFileLocked = false;
  uint32_t LockOffset = 0;
  uint32_t LockLength = 0;
  int32_t ErrorSuppression = 0;  // while not 0 errors are stored, not reported
  bool Written = false;          // written since the last flush
  bool Closed = true;
  bool AutoLock = true;  // table operations lock records themselves
  uint32_t WholeFileLength = cvdisk::kWholeFileLength;
  uint32_t LockBase = 0;  // L1
  uint32_t LockTop = 0;   // L2
  uint32_t LockSpan = 0;  // L3
  uint8_t Protocol = 0;   // a TcvLokProtocol value
  int32_t Reads = 0;
  int32_t Writes = 0;

 protected:
  // Write without saving the old bytes in the journal: for bytes whose
  // content, as the object's readers see it, does not change (writing back
  // what was held in memory). Reports like Write.
  bool WriteThrough(int64_t offset, const void* buffer, uint32_t count);
  // The journal's view of the file; the caller holds cvFileMutex. The reads
  // answer the bytes read or -1 (then the code is in cvfs::LastError), the
  // others 0 or the error code.
  virtual int32_t ReadForJournal(int64_t offset, void* buffer, uint32_t count);
  virtual int32_t RestoreForJournal(int64_t offset, const void* buffer, uint32_t count);
  virtual int64_t SizeForJournal();
  virtual int32_t ResizeForJournal(int64_t size);
  // Saves the old bytes of [offset, offset + count) not saved yet, when a
  // journal is kept; 0 or the code. The caller holds cvFileMutex.
  int32_t SaveOldBytes(int64_t offset, int64_t count);

 private:
  struct Journal;
  bool WriteAt(int64_t offset, const void* buffer, uint32_t count, bool journal);
  std::shared_ptr<Journal> journal_;
};

// The registry of open engine files; refers to them, owns none (code 0x1400).
class TcvOpenFileList;
extern TcvOpenFileList* cvOpenFiles;

// Serialises every operating-system file call and registry change of the
// process. Re-entrant: the pump may run handlers that call the engine again.
extern std::recursive_mutex cvFileMutex;

// How long a lock conflict (a refused lock, or a read or write refused over a
// locked range) is retried.
extern uint16_t cvLockRetrySeconds;
