// TcvDBFFile: one dBase table file (versions 0x03, 0x30, 0x31, 0x32, 0x83, 0x8B, 0xF5).
//
// The constructor reads and checks the header and the field descriptors and
// leaves the table closed (fsClosed); success shows in ObjType == otDBFFile,
// otherwise the failure has been reported and the caller destroys the object.
// The owner then calls OpenTable, moves with GoTo, reads and stores field
// values in the record buffer and writes it with Append or WriteRecord, and
// calls Close before destruction (the destructor closes too, writing a header
// that is still due).
//
// The table handler and the dataset derive from this class and override the
// virtual operations (Notify, GoTo, WriteRecord, HasIndexOrder, FormulaHook...),
// calling these base versions from their overrides. Notify(evOpened) is sent
// from the constructor and therefore reaches only this class's Notify.
//
// Memo fields: each descriptor has a slot for its memo file object (Memo),
// empty until memo support makes one on the field's first use; the table
// closes, flushes and passes the locking protocol to whatever sits there.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/dbflayout.h"
#include "engine/storage/diskfile.h"

class TcvMemoFile;

enum TcvFileState : uint8_t { fsBuilding = 0, fsClosed = 1, fsOpen = 2, fsModified = 3 };

// Record requests of GoTo; a positive request is a record number.
enum : int32_t { RecNext = -1, RecPrevious = -2, RecFirst = -3, RecLast = -4, RecCurrent = -5 };

// Table events passed to Notify.
enum TcvTableEvent : int32_t {
  evBlank = 0,         // value 0; BlankRecord
  evFieldChanged = 1,  // value: field number; every store into the record buffer
  evOpened = 2,        // value 0; construction
  evBeforeRead = 4,    // value: the request; GoTo
  evBeforeWrite = 5,   // value: 0 for Append, the record number for WriteRecord
  evAfterRead = 6,     // value: the record number; GoTo
  evAfterWrite = 7,    // value as evBeforeWrite
  evFlushed = 8,       // value: the current record; Flush
};

constexpr uint8_t cvEOFMark = dbflayout::kEndOfFile;

namespace cvdbf {

constexpr uint8_t kHeaderTerminator = dbflayout::kTerminator;
constexpr uint32_t kTableHeaderSize = dbflayout::kHeaderSize;
constexpr uint32_t kFieldDescriptorSize = dbflayout::kDescriptorSize;
constexpr uint32_t kVfpReservedSize = dbflayout::kVfpBacklinkSize;  // after the terminator of Visual FoxPro tables

// Field flags of Visual FoxPro descriptors (byte 18).
constexpr uint8_t kFieldSystem = 0x01;  // hidden, such as _NullFlags
constexpr uint8_t kFieldNullable = 0x02;
constexpr uint8_t kFieldBinary = 0x04;
constexpr uint8_t kFieldAutoIncrement = 0x08;

// Versions 0x30 (Visual FoxPro), 0x31 (with autoincrement) and 0x32 (with varchar).
inline bool IsVisualFoxPro(uint8_t version) {
  return version >= dbflayout::kVersionVfp && version <= dbflayout::kVersionVfpVarchar;
}

}  // namespace cvdbf

// How a field's value is held in the record.
enum class TcvFieldForm : uint8_t {
  Text,         // characters (C, N, F, D, L, text memo numbers, anything else)
  Int32,        // I of length 4: 32-bit signed little-endian
  Double,       // B of length 8: IEEE double little-endian
  DateTime,     // T of length 8: day number, then milliseconds since midnight
  Currency,     // Y of length 8: 64-bit signed = value x 10000
  BlockNumber,  // M, G, W of length 4 in Visual FoxPro tables: 32-bit memo block number
};

// One field: the 32 descriptor bytes as read, and the values the table works with.
struct TcvFieldDescriptor {
  std::array<uint8_t, cvdbf::kFieldDescriptorSize> Raw{};  // as on disk, never rewritten
  std::string Name;                                        // at most 10 characters, without the NUL padding
  char Type = 0;                                           // type letter as stored
  int32_t Length = 0;    // bytes in the record: a C field over 255 keeps its high byte in the
                         // decimals byte; a field running past the record end is cut there
  int32_t Decimals = 0;  // 0 when the decimals byte carried the length's high byte
  int32_t Offset = 0;    // position in the record; the first field is at 1
  int32_t Number = 0;    // 1-based
  TcvFieldForm Form = TcvFieldForm::Text;
  uint8_t Flags = 0;       // Visual FoxPro field flags; 0 in other tables
  int32_t NullBit = -1;    // bit in _NullFlags saying the value is null; -1 for none
  int32_t LengthBit = -1;  // bit in _NullFlags saying a V or Q value is shorter than the field
  // The field's memo file object; memo support makes it on first use.
  std::unique_ptr<TcvDiskFile> Memo;

  bool IsMemo() const;  // M, G, or B of length 10 (a text block number), or a BlockNumber form
  bool IsSystem() const { return (Flags & cvdbf::kFieldSystem) != 0; }
  bool IsAutoIncrement() const { return (Flags & cvdbf::kFieldAutoIncrement) != 0 && Form == TcvFieldForm::Int32; }
};

class TcvDBFFile : public TcvDiskFile {
 public:
  TcvDBFFile(std::string_view name, uint8_t mode);
  ~TcvDBFFile() override;

  // Replaced disk-file operations.
  bool Close() override;                            // drops the memo objects, then CloseTable
  bool Flush() override;                            // writes a header that is due, flushes table and memo
  void SetLockProtocol(uint8_t protocol) override;  // also for every memo object
  bool Write(int64_t offset, const void* buffer, uint32_t count) override;  // also noted for the journal
  bool Truncate(int64_t offset) override;
  bool RollBack() override;

  // Record operations. Results: success unless stated.
  virtual bool Append();       // the record buffer as a new last record
  virtual bool AppendQuick();  // no header lock, no lock, no events
  // count whole records (RecordLength bytes each, deletion flag included) as
  // new last records in one write (dbffile_append.cpp). Locks as Append does,
  // unless a table lock is in force, under which the header waits for its
  // release; no events. Autoincrement fields take their next values in the
  // records given. The record buffer is left holding the last of them.
  bool AppendRecords(uint8_t* records, int32_t count);
  virtual bool Notify(int32_t event, int32_t value);  // table event hook; answers true
  virtual bool GoTo(int32_t request);                 // a record number or RecNext...RecCurrent
  // Reading a whole table in file order: up to count records from record first
  // on in one read into block (RecordLength bytes each). Answers how many; 0
  // past the last record (after reading the count again from the file), -1
  // after a failure, which is reported.
  int32_t ReadRecords(int32_t first, int32_t count, std::vector<uint8_t>& block);
  // Record k of such a block becomes the current record, as GoTo(k) leaves it
  // (the events of a read included; the owner's GoTo override is not called).
  bool TakeRecord(int32_t k, const uint8_t* bytes);
  // Every record from the first on, read by ReadRecords in blocks of about
  // blockBytes: visit(k, bytes) sees record k's bytes as read (TakeRecord
  // makes it current) and answers whether to go on. Records appended meanwhile
  // are read too. Answers 1 when every record was seen, 0 when visit stopped
  // the walk, -1 after a failed read (reported).
  int32_t WalkRecords(uint32_t blockBytes, const std::function<bool(int32_t, const uint8_t*)>& visit);
  virtual bool LockAppend();
  virtual bool LockTable();
  virtual bool LockTableFull();
  virtual bool ReleaseLock();
  virtual bool LockRecord();  // the current record
  virtual bool OpenTable();
  virtual bool WriteRecord(int32_t k);  // k outside 1..RecordCount appends
  virtual bool WriteCurrent();
  virtual bool HasIndexOrder();  // answered by the owner; false here

  // Field operations; k is a 1-based field number.
  virtual const TcvFieldDescriptor* FieldByName(std::string_view name);  // 1003/1298 when missing
  virtual void BlankRecord();
  virtual int32_t GetDateByName(std::string_view name);  // -1 when the lookup fails
  virtual int32_t GetDate(int32_t k);                    // day number; 0 for an empty or unreadable date
  virtual bool PutDateByName(std::string_view name, int32_t dayNumber);
  virtual bool PutDate(int32_t k, int32_t dayNumber);
  virtual bool DeleteRecord();
  virtual std::string GetTextByName(std::string_view name);
  virtual std::string GetText(int32_t k);  // the raw field bytes, nothing trimmed
  virtual bool PutTextByName(std::string_view name, std::string_view text);
  virtual bool PutText(int32_t k, std::string_view text);
  virtual int32_t FieldDecimals(int32_t k);
  virtual int32_t FieldLength(int32_t k);
  virtual int32_t FieldOffset(int32_t k);
  virtual std::string FieldName(int32_t k);
  virtual char FieldType(int32_t k);
  // Offered every key and FOR expression before the evaluator parses it. who is
  // the asking tag's name. Answers whether the hook filled result, typ and chg.
  virtual bool FormulaHook(std::string_view who, std::string_view expression, bool& chg, char& typ,
                           std::string& result);
  virtual bool GetLogicalByName(std::string_view name);
  virtual bool GetLogical(int32_t k);
  virtual bool PutLogicalByName(std::string_view name, bool value);
  virtual bool PutLogical(int32_t k, bool value);
  virtual long double GetNumberByName(std::string_view name);
  virtual long double GetNumber(int32_t k);
  virtual bool PutNumberByName(std::string_view name, long double value);
  virtual bool PutNumber(int32_t k, long double value);
  // A number given as text (cvdbf::ParseNumber's syntax) goes into a field held as
  // text digit for digit, rounded to the field's decimals in decimal: no
  // binary double loses the digits past its precision. Currency fields take
  // their ten-thousandths from the text as well; other binary fields take its
  // value as PutNumber does.
  bool PutNumberText(int32_t k, std::string_view text);
  virtual std::string GetDisplayTextByName(std::string_view name);
  virtual std::string GetDisplayText(int32_t k);
  virtual bool PutFieldTextByName(std::string_view name, std::string_view text);
  virtual bool PutFieldText(int32_t k, std::string_view text);
  virtual bool RecallRecord();

  // Memo fields (dbffile_memo.cpp). k is a field of type B, G or M; the by-name
  // forms take any of them. Each field gets its memo object on first use.
  virtual bool MemoLoadByName(std::string_view name);
  virtual bool MemoLoad(int32_t k);  // line form; answers whether the field has a memo
  virtual bool MemoSaveByName(std::string_view name);
  virtual bool MemoSave(int32_t k);  // the loaded text; a new block goes into the field
  int32_t MemoLineCount(int32_t k);  // of the loaded memo
  int32_t MemoLineCountByName(std::string_view name);
  std::string MemoLine(int32_t k, int32_t n);  // line n (1-based) without its line end
  std::string MemoLineByName(std::string_view name, int32_t n);
  uint32_t MemoSize(int32_t k);  // bytes of the memo the field names
  uint32_t MemoSizeByName(std::string_view name);
  bool MemoRead(int32_t k, void* buffer, uint32_t& size);  // size: at most, then read
  bool MemoReadByName(std::string_view name, void* buffer, uint32_t& size);
  bool MemoWrite(int32_t k, const void* buffer, uint32_t size);  // stores the block number
  bool MemoWriteByName(std::string_view name, const void* buffer, uint32_t size);
  // The field's memo object, made on first use; null when k is no memo field
  // or the table's memo file cannot be used.
  TcvMemoFile* MemoFile(int32_t k);
  uint32_t MemoBlock(int32_t k);  // the block number the field holds; 0 for none

  bool IsDeleted() const;  // byte 0 of the record buffer is '*'
  // A nullable field whose bit in _NullFlags is set; storing a value clears it.
  bool IsNull(int32_t k) const;
  bool SetNull(int32_t k, bool null);  // false when the field cannot hold null

  // Whole-file operations.
  bool CloseTable();     // false when the table was not open
  bool RefreshHeader();  // re-reads header and count when shared
  bool WriteHeader(bool deferIfLocked);
  int32_t LockHeader();  // 0 or the operating-system code
  int32_t UnlockHeader();
  void SetUpdateUser(int32_t value) { UpdateUser = value; }
  int32_t FieldIndex(std::string_view name) const;  // 1-based; 0 when there is none

  // Checked access to a field; null when k is out of range.
  TcvFieldDescriptor* Field(int32_t k);
  const TcvFieldDescriptor* Field(int32_t k) const;

  // State (read by owners and tests; changed only through the operations).
  std::array<uint8_t, cvdbf::kTableHeaderSize> HeaderImage{};
  TcvFileState State = fsBuilding;
  int32_t RecordCount = 0;
  uint32_t HeaderLength = 0;
  uint32_t RecordLength = 0;
  int32_t FieldCount = 0;
  std::vector<TcvFieldDescriptor> Fields;  // FieldCount entries, field k at k - 1
  int32_t CurrentRecord = 0;               // 0 = none
  bool EndOfTable = false;
  bool BeginningOfTable = false;
  std::vector<uint8_t> RecordBuffer;  // R + 1 bytes, the last one always 0x1A
  std::vector<uint8_t> SavedRecord;   // R + 1 bytes: the buffer as last read or written
  std::vector<uint8_t> FieldChanged;  // n + 1 flags; 0 is the deletion flag
  std::vector<uint8_t> ReadScratch;   // R bytes: GoTo reads here before it commits
  uint8_t Version = 0;
  bool HasMemo = false;
  int32_t NullFlagsField = 0;  // the _NullFlags system field; 0 for none
  bool HasProductionIndex = false;
  uint8_t HeaderFlags = 0;  // bits 0-2 of header byte 28 as read
  bool TableLocked = false;
  uint16_t RecordLockDepth = 0;
  int32_t HeaderLockDepth = 0;
  int32_t UpdateUser = 0;
  const TcvFieldDescriptor* LastField = nullptr;  // the field last addressed

 protected:
  // The field of the expected type ('G' also takes B and M; 'N' also takes B, F,
  // G, I and M); reports 1003/1298 or 1004/1299 and answers null otherwise.
  TcvFieldDescriptor* TypedField(std::string_view name, char expected);
  // Reports unless errors are suppressed; keeps the code as ErrorCode.
  void Report(int32_t code, int32_t subCode, const std::string& info);
  // Whether a read-ahead answers for the record at offset. It then sets bytes
  // to where it holds the record (valid until the next read or write), or to
  // null when the read failed, as Read would have (the same ErrorCode and
  // report); GoTo takes the bytes from there instead of copying them first.
  virtual bool RecordInPlace(int64_t offset, const uint8_t*& bytes) {
    (void)offset;
    bytes = nullptr;
    return false;
  }
  // While no other program can change the file (no sharing, or the table
  // lock held: what RefreshHeader trusts too), a journal takes the file's
  // length and the bytes of this object's last write from memory instead of
  // asking the file: an append under a table lock is then one system call,
  // not three (the length, and the end-of-file mark the record replaces).
  int32_t ReadForJournal(int64_t offset, void* buffer, uint32_t count) override;
  int64_t SizeForJournal() override;

 private:
  bool ReadStructure();
  bool FileIsOurs() const { return !Sharing || TableLocked; }
  void ForgetOwnWrites();
  // What this object knows of the file while FileIsOurs: its length (-1 not
  // known) and the bytes of its last write (at lastWriteAt_, -1 for none).
  int64_t knownSize_ = -1;
  int64_t lastWriteAt_ = -1;
  std::vector<uint8_t> lastWrite_;
  // The read record's bytes in the buffer: what GoTo and TakeRecord do after reading.
  void CommitRecord(int32_t k, const uint8_t* bytes);
  int32_t CountRecords();  // from the file size; -1 when it is unknown
  bool LockOne(TcvLockRange range);
  bool LockRecordNumber(int32_t k);
  bool LockTableRange(TcvLockRange range);  // LockTable and LockTableFull
  int32_t HeaderLockCall(bool lock);
  bool PutBinary(TcvFieldDescriptor& f, long double value);
  void BinaryStored(const TcvFieldDescriptor& f);  // after a binary field's bytes are written
  long double GetBinary(const TcvFieldDescriptor& f) const;
  void Notice(const char* what, const TcvFieldDescriptor& f, std::string_view text);
  void ResetMemoObjects();
  void ReleaseBuffers();
  // MemoFile for an operation that needs the memo: a table whose version byte
  // names no memo file is reported (a missing file was reported when it failed).
  TcvMemoFile* UsableMemo(int32_t k);
  bool FlagBit(int32_t bit) const;
  void PutFlagBit(int32_t bit, bool on);
  void AssignFlagBits();
  // Autoincrement fields take the next values of their descriptors on disk,
  // which move on by their steps; under the header lock when shared.
  bool AssignAutoValues();
  // Runs append under the header lock and, unless the table is locked or
  // AutoLock is off, the append lock; its answer, or false when a lock failed.
  bool UnderAppendLocks(const std::function<bool()>& append);

  // Whether field f takes numbers; reports when it does not.
  bool TakesNumber(const TcvFieldDescriptor& f);
  // Stores the number text of a text-held field, refused when wider than the field.
  bool PutNumberDigits(int32_t k, const std::string& text);

  bool headerHeld_ = false;   // this object holds the (0, 32) header lock
  bool memoFailed_ = false;   // the memo file could not be opened
  bool memoObjects_ = false;  // some field holds a memo object: every record move clears them
};

namespace cvdbf {

// Number text of the table: fixed notation, `decimals` places, rounded half away
// from zero at 18 significant digits, no sign on a zero result. Not padded.
std::string FormatNumber(long double value, int32_t decimals);
// The table's number syntax: leading blanks, an optional sign, digits with an
// optional '.', an optional exponent; nothing else. Never locale-dependent.
bool ParseNumber(std::string_view text, long double& value);
// The number text of cvdbf::FormatNumber made from a text of cvdbf::ParseNumber's syntax
// in decimal, every digit kept; false, `out` untouched, for any other text.
bool FormatNumberText(std::string_view text, int32_t decimals, std::string& out);

}  // namespace cvdbf
