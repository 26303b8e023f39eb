// Memo files: the DBT (dBase III and dBase IV forms) and FPT files that hold
// the contents of a table's memo fields (types M, G and B).
//
// A memo field stores only the number of its memo's first block. TcvMemoFile
// reads and writes one memo at a time, either raw (MemoRead/MemoWrite, what a
// blob stream uses) or in line form (MemoLoad/MemoSave with the line
// operations, what the table handler uses). The flavour follows the table's
// version byte; build one with cvmemo::MakeMemoFile and check ObjType (otDBTMemo or
// otFPTMemo) before use. A table owns one memo object per memo field and passes
// itself as owner: every report then goes to the owner's Error unchanged.
// Without an owner, reports go to ReportError.
//
// Raw access reads and writes memos of any length the file can hold; only the
// line form is held to cvmemo::kMaxLength.
//
// Memo files written by other programs are not trusted: block numbers past the
// end read as empty memos, lengths are cut to the file, scans stop at the file
// end, and the dBase IV free list is walked with every
// link and run checked, so no damage makes a read run out of bounds, a walk
// loop, or a block go to two memos.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/diskfile.h"

namespace cvmemo {

// Longest memo held in line form: block header, text and terminator.
constexpr uint32_t kMaxLength = 65519;
// Largest piece moved by one file operation.
constexpr uint32_t kPiece = 32768;

// Line ends of InsertLine.
enum : uint8_t { kLineEndNone = 0, kLineEndCRLF = 1, kLineEndSoft = 2 };

// The memo file that belongs to a table: the table name with ".DBT" (versions
// 0x83, 0x8B) or ".FPT" (0x30, 0xF5), spaces and double quotes stripped from
// both ends, the base name as spelled and the extension in the case of the
// table's own. "" for a version without a memo flavour.
std::string FileName(std::string_view tableName, uint8_t version);

// Writes a new, empty memo file of the flavour of `version` for a table of that
// name; any file of that name is replaced. blockSize 0 takes the flavour's
// default (dBase IV 512, FoxPro 64; dBase III is always 512). Reports through
// ReportError; answers success.
bool CreateMemoFile(std::string_view fileName, uint8_t version, std::string_view tableName, uint32_t blockSize = 0);

// Whether a memo file of the flavour of `version` gives `data` back whole: a
// dBase III memo has no length, it ends at the first 0x1A, so one holding that
// byte would come back cut there by every reader.
bool Holds(uint8_t version, std::string_view data);

}  // namespace cvmemo

class TcvMemoFile : public TcvDiskFile {
 public:
  ~TcvMemoFile() override;

  // Forwards to the owner's Error when there is an owner.
  void Error(int32_t code, int32_t subCode, const char* info) override;
  // Releases the buffer, then closes the file.
  bool Close() override;

  // Reserves blocks for a memo of `length` bytes replacing the memo at
  // CurrentBlock (0 = a new memo), writes the file's bookkeeping and fills
  // WorkArea with the block header. Answers the first block, 0 on failure.
  virtual uint32_t AllocateBlocks(uint32_t length) = 0;
  // Gives the blocks of the memo at CurrentBlock back for reuse.
  virtual void FreeBlocks() {}
  // Bytes written right after a memo's data.
  virtual std::string_view Trailer() const { return {}; }
  // Length of the memo at `block` with its block header; 0 for block 0. Also
  // sets StoredBlocks.
  virtual uint32_t StoredLength(uint32_t block) = 0;
  virtual uint32_t BlockHeaderSize() const { return 8; }
  virtual bool OpenMemo();

  // Raw access. MemoSize answers the text length of the memo at `block`.
  uint32_t MemoSize(uint32_t block);
  // Reads at most `size` bytes of the memo at `block`; `size` becomes the count
  // read. Answers false after a failed read.
  bool MemoRead(uint32_t block, void* buffer, uint32_t& size);
  // Writes `size` bytes as the memo that replaces the one at `block` (0: a
  // field without memo); `block` becomes the number the field must hold, the
  // new first block (0 stays 0 when there was no memo and size is 0). Answers
  // false, `block` unchanged, when the flavour cannot hold the data, the memo
  // lock was refused or a write failed (all reported).
  bool MemoWrite(uint32_t& block, const void* data, uint32_t size);

  // Line form. MemoLoad reads the memo at `block` into the buffer (block 0
  // clears it), replaces NUL bytes by '~' and wraps lines longer than
  // WrapWidth with soft returns. Answers whether block is above 0.
  bool MemoLoad(uint32_t block);
  // Writes the buffer's text, soft returns removed, as the memo that replaces
  // the one at `block`; `block` becomes the number the field must hold (0 for
  // an empty text). Answers false, `block` unchanged, as MemoWrite.
  bool MemoSave(uint32_t& block);
  int32_t LineCount() const;
  std::string Line(int32_t n) const;  // 1-based, without its line end; "" when absent
  // Inserts before line n when it exists, else appends; n of 0 or -1 appends.
  bool InsertLine(int32_t n, std::string_view text, uint8_t ending);
  void Clear();  // no text, no current memo
  // Makes `block` the memo a write replaces; what it occupies is looked up
  // unless it is the memo already in hand.
  void SelectBlock(uint32_t block);
  std::string_view Text() const;

  TcvDiskFile* Owner = nullptr;  // the table; not owned
  uint8_t Version = 0;
  // Block header, text, NUL; size a multiple of BlockSize. Read them freely;
  // change the text only through the operations above.
  std::vector<uint8_t> Buffer;
  uint32_t TextLength = 0;
  uint32_t CurrentBlock = 0;  // first block of the memo in the buffer, 0 = none
  // Blocks the memo at CurrentBlock is known to occupy; 0 = not known, which
  // never lets a rewrite reuse them. (32-bit: large blobs in small blocks.)
  uint32_t BlockCount = 0;
  uint32_t StoredBlocks = 0;  // set by StoredLength
  uint32_t BlockSize = 512;
  uint32_t WrapWidth = 255;
  uint8_t WorkArea[32] = {};

 protected:
  TcvMemoFile(TcvDiskFile* owner, uint8_t mode, uint8_t version, std::string_view tableName);
  // The last step of each flavour's constructor: reports a missing file,
  // runs OpenMemo and sets the object-type code.
  void Start(int32_t objType);

  // Reports (code, subCode, Name) unless errors are suppressed.
  void Report(int32_t code, int32_t subCode);
  // Reads or writes at a 64-bit offset in pieces of at most cvmemo::kPiece.
  bool ReadAt(uint64_t offset, void* buffer, uint32_t count);
  bool WriteAt(uint64_t offset, const void* buffer, uint32_t count);
  // Reads up to `count` bytes at `offset`, fewer at the end of the file;
  // answers the count read, -1 after a failure.
  int64_t ReadUpTo(uint64_t offset, void* buffer, uint32_t count, int64_t fileSize);
  // Opens the file when closed and reads the start of the file header into
  // WorkArea (zero-filled); `size` becomes the file size. Answers the count
  // read, -1 after a failure.
  int64_t OpenAndReadHeader(int64_t& size);
  // StoredLength of the flavours with a block header: `decode` checks the
  // header and gives the length with it; a bad one, or a length past the
  // file, is reported and reads as empty.
  uint32_t HeaderedLength(uint32_t block, bool (*decode)(const uint8_t* head, uint64_t& length));
  // Takes the new memo's blocks at the end of a file whose header holds the
  // next free block at offset 0 (dBase III and FoxPro). minFirst is the first
  // block after the file header.
  uint32_t AppendBlocks(uint64_t needed, uint32_t minFirst, bool bigEndian);
  // Whether the memo at CurrentBlock (BlockCount blocks) can take `needed` blocks in place.
  bool CanReuse(uint64_t needed) const { return CurrentBlock != 0 && BlockCount != 0 && BlockCount >= needed; }

 private:
  // Reports data the flavour cannot hold (cvmemo::Holds).
  bool CheckHolds(const void* data, uint32_t size);
  bool TakeMemoLock();
  void ReleaseMemoLock();
  // Makes room for `added` more text bytes; reports 230/6104 above the limit
  // unless `unlimited`.
  bool Reserve(uint64_t added, bool unlimited = false);
  bool AppendText(std::string_view text, bool unlimited = false);
  void WrapLines(bool report);  // report: whether a full buffer is reported
  void RemoveSoftReturns();
  // Byte ranges [start, end) of each line, line end excluded, and where the next line starts.
  struct LineSpan {
    uint32_t Start, End, Next;
  };
  const std::vector<LineSpan>& Lines() const;  // kept until the text changes
  mutable std::vector<LineSpan> lines_;
  mutable uint64_t linesFor_ = ~uint64_t(0);
  uint64_t textEdits_ = 0;  // counts every change of the text
  // Writes header + data + trailer + NUL padding to the end of the trailer's block.
  bool WriteMemo(uint32_t first, const uint8_t* data, uint32_t size);
};

// dBase III memo file: 512-byte blocks, memos ended by 0x1A 0x1A, no block header.
class TcvDBTMemo3 : public TcvMemoFile {
 public:
  TcvDBTMemo3(TcvDiskFile* owner, uint8_t mode, uint8_t version, std::string_view tableName);
  uint32_t AllocateBlocks(uint32_t length) override;
  std::string_view Trailer() const override;
  uint32_t StoredLength(uint32_t block) override;
  uint32_t BlockHeaderSize() const override { return 0; }
};

// dBase IV memo file: block size from the header, 8-byte block headers, freed
// memos kept in a first-fit list of free runs.
class TcvDBTMemo4 : public TcvMemoFile {
 public:
  TcvDBTMemo4(TcvDiskFile* owner, uint8_t mode, uint8_t version, std::string_view tableName);
  uint32_t AllocateBlocks(uint32_t length) override;
  void FreeBlocks() override;
  uint32_t StoredLength(uint32_t block) override;
  bool OpenMemo() override;

 private:
  bool WriteLink(uint64_t offset, uint64_t link);  // a free-list link
  // The first block in [from, to) that starts with a memo's block header; `to`
  // when none does. A damaged length or run count must not hand out the
  // blocks of a memo that follows.
  uint64_t FirstMemoBlock(uint64_t from, uint64_t to, int64_t size);
};

// FoxPro memo file: big-endian numbers, block size from the header (0 means 1).
class TcvFPTMemo : public TcvMemoFile {
 public:
  TcvFPTMemo(TcvDiskFile* owner, uint8_t mode, uint8_t version, std::string_view tableName);
  uint32_t AllocateBlocks(uint32_t length) override;
  uint32_t StoredLength(uint32_t block) override;
  bool OpenMemo() override;
};

namespace cvmemo {

// The flavour for a table version (0x83, 0x8B, 0xF5, 0x30), constructed; null
// for a version without memo file. The caller checks ObjType.
std::unique_ptr<TcvMemoFile> MakeMemoFile(TcvDiskFile* owner, uint8_t mode, uint8_t version,
                                          std::string_view tableName);

}  // namespace cvmemo
