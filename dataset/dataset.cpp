// TCorvaneDataSet's core: properties, opening and closing, the field
// definitions, the record buffers and their bookmarks, fetching, record
// number and count, and the routes from the handler back to the dataset
// (engine errors, formulas, record acceptance).
//
// The engine never throws. Its reports reach EngineError, which keeps the
// first one (pending_); every operation here that calls the engine raises it
// with RaisePending right after the engine call has returned and any lent
// record image is back in its buffer, so the engine always finishes its own
// failure path first.
#include <algorithm>
#include <cstring>
#include <exception>

#include "dataset/corvanedataset.h"
#include "dataset/messages.h"
#include "dataset/recordswap.h"
#include "engine/base/codepage.h"
#include "engine/base/errors.h"
#include "engine/storage/fileservices.h"
#include "platform/db/datasource.h"
#include "platform/db/dberrors.h"
#include "platform/db/dialogs.h"

using cvdb::DatabaseError;
using cvdb::DatabaseErrorFmt;
using cvdb::EDatabaseError;
using cvdb::ERunError;
using cvdb::ShowException;
using cvdb::TBookmark;
using cvdb::TBookmarkFlag;
using cvdb::TDataEvent;
using cvdb::TDataSet;
using cvdb::TDataSetState;
using cvdb::TFieldType;
using cvdb::TGetMode;
using cvdb::TGetResult;
using cvdb::TRecordBuffer;

namespace {

// Reports made while the handler is being built: its constructors run before
// TcvDataSetTable::Error exists, so they go to cvErrorProc. For that span the
// procedure hands them to the dataset being opened.
thread_local TCorvaneDataSet* building = nullptr;

void BuildingErrorProc(int32_t code, int32_t subCode, const char* info) {
  if (building != nullptr) building->EngineError(code, subCode, info);
}

class BuildingReports {
 public:
  explicit BuildingReports(TCorvaneDataSet& ds) : previous_(cvErrorProc), outer_(building) {
    building = &ds;
    cvErrorProc = BuildingErrorProc;
  }
  ~BuildingReports() {
    cvErrorProc = previous_;
    building = outer_;
  }
  BuildingReports(const BuildingReports&) = delete;
  BuildingReports& operator=(const BuildingReports&) = delete;

 private:
  TcvErrorProc previous_;
  TCorvaneDataSet* outer_;
};

void WriteBookmark(TcvRecordBuffer& buf, int32_t recNo) {
  auto n = uint32_t(std::max(recNo, 0));
  int at = 9;
  do {
    buf.Bookmark[size_t(at--)] = uint8_t('0' + n % 10);
    n /= 10;
  } while (n != 0 && at >= 0);
  while (at >= 0) buf.Bookmark[size_t(at--)] = ' ';
  buf.Bookmark[10] = 0;
}

// The record number of a bookmark's text: leading blanks, then digits up to
// the end or a zero byte; -1 when it is no number.
int64_t BookmarkNumber(const TBookmark& bookmark) {
  size_t i = 0;
  while (i < bookmark.size() && bookmark[i] == ' ') ++i;
  int64_t n = 0;
  size_t digits = 0;
  for (; i < bookmark.size() && bookmark[i] != 0; ++i, ++digits) {
    if (bookmark[i] < '0' || bookmark[i] > '9' || digits >= 10) return -1;
    n = n * 10 + (bookmark[i] - '0');
  }
  return digits == 0 ? -1 : n;
}

// The bookmark's text, up to its zero byte.
std::string_view BookmarkText(const TBookmark& b) {
  const auto* p = reinterpret_cast<const char*>(b.data());
  return std::string_view(p, strnlen(p, b.size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// The handler

TcvDataSetTable::TcvDataSetTable(std::string_view name, uint8_t mode, TCorvaneDataSet& owner)
    : TcvTableHandler(name, mode), owner_(owner) {}

void TcvDataSetTable::Error(int32_t code, int32_t subCode, const char* info) {
  owner_.EngineError(code, subCode, info);
}

bool TcvDataSetTable::FormulaHook(std::string_view who, std::string_view expression, bool& chg, char& typ,
                                  std::string& result) {
  return owner_.Formula(who, expression, chg, typ, result);
}

bool TcvDataSetTable::AcceptRecord() { return owner_.FilterRecord() && TcvTableHandler::AcceptRecord(); }

// ---------------------------------------------------------------------------
// Construction and properties

TCorvaneDataSet::TCorvaneDataSet() = default;

TCorvaneDataSet::~TCorvaneDataSet() {
  // A close that fails (a header that cannot be written) must not escape a destructor.
  try {
    Close();
  } catch (const std::exception& e) {
    ShowException(e);
  }
  handler_.reset();
}

void TCorvaneDataSet::SetDatabaseName(std::string_view name) {
  if (name == databaseName_) return;
  CheckInactive();
  databaseName_ = name;
  DataEvent(TDataEvent::PropertyChange, 0);
}

void TCorvaneDataSet::SetTableName(std::string_view name) {
  if (name == tableName_) return;
  CheckInactive();
  tableName_ = name;
  indexFiles_.clear();
  DataEvent(TDataEvent::PropertyChange, 0);
}

void TCorvaneDataSet::SetLockProtocol(TcvLokProtocol protocol) {
  lockProtocol_ = protocol;
  if (handler_) handler_->SetLockProtocol(uint8_t(protocol));
}

void TCorvaneDataSet::SetReadOnly(bool on) {
  if (!handler_) {
    readOnly_ = on;
    return;
  }
  readOnly_ = on || (handler_->Mode & 0x03) == cvfs::fmRead;
}

void TCorvaneDataSet::SetUseDeleted(bool on) {
  useDeleted_ = on;
  if (handler_) handler_->UseDeleted = on;
}

void TCorvaneDataSet::SetUserID(int32_t id) {
  userID_ = id;
  if (handler_) handler_->SetUpdateUser(id);
}

void TCorvaneDataSet::CheckActive() {
  TDataSet::CheckActive();
  if (busy_ == 1) DatabaseError(cvds::STableBusy);
}

bool TCorvaneDataSet::IsSequenced() { return (!handler_ || handler_->MasterTag == nullptr) && !Filtered(); }

// ---------------------------------------------------------------------------
// Engine reports, formulas, acceptance

void TCorvaneDataSet::EngineError(int32_t code, int32_t subCode, const char* info) {
  const std::string text = info != nullptr ? info : "";
  int32_t hooked = code;
  if (OnCorvaneError) {
    // The hook runs inside the engine: what it throws waits like a report.
    try {
      OnCorvaneError(hooked, subCode, text);
    } catch (...) {
      if (!pending_.Set) pending_ = {true, false, code, {}, std::current_exception()};
      return;
    }
  }
  if (hooked == 0) return;
  std::string message = std::string(cvds::SCorvaneError) + " " + std::to_string(code) + ", Subcode " +
                        std::to_string(subCode) + "  " + text;
  // A notice is the engine saying it went on (an unreadable number reads as
  // 0, an index file that would not open stays closed): the caller decides.
  if (subCode == scInform) {
    lastError_ = std::move(message);
    return;
  }
  // The first report names the cause; what follows is the engine's way out.
  if (pending_.Set) return;
  if (subCode < 0) {
    pending_ = {true, true, code, {}, nullptr};
    return;
  }
  lastError_ = message;
  pending_ = {true, false, code, std::move(message), nullptr};
}

void TCorvaneDataSet::RaisePending() {
  if (!pending_.Set) return;
  Pending p = std::move(pending_);
  pending_ = Pending{};
  if (p.Thrown) std::rethrow_exception(p.Thrown);
  if (p.RunError) throw ERunError(p.Code);
  throw EDatabaseError(p.Message);
}

void TCorvaneDataSet::KeepThrown() {
  if (!pending_.Set) pending_ = {true, false, 0, {}, std::current_exception()};
}

bool TCorvaneDataSet::Formula(std::string_view who, std::string_view expression, bool& chg, char& typ,
                              std::string& result) {
  if (!OnFormula) return false;
  bool tf = false;
  try {
    OnFormula(who, expression, result, typ, chg, tf);
  } catch (...) {
    KeepThrown();
    return false;
  }
  return tf;
}

bool TCorvaneDataSet::FilterRecord() {
  if (!Filtered() || !OnFilterRecord) return true;
  // Once an event has thrown, every record is taken so the move ends soon.
  if (pending_.Set) return true;
  const TDataSetState saved = SetTempState(TDataSetState::Filter);
  bool accept = true;
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    KeepThrown();
    accept = true;
  }
  RestoreState(saved);
  return accept;
}

// ---------------------------------------------------------------------------
// Opening and closing

std::string TCorvaneDataSet::FullName(std::string_view file) const {
  std::string full = databaseName_;
  if (!full.empty() && full.back() != '/') full += '/';
  full += file;
  return full;
}

void TCorvaneDataSet::OpenTableFile(uint8_t mode) {
  handler_.reset();
  if (tableName_.empty()) DatabaseError(cvds::STableNameMissing);
  tableName_ = cvfs::DefaultExtension(tableName_, ".DBF");
  const std::string full = FullName(tableName_);
  const bool exists = cvfs::Exists(full);
  cvfs::LastError();
  if (!exists) DatabaseErrorFmt(cvds::SCannotFindFile, full);
  pending_ = Pending{};
  std::unique_ptr<TcvDataSetTable> table;
  {
    BuildingReports route(*this);
    table = std::make_unique<TcvDataSetTable>(full, mode, *this);
  }
  if (table->ObjType != otTableHandler) {
    table.reset();
    RaisePending();
    DatabaseErrorFmt(cvds::SErrorGetting, full);
  }
  const bool opened = table->OpenTable();
  if (!opened || pending_.Set) {
    table.reset();
    RaisePending();
    DatabaseErrorFmt(cvds::SErrorGetting, full);
  }
  handler_ = std::move(table);
}

void TCorvaneDataSet::InternalOpen() {
  const uint8_t mode = uint8_t((readOnly_ ? cvfs::fmRead : cvfs::fmReadWrite) |
                               (Exclusive ? cvfs::fmShareExclusive : cvfs::fmShareDenyNone));
  OpenTableFile(mode);
  if (!handler_) DatabaseError(cvds::STableNotAssigned);
  try {
    readOnly_ = (handler_->Mode & 0x03) == cvfs::fmRead;
    handler_->UseDeleted = useDeleted_;
    handler_->SetReadAhead(readAheadOnOpen_);
    handler_->SetLockProtocol(uint8_t(lockProtocol_));
    handler_->AutoLock = writeLocking_;
    handler_->SetUpdateUser(userID_);
    InternalInitFieldDefs();
    recordSize_ = uint16_t(handler_->RecordLength);
    InternalFirst();
    OpenIndexFiles();
    RaisePending();
    fetchedForEdit_ = false;
  } catch (...) {
    // An open that fails leaves the dataset closed.
    handler_->Close();
    handler_.reset();
    pending_ = Pending{};
    throw;
  }
}

void TCorvaneDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  const bool temporary = !handler_;
  if (temporary) OpenTableFile(cvfs::fmShareDenyNone);
  const uint16_t page = CodePage();
  for (int32_t k = 1; k <= handler_->FieldCount; ++k) {
    const TcvFieldDescriptor& f = *handler_->Field(k);
    TFieldType type = TFieldType::Unknown;
    int32_t size = 0;
    switch (f.Type) {
      case 'C':
        type = TFieldType::String;
        size = f.Length + 1;
        break;
      case 'N':
      case 'F':
        // Ten digits and more overflow the 32-bit integer: those read as float.
        if (f.Decimals > 0 || f.Length > 9)
          type = TFieldType::Float;
        else
          type = f.Length <= 4 ? TFieldType::Smallint : TFieldType::Integer;
        break;
      case 'D': type = TFieldType::Date; break;
      case 'L': type = TFieldType::Boolean; break;
      case 'M': type = TFieldType::Memo; break;
      // A Visual FoxPro B field is an 8-byte double, not a memo.
      case 'B': type = f.Form == TcvFieldForm::Double ? TFieldType::Float : TFieldType::Blob; break;
      case 'G': type = TFieldType::Blob; break;
      case 'I': type = TFieldType::Integer; break;
      case 'V':
        type = TFieldType::String;
        size = f.Length + 1;
        break;
      case 'W': type = f.Form == TcvFieldForm::BlockNumber ? TFieldType::Blob : TFieldType::Unknown; break;
      // Only the binary form holds a date and time.
      case 'T': type = f.Form == TcvFieldForm::DateTime ? TFieldType::DateTime : TFieldType::Unknown; break;
      default: break;
    }
    if (type != TFieldType::Unknown) FieldDefs().Add(cvcodepages::TextToUtf8(page, f.Name), type, size, false, k);
  }
  if (temporary) {
    handler_->Close();
    handler_.reset();
    RaisePending();
  }
}

void TCorvaneDataSet::InternalClose() {
  firstPending_ = lastPending_ = false;
  fetchedForEdit_ = false;
  if (!handler_) return;
  handler_->Close();
  handler_.reset();
  RaisePending();
}

// ---------------------------------------------------------------------------
// Record buffers and fetching

std::unique_ptr<TRecordBuffer> TCorvaneDataSet::AllocRecordBuffer() {
  auto buf = std::make_unique<TcvRecordBuffer>();
  const size_t length = handler_ ? handler_->RecordLength : recordSize_;
  buf->Image.assign(length + 1, uint8_t(' '));
  buf->Image.back() = cvEOFMark;
  buf->Calc.assign(size_t(CalcFieldsSize()), 0);
  buf->Bookmark.fill(0);
  return buf;
}

void TCorvaneDataSet::ClearCalcFields(TRecordBuffer& buffer) {
  auto& buf = static_cast<TcvRecordBuffer&>(buffer);
  std::fill(buf.Calc.begin(), buf.Calc.end(), uint8_t(0));
}

TGetResult TCorvaneDataSet::GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) {
  auto& buf = static_cast<TcvRecordBuffer&>(buffer);
  TGetResult result = TGetResult::Error;
  bool read = true;
  {
    TcvRecordSwap lend(*handler_, buf.Image);
    switch (mode) {
      case TGetMode::Current:
        if (!firstPending_ && !lastPending_)
          handler_->GoTo(RecCurrent);
        else
          read = false;
        break;
      case TGetMode::Next:
        handler_->GoTo(firstPending_ ? RecFirst : RecNext);
        firstPending_ = false;
        break;
      case TGetMode::Prior:
        handler_->GoTo(lastPending_ ? RecLast : RecPrevious);
        lastPending_ = false;
        break;
    }
    if (handler_->EndOfTable)
      result = TGetResult::Eof;
    else if (handler_->BeginningOfTable)
      result = TGetResult::BOF;
  }
  RaisePending();
  if (read || result != TGetResult::Error) {
    buf.Flag = TBookmarkFlag::Current;
    buf.RecNo = handler_->CurrentRecord;
    // Outside the lend: the calculated fields read this buffer through their own.
    GetCalcFields(buf);
    WriteBookmark(buf, buf.RecNo);
    if (result == TGetResult::Error) result = TGetResult::OK;
  } else if (doCheck) {
    DatabaseError(cvds::SBeyondRange);
  }
  return result;
}

void TCorvaneDataSet::InternalFirst() { firstPending_ = true; }

void TCorvaneDataSet::InternalLast() {
  handler_->GoTo(RecLast);
  lastPending_ = true;
  RaisePending();
}

void TCorvaneDataSet::InternalRefresh() {
  const auto* active = static_cast<const TcvRecordBuffer*>(ActiveBuffer());
  if (active == nullptr) return;
  handler_->GoTo(active->RecNo);
  RaisePending();
}

int32_t TCorvaneDataSet::GetRecordCount() {
  CheckActive();
  handler_->RefreshHeader();
  RaisePending();
  return handler_->RecordCount;
}

int32_t TCorvaneDataSet::GetRecNo() {
  CheckActive();
  const TRecordBuffer* b = State() == TDataSetState::CalcFields ? CalcBuffer() : ActiveBuffer();
  return b == nullptr ? 0 : static_cast<const TcvRecordBuffer*>(b)->RecNo;
}

void TCorvaneDataSet::DoSetRecNo(int32_t n) {
  CheckBrowseMode();
  // Standing on a record by number supersedes a pending move to either end.
  firstPending_ = lastPending_ = false;
  handler_->GoTo(n);
  RaisePending();
  Resync(0);
}

bool TCorvaneDataSet::GetCurrentRecord(TRecordBuffer& buffer) {
  auto* active = static_cast<TcvRecordBuffer*>(ActiveBuffer());
  if (active == nullptr || IsEmpty() || active->Flag != TBookmarkFlag::Current) return false;
  handler_->GoTo(active->RecNo);
  RaisePending();
  auto& buf = static_cast<TcvRecordBuffer&>(buffer);
  if (buf.Image.size() < handler_->RecordBuffer.size()) buf.Image.resize(handler_->RecordBuffer.size(), cvEOFMark);
  std::copy_n(handler_->RecordBuffer.begin(), handler_->RecordLength, buf.Image.begin());
  return true;
}

bool TCorvaneDataSet::CurrentRecordDeleted() {
  const auto* active = static_cast<const TcvRecordBuffer*>(ActiveBuffer());
  return active != nullptr && !active->Image.empty() && active->Image[0] == '*';
}

// ---------------------------------------------------------------------------
// Bookmarks

void TCorvaneDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  const int64_t n = BookmarkNumber(bookmark);
  bool reached = false;
  if (n > 0 && n <= INT32_MAX) {
    firstPending_ = lastPending_ = false;
    reached = handler_->GoTo(int32_t(n)) && handler_->Positioned;
  }
  if (!reached) {
    // A number past the table is the bookmark's fault; any other report stands.
    if (pending_.Set && pending_.Code != ecBadRecordNumber) RaisePending();
    pending_ = Pending{};
    throw EDatabaseError(std::string(cvds::SBookmarkInvalid) + tableName_);
  }
  RaisePending();
}

void TCorvaneDataSet::InternalSetToRecord(TRecordBuffer& buffer) {
  const auto& buf = static_cast<const TcvRecordBuffer&>(buffer);
  InternalGotoBookmark(TBookmark(buf.Bookmark.begin(), buf.Bookmark.end()));
}

void TCorvaneDataSet::GetBookmarkData(const TRecordBuffer& buffer, TBookmark& data) {
  const auto& buf = static_cast<const TcvRecordBuffer&>(buffer);
  data.assign(buf.Bookmark.begin(), buf.Bookmark.end());
}

void TCorvaneDataSet::SetBookmarkData(TRecordBuffer& buffer, const TBookmark& data) {
  auto& buf = static_cast<TcvRecordBuffer&>(buffer);
  buf.Bookmark.fill(0);
  std::copy_n(data.begin(), std::min(data.size(), buf.Bookmark.size()), buf.Bookmark.begin());
}

TBookmarkFlag TCorvaneDataSet::GetBookmarkFlag(const TRecordBuffer& buffer) {
  return static_cast<const TcvRecordBuffer&>(buffer).Flag;
}

void TCorvaneDataSet::SetBookmarkFlag(TRecordBuffer& buffer, TBookmarkFlag flag) {
  static_cast<TcvRecordBuffer&>(buffer).Flag = flag;
}

int32_t TCorvaneDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  const int c = BookmarkText(a).compare(BookmarkText(b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool TCorvaneDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!handler_ || bookmark.empty()) return false;
  const int64_t n = BookmarkNumber(bookmark);
  return n >= 1 && n <= handler_->RecordCount;
}
