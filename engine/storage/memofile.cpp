#include "engine/storage/memofile.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/base/object.h"
#include "engine/base/strings.h"

namespace {

constexpr uint8_t kEOF = 0x1A;
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kSoftReturn = 0x8D;
constexpr uint64_t kMaxOffset = 0xFFFFFFFFull;  // offsets stay 32-bit
constexpr uint32_t kFileHeaderSize = 512;       // dBase III and FoxPro file headers
constexpr uint32_t kDBT4HeaderSize = 24;
constexpr uint32_t kMaxBlockSize = 65536;
constexpr uint32_t kMinDBT4BlockSize = 32;  // the file header must fit in block 0

bool IsDBT3(uint8_t version) { return version == 0x83; }
bool IsDBT4(uint8_t version) { return version == 0x8B; }
bool IsFPT(uint8_t version) { return (version >= 0x30 && version <= 0x32) || version == 0xF5; }

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The memo header's table name: no folder, no extension, at most 8 characters.
void PutTableName(uint8_t* p, std::string_view tableName) {
  const std::string base = cvfs::BaseName(tableName);
  std::memcpy(p, base.data(), std::min<size_t>(base.size(), 8));
}

}  // namespace

std::string cvmemo::FileName(std::string_view tableName, uint8_t version) {
  const char* ext = IsFPT(version) ? ".FPT" : (IsDBT3(version) || IsDBT4(version)) ? ".DBT" : nullptr;
  if (ext == nullptr) return {};
  return cvfs::SiblingName(cvfs::TrimName(tableName), ext);
}

bool cvmemo::CreateMemoFile(std::string_view fileName, uint8_t version, std::string_view tableName,
                            uint32_t blockSize) {
  std::vector<uint8_t> bytes;
  if (IsDBT3(version)) {
    // Header with next free block 1, then the end mark that the first memo overwrites.
    bytes.assign(kFileHeaderSize + 1, 0);
    cvbytes::PutU32LE(bytes.data(), 1);
    PutTableName(bytes.data() + 8, tableName);
    bytes[kFileHeaderSize] = kEOF;
  } else if (IsDBT4(version)) {
    if (blockSize != 0 && (blockSize < kMinDBT4BlockSize || blockSize > kMaxBlockSize)) return false;
    // Only the header; the first open pads the file to one block.
    bytes.assign(kDBT4HeaderSize, 0);
    cvbytes::PutU32LE(bytes.data(), 1);
    PutTableName(bytes.data() + 8, tableName);
    bytes[18] = 2;
    bytes[19] = 1;
    cvbytes::PutU32LE(bytes.data() + 20, blockSize == 0 ? 512 : blockSize);
  } else if (IsFPT(version)) {
    const uint32_t size = blockSize == 0 ? 64 : std::min<uint32_t>(blockSize, 0xFFFF);
    bytes.assign(kFileHeaderSize, 0);
    cvbytes::PutU32BE(bytes.data(), uint32_t(CeilDiv(kFileHeaderSize, size)));
    cvbytes::PutU16BE(bytes.data() + 6, uint16_t(size));
  } else {
    return false;
  }
  TcvDiskFile file(fileName, cvfs::fmReadWrite);
  if (!file.Create()) return false;
  const bool ok = file.Write(0, bytes.data(), uint32_t(bytes.size()));
  file.Close();
  return ok;
}

bool cvmemo::Holds(uint8_t version, std::string_view data) {
  return !IsDBT3(version) || data.find(char(kEOF)) == std::string_view::npos;
}

std::unique_ptr<TcvMemoFile> cvmemo::MakeMemoFile(TcvDiskFile* owner, uint8_t mode, uint8_t version,
                                                  std::string_view tableName) {
  if (IsDBT3(version)) return std::make_unique<TcvDBTMemo3>(owner, mode, version, tableName);
  if (IsDBT4(version)) return std::make_unique<TcvDBTMemo4>(owner, mode, version, tableName);
  if (IsFPT(version)) return std::make_unique<TcvFPTMemo>(owner, mode, version, tableName);
  return nullptr;
}

// ---------------------------------------------------------------------------
// TcvMemoFile

TcvMemoFile::TcvMemoFile(TcvDiskFile* owner, uint8_t mode, uint8_t version, std::string_view tableName)
    : TcvDiskFile(cvmemo::FileName(tableName, version), mode), Owner(owner), Version(version) {}

TcvMemoFile::~TcvMemoFile() = default;

void TcvMemoFile::Start(int32_t objType) {
  if (ObjType != otDiskFile) return;
  if (!Existed) {
    ErrorCode = ecFileNotFound;
    Error(ecFileNotFound, scMemoMissing, Name.c_str());
    return;
  }
  if (!OpenMemo()) return;
  ObjType = objType;
}

void TcvMemoFile::Error(int32_t code, int32_t subCode, const char* info) {
  if (Owner != nullptr) {
    Owner->Error(code, subCode, info);
  } else {
    TcvDiskFile::Error(code, subCode, info);
  }
}

bool TcvMemoFile::Close() {
  Clear();
  return TcvDiskFile::Close();
}

bool TcvMemoFile::OpenMemo() { return Closed ? Open() : true; }

uint32_t TcvMemoFile::HeaderedLength(uint32_t block, bool (*decode)(const uint8_t*, uint64_t&)) {
  StoredBlocks = 0;
  if (block == 0) return 0;
  const int64_t size = FileSize();
  const uint64_t start = uint64_t(block) * BlockSize;
  const int64_t got = ReadUpTo(start, WorkArea, sizeof WorkArea, size);
  if (got <= 0) return 8;  // past the end of the file: an empty memo
  uint64_t length = 0;
  if (got < 8 || !decode(WorkArea, length)) {
    Report(ecBadMemoBlock, scMemoHeader);
    return 8;
  }
  // A length beyond the file is damage: reading to the end would hand out
  // the memos of other records as this one.
  if (length > uint64_t(size) - start) {
    Report(ecBadMemoBlock, scMemoHeader);
    return 8;
  }
  StoredBlocks = uint32_t(CeilDiv(length, BlockSize));
  return uint32_t(length);
}

int64_t TcvMemoFile::OpenAndReadHeader(int64_t& size) {
  if (!TcvMemoFile::OpenMemo()) return -1;
  size = FileSize();
  if (size < 0) return -1;
  std::memset(WorkArea, 0, sizeof WorkArea);
  return ReadUpTo(0, WorkArea, sizeof WorkArea, size);
}

void TcvMemoFile::Report(int32_t code, int32_t subCode) {
  ErrorCode = code;
  ReportIfError(code, subCode);
}

bool TcvMemoFile::ReadAt(uint64_t offset, void* buffer, uint32_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const uint32_t piece = std::min(count, cvmemo::kPiece);
    if (!Read(int64_t(offset), p, piece)) return false;
    offset += piece;
    p += piece;
    count -= piece;
  }
  return true;
}

bool TcvMemoFile::WriteAt(uint64_t offset, const void* buffer, uint32_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const uint32_t piece = std::min(count, cvmemo::kPiece);
    if (!Write(int64_t(offset), p, piece)) return false;
    offset += piece;
    p += piece;
    count -= piece;
  }
  return true;
}

int64_t TcvMemoFile::ReadUpTo(uint64_t offset, void* buffer, uint32_t count, int64_t fileSize) {
  if (fileSize < 0 || offset >= uint64_t(fileSize)) return 0;
  const uint32_t n = uint32_t(std::min<uint64_t>(count, uint64_t(fileSize) - offset));
  return ReadAt(offset, buffer, n) ? int64_t(n) : -1;
}

uint32_t TcvMemoFile::AppendBlocks(uint64_t needed, uint32_t minFirst, bool bigEndian) {
  const int64_t size = FileSize();
  if (size < 0) return 0;
  uint8_t head[4] = {};
  if (ReadUpTo(0, head, 4, size) < 0) return 0;
  uint64_t first = bigEndian ? cvbytes::GetU32BE(head) : cvbytes::GetU32LE(head);
  // The header is not trusted: a next free block inside the header, or one
  // with bytes of the file at or after it, would hand out blocks that hold
  // data. Such memos go after everything the file holds. One end mark right
  // there is no data (a new dBase III file ends so).
  const uint64_t start = first * BlockSize;
  bool behind = start < uint64_t(size);
  if (behind && uint64_t(size) - start == 1) {
    uint8_t mark = 0;
    behind = ReadUpTo(start, &mark, 1, size) != 1 || mark != kEOF;
  }
  if (first < minFirst || behind) {
    first = std::max<uint64_t>(minFirst, CeilDiv(uint64_t(size), BlockSize));
  }
  const uint64_t end = first + needed;
  if (end * BlockSize > kMaxOffset) {
    Report(ecDiskFull, scDiskWrite);
    return 0;
  }
  if (bigEndian) {
    cvbytes::PutU32BE(head, uint32_t(end));
  } else {
    cvbytes::PutU32LE(head, uint32_t(end));
  }
  if (!WriteAt(0, head, 4)) return 0;
  return uint32_t(first);
}

bool TcvMemoFile::TakeMemoLock() {
  if (!Sharing) return true;
  const TcvLockRange range = MemoLockRange();
  if (LockRange(range.Offset, range.Length)) return true;
  Report(ErrorCode != 0 ? ErrorCode : ecLockViolation, scLockRegion);
  return false;
}

void TcvMemoFile::ReleaseMemoLock() {
  if (Sharing && Locked) UnlockRange();
}

void TcvMemoFile::SelectBlock(uint32_t block) {
  if (block == CurrentBlock && (block == 0 || BlockCount != 0)) return;
  CurrentBlock = block;
  BlockCount = 0;
  if (block == 0) return;
  // What the old memo occupies decides whether it is rewritten in place; a
  // damaged one is simply not reused, so its reports are not wanted here.
  ++ErrorSuppression;
  StoredLength(block);
  --ErrorSuppression;
  BlockCount = StoredBlocks;
}

uint32_t TcvMemoFile::MemoSize(uint32_t block) {
  if (block == 0) return 0;
  return StoredLength(block) - BlockHeaderSize();
}

bool TcvMemoFile::MemoRead(uint32_t block, void* buffer, uint32_t& size) {
  if (size == 0) return true;
  if (block == 0) {
    size = 0;
    return true;
  }
  const uint32_t headerSize = BlockHeaderSize();
  const uint32_t stored = StoredLength(block);
  size = std::min(size, stored - headerSize);
  if (block == CurrentBlock) BlockCount = StoredBlocks;
  if (size == 0) return true;
  if (!ReadAt(uint64_t(block) * BlockSize + headerSize, buffer, size)) {
    size = 0;
    return false;
  }
  return true;
}

bool TcvMemoFile::WriteMemo(uint32_t first, const uint8_t* data, uint32_t size) {
  const uint32_t headerSize = BlockHeaderSize();
  const std::string_view trailer = Trailer();
  const uint64_t used = uint64_t(headerSize) + size + trailer.size();
  std::vector<uint8_t> out(CeilDiv(used, BlockSize) * BlockSize, 0);
  std::memcpy(out.data(), WorkArea, headerSize);
  if (size > 0) std::memcpy(out.data() + headerSize, data, size);
  if (!trailer.empty()) std::memcpy(out.data() + headerSize + size, trailer.data(), trailer.size());
  return WriteAt(uint64_t(first) * BlockSize, out.data(), uint32_t(out.size()));
}

bool TcvMemoFile::CheckHolds(const void* data, uint32_t size) {
  if (cvmemo::Holds(Version, std::string_view(static_cast<const char*>(data), size))) return true;
  ErrorCode = ecBadFieldValue;
  if (ErrorSuppression == 0)
    Error(ecBadFieldValue, scMemoEndMark,
          (Name + ": a dBase III memo cannot hold the byte 0x1A (it would end the memo there)").c_str());
  return false;
}

bool TcvMemoFile::MemoWrite(uint32_t& block, const void* data, uint32_t size) {
  if (size == 0 && block == 0) return true;
  if (size > 0 && !CheckHolds(data, size)) return false;
  if (!TakeMemoLock()) return false;
  SelectBlock(block);
  const uint32_t first = AllocateBlocks(size);
  const bool ok = first != 0 && WriteMemo(first, static_cast<const uint8_t*>(data), size);
  ReleaseMemoLock();
  if (!ok) return false;
  CurrentBlock = block = first;
  return true;
}

// --- line form --------------------------------------------------------------

std::string_view TcvMemoFile::Text() const {
  if (Buffer.empty()) return {};
  return {reinterpret_cast<const char*>(Buffer.data()) + BlockHeaderSize(), TextLength};
}

void TcvMemoFile::Clear() {
  std::vector<uint8_t>().swap(Buffer);
  TextLength = 0;
  CurrentBlock = 0;
  BlockCount = 0;
  ++textEdits_;
}

bool TcvMemoFile::Reserve(uint64_t added, bool unlimited) {
  const uint64_t needed = uint64_t(BlockHeaderSize()) + TextLength + added + 1;
  if (needed > cvmemo::kMaxLength && !unlimited) {
    Report(ecMemoTooLong, scMemoGrow);
    return false;
  }
  const uint64_t capacity = CeilDiv(needed, BlockSize) * BlockSize;
  if (capacity > Buffer.size()) Buffer.resize(capacity, 0);
  return true;
}

bool TcvMemoFile::AppendText(std::string_view text, bool unlimited) {
  if (!Reserve(text.size(), unlimited)) return false;
  uint8_t* end = Buffer.data() + BlockHeaderSize() + TextLength;
  if (!text.empty()) std::memcpy(end, text.data(), text.size());
  TextLength += uint32_t(text.size());
  end[text.size()] = 0;
  ++textEdits_;
  return true;
}

const std::vector<TcvMemoFile::LineSpan>& TcvMemoFile::Lines() const {
  if (linesFor_ == textEdits_) return lines_;
  std::vector<LineSpan>& lines = lines_;
  lines.clear();
  linesFor_ = textEdits_;
  const std::string_view text = Text();
  uint32_t start = 0;
  for (uint32_t i = 0; i < text.size(); ++i) {
    const uint8_t c = uint8_t(text[i]);
    if (c != kCR && c != kSoftReturn) continue;
    uint32_t next = i + 1;
    if (next < text.size() && uint8_t(text[next]) == kLF) ++next;
    lines.push_back({start, i, next});
    start = next;
    i = next - 1;
  }
  if (start < text.size()) lines.push_back({start, uint32_t(text.size()), uint32_t(text.size())});
  return lines;
}

int32_t TcvMemoFile::LineCount() const { return int32_t(Lines().size()); }

std::string TcvMemoFile::Line(int32_t n) const {
  const std::vector<LineSpan>& lines = Lines();
  if (n < 1 || size_t(n) > lines.size()) return {};
  const LineSpan& line = lines[size_t(n) - 1];
  return std::string(Text().substr(line.Start, line.End - line.Start));
}

bool TcvMemoFile::InsertLine(int32_t n, std::string_view text, uint8_t ending) {
  if (n < -1) {
    Report(ecMemoTooLong, scMemoLine);
    return false;
  }
  std::string added(text);
  if (ending == cvmemo::kLineEndCRLF) added += "\r\n";
  if (ending == cvmemo::kLineEndSoft) added += "\x8D\n";
  uint32_t at = TextLength;
  if (n >= 1) {
    const std::vector<LineSpan>& lines = Lines();
    if (size_t(n) <= lines.size()) at = lines[size_t(n) - 1].Start;
  }
  if (!Reserve(added.size())) return false;
  uint8_t* text0 = Buffer.data() + BlockHeaderSize();
  std::memmove(text0 + at + added.size(), text0 + at, TextLength - at);
  std::memcpy(text0 + at, added.data(), added.size());
  TextLength += uint32_t(added.size());
  ++textEdits_;
  text0[TextLength] = 0;
  return true;
}

void TcvMemoFile::WrapLines(bool report) {
  const uint32_t headerSize = BlockHeaderSize();
  const std::string src(Text());
  std::string out;
  out.reserve(src.size() + src.size() / 64 + 2);
  bool wrapping = true;
  size_t pos = 0;
  while (pos < src.size()) {
    // One line: [pos, end), then its line end.
    size_t end = pos;
    while (end < src.size() && uint8_t(src[end]) != kCR && uint8_t(src[end]) != kSoftReturn) ++end;
    size_t start = pos;
    while (wrapping && end - start > WrapWidth) {
      if (headerSize + out.size() + 2 + (src.size() - start) + 1 > cvmemo::kMaxLength) {
        // No room for another soft return: the rest stays as it is.
        if (report) Report(ecMemoTooLong, scMemoGrow);
        wrapping = false;
        break;
      }
      size_t cut = WrapWidth;
      for (size_t i = WrapWidth; i-- > 0;) {
        if (src[start + i] == ' ' || src[start + i] == '-') {
          cut = i + 1;
          break;
        }
      }
      out.append(src, start, cut);
      out += "\x8D\n";
      start += cut;
    }
    out.append(src, start, end - start);
    pos = end;
    if (pos < src.size()) {
      out += src[pos++];
      if (pos < src.size() && uint8_t(src[pos]) == kLF) out += src[pos++];
    }
  }
  if (out.size() == src.size()) return;
  TextLength = 0;
  Reserve(out.size(), true);
  std::memcpy(Buffer.data() + headerSize, out.data(), out.size());
  TextLength = uint32_t(out.size());
  ++textEdits_;
  Buffer[headerSize + TextLength] = 0;
}

void TcvMemoFile::RemoveSoftReturns() {
  if (Buffer.empty()) return;
  uint8_t* text = Buffer.data() + BlockHeaderSize();
  uint32_t to = 0;
  for (uint32_t from = 0; from < TextLength; ++from) {
    if (text[from] == kSoftReturn) {
      if (from + 1 < TextLength && text[from + 1] == kLF) ++from;
      continue;
    }
    text[to++] = text[from];
  }
  std::memset(text + to, 0, TextLength - to);
  TextLength = to;
  ++textEdits_;
}

bool TcvMemoFile::MemoLoad(uint32_t block) {
  if (block == 0) {
    Clear();
    return false;
  }
  const uint32_t headerSize = BlockHeaderSize();
  uint32_t stored = StoredLength(block);
  CurrentBlock = block;
  BlockCount = StoredBlocks;
  const bool cut = uint64_t(stored) + 1 > cvmemo::kMaxLength;
  if (cut) {
    // The line buffer holds no more; the rest of the memo is left out.
    Report(ecMemoTooLong, scMemoGrow);
    stored = cvmemo::kMaxLength - 1;
  }
  Buffer.assign(CeilDiv(uint64_t(stored) + 1, BlockSize) * BlockSize, 0);
  TextLength = 0;
  if (stored > headerSize && ReadAt(uint64_t(block) * BlockSize, Buffer.data(), stored)) {
    TextLength = stored - headerSize;
  }
  ++textEdits_;
  std::memset(Buffer.data() + headerSize + TextLength, 0, Buffer.size() - headerSize - TextLength);
  uint8_t* text = Buffer.data() + headerSize;
  std::replace(text, text + TextLength, uint8_t(0), uint8_t('~'));
  WrapLines(!cut);
  return true;
}

bool TcvMemoFile::MemoSave(uint32_t& block) {
  if (TextLength > 0 && !CheckHolds(Buffer.data() + BlockHeaderSize(), TextLength)) return false;
  if (!TakeMemoLock()) return false;
  SelectBlock(block);
  RemoveSoftReturns();
  if (TextLength == 0) {
    // A removed memo's blocks go back to the free list (dBase IV) rather than
    // being lost.
    if (CurrentBlock != 0) FreeBlocks();
    Clear();
    ReleaseMemoLock();
    block = 0;
    return true;
  }
  const uint32_t first = AllocateBlocks(TextLength);
  if (first == 0) {
    ReleaseMemoLock();
    return false;
  }
  const uint32_t headerSize = BlockHeaderSize();
  const std::string_view trailer = Trailer();
  std::memcpy(Buffer.data(), WorkArea, headerSize);
  // The trailer must go out even when the text fills the buffer to its limit.
  AppendText(trailer, true);
  const uint64_t count = uint64_t(BlockCount) * BlockSize;
  if (Buffer.size() < count) Buffer.resize(count, 0);
  // Bytes left behind by removed soft returns must not reach the file.
  std::memset(Buffer.data() + headerSize + TextLength, 0, Buffer.size() - headerSize - TextLength);
  const bool ok = WriteAt(uint64_t(first) * BlockSize, Buffer.data(), uint32_t(count));
  TextLength -= uint32_t(trailer.size());
  ++textEdits_;
  std::memset(Buffer.data() + headerSize + TextLength, 0, trailer.size());
  ReleaseMemoLock();
  if (!ok) return false;
  CurrentBlock = block = first;
  return true;
}

// ---------------------------------------------------------------------------
// TcvDBTMemo3

TcvDBTMemo3::TcvDBTMemo3(TcvDiskFile* owner, uint8_t mode, uint8_t version, std::string_view tableName)
    : TcvMemoFile(owner, mode, version, tableName) {
  Start(otDBTMemo);
}

std::string_view TcvDBTMemo3::Trailer() const { return "\x1A\x1A"; }

uint32_t TcvDBTMemo3::StoredLength(uint32_t block) {
  StoredBlocks = 0;
  if (block == 0) return 0;
  const int64_t size = FileSize();
  const uint64_t start = uint64_t(block) * BlockSize;
  // The memo runs to its end mark or to the end of the file, however long:
  // the line form's limit is no limit of the file.
  uint8_t chunk[16 * 512];
  uint32_t count = 0;
  bool ended = false;
  while (count <= UINT32_MAX - sizeof chunk) {
    const int64_t got = ReadUpTo(start + count, chunk, sizeof chunk, size);
    if (got <= 0) break;  // the file ends (or fails) before an end mark
    const auto* mark = static_cast<const uint8_t*>(std::memchr(chunk, kEOF, size_t(got)));
    if (mark != nullptr) {
      count += uint32_t(mark - chunk);
      ended = true;
      break;
    }
    count += uint32_t(got);
  }
  // Only a memo that ends with its mark shows how many blocks it holds; a
  // single mark is all another writer may have left, so the second is not
  // counted on.
  if (ended) StoredBlocks = uint32_t(CeilDiv(uint64_t(count) + 1, BlockSize));
  return count;
}

uint32_t TcvDBTMemo3::AllocateBlocks(uint32_t length) {
  const uint64_t needed = CeilDiv(uint64_t(length) + 2, BlockSize);
  uint32_t first = CurrentBlock;
  if (!CanReuse(needed)) {
    first = AppendBlocks(needed, 1, false);
    if (first == 0) return 0;
  }
  BlockCount = uint32_t(needed);
  std::memset(WorkArea, 0, sizeof WorkArea);
  return first;
}

// ---------------------------------------------------------------------------
// TcvDBTMemo4

TcvDBTMemo4::TcvDBTMemo4(TcvDiskFile* owner, uint8_t mode, uint8_t version, std::string_view tableName)
    : TcvMemoFile(owner, mode, version, tableName) {
  Start(otDBTMemo);
}

bool TcvDBTMemo4::OpenMemo() {
  int64_t size = 0;
  const int64_t got = OpenAndReadHeader(size);
  if (got < 0) return false;
  uint32_t blockSize = got >= kDBT4HeaderSize ? cvbytes::GetU32LE(WorkArea + 20) : 0;
  if (blockSize == 0) blockSize = 512;
  if (blockSize < kMinDBT4BlockSize || blockSize > kMaxBlockSize) {
    Report(ecBadMemoBlock, scMemoHeader);
    return false;
  }
  BlockSize = blockSize;
  if (uint64_t(size) < BlockSize && !ReadOnly) {
    // A new file is only its header; block 0 is made whole so that the first
    // memo starts at block 1. The bytes already there are kept.
    const std::vector<uint8_t> zeros(BlockSize - uint64_t(size), 0);
    if (!WriteAt(uint64_t(size), zeros.data(), uint32_t(zeros.size()))) return false;
  }
  return true;
}

uint32_t TcvDBTMemo4::StoredLength(uint32_t block) {
  // The stored length counts the block header.
  return HeaderedLength(block, [](const uint8_t* head, uint64_t& length) {
    length = cvbytes::GetU32LE(head + 4);
    return head[0] == 0xFF && head[1] == 0xFF && length >= 8;
  });
}

void TcvDBTMemo4::FreeBlocks() {
  if (CurrentBlock == 0) return;
  const int64_t size = FileSize();
  if (size < 0) return;
  const uint64_t end = CeilDiv(uint64_t(size), BlockSize);
  if (CurrentBlock >= end) return;
  uint8_t header[8];
  if (ReadUpTo(uint64_t(CurrentBlock) * BlockSize, header, 8, size) != 8) return;
  // Only a memo is freed: a block that is already free, or anything else,
  // would put blocks on the list that may be in use.
  const uint32_t length = cvbytes::GetU32LE(header + 4);
  if (header[0] != 0xFF || header[1] != 0xFF || length < 8) return;
  const uint64_t last = std::min<uint64_t>(CurrentBlock + CeilDiv(length, BlockSize), end);
  const uint64_t count = FirstMemoBlock(uint64_t(CurrentBlock) + 1, last, size) - CurrentBlock;
  uint8_t head[8];
  if (ReadUpTo(0, head, 8, size) != 8) return;
  uint8_t run[8];
  cvbytes::PutU32LE(run, cvbytes::GetU32LE(head));
  cvbytes::PutU32LE(run + 4, uint32_t(count));
  if (!WriteAt(uint64_t(CurrentBlock) * BlockSize, run, 8)) return;
  cvbytes::PutU32LE(head, CurrentBlock);
  cvbytes::PutU32LE(head + 4, 0);
  WriteAt(0, head, 8);
}

uint32_t TcvDBTMemo4::AllocateBlocks(uint32_t length) {
  if (CurrentBlock != 0) FreeBlocks();
  const uint64_t needed = (uint64_t(length) + 8) / BlockSize + 1;
  const int64_t size = FileSize();
  if (size < 0) return 0;
  uint8_t head[4];
  if (ReadUpTo(0, head, 4, size) != 4) return 0;
  const uint64_t end = std::max<uint64_t>(1, CeilDiv(uint64_t(size), BlockSize));

  // First fit. Every run walked must lie inside the file, hold at least one
  // block, not be a memo and overlap no run walked before it; the walk stops at
  // the first that fails and the link that led there is overwritten, which
  // cuts the damaged tail off. A loop therefore ends, and a link to a block
  // that was handed out meets that memo's header and goes no further.
  std::map<uint64_t, uint64_t> seen;  // run start -> run end
  uint64_t linkOffset = 0;            // where the link to the current run is kept
  uint64_t link = cvbytes::GetU32LE(head);
  uint64_t first = end;
  uint64_t newLink = end + needed;
  while (link >= 1 && link < end) {
    uint8_t run[8];
    if (ReadUpTo(link * BlockSize, run, 8, size) != 8) break;
    const uint64_t next = cvbytes::GetU32LE(run);
    const uint64_t count = cvbytes::GetU32LE(run + 4);
    const auto after = seen.upper_bound(link);
    if ((run[0] == 0xFF && run[1] == 0xFF) || count == 0 || link + count > end ||
        (after != seen.end() && after->first < link + count) ||
        (after != seen.begin() && std::prev(after)->second > link)) {
      break;
    }
    // The blocks taken, and the one that gets the header of the rest, must
    // not hold a memo: a run whose count covers memos is not used.
    if (count >= needed &&
        FirstMemoBlock(link + 1, link + std::min(count, needed + 1), size) == link + std::min(count, needed + 1)) {
      first = link;
      newLink = next;
      if (count > needed) {
        newLink = link + needed;
        uint8_t rest[8];
        cvbytes::PutU32LE(rest, uint32_t(next));
        cvbytes::PutU32LE(rest + 4, uint32_t(count - needed));
        if (!WriteAt(newLink * BlockSize, rest, 8)) return 0;
      }
      break;
    }
    seen.emplace(link, link + count);
    linkOffset = link * BlockSize;
    link = next;
  }
  if (first == end && ((end + needed) * BlockSize > kMaxOffset || uint64_t(length) + 8 > kMaxOffset)) {
    Report(ecDiskFull, scDiskWrite);
    return 0;
  }
  if (!WriteLink(linkOffset, newLink)) return 0;

  BlockCount = uint32_t(needed);
  std::memset(WorkArea, 0, sizeof WorkArea);
  WorkArea[0] = 0xFF;
  WorkArea[1] = 0xFF;
  cvbytes::PutU16LE(WorkArea + 2, 8);
  cvbytes::PutU32LE(WorkArea + 4, length + 8);
  return uint32_t(first);
}

uint64_t TcvDBTMemo4::FirstMemoBlock(uint64_t from, uint64_t to, int64_t size) {
  for (uint64_t b = from; b < to; ++b) {
    uint8_t head[4];
    if (ReadUpTo(b * BlockSize, head, sizeof head, size) != int64_t(sizeof head)) return b;
    if (head[0] == 0xFF && head[1] == 0xFF && cvbytes::GetU16LE(head + 2) == 8) return b;
  }
  return to;
}

bool TcvDBTMemo4::WriteLink(uint64_t offset, uint64_t link) {
  uint8_t bytes[4];
  cvbytes::PutU32LE(bytes, uint32_t(link));
  return WriteAt(offset, bytes, 4);
}

// ---------------------------------------------------------------------------
// TcvFPTMemo

TcvFPTMemo::TcvFPTMemo(TcvDiskFile* owner, uint8_t mode, uint8_t version, std::string_view tableName)
    : TcvMemoFile(owner, mode, version, tableName) {
  BlockSize = 64;
  Start(otFPTMemo);
}

bool TcvFPTMemo::OpenMemo() {
  int64_t size = 0;
  const int64_t got = OpenAndReadHeader(size);
  if (got < 0) return false;
  if (got < 8) {
    Report(ecBadMemoBlock, scMemoHeader);
    return false;
  }
  // Visual FoxPro writes 0 for blocks of one byte.
  const uint32_t blockSize = cvbytes::GetU16BE(WorkArea + 6);
  BlockSize = blockSize == 0 ? 1 : blockSize;
  return true;
}

uint32_t TcvFPTMemo::StoredLength(uint32_t block) {
  // Type 1 is text, 2 the object of a G field; 0 is read as well. The length
  // excludes the block header.
  return HeaderedLength(block, [](const uint8_t* head, uint64_t& length) {
    length = 8 + uint64_t(cvbytes::GetU32BE(head + 4));
    return cvbytes::GetU32BE(head) <= 2;
  });
}

uint32_t TcvFPTMemo::AllocateBlocks(uint32_t length) {
  const uint64_t needed = (uint64_t(length) + 8) / BlockSize + 1;
  uint32_t first = CurrentBlock;
  if (!CanReuse(needed)) {
    first = AppendBlocks(needed, uint32_t(CeilDiv(kFileHeaderSize, BlockSize)), true);
    if (first == 0) return 0;
  }
  BlockCount = uint32_t(needed);
  std::memset(WorkArea, 0, sizeof WorkArea);
  cvbytes::PutU32BE(WorkArea, 1);
  cvbytes::PutU32BE(WorkArea + 4, length);
  return first;
}
