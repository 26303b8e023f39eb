#include "engine/storage/dbffile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include "engine/base/bytes.h"
#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/storage/dates.h"
#include "engine/storage/fileservices.h"
#include "engine/storage/memofile.h"

namespace {

constexpr int32_t kBlankTimeDay = 2415019;  // the day of a T value read from four blanks

std::string TableFileName(std::string_view name) { return cvfs::DefaultExtension(cvfs::TrimName(name), ".DBF"); }

bool AcceptedVersion(uint8_t v) {
  using namespace dbflayout;
  return v == kVersionDBase3 || cvdbf::IsVisualFoxPro(v) || v == kVersionDBase3Memo || v == kVersionDBase4Memo ||
         v == kVersionFoxProMemo;
}

// Four blanks read as a little-endian integer would give 0x20202020, or 538976288, so a half of a
// field filled with blanks has to be recognized before it is decoded.
bool FourBlanks(const uint8_t* p) { return std::memcmp(p, "    ", 4) == 0; }

}  // namespace

// A 'B' field is ambiguous: with 10 characters it holds a memo block number as text, with 8 bytes
// it is a binary double. The double has a Form other than Text and is already turned away by the
// second test.
bool TcvFieldDescriptor::IsMemo() const {
  if (Form == TcvFieldForm::BlockNumber) return true;
  if (Form != TcvFieldForm::Text) return false;
  return Type == 'M' || Type == 'G' || (Type == 'B' && Length == 10);
}

// ---------------------------------------------------------------------------
// Construction, header and descriptors

TcvDBFFile::TcvDBFFile(std::string_view name, uint8_t mode) : TcvDiskFile(TableFileName(name), mode) {
  // An ObjType other than otDiskFile means the base constructor did not deliver a usable disk
  // file, so there is no structure to read.
  if (ObjType != otDiskFile) return;
  // Errors met while reading the structure are kept quiet here and reported once below, with the
  // table-open subcode.
  ++ErrorSuppression;
  State = fsBuilding;
  ErrorCode = 0;
  bool ok = Existed ? ReadStructure() : (ErrorCode = ecFileNotFound, false);
  --ErrorSuppression;
  if (!ok) {
    const int32_t code = ErrorCode != 0 ? ErrorCode : ecNotTableFile;
    ReleaseBuffers();
    ReportIfError(code, scTableOpen);
    // Set again after the report, so the caller finds the reason in ErrorCode whatever the cleanup
    // and the report did to it.
    ErrorCode = code;
    return;
  }
  // The type changes only after the structure was accepted, so ObjType tells a usable table from a
  // failed construction.
  ObjType = otDBFFile;
  Notify(evOpened, 0);
}

TcvDBFFile::~TcvDBFFile() {
  // A header still due is written rather than lost with the object.
  for (auto& f : Fields) f.Memo.reset();
  CloseTable();
}

// Reads header and descriptors; leaves the file closed. On failure ErrorCode
// holds the reason: the open's own code, 221 for a file shorter than its
// header (or than 32 bytes), 1001 for a version byte we do not accept or a
// header that cannot describe a table (header length below 33, record length
// 0, a field starting beyond the record's end), 203 when memory ran out.
bool TcvDBFFile::ReadStructure() {
  if (!Open()) {
    if (ErrorCode == 0) ErrorCode = ecFileNotFound;
    return false;
  }
  auto fail = [this](int32_t code) {
    TcvDiskFile::Close();
    ErrorCode = code;
    return false;
  };
  if (!Read(0, HeaderImage.data(), cvdbf::kTableHeaderSize)) return fail(ErrorCode != 0 ? ErrorCode : ecShortRead);
  Version = HeaderImage[dbflayout::kVersion];
  if (!AcceptedVersion(Version)) return fail(ecNotTableFile);
  HeaderLength = cvbytes::GetU16LE(&HeaderImage[dbflayout::kHeaderLength]);
  RecordLength = cvbytes::GetU16LE(&HeaderImage[dbflayout::kRecordLength]);
  HeaderFlags = HeaderImage[dbflayout::kTableFlags] & dbflayout::kFlagsKnown;
  if (HeaderLength < cvdbf::kTableHeaderSize + 1 || RecordLength == 0) return fail(ecNotTableFile);
  const int64_t size = FileSize();
  if (size < 0) return fail(ErrorCode != 0 ? ErrorCode : ecShortRead);
  if (size < int64_t(HeaderLength)) return fail(ecShortRead);

  // The descriptor count comes from the header length, so descriptors never
  // run past the header; a terminator met earlier ends them (files whose
  // header carries a backlink or padding). Some writers leave out the reserved
  // area of Visual FoxPro headers, so there the terminator decides too; only a
  // header without one loses the area's room.
  const int32_t area = int32_t(HeaderLength) - int32_t(cvdbf::kTableHeaderSize) - 1;
  int32_t n = area > 0 ? area / int32_t(cvdbf::kFieldDescriptorSize) : 0;
  std::vector<uint8_t> raw;
  // One byte more: the terminator after the last descriptor that fits.
  try {
    raw.resize(size_t(n) * cvdbf::kFieldDescriptorSize + 1);
  } catch (const std::bad_alloc&) {
    return fail(ecNoBuffers);
  }
  if (!Read(cvdbf::kTableHeaderSize, raw.data(), uint32_t(raw.size())))
    return fail(ErrorCode != 0 ? ErrorCode : ecShortRead);
  bool terminated = false;
  for (int32_t k = 0; k <= n; ++k) {
    if (raw[size_t(k) * cvdbf::kFieldDescriptorSize] == cvdbf::kHeaderTerminator) {
      n = k;
      terminated = true;
      break;
    }
  }
  if (!terminated && cvdbf::IsVisualFoxPro(Version)) {
    const int32_t room = area - int32_t(cvdbf::kVfpReservedSize);
    n = room > 0 ? room / int32_t(cvdbf::kFieldDescriptorSize) : 0;
  }

  std::vector<TcvFieldDescriptor> fields;
  try {
    fields.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    return fail(ecNoBuffers);
  }
  int64_t plain = 1, widened = 1;
  for (int32_t k = 0; k < n; ++k) {
    TcvFieldDescriptor& f = fields[size_t(k)];
    std::copy_n(raw.begin() + ptrdiff_t(k) * cvdbf::kFieldDescriptorSize, cvdbf::kFieldDescriptorSize, f.Raw.begin());
    const auto nameEnd = std::find(f.Raw.begin(), f.Raw.begin() + dbflayout::kFieldNameSize, uint8_t(0));
    f.Name.assign(f.Raw.begin(), nameEnd);
    f.Type = char(f.Raw[dbflayout::kFieldType]);
    f.Length = f.Raw[dbflayout::kFieldLength];
    f.Decimals = f.Raw[dbflayout::kFieldDecimals];
    f.Flags = cvdbf::IsVisualFoxPro(Version) ? f.Raw[dbflayout::kFieldFlags] : 0;
    f.Number = k + 1;
    plain += f.Length;
    widened += f.Length + (f.Type == 'C' ? 256 * f.Decimals : 0);
  }
  // Clipper and FoxPro keep the high byte of a long C field's length in the
  // decimals byte; trust it only when the record length says so.
  if (plain != int64_t(RecordLength) && widened == int64_t(RecordLength)) {
    for (auto& f : fields) {
      if (f.Type != 'C') continue;
      f.Length += 256 * f.Decimals;
      f.Decimals = 0;
    }
  }
  int32_t position = 1;
  for (auto& f : fields) {
    if (f.Length > 0 && position >= int32_t(RecordLength)) return fail(ecNotTableFile);
    f.Offset = position;
    // Never let a field reach past its record.
    f.Length = std::min(f.Length, int32_t(RecordLength) - position);
    position += f.Length;
    if (f.Type == 'I' && f.Length == 4)
      f.Form = TcvFieldForm::Int32;
    else if (f.Type == 'B' && f.Length == 8)
      f.Form = TcvFieldForm::Double;
    else if (f.Type == 'T' && f.Length == 8)
      f.Form = TcvFieldForm::DateTime;
    else if (f.Type == 'Y' && f.Length == 8)
      f.Form = TcvFieldForm::Currency;
    else if ((f.Type == 'M' || f.Type == 'G' || f.Type == 'W') && f.Length == 4 && cvdbf::IsVisualFoxPro(Version))
      f.Form = TcvFieldForm::BlockNumber;
  }

  CurrentRecord = 0;
  EndOfTable = false;
  BeginningOfTable = true;
  const int32_t count = CountRecords();
  if (count < 0) return fail(ErrorCode != 0 ? ErrorCode : ecShortRead);
  RecordCount = count;

  try {
    RecordBuffer.assign(size_t(RecordLength) + 1, uint8_t(' '));
    SavedRecord.assign(size_t(RecordLength) + 1, uint8_t(' '));
    ReadScratch.assign(size_t(RecordLength), uint8_t(' '));
    FieldChanged.assign(size_t(n) + 1, uint8_t(0));
  } catch (const std::bad_alloc&) {
    return fail(ecNoBuffers);
  }
  RecordBuffer[RecordLength] = cvEOFMark;
  SavedRecord[RecordLength] = cvEOFMark;
  Fields = std::move(fields);
  FieldCount = n;
  AssignFlagBits();
  RecordLockDepth = 0;
  HeaderLockDepth = 0;
  UpdateUser = 0;
  AutoLock = true;
  HasMemo = Version == dbflayout::kVersionDBase3Memo || Version == dbflayout::kVersionDBase4Memo ||
            Version == dbflayout::kVersionFoxProMemo ||
            (cvdbf::IsVisualFoxPro(Version) && (HeaderFlags & dbflayout::kFlagMemo) != 0);
  // Some writers leave the memo flag clear: memo fields and the memo file
  // beside the table are enough.
  if (!HasMemo && cvdbf::IsVisualFoxPro(Version) &&
      std::any_of(Fields.begin(), Fields.end(), [](const auto& f) { return f.IsMemo(); }))
    HasMemo = cvfs::Exists(cvfs::ResolveName(cvmemo::FileName(Path, Version)));
  memoFailed_ = false;
  HasProductionIndex = (HeaderFlags & dbflayout::kFlagProductionIndex) != 0;
  State = fsClosed;
  TcvDiskFile::Close();
  return true;
}

// FoxPro numbers the bits of _NullFlags along the fields: a V or Q field takes
// one for its length, then a nullable field one for null.
void TcvDBFFile::AssignFlagBits() {
  NullFlagsField = 0;
  if (!cvdbf::IsVisualFoxPro(Version)) return;
  for (const auto& f : Fields)
    if (f.IsSystem() && f.Type == '0' && f.Name == "_NullFlags") NullFlagsField = f.Number;
  // Bits that _NullFlags does not hold (some writers flag fields nullable
  // without it) are never set: such values are never null, V and Q values
  // fill their fields.
  const TcvFieldDescriptor* flags = Field(NullFlagsField);
  const int32_t room = flags != nullptr ? 8 * flags->Length : 0;
  int32_t bit = 0;
  auto take = [&] {
    const int32_t b = bit++;
    return b < room ? b : -1;
  };
  for (auto& f : Fields) {
    if (f.IsSystem()) continue;
    if (f.Type == 'V' || f.Type == 'Q') f.LengthBit = take();
    if ((f.Flags & cvdbf::kFieldNullable) != 0) f.NullBit = take();
  }
}

bool TcvDBFFile::FlagBit(int32_t bit) const {
  const TcvFieldDescriptor* flags = Field(NullFlagsField);
  if (bit < 0 || flags == nullptr || bit >= 8 * flags->Length) return false;
  return (RecordBuffer[size_t(flags->Offset + bit / 8)] & (1u << (bit % 8))) != 0;
}

void TcvDBFFile::PutFlagBit(int32_t bit, bool on) {
  const TcvFieldDescriptor* flags = Field(NullFlagsField);
  if (bit < 0 || flags == nullptr || bit >= 8 * flags->Length) return;
  uint8_t& b = RecordBuffer[size_t(flags->Offset + bit / 8)];
  b = uint8_t(on ? b | (1u << (bit % 8)) : b & ~(1u << (bit % 8)));
  FieldChanged[size_t(flags->Number)] = 1;
}

bool TcvDBFFile::IsNull(int32_t k) const {
  const TcvFieldDescriptor* f = Field(k);
  return f != nullptr && f->NullBit >= 0 && FlagBit(f->NullBit);
}

bool TcvDBFFile::SetNull(int32_t k, bool null) {
  TcvFieldDescriptor* f = Field(k);
  if (f == nullptr || f->NullBit < 0 || NullFlagsField == 0) return !null && f != nullptr;
  PutFlagBit(f->NullBit, null);
  FieldChanged[size_t(k)] = 1;
  Notify(evFieldChanged, k);
  return true;
}

// With FieldCount at 0, Field answers null for every number, so the field methods stay harmless on
// a table that failed to open.
void TcvDBFFile::ReleaseBuffers() {
  Fields.clear();
  FieldCount = 0;
  RecordBuffer.clear();
  SavedRecord.clear();
  FieldChanged.clear();
}

// Whole records between the header and the end of the file. A trailing piece
// that starts with the end-of-file mark is no record, even when it is a whole
// record long (some programs pad tables to a block size); our own files end
// with one mark byte, which never makes a whole record unless R is 1.
int32_t TcvDBFFile::CountRecords() {
  const int64_t size = FileSize();
  if (size < 0) return -1;
  if (size <= int64_t(HeaderLength)) return 0;
  // The division drops an incomplete record, the usual single end mark included: with a header of
  // 97, a record length of 10 and a size of 128, the 31 bytes left give 3 records.
  int64_t count = (size - int64_t(HeaderLength)) / int64_t(RecordLength);
  count = std::min<int64_t>(count, std::numeric_limits<int32_t>::max());
  // Padding fills at most a block or so; one read of the tail covers it, so a
  // damaged file made of end marks costs no more than that.
  constexpr int64_t kTailLimit = 64 * 1024;
  const int64_t dataEnd = int64_t(HeaderLength) + count * int64_t(RecordLength);
  const int64_t tailStart = std::max<int64_t>(int64_t(HeaderLength), dataEnd - kTailLimit);
  std::vector<uint8_t> tail(size_t(dataEnd - tailStart));
  // The look at the tail is optional. If it fails, the count from the file size stands and no
  // error is left behind.
  ++ErrorSuppression;
  const bool read = !tail.empty() && Read(tailStart, tail.data(), uint32_t(tail.size()));
  --ErrorSuppression;
  ErrorCode = 0;
  // Walks back from the last record while records start with the end mark. It stops at the first
  // real record or where the part that was read begins.
  while (read && count > 0) {
    const int64_t start = int64_t(HeaderLength) + (count - 1) * int64_t(RecordLength);
    if (start < tailStart || tail[size_t(start - tailStart)] != cvEOFMark) break;
    --count;
  }
  return int32_t(count);
}

// Opening a table that is not closed changes nothing and answers true. A fresh open has no current
// record and a blank buffer, so GoTo has to follow before fields mean anything.
bool TcvDBFFile::OpenTable() {
  if (State != fsClosed) return true;
  if (!Open()) return false;
  State = fsOpen;
  CurrentRecord = 0;
  BeginningOfTable = true;
  EndOfTable = false;
  // Only RecordLength bytes are filled, because the end mark behind them must survive for the next
  // append.
  std::fill(RecordBuffer.begin(), RecordBuffer.begin() + RecordLength, uint8_t(' '));
  std::fill(SavedRecord.begin(), SavedRecord.begin() + RecordLength, uint8_t(' '));
  RecordLockDepth = 0;
  // In shared use this picks up records that others added since the structure was read.
  RefreshHeader();
  return true;
}

bool TcvDBFFile::RefreshHeader() {
  if (!Sharing || TableLocked) return true;
  if (!Read(0, HeaderImage.data(), cvdbf::kTableHeaderSize)) return false;
  const int32_t count = CountRecords();
  if (count >= 0) RecordCount = count;
  return true;
}

// The header bytes are a range besides the one of LockRange: the disk file
// keeps them apart from it, interlocks them with the other objects of this
// process and retries a refusal within the lock window.
int32_t TcvDBFFile::HeaderLockCall(bool lock) {
  const TcvLockRange header = HeaderLockRange();
  const int32_t code =
      lock ? LockExtraRange(header.Offset, header.Length) : UnlockExtraRange(header.Offset, header.Length);
  if (code == 0) headerHeld_ = lock;
  return code;
}

// Takes the header lock in the file only for the outermost caller. Append locks at depth 0, the
// WriteHeader inside it raises the depth to 2 and returns it to 1, and Append's own unlock frees
// the bytes. A table lock makes the header lock unnecessary, and then nothing is counted.
int32_t TcvDBFFile::LockHeader() {
  if (!Sharing || TableLocked) return 0;
  int32_t code = 0;
  if (HeaderLockDepth == 0) code = HeaderLockCall(true);
  // A refused lock is not counted: counting it would leave the depth above 0
  // and every later append would go on without the header lock.
  if (code == 0) ++HeaderLockDepth;
  ErrorCode = code;
  return code;
}

int32_t TcvDBFFile::UnlockHeader() {
  if (!Sharing || HeaderLockDepth <= 0) return 0;
  int32_t code = 0;
  // Only the last holder frees the bytes. Inner calls just lower the depth.
  if (HeaderLockDepth == 1 && headerHeld_) code = HeaderLockCall(false);
  --HeaderLockDepth;
  ErrorCode = code;
  return code;
}

bool TcvDBFFile::WriteHeader(bool deferIfLocked) {
  if (ReadOnly || State != fsModified) return true;
  if (TableLocked && deferIfLocked) return true;
  int32_t code = LockHeader();
  if (code >= 2) {
    ReportIfError(code, scHeaderLock);
    return false;
  }
  // Under the header lock the count on disk is final: another program may have
  // appended since our last refresh, and a lower count must not go back.
  RefreshHeader();
  const cvfs::Date today = cvfs::Today();
  const cvfs::Time now = cvfs::Now();
  const uint32_t stamp = (uint32_t(now.Hour) << 22) + (uint32_t(now.Minute) << 16) + (uint32_t(now.Second) << 10) +
                         uint32_t(now.Millisecond);
  using namespace dbflayout;
  HeaderImage[kUpdateYear] = uint8_t(today.Year % 100);
  HeaderImage[kUpdateMonth] = uint8_t(today.Month);
  HeaderImage[kUpdateDay] = uint8_t(today.Day);
  cvbytes::PutU32LE(&HeaderImage[kRecordCount], uint32_t(RecordCount));
  cvbytes::PutU32LE(&HeaderImage[kUpdateStamp], stamp);
  cvbytes::PutU32LE(&HeaderImage[kUpdateUser], uint32_t(UpdateUser));
  HeaderImage[kTableFlags] = HeaderFlags;
  // A failed write answers false (and was reported by Write): the state stays
  // fsModified so the next flush or close tries again.
  const bool written = Write(0, HeaderImage.data(), cvdbf::kTableHeaderSize);
  if (written) State = fsOpen;
  code = UnlockHeader();
  if (code >= 2) {
    ReportIfError(code, scHeaderLock);
    return false;
  }
  return written;
}

bool TcvDBFFile::Flush() {
  if (State != fsModified) return true;
  // Passing false writes the header even under a table lock. It goes first so that the disk flush
  // after it covers the new count too.
  if (!WriteHeader(false)) return false;
  const bool ok = TcvDiskFile::Flush();
  // The memo objects share one descriptor, but each knows only its own writes:
  // a flush is a no-op for those that wrote nothing, so asking all is cheap.
  for (auto& f : Fields)
    if (f.Memo) f.Memo->Flush();
  Notify(evFlushed, CurrentRecord);
  return ok;
}

// When the final header rewrite fails the file stays open, so that a later
// Close can try again; the destructor releases it in any case.
bool TcvDBFFile::CloseTable() {
  if (State == fsBuilding || State == fsClosed) return false;
  if (State == fsModified) {
    RefreshHeader();
    if (!WriteHeader(false)) return false;
  }
  if (headerHeld_) HeaderLockCall(false);
  HeaderLockDepth = 0;
  const bool ok = TcvDiskFile::Close();
  TableLocked = false;
  ForgetOwnWrites();
  State = fsClosed;
  return ok;
}

bool TcvDBFFile::Close() {
  for (auto& f : Fields) f.Memo.reset();
  return CloseTable();
}

void TcvDBFFile::SetLockProtocol(uint8_t protocol) {
  TcvDiskFile::SetLockProtocol(protocol);
  for (auto& f : Fields)
    if (f.Memo) f.Memo->SetLockProtocol(protocol);
}

// Compares through the uppercase table and ignores trailing blanks in the wanted name. Answers the
// 1-based field number, or 0 when no field matches. With duplicate names the first one wins.
int32_t TcvDBFFile::FieldIndex(std::string_view name) const {
  const std::string wanted(TrimRight(name));
  for (const auto& f : Fields) {
    int32_t pos = 0;
    if (CompareText(f.Name.c_str(), wanted.c_str(), cvUpperTable, pos) == 0) return f.Number;
  }
  return 0;
}

TcvFieldDescriptor* TcvDBFFile::Field(int32_t k) {
  if (k < 1 || k > FieldCount) return nullptr;
  return &Fields[size_t(k - 1)];
}

const TcvFieldDescriptor* TcvDBFFile::Field(int32_t k) const {
  if (k < 1 || k > FieldCount) return nullptr;
  return &Fields[size_t(k - 1)];
}

// ErrorCode is set even while errors are suppressed, so a caller that silences messages can still
// read the reason.
void TcvDBFFile::Report(int32_t code, int32_t subCode, const std::string& info) {
  ErrorCode = code;
  if (ErrorSuppression == 0) Error(code, subCode, info.c_str());
}

// ---------------------------------------------------------------------------
// Records

bool TcvDBFFile::Notify(int32_t, int32_t) { return true; }

// The answer goes into RecordLockRange through LockRecordNumber, so it has a part in which bytes a
// record lock covers.
bool TcvDBFFile::HasIndexOrder() { return false; }

bool TcvDBFFile::FormulaHook(std::string_view, std::string_view, bool&, char&, std::string&) { return false; }

bool TcvDBFFile::IsDeleted() const { return !RecordBuffer.empty() && RecordBuffer[0] == dbflayout::kDeleted; }

bool TcvDBFFile::GoTo(int32_t request) {
  if (RecordCount == 0) {
    RefreshHeader();
    if (RecordCount == 0) {
      EndOfTable = BeginningOfTable = true;
      return false;
    }
  }
  EndOfTable = BeginningOfTable = false;
  int32_t target = 0;
  switch (request) {
    case RecNext: target = CurrentRecord + 1; break;
    case RecPrevious: target = CurrentRecord - 1; break;
    case RecFirst: target = 1; break;
    case RecLast: target = RecordCount; break;
    case RecCurrent: target = CurrentRecord; break;
    default:
      if (request <= 0) {
        EndOfTable = BeginningOfTable = true;
        ReportIfError(ecBadRecordNumber, scRecordNumber);
        return false;
      }
      target = request;
  }
  // Before the first record (RecPrevious on record 1, or a relative request
  // while no record is current).
  if (target < 1) {
    BeginningOfTable = true;
    return false;
  }
  if (target > RecordCount) {
    RefreshHeader();
    if (target > RecordCount) {
      if (int64_t(target) > int64_t(RecordCount) + 1) ReportIfError(ecBadRecordNumber, scRecordNumber);
      EndOfTable = true;
      return false;
    }
  }
  Notify(evBeforeRead, request);
  const int64_t offset = int64_t(HeaderLength) + int64_t(target - 1) * int64_t(RecordLength);
  // Read beside the buffer: a short or failed read must not leave part of
  // another record in it while CurrentRecord still names the old one.
  const uint8_t* bytes = nullptr;
  if (!RecordInPlace(offset, bytes)) {
    if (Read(offset, ReadScratch.data(), RecordLength)) bytes = ReadScratch.data();
  }
  if (bytes == nullptr) {
    if (ErrorCode == ecShortRead) EndOfTable = true;
    return false;
  }
  CommitRecord(target, bytes);
  return true;
}

void TcvDBFFile::CommitRecord(int32_t k, const uint8_t* bytes) {
  std::copy_n(bytes, RecordLength, RecordBuffer.begin());
  CurrentRecord = k;
  Notify(evAfterRead, k);
  SavedRecord = RecordBuffer;
  std::fill(FieldChanged.begin(), FieldChanged.end(), uint8_t(0));
  ResetMemoObjects();
}

int32_t TcvDBFFile::ReadRecords(int32_t first, int32_t count, std::vector<uint8_t>& block) {
  if (first < 1 || count < 1 || RecordLength == 0) return 0;
  if (first > RecordCount) {
    RefreshHeader();
    if (first > RecordCount) return 0;
  }
  // One read stays well inside the 32-bit count of the file services.
  constexpr uint32_t kMaxBlock = 1u << 28;
  int64_t n = std::min<int64_t>(count, int64_t(RecordCount) - first + 1);
  n = std::max<int64_t>(1, std::min<int64_t>(n, kMaxBlock / RecordLength));
  block.resize(size_t(n) * RecordLength);
  const int64_t offset = int64_t(HeaderLength) + int64_t(first - 1) * int64_t(RecordLength);
  if (!Read(offset, block.data(), uint32_t(block.size()))) {
    // A file cut short meanwhile: the whole records before the cut count.
    if (ErrorCode != ecShortRead) return -1;
    n = BytesRead / int32_t(RecordLength);
    block.resize(size_t(n) * RecordLength);
  }
  return int32_t(n);
}

int32_t TcvDBFFile::WalkRecords(uint32_t blockBytes, const std::function<bool(int32_t, const uint8_t*)>& visit) {
  const uint32_t length = std::max<uint32_t>(RecordLength, 1);
  const int32_t perBlock = int32_t(std::max<uint32_t>(blockBytes / length, 1));
  std::vector<uint8_t> block;
  for (int32_t first = 1, got; (got = ReadRecords(first, perBlock, block)) != 0; first += got) {
    if (got < 0) return -1;
    for (int32_t i = 0; i < got; ++i)
      if (!visit(first + i, block.data() + size_t(i) * RecordLength)) return 0;
  }
  return 1;
}

bool TcvDBFFile::TakeRecord(int32_t k, const uint8_t* bytes) {
  if (k < 1 || k > RecordCount || bytes == nullptr) {
    ReportIfError(ecBadRecordNumber, scRecordNumber);
    return false;
  }
  EndOfTable = BeginningOfTable = false;
  Notify(evBeforeRead, k);
  CommitRecord(k, bytes);
  return true;
}

bool TcvDBFFile::UnderAppendLocks(const std::function<bool()>& append) {
  int32_t code = LockHeader();
  if (code >= 2) {
    ReportIfError(code, scHeaderLock);
    return false;
  }
  const bool takeLock = AutoLock && !TableLocked;
  bool ok = takeLock ? LockAppend() : true;
  if (ok) {
    ok = append();
    if (takeLock) ReleaseLock();
  }
  code = UnlockHeader();
  if (code >= 2) ReportIfError(code, scHeaderLock);
  return ok;
}

bool TcvDBFFile::Append() {
  Notify(evBeforeWrite, 0);
  const bool ok = UnderAppendLocks([this] {
    State = fsModified;
    RefreshHeader();
    RecordBuffer[0] = dbflayout::kLive;
    const int32_t previous = CurrentRecord;
    ++RecordCount;
    CurrentRecord = RecordCount;
    const int64_t offset = int64_t(HeaderLength) + int64_t(RecordCount - 1) * int64_t(RecordLength);
    if (AssignAutoValues() && Write(offset, RecordBuffer.data(), RecordLength + 1)) return WriteHeader(true);
    // The record is not in the file: do not count it.
    --RecordCount;
    CurrentRecord = previous;
    return false;
  });
  if (ok) {
    EndOfTable = BeginningOfTable = false;
    Notify(evAfterWrite, 0);
    SavedRecord = RecordBuffer;
  }
  return ok;
}

bool TcvDBFFile::AssignAutoValues() {
  for (auto& f : Fields) {
    if (!f.IsAutoIncrement()) continue;
    const int64_t at =
        int64_t(cvdbf::kTableHeaderSize) + int64_t(f.Number - 1) * cvdbf::kFieldDescriptorSize + dbflayout::kAutoNext;
    uint8_t b[5];
    // Another program may have appended since the header was read.
    if (!Read(at, b, sizeof b)) return false;
    const uint32_t next = cvbytes::GetU32LE(b);
    cvbytes::PutU32LE(RecordBuffer.data() + f.Offset, next);
    if (f.NullBit >= 0) PutFlagBit(f.NullBit, false);
    FieldChanged[size_t(f.Number)] = 1;
    cvbytes::PutU32LE(b, next + b[4]);
    if (!Write(at, b, 4)) return false;
    std::copy_n(b, sizeof b, f.Raw.begin() + dbflayout::kAutoNext);
  }
  return true;
}

bool TcvDBFFile::AppendQuick() {
  State = fsModified;
  RecordBuffer[0] = dbflayout::kLive;
  RefreshHeader();
  const int32_t previous = CurrentRecord;
  ++RecordCount;
  CurrentRecord = RecordCount;
  const int64_t offset = int64_t(HeaderLength) + int64_t(RecordCount - 1) * int64_t(RecordLength);
  if (!AssignAutoValues() || !Write(offset, RecordBuffer.data(), RecordLength + 1)) {
    --RecordCount;
    CurrentRecord = previous;
    return false;
  }
  EndOfTable = true;
  BeginningOfTable = false;
  return true;
}

// Writes RecordBuffer over record k and makes k current. A number outside 1 to RecordCount turns
// the call into an append.
bool TcvDBFFile::WriteRecord(int32_t k) {
  Notify(evBeforeWrite, k);
  if (k > RecordCount || k < 1) return Append();
  const bool autoLock = AutoLock && !TableLocked;
  // The lock must cover the record written, which need not be the current one.
  if (autoLock && !(k == CurrentRecord ? LockRecord() : LockRecordNumber(k))) return false;
  State = fsModified;
  const int64_t offset = int64_t(HeaderLength) + int64_t(k - 1) * int64_t(RecordLength);
  // The end mark is not written here, because the bytes behind record k may belong to the next
  // record.
  const bool ok = Write(offset, RecordBuffer.data(), RecordLength);
  if (ok) {
    CurrentRecord = k;
    RefreshHeader();
    WriteHeader(true);
  }
  if (autoLock) ReleaseLock();
  if (ok) {
    Notify(evAfterWrite, k);
    SavedRecord = RecordBuffer;
  }
  return ok;
}

bool TcvDBFFile::WriteCurrent() { return WriteRecord(CurrentRecord); }

// Without a current record there is nothing to mark: rewriting record 0 would
// append the buffer as a new record.
bool TcvDBFFile::DeleteRecord() {
  if (CurrentRecord < 1) return false;
  RecordBuffer[0] = dbflayout::kDeleted;
  FieldChanged[0] = 1;
  return WriteRecord(CurrentRecord);
}

bool TcvDBFFile::RecallRecord() {
  if (CurrentRecord < 1) return false;
  RecordBuffer[0] = dbflayout::kLive;
  FieldChanged[0] = 1;
  return WriteRecord(CurrentRecord);
}

// ---------------------------------------------------------------------------
// Locks

bool TcvDBFFile::LockOne(TcvLockRange range) {
  if (!Sharing) return true;
  // The table lock already covers the range, so only the depth grows. Each success still needs its
  // own ReleaseLock.
  if (TableLocked) {
    ++RecordLockDepth;
    return true;
  }
  // Without a range held in the file, a depth left from earlier would keep ReleaseLock from ever
  // reaching 0.
  if (!Locked) RecordLockDepth = 0;
  if (!LockRange(range.Offset, range.Length)) {
    ReportIfError(ErrorCode != 0 ? ErrorCode : ecLockViolation, scLockRegion);
    return false;
  }
  ++RecordLockDepth;
  return true;
}

bool TcvDBFFile::LockRecordNumber(int32_t k) {
  return LockOne(RecordLockRange(k, HasIndexOrder(), HeaderLength, RecordLength));
}

bool TcvDBFFile::LockRecord() { return LockRecordNumber(CurrentRecord); }

bool TcvDBFFile::LockAppend() { return LockOne(AppendLockRange()); }

bool TcvDBFFile::LockTable() { return LockTableRange(TableLockRange()); }

bool TcvDBFFile::LockTableFull() { return LockTableRange(FullTableLockRange()); }

bool TcvDBFFile::LockTableRange(TcvLockRange range) {
  if (!Sharing) return true;
  if (TableLocked) return LockOne(range);
  if (!LockOne(range)) return false;
  // Other programs may have written while the lock was away.
  ForgetOwnWrites();
  // A table lock without a current header is no table lock: give the range
  // back, or every later lock of this object would collide with it.
  if (!RefreshHeader()) {
    RecordLockDepth = 0;
    UnlockRange();
    return false;
  }
  TableLocked = true;
  return true;
}

bool TcvDBFFile::ReleaseLock() {
  if (!Locked) {
    RecordLockDepth = 0;
    return true;
  }
  if (RecordLockDepth > 0) --RecordLockDepth;
  if (RecordLockDepth > 0) return true;
  bool ok = true;
  // The header deferred under the table lock goes out now, still under it
  // (so without taking the header lock).
  if (TableLocked) ok = WriteHeader(false);
  if (!UnlockRange()) ok = ReportIfError(ErrorCode, scDiskUnlock) && ok;
  TableLocked = false;
  ForgetOwnWrites();
  return ok;
}

// ---------------------------------------------------------------- Own writes

void TcvDBFFile::ForgetOwnWrites() {
  knownSize_ = -1;
  lastWriteAt_ = -1;
}

bool TcvDBFFile::Write(int64_t offset, const void* buffer, uint32_t count) {
  const int64_t at = offset == -1 ? Position : offset;
  const bool ok = TcvDiskFile::Write(offset, buffer, count);
  // Records and headers are what is written here; longer writes are not kept.
  constexpr uint32_t kLongestKept = 4096;
  if (!ok || !FileIsOurs() || at < 0) {
    ForgetOwnWrites();
  } else {
    if (knownSize_ >= 0) knownSize_ = std::max(knownSize_, at + int64_t(count));
    if (count <= kLongestKept) {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      lastWrite_.assign(bytes, bytes + count);
      lastWriteAt_ = at;
    } else {
      lastWriteAt_ = -1;
    }
  }
  return ok;
}

bool TcvDBFFile::Truncate(int64_t offset) {
  ForgetOwnWrites();
  return TcvDiskFile::Truncate(offset);
}

bool TcvDBFFile::RollBack() {
  // The roll-back writes the file around Write.
  ForgetOwnWrites();
  return TcvDiskFile::RollBack();
}

int32_t TcvDBFFile::ReadForJournal(int64_t offset, void* buffer, uint32_t count) {
  if (FileIsOurs() && lastWriteAt_ >= 0 && offset >= lastWriteAt_ &&
      offset + int64_t(count) <= lastWriteAt_ + int64_t(lastWrite_.size())) {
    std::memcpy(buffer, lastWrite_.data() + (offset - lastWriteAt_), count);
    return int32_t(count);
  }
  return TcvDiskFile::ReadForJournal(offset, buffer, count);
}

int64_t TcvDBFFile::SizeForJournal() {
  if (!FileIsOurs()) return TcvDiskFile::SizeForJournal();
  if (knownSize_ < 0) knownSize_ = TcvDiskFile::SizeForJournal();
  return knownSize_;
}

// ---------------------------------------------------------------------------
// Fields

const TcvFieldDescriptor* TcvDBFFile::FieldByName(std::string_view name) {
  const int32_t k = FieldIndex(name);
  if (k == 0) {
    Report(ecNoSuchField, scFieldName, std::string(name));
    return nullptr;
  }
  LastField = &Fields[size_t(k - 1)];
  return LastField;
}

// Finds a field by name and checks that its type suits the access. 'G' also takes B and M, and 'N'
// takes several further types and every binary form. Reports and answers null on a mismatch.
TcvFieldDescriptor* TcvDBFFile::TypedField(std::string_view name, char expected) {
  const TcvFieldDescriptor* found = FieldByName(name);
  if (found == nullptr) return nullptr;
  TcvFieldDescriptor* f = Field(found->Number);
  if (f == nullptr) return nullptr;
  const char t = f->Type;
  bool ok = t == expected;
  if (expected == 'G') ok = ok || t == 'B' || t == 'M';
  // Binary numbers (I, Y, T, B) count as numeric too.
  if (expected == 'N') ok = ok || std::strchr("BFGIM", t) != nullptr || f->Form != TcvFieldForm::Text;
  // strchr also finds the terminating zero, so a type byte of 0 would pass the numeric test above.
  // It is turned away here.
  if (!ok || t == 0) {
    Report(ecBadFieldValue, scFieldType, std::string(name));
    return nullptr;
  }
  return f;
}

void TcvDBFFile::Notice(const char* what, const TcvFieldDescriptor& f, std::string_view text) {
  std::string info = what;
  info += cvfs::BaseName(Name);
  info += "->";
  info += f.Name;
  info += " (";
  info += text;
  info += ")";
  // Built in an 80-character buffer.
  if (info.size() > 79) info.resize(79);
  Report(ecBadFieldValue, scInform, info);
}

// This and the next getters answer 0 or an empty text for a number outside 1 to FieldCount,
// without a report, and otherwise remember the field in LastField.
int32_t TcvDBFFile::FieldDecimals(int32_t k) {
  const auto* f = Field(k);
  if (f == nullptr) return 0;
  LastField = f;
  return f->Decimals;
}

int32_t TcvDBFFile::FieldLength(int32_t k) {
  const auto* f = Field(k);
  if (f == nullptr) return 0;
  LastField = f;
  return f->Length;
}

int32_t TcvDBFFile::FieldOffset(int32_t k) {
  const auto* f = Field(k);
  if (f == nullptr) return 0;
  LastField = f;
  return f->Offset;
}

std::string TcvDBFFile::FieldName(int32_t k) {
  const auto* f = Field(k);
  if (f == nullptr) return {};
  LastField = f;
  return f->Name;
}

char TcvDBFFile::FieldType(int32_t k) {
  const auto* f = Field(k);
  if (f == nullptr) return 0;
  LastField = f;
  return f->Type;
}

std::string TcvDBFFile::GetText(int32_t k) {
  const auto* f = Field(k);
  if (f == nullptr) return {};
  LastField = f;
  const char* p = reinterpret_cast<const char*>(RecordBuffer.data()) + f->Offset;
  size_t n = size_t(f->Length);
  // A shorter V or Q value keeps its length in the field's last byte.
  if (f->LengthBit >= 0 && n > 0 && FlagBit(f->LengthBit)) n = std::min<size_t>(uint8_t(p[n - 1]), n - 1);
  return std::string(p, n);
}

std::string TcvDBFFile::GetTextByName(std::string_view name) {
  const auto* f = FieldByName(name);
  return f == nullptr ? std::string() : GetText(f->Number);
}

bool TcvDBFFile::PutText(int32_t k, std::string_view text) {
  const auto* f = Field(k);
  if (f == nullptr) return false;
  LastField = f;
  uint8_t* field = RecordBuffer.data() + f->Offset;
  const size_t n = std::min(text.size(), size_t(f->Length));
  if (f->NullBit >= 0) PutFlagBit(f->NullBit, false);
  if (f->LengthBit >= 0 && NullFlagsField != 0) {
    std::fill_n(field, f->Length, uint8_t(0));
    std::memcpy(field, text.data(), n);
    const bool shorter = n < size_t(f->Length);
    if (shorter) field[f->Length - 1] = uint8_t(n);
    PutFlagBit(f->LengthBit, shorter);
    FieldChanged[size_t(k)] = 1;
    Notify(evFieldChanged, k);
    return true;
  }
  std::fill_n(field, f->Length, uint8_t(' '));
  const bool leftAligned = f->Type == 'C' || f->Type == 'D' || f->Type == 'L';
  std::memcpy(field + (leftAligned ? 0 : size_t(f->Length) - n), text.data(), n);
  FieldChanged[size_t(k)] = 1;
  Notify(evFieldChanged, k);
  return true;
}

bool TcvDBFFile::PutTextByName(std::string_view name, std::string_view text) {
  const auto* f = FieldByName(name);
  return f != nullptr && PutText(f->Number, text);
}

int32_t TcvDBFFile::GetDate(int32_t k) {
  const auto* f = Field(k);
  if (f == nullptr) return 0;
  std::string text = GetText(k);
  if (text.size() > 8) text.resize(8);
  const int32_t day = TextToDayNumber(text);
  // A negative day number means the text is no date. It is reported and read as 0.
  if (day < 0) {
    Notice("Invalid date in field ", *f, text);
    return 0;
  }
  return day;
}

int32_t TcvDBFFile::GetDateByName(std::string_view name) {
  const auto* f = TypedField(name, 'D');
  // -1 means no such date field, while a field with unreadable contents gives 0.
  return f == nullptr ? -1 : GetDate(f->Number);
}

bool TcvDBFFile::PutDate(int32_t k, int32_t dayNumber) {
  const auto* f = Field(k);
  if (f == nullptr) return false;
  LastField = f;
  // PutFieldText passes on the result of TextToDayNumber unchecked, so a -1 from there is reported
  // here instead of being stored.
  if (dayNumber == -1) {
    Report(ecBadFieldValue, scPutDate, f->Name);
    return false;
  }
  if (f->Type != 'D') return false;
  return PutText(k, DayNumberToStorage(dayNumber));
}

bool TcvDBFFile::PutDateByName(std::string_view name, int32_t dayNumber) {
  const auto* f = TypedField(name, 'D');
  return f != nullptr && PutDate(f->Number, dayNumber);
}

bool TcvDBFFile::GetLogical(int32_t k) {
  const auto* f = Field(k);
  if (f == nullptr || f->Length < 1) return false;
  LastField = f;
  const char c = char(RecordBuffer[size_t(f->Offset)]);
  // The zero byte is excluded first, because strchr would find it at the end of the letter list
  // and read it as true.
  return c != 0 && std::strchr(cvTrueLetters, c) != nullptr;
}

bool TcvDBFFile::GetLogicalByName(std::string_view name) {
  const auto* f = TypedField(name, 'L');
  return f != nullptr && GetLogical(f->Number);
}

bool TcvDBFFile::PutLogical(int32_t k, bool value) {
  const auto* f = Field(k);
  if (f == nullptr) return false;
  LastField = f;
  if (f->Type != 'L') {
    Report(ecBadFieldValue, scFieldType, f->Name);
    return false;
  }
  return PutText(k, value ? "T" : "F");
}

bool TcvDBFFile::PutLogicalByName(std::string_view name, bool value) {
  const auto* f = TypedField(name, 'L');
  return f != nullptr && PutLogical(f->Number, value);
}

long double TcvDBFFile::GetBinary(const TcvFieldDescriptor& f) const {
  const uint8_t* p = RecordBuffer.data() + f.Offset;
  switch (f.Form) {
    case TcvFieldForm::Int32: return int32_t(cvbytes::GetU32LE(p));
    case TcvFieldForm::Double: return cvbytes::GetF64LE(p);
    case TcvFieldForm::Currency: return (long double)int64_t(cvbytes::GetU64LE(p)) / 10000.0L;
    case TcvFieldForm::DateTime: {
      const int32_t day = FourBlanks(p) ? kBlankTimeDay : int32_t(cvbytes::GetU32LE(p));
      const int32_t ms = FourBlanks(p + 4) ? 0 : int32_t(cvbytes::GetU32LE(p + 4));
      return ComposeDateTime(day, ms);
    }
    case TcvFieldForm::BlockNumber: return FourBlanks(p) ? 0 : cvbytes::GetU32LE(p);
    case TcvFieldForm::Text: break;
  }
  return 0;
}

bool TcvDBFFile::PutBinary(TcvFieldDescriptor& f, long double value) {
  uint8_t* p = RecordBuffer.data() + f.Offset;
  auto tooWide = [&] {
    Report(ecNumberTooWide, scPutNumber, cvdbf::FormatNumber(value, f.Decimals));
    return false;
  };
  if (!std::isfinite(value)) return tooWide();
  switch (f.Form) {
    case TcvFieldForm::Int32: {
      const long double r = std::round(value);
      if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) return tooWide();
      cvbytes::PutU32LE(p, uint32_t(int32_t(r)));
      break;
    }
    case TcvFieldForm::Double: cvbytes::PutF64LE(p, double(value)); break;
    case TcvFieldForm::Currency: {
      // Rounded, not truncated: 0.29 x 10000 is 2899.99... in binary.
      const long double r = std::round(value * 10000.0L);
      if (std::fabs(r) >= 9.2e18L) return tooWide();
      cvbytes::PutU64LE(p, uint64_t(int64_t(r)));
      break;
    }
    case TcvFieldForm::DateTime: {
      const long double ms = std::round(value);
      const long double day = std::floor(ms / cvdates::kMsPerDay) + cvdates::kTimeBaseDay;
      if (day < std::numeric_limits<int32_t>::min() || day > std::numeric_limits<int32_t>::max()) return tooWide();
      cvbytes::PutU32LE(p, uint32_t(int32_t(day)));
      cvbytes::PutU32LE(p + 4, uint32_t(int32_t(DateTimeMsOfDay(ms))));
      break;
    }
    case TcvFieldForm::BlockNumber: {
      const long double r = std::round(value);
      if (r < 0 || r > std::numeric_limits<uint32_t>::max()) return tooWide();
      cvbytes::PutU32LE(p, uint32_t(r));
      break;
    }
    case TcvFieldForm::Text: return false;
  }
  BinaryStored(f);
  return true;
}

void TcvDBFFile::BinaryStored(const TcvFieldDescriptor& f) {
  if (f.NullBit >= 0) PutFlagBit(f.NullBit, false);
  FieldChanged[size_t(f.Number)] = 1;
}

long double TcvDBFFile::GetNumber(int32_t k) {
  const auto* f = Field(k);
  if (f == nullptr) return 0;
  LastField = f;
  if (f->Form != TcvFieldForm::Text) return GetBinary(*f);
  std::string text = GetText(k);
  TrimRightInPlace(text);
  if (text.size() > 31) text.resize(31);
  if (text.empty()) return 0;
  long double value = 0;
  if (!cvdbf::ParseNumber(text, value)) {
    Notice("Invalid number in field ", *f, text);
    return 0;
  }
  return value;
}

long double TcvDBFFile::GetNumberByName(std::string_view name) {
  const auto* f = TypedField(name, 'N');
  return f == nullptr ? 0 : GetNumber(f->Number);
}

bool TcvDBFFile::TakesNumber(const TcvFieldDescriptor& f) {
  const bool numeric = (f.Type != 0 && std::strchr("BFGMN", f.Type) != nullptr) || f.Form != TcvFieldForm::Text ||
                       (cvdbf::IsVisualFoxPro(Version) && f.Type != 0 && std::strchr("ITY", f.Type) != nullptr);
  if (!numeric) Report(ecBadFieldValue, scFieldType, f.Name);
  return numeric;
}

bool TcvDBFFile::PutNumberDigits(int32_t k, const std::string& text) {
  const auto* f = Field(k);
  if (text.size() > size_t(f->Length)) {
    Report(ecNumberTooWide, scPutNumber, text);
    return false;
  }
  return PutText(k, text);
}

bool TcvDBFFile::PutNumber(int32_t k, long double value) {
  auto* f = Field(k);
  if (f == nullptr) return false;
  LastField = f;
  if (!TakesNumber(*f)) return false;
  if (f->Form != TcvFieldForm::Text) return PutBinary(*f, value);
  const std::string text = cvdbf::FormatNumber(value, f->Decimals);
  if (!std::isfinite(value)) {
    Report(ecNumberTooWide, scPutNumber, text);
    return false;
  }
  return PutNumberDigits(k, text);
}

bool TcvDBFFile::PutNumberText(int32_t k, std::string_view text) {
  auto* f = Field(k);
  if (f == nullptr) return false;
  LastField = f;
  if (!TakesNumber(*f)) return false;
  std::string digits;
  long double value = 0;
  const bool currency = f->Form == TcvFieldForm::Currency;
  if (!cvdbf::ParseNumber(text, value) || !cvdbf::FormatNumberText(text, currency ? 4 : f->Decimals, digits)) {
    Report(ecBadFieldValue, scPutNumber, f->Name);
    return false;
  }
  if (currency) {
    // Ten-thousandths in 64 bits: all 19 digits come from the text, which a
    // double would round past its 16th.
    std::string units = digits;
    units.erase(units.size() - 5, 1);
    int64_t v = 0;
    const auto r = std::from_chars(units.data(), units.data() + units.size(), v);
    if (r.ec != std::errc() || r.ptr != units.data() + units.size()) {
      Report(ecNumberTooWide, scPutNumber, digits);
      return false;
    }
    cvbytes::PutU64LE(RecordBuffer.data() + f->Offset, uint64_t(v));
    BinaryStored(*f);
    return true;
  }
  if (f->Form != TcvFieldForm::Text) return PutBinary(*f, value);
  return PutNumberDigits(k, digits);
}

bool TcvDBFFile::PutNumberByName(std::string_view name, long double value) {
  const auto* f = TypedField(name, 'N');
  return f != nullptr && PutNumber(f->Number, value);
}

namespace {

// Capital letters show that the record has a memo, small letters that it has none. All the markers
// are 10 characters wide.
std::string MemoMarker(char type, bool present) {
  switch (type) {
    case 'G': return present ? "-GENERAL--" : "-general--";
    case 'B': return present ? "--BINARY--" : "--binary--";
    default: return present ? "---MEMO---" : "---memo---";
  }
}

std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::string TcvDBFFile::GetDisplayText(int32_t k) {
  const auto* f = Field(k);
  if (f == nullptr) return {};
  LastField = f;
  switch (f->Form) {
    case TcvFieldForm::Text: break;
    case TcvFieldForm::BlockNumber: return MemoMarker(f->Type, GetBinary(*f) > 0.1L);
    case TcvFieldForm::Int32: return std::to_string(int32_t(GetBinary(*f)));
    case TcvFieldForm::Currency: return cvdbf::FormatNumber(GetBinary(*f), 4);
    case TcvFieldForm::Double: {
      char buf[40];
      const auto r = std::to_chars(buf, buf + sizeof buf, double(GetBinary(*f)));
      return std::string(buf, r.ptr);
    }
    case TcvFieldForm::DateTime: {
      const uint8_t* p = RecordBuffer.data() + f->Offset;
      if (cvbytes::GetU32LE(p) == 0 && cvbytes::GetU32LE(p + 4) == 0) return {};
      const int32_t day = FourBlanks(p) ? kBlankTimeDay : int32_t(cvbytes::GetU32LE(p));
      const int32_t ms =
          FourBlanks(p + 4) ? 0 : std::clamp(int32_t(cvbytes::GetU32LE(p + 4)), 0, int32_t(cvdates::kMsPerDay - 1));
      return DayNumberToDisplay(day) + " " + TwoDigits(ms / 3600000) + ":" + TwoDigits(ms / 60000 % 60) + ":" +
             TwoDigits(ms / 1000 % 60);
    }
  }
  std::string text = GetText(k);
  TrimRightInPlace(text);
  switch (f->Type) {
    case 'D': return DayNumberToDisplay(GetDate(k));
    case 'L': return !text.empty() && std::strchr(cvTrueLetters, text[0]) != nullptr ? "T" : "F";
    case 'N':
    case 'F': {
      const std::string_view shown = TrimLeft(text);
      return shown.empty() ? cvdbf::FormatNumber(0, f->Decimals) : std::string(shown);
    }
    case 'M':
    case 'G':
    case 'B': return MemoMarker(f->Type, TrimLeft(text) > std::string_view("0"));
    default: return text;
  }
}

std::string TcvDBFFile::GetDisplayTextByName(std::string_view name) {
  const auto* f = FieldByName(name);
  return f == nullptr ? std::string() : GetDisplayText(f->Number);
}

bool TcvDBFFile::PutFieldText(int32_t k, std::string_view text) {
  const auto* f = Field(k);
  if (f == nullptr) return false;
  LastField = f;
  // Binary numbers take the text as a number, as N fields do, instead of
  // having characters poured into their bytes.
  if (f->Form != TcvFieldForm::Text || f->Type == 'N') {
    std::string s(text);
    TrimRightInPlace(s);
    const bool decimal = f->Form == TcvFieldForm::Text || f->Form == TcvFieldForm::Currency;
    if (decimal && !s.empty()) return PutNumberText(k, s);
    if (s.size() > 32) s.resize(32);
    long double value = 0;
    if (!s.empty() && !cvdbf::ParseNumber(s, value)) {
      Report(ecBadFieldValue, scPutNumber, f->Name);
      return false;
    }
    return PutNumber(k, value);
  }
  if (f->Type == 'D') return PutDate(k, TextToDayNumber(text));
  return PutText(k, text);
}

bool TcvDBFFile::PutFieldTextByName(std::string_view name, std::string_view text) {
  const auto* f = FieldByName(name);
  return f != nullptr && PutFieldText(f->Number, text);
}

void TcvDBFFile::BlankRecord() {
  std::fill_n(RecordBuffer.begin(), RecordLength, uint8_t(' '));
  ResetMemoObjects();
  for (auto& f : Fields) {
    const bool number = f.Type == 'N' || f.Type == 'F' || f.Form != TcvFieldForm::Text ||
                        (cvdbf::IsVisualFoxPro(Version) && f.Type != 0 && std::strchr("BGIMTWY", f.Type) != nullptr);
    // A field of no width is blank as it stands: a 0 would not fit.
    if (!number || f.Length == 0) continue;
    if (f.Form == TcvFieldForm::DateTime) {
      // The empty date-time is day 0; a stored 0 would read as 1 January of year 1.
      std::fill_n(RecordBuffer.begin() + f.Offset, f.Length, uint8_t(0));
      continue;
    }
    PutNumber(f.Number, 0);
  }
  if (const TcvFieldDescriptor* flags = Field(NullFlagsField))
    std::fill_n(RecordBuffer.begin() + flags->Offset, flags->Length, uint8_t(0));
  std::fill(FieldChanged.begin(), FieldChanged.end(), uint8_t(1));
  Notify(evBlank, 0);
}

// ---------------------------------------------------------------------------
// Number text

namespace {

// A number as its decimal digits without sign and point: value = 0.digits x 10^point.
// Rounded half away from zero to `decimals` places and laid out in the table's
// number text: no sign on a zero result, no leading zeros but one.
std::string LayOutDigits(bool negative, std::string digits, int64_t point, int32_t decimals) {
  const int64_t keep = point + decimals;
  if (keep < 0) {
    digits.clear();
  } else if (keep < int64_t(digits.size())) {
    const bool up = digits[size_t(keep)] >= '5';
    digits.resize(size_t(keep));
    if (up) {
      int64_t i = keep - 1;
      while (i >= 0 && digits[size_t(i)] == '9') digits[size_t(i--)] = '0';
      if (i < 0) {
        digits.insert(digits.begin(), '1');
        ++point;
      } else {
        ++digits[size_t(i)];
      }
    }
  }
  std::string whole, fraction;
  if (digits.empty()) {
    whole = "0";
  } else if (point <= 0) {
    whole = "0";
    fraction = std::string(size_t(-point), '0') + digits;
  } else if (size_t(point) >= digits.size()) {
    whole = digits + std::string(size_t(point) - digits.size(), '0');
  } else {
    whole = digits.substr(0, size_t(point));
    fraction = digits.substr(size_t(point));
  }
  fraction.resize(size_t(decimals), '0');
  const size_t lead = std::min(whole.find_first_not_of('0'), whole.size() - 1);
  whole.erase(0, lead);
  const bool zero = whole == "0" && fraction.find_first_not_of('0') == std::string::npos;
  std::string out = negative && !zero ? "-" : "";
  out += whole;
  if (decimals > 0) {
    out += '.';
    out += fraction;
  }
  return out;
}

// The parts of a text in the table's number syntax.
struct NumberParts {
  bool Negative = false;
  std::string_view Unsigned;                   // from the first digit or point on
  std::string_view Whole, Fraction, Exponent;  // digits; Exponent with its sign
};

bool SplitNumber(std::string_view text, NumberParts& parts) {
  size_t i = 0;
  const size_t n = text.size();
  auto digit = [&](size_t at) { return at < n && text[at] >= '0' && text[at] <= '9'; };
  auto run = [&](size_t from) {
    while (digit(i)) ++i;
    return text.substr(from, i - from);
  };
  while (i < n && text[i] == ' ') ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) parts.Negative = text[i++] == '-';
  const size_t start = i;
  parts.Whole = run(i);
  if (i < n && text[i] == '.') {
    ++i;
    parts.Fraction = run(i);
  }
  if (parts.Whole.empty() && parts.Fraction.empty()) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    const size_t from = ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digit(i)) return false;
    run(i);
    parts.Exponent = text.substr(from, i - from);
  }
  if (i != n) return false;
  parts.Unsigned = text.substr(start);
  return true;
}

}  // namespace

std::string cvdbf::FormatNumber(long double value, int32_t decimals) {
  decimals = std::clamp(decimals, 0, 255);
  char buf[64];
  if (!std::isfinite(value)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
  }
  // 18 significant digits: d.ddddddddddddddddde[+-]x
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 17);
  std::string_view s(buf, size_t(r.ptr - buf));
  const bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  const size_t e = s.find('e');
  std::string digits;
  digits += s[0];
  digits.append(s.substr(2, e - 2));
  int exponent = 0;
  std::string_view es = s.substr(e + 1);
  const bool negExp = es.front() == '-';
  es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exponent);
  if (negExp) exponent = -exponent;
  return LayOutDigits(negative, std::move(digits), exponent + 1, decimals);
}

bool cvdbf::FormatNumberText(std::string_view text, int32_t decimals, std::string& out) {
  NumberParts parts;
  if (!SplitNumber(text, parts)) return false;
  decimals = std::clamp(decimals, 0, 255);
  std::string digits(parts.Whole);
  digits += parts.Fraction;
  int64_t point = int64_t(parts.Whole.size());
  if (!parts.Exponent.empty()) {
    // Past a few thousand places every field overflows or rounds to zero, so
    // a longer exponent need not be counted exactly.
    std::string_view e = parts.Exponent;
    const bool negExp = e.front() == '-';
    if (e.front() == '+' || e.front() == '-') e.remove_prefix(1);
    int64_t shift = 0;
    for (const char c : e) shift = std::min<int64_t>(shift * 10 + (c - '0'), 100000);
    point += negExp ? -shift : shift;
  }
  const size_t lead = std::min(digits.find_first_not_of('0'), digits.size());
  digits.erase(0, lead);
  point -= int64_t(lead);
  point = std::clamp<int64_t>(point, -1000, 1000);
  out = LayOutDigits(parts.Negative, std::move(digits), point, decimals);
  return true;
}

bool cvdbf::ParseNumber(std::string_view text, long double& value) {
  NumberParts parts;
  if (!SplitNumber(text, parts)) return false;
  // from_chars takes no leading sign of its own: give it the unsigned part.
  const std::string plain(parts.Unsigned);
  long double parsed = 0;
  const auto r = std::from_chars(plain.data(), plain.data() + plain.size(), parsed, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != plain.data() + plain.size()) return false;
  value = parts.Negative ? -parsed : parsed;
  return true;
}
