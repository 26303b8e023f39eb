/*
 * Keeps a ring of consecutive record buffers in step with a concrete dataset's cursor, and builds
 * opening, navigation, editing and change notices on top of it. Navigation, Edit, Insert and
 * Append first settle a pending edit through CheckBrowseMode; GetNextRecord, GetPriorRecord and
 * Resync then refill the ring. currentRecord_ says which buffer the concrete cursor stands on, so
 * code that moves that cursor by another route must call CursorPosChanged, or later fetches start
 * from the wrong record. Changes leave through DataEvent, which holds or drops most events while
 * controls are disabled.
 */
#include "platform/db/dataset.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "platform/db/datasource.h"
#include "platform/db/dberrors.h"

namespace cvdb {

namespace {

// SetKey is not counted: it has no record to write, so Post and Cancel treat it in a branch of
// their own.
bool Editing(TDataSetState s) { return s == TDataSetState::Edit || s == TDataSetState::Insert; }

// Calling an empty std::function throws, so an event without a handler is skipped here.
void Fire(const TDataSet::TDataSetNotifyEvent& event, TDataSet& dataSet) {
  if (event) event(dataSet);
}

// Starts at 1 so that the ring has a slot even with no links; links asking for 5 and 12 give 12.
int32_t LinkBufferCount(const std::vector<TDataSource*>& sources) {
  int32_t count = 1;
  for (const TDataSource* source : sources)
    for (const TDataLink* link : source->Links()) count = std::max(count, link->BufferCount());
  return count;
}

// Gives each calculated field its slot (a null byte, then the value) and
// answers the size of the calculated-fields part.
int32_t LayOutCalcFields(const std::vector<std::unique_ptr<TField>>& fields, TDataSet* dataSet) {
  // Fields of 4 and 8 bytes get offsets 0 and 5, and the part is 14 bytes long.
  int32_t offset = 0;
  for (const auto& field : fields)
    if (field->Calculated()) {
      field->Bind(dataSet, -1, offset);
      offset += 1 + field->DataSize();
    }
  return offset;
}

// Destroys the column fields and keeps the caller's calculated ones for the next Open. Pointers to
// default fields therefore die when the dataset closes.
void EraseDataFields(std::vector<std::unique_ptr<TField>>& fields) {
  std::erase_if(fields, [](const std::unique_ptr<TField>& f) { return !f->Calculated(); });
}

// Blob fields of a dataset that stores none: empty, and not writable.
class TEmptyStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

}  // namespace

TDataSet::TDataSet() = default;

// The derived part is already gone here, so no pure virtual operation may be called. An exception
// leaving a destructor would end the program, hence the empty catch; the loop walks a copy so that
// a source removing itself cannot upset it.
TDataSet::~TDataSet() {
  // The sources outlive us only as empty shells; their links go inactive.
  for (TDataSource* source : std::vector<TDataSource*>(sources_)) {
    try {
      source->DataSetGone();
    } catch (...) {
    }
  }
  sources_.clear();
}

// ---- Opening and closing ----

void TDataSet::Open() {
  // The state becomes Browse only after OpenCursor has succeeded, so a failed open leaves the
  // dataset Inactive and AfterOpen unfired.
  CheckInactive();
  Fire(BeforeOpen, *this);
  OpenCursor();
  SetState(TDataSetState::Browse);
  Fire(AfterOpen, *this);
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::OpenCursor() {
  try {
    // The concrete dataset lays out its buffers while it opens, so the size
    // of the calculated-fields part must be known before.
    calcFieldsSize_ = LayOutCalcFields(fields_, this);
    // Must come before CreateDefaultFields and BindFields, which read the definitions it fills.
    InternalOpen();
    CreateDefaultFields();
    BindFields(true);
    // Zero count and no buffers force SetBufListSize to allocate a fresh ring, in the layout of
    // the source just opened.
    bufferCount_ = 0;
    buffers_.clear();
    SetBufListSize(LinkBufferCount(sources_));
    calcScratch_ = AllocRecordBuffer();
    calcBuffer_ = calcScratch_.get();
    ClearBuffers();
    GetNextRecords();
  } catch (...) {
    // InternalOpen may have failed before the cursor was open, so that is asked first. A second
    // failure while closing is swallowed, and the first one is what the caller gets.
    try {
      if (IsCursorOpen()) InternalClose();
    } catch (...) {
    }
    BindFields(false);
    if (defaultFields_) EraseDataFields(fields_);
    defaultFields_ = false;
    buffers_.clear();
    calcScratch_.reset();
    calcBuffer_ = nullptr;
    bufferCount_ = 0;
    ClearBuffers();
    throw;
  }
}

// Calculated fields do not count as the caller's own columns: with two definitions and one added
// calculated field, both columns are made and the calculated field comes third.
void TDataSet::CreateDefaultFields() {
  const bool persistent = std::any_of(fields_.begin(), fields_.end(), [](const auto& f) { return !f->Calculated(); });
  defaultFields_ = !persistent;
  if (persistent) return;
  std::vector<std::unique_ptr<TField>> made;
  for (const TFieldDef& def : fieldDefs_) made.push_back(MakeField(def));
  // Columns first, then the caller's calculated fields.
  fields_.insert(fields_.begin(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
}

// Unbinding must run before the default fields are erased. It also zeroes the calculated size,
// which makes GetCalcFields return at once.
void TDataSet::BindFields(bool bind) {
  if (!bind) {
    for (const auto& field : fields_) field->Bind(this, 0, 0);
    calcFieldsSize_ = 0;
    return;
  }
  // Default fields stand in definition order, so each takes its own definition
  // even where a source repeats a name; the caller's fields are found by name.
  int32_t position = 0;
  for (const auto& field : fields_) {
    if (field->Calculated()) continue;
    const TFieldDef* def = defaultFields_ ? &fieldDefs_[position++] : fieldDefs_.Find(field->FieldName);
    // Raised inside OpenCursor, whose handler closes the source again.
    if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, field->FieldName);
    field->Bind(this, def->FieldNo, 0);
  }
  // Columns take no part in this layout, so the offsets agree with those given out before
  // InternalOpen as long as the calculated fields are the same.
  calcFieldsSize_ = LayOutCalcFields(fields_, this);
}

// A pending edit is dropped, not posted. BeforeClose fires before anything has changed, so a
// handler that throws keeps the dataset open.
void TDataSet::Close() {
  if (!Active()) return;
  Fire(BeforeClose, *this);
  closing_ = true;
  if (Editing(state_)) {
    // The record is abandoned: the concrete dataset lets go of it (a lock,
    // say); a failure there must not keep the dataset open.
    try {
      UpdateCursorPos();
      InternalCancel();
    } catch (...) {
    }
  }
  // A failure to close is kept until the buffers, fields and state are torn down and AfterClose
  // has fired; the dataset ends Inactive either way.
  std::exception_ptr failure;
  try {
    if (IsCursorOpen()) InternalClose();
  } catch (...) {
    failure = std::current_exception();
  }
  BindFields(false);
  if (defaultFields_) EraseDataFields(fields_);
  defaultFields_ = false;
  buffers_.clear();
  calcScratch_.reset();
  calcBuffer_ = nullptr;
  bufferCount_ = 0;
  ClearBuffers();
  SetState(TDataSetState::Inactive);
  closing_ = false;
  Fire(AfterClose, *this);
  if (failure) std::rethrow_exception(failure);
}

void TDataSet::SetActive(bool on) {
  if (on == Active()) return;
  if (on)
    Open();
  else
    Close();
}

void TDataSet::CheckActive() {
  if (!Active()) DatabaseError(SDataSetClosed);
}

void TDataSet::CheckInactive() {
  if (Active()) DatabaseError(SDataSetOpen);
}

// Both are 0 after ClearBuffers, which counts as empty. A row being inserted into an empty dataset
// already makes this false.
bool TDataSet::IsEmpty() const { return activeRecord_ >= recordCount_; }

// ---- States ----

void TDataSet::SetState(TDataSetState state) {
  // Setting the same state again sends no event and leaves modified_ alone; a real change clears
  // modified_.
  if (state_ == state) return;
  state_ = state;
  modified_ = false;
  DataEvent(TDataEvent::UpdateState, 0);
}

// Unlike SetState it sends no event and keeps modified_. Callers must hold on to the answer,
// because a nested call overwrites savedState_.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  savedState_ = state_;
  state_ = state;
  return savedState_;
}

void TDataSet::RestoreState(TDataSetState state) { state_ = state; }

// ---- The buffer ring ----

void TDataSet::SetBufListSize(int32_t count) {
  if (count == bufferCount_ && !buffers_.empty()) return;
  if (recordCount_ > count) {
    // Keep the active record: drop records before it first, then after it.
    const int32_t drop = std::max(0, activeRecord_ - count + 1);
    // Shrinking from 5 records to 3 with record 4 active gives drop = 2: buffers 2 to 4 move to
    // the front and the active index becomes 2. With record 1 active, drop is 0 and the tail is
    // cut.
    std::rotate(buffers_.begin(), buffers_.begin() + drop, buffers_.begin() + recordCount_);
    recordCount_ = std::min(recordCount_ - drop, count);
    activeRecord_ -= drop;
    CursorPosChanged();
  }
  const auto total = size_t(count) + 1;
  if (buffers_.size() > total) buffers_.resize(total);
  while (buffers_.size() < total) buffers_.push_back(AllocRecordBuffer());
  // Set last, so if an allocation throws while growing, the old count still matches buffers that
  // exist.
  bufferCount_ = count;
}

void TDataSet::UpdateBufferCount() {
  if (buffers_.empty()) return;  // Open sizes the ring
  const int32_t wanted = LinkBufferCount(sources_);
  if (wanted == bufferCount_) return;
  const bool grows = wanted > bufferCount_;
  SetBufListSize(wanted);
  // Records after the buffered ones are fetched first; only if the ring is still short does it
  // reach backward, and GetPriorRecord shifts activeRecord_ so the same record stays active.
  if (grows && recordCount_ > 0) {
    GetNextRecords();
    GetPriorRecords();
  }
  DataEvent(TDataEvent::DataSetChange, 0);
}

// The buffers stay allocated; only the counts are reset. Both bof_ and eof_ true is how an empty
// dataset looks.
void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

// The record must already be in slot 0: GetNextRecord and GetPriorRecord fetch it there, and
// Resync moves it there first.
void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

TRecordBuffer* TDataSet::ActiveBuffer() const {
  if (recordCount_ == 0 || size_t(activeRecord_) >= buffers_.size()) return nullptr;
  return buffers_[size_t(activeRecord_)].get();
}

// An index out of range changes nothing but still gets the previous one back. Neither the cursor
// nor the links hear of this, so the caller has to put the old index back after drawing.
int32_t TDataSet::SetActiveRecordIndex(int32_t i) {
  const int32_t previous = activeRecord_;
  if (i >= 0 && i < recordCount_) activeRecord_ = i;
  return previous;
}

// Moves the buffer at from to to, shifting those between; the cursor's
// buffer index follows its buffer, and is lost when that becomes scratch.
void TDataSet::MoveBuffer(int32_t from, int32_t to) {
  // In a full ring A B C with scratch S, moving 0 to 3 gives B C S A: S joins at the end and A
  // becomes scratch. A cursor index of 2 turns into 1, and 0 turns into 3 and then -1. Only the
  // owning pointers move, so references to buffers stay good.
  if (from == to) return;
  auto first = buffers_.begin();
  if (from < to)
    std::rotate(first + from, first + from + 1, first + to + 1);
  else
    std::rotate(first + to, first + from, first + from + 1);
  if (currentRecord_ == from)
    currentRecord_ = to;
  else if (from < to && currentRecord_ > from && currentRecord_ <= to)
    --currentRecord_;
  else if (to < from && currentRecord_ >= to && currentRecord_ < from)
    ++currentRecord_;
  if (currentRecord_ >= bufferCount_) currentRecord_ = -1;
}

void TDataSet::SetCurrentRecord(int32_t index) {
  if (currentRecord_ == index) return;
  TRecordBuffer& buffer = *buffers_[size_t(index)];
  // The BOF and Eof flags belong to new rows that stand beside no record, so the cursor goes to
  // that end instead.
  switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::Current:
    case TBookmarkFlag::Inserted: InternalSetToRecord(buffer); break;
    case TBookmarkFlag::BOF: InternalFirst(); break;
    case TBookmarkFlag::Eof: InternalLast(); break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

// Fetches into slot recordCount_, the first one not in use. In a full ring the oldest record falls
// out and activeRecord_ is not adjusted, so a caller that goes past a full ring must set it, as
// MoveBy does.
bool TDataSet::GetNextRecord() {
  TGetMode mode = TGetMode::Next;
  if (recordCount_ > 0) {
    SetCurrentRecord(recordCount_ - 1);
    // A new record being inserted last in the ring stands before the record
    // the cursor is on: that record comes next.
    if (state_ == TDataSetState::Insert && currentRecord_ == activeRecord_) {
      const TBookmarkFlag flag = GetBookmarkFlag(*ActiveBuffer());
      if (flag == TBookmarkFlag::Current || flag == TBookmarkFlag::Inserted) mode = TGetMode::Current;
    }
  }
  if (GetRecord(*buffers_[size_t(recordCount_)], mode, true) != TGetResult::OK) {
    // After a failed fetch the cursor may have run off the end, so its place counts as unknown and
    // the next call positions it again.
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0)
    ActivateBuffers();
  else if (recordCount_ < bufferCount_)
    ++recordCount_;
  else
    MoveBuffer(0, recordCount_);
  currentRecord_ = recordCount_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  if (GetRecord(*buffers_[size_t(recordCount_)], TGetMode::Prior, true) != TGetResult::OK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    // The fetched record goes to the front. While the ring is filling, activeRecord_ grows along
    // and keeps naming the same record; once full, the last buffer drops out and the index stays.
    MoveBuffer(recordCount_, 0);
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

int32_t TDataSet::GetNextRecords() {
  int32_t fetched = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++fetched;
  return fetched;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t fetched = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++fetched;
  return fetched;
}

// Rebuilds the ring around the record the concrete cursor stands on, so the cursor has to be
// placed before the call. Without rmExact a missing record is replaced by the next, or else the
// prior one: after deleting the last record, the one before it becomes active.
void TDataSet::Resync(TResyncMode mode) {
  CheckActive();
  TRecordBuffer& scratch = *buffers_[size_t(recordCount_)];
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(scratch, TGetMode::Current, true) != TGetResult::OK) DatabaseError(SRecordNotFound);
  } else if (GetRecord(scratch, TGetMode::Current, false) != TGetResult::OK &&
             GetRecord(scratch, TGetMode::Next, false) != TGetResult::OK &&
             GetRecord(scratch, TGetMode::Prior, false) != TGetResult::OK) {
    ClearBuffers();
    DataEvent(TDataEvent::DataSetChange, 0);
    return;
  }
  // With rmCenter and 5 buffers, 2 records go before the active one; otherwise it keeps its old
  // row.
  int32_t before = (mode & rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    while (before > 0 && GetPriorRecord()) --before;
    GetNextRecords();
    // Near the end of the data the ring may still be short. With 5 buffers, 2 records before and
    // only 1 after, one more is fetched in front and the active index becomes 3.
    GetPriorRecords();
  } catch (...) {
    // The ring has already changed, so the links must hear of it even though the refill failed.
    DataEvent(TDataEvent::DataSetChange, 0);
    throw;
  }
  DataEvent(TDataEvent::DataSetChange, 0);
}

// ---- Navigation ----

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(TDataEvent::DataSetChange, 0);
    throw;
  }
  // Fetching the first record cleared this flag through ActivateBuffers, so it is set again.
  bof_ = true;
  DataEvent(TDataEvent::DataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // Each fetch goes in front and pushes activeRecord_ up: with 3 buffers it ends at 2, on the
    // last record.
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(TDataEvent::DataSetChange, 0);
    throw;
  }
  eof_ = true;
  DataEvent(TDataEvent::DataSetChange, 0);
  DoAfterScroll();
}

int32_t TDataSet::MoveBy(int32_t distance) {
  CheckBrowseMode();
  DoBeforeScroll();
  int32_t moved = 0;
  // bof_ and eof_ tell of a failed attempt to go further, not of standing on the first or last
  // record. At an end already met no fetch is tried, though the scroll events still fire.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    const int32_t oldCount = recordCount_;
    int32_t scroll = 0;  // places the buffers moved: negative toward the front
    const auto tell = [&] {
      // A changed count, or a shift longer than the ring, means no buffered row can be reused, so
      // a full change is reported. With 3 full buffers and the last one active, MoveBy(2) reports
      // a scroll of -2.
      if (recordCount_ != oldCount || std::abs(scroll) > bufferCount_)
        DataEvent(TDataEvent::DataSetChange, 0);
      else
        DataEvent(TDataEvent::DataSetScroll, scroll);
    };
    try {
      for (; distance > 0; --distance, ++moved) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
          continue;
        }
        // Must be read before the fetch, which may raise recordCount_ and make a growing ring look
        // full.
        const bool full = recordCount_ >= bufferCount_;
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        if (full) --scroll;
        activeRecord_ = recordCount_ - 1;
      }
      for (; distance < 0; ++distance, --moved) {
        if (activeRecord_ > 0) {
          --activeRecord_;
          continue;
        }
        const bool full = recordCount_ >= bufferCount_;
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        if (full) ++scroll;
        activeRecord_ = 0;
      }
    } catch (...) {
      tell();
      throw;
    }
    tell();
  }
  DoAfterScroll();
  return moved;
}

// ---- Bookmarks ----

bool TDataSet::BookmarkAvailable() {
  // A row still being inserted has no record of its own, so it gives no bookmark. The count is
  // tested before ActiveBuffer is dereferenced, since that may be null.
  return (state_ == TDataSetState::Browse || Editing(state_)) && recordCount_ > 0 &&
         GetBookmarkFlag(*ActiveBuffer()) == TBookmarkFlag::Current;
}

TBookmark TDataSet::GetBookmark() {
  if (!BookmarkAvailable()) return {};
  TBookmark bookmark(size_t(std::max(GetBookmarkSize(), 0)));
  GetBookmarkData(*ActiveBuffer(), bookmark);
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // An empty bookmark returns before CheckBrowseMode, so a pending edit is left as it is.
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// An empty bookmark sorts before any other, and two empty ones are equal. The rest compare byte by
// byte, which a dataset must override if its bytes do not sort in record order.
int32_t TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? -1 : 1;
  return a < b ? -1 : b < a ? 1 : 0;
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
  // Checks only the length; the record itself may be gone.
  return !bookmark.empty() && bookmark.size() == size_t(GetBookmarkSize());
}

// ---- Editing ----

void TDataSet::CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& event) {
  // Retry runs op again from the start, so op must be repeatable; that is why the callers put
  // UpdateCursorPos inside it. Without a handler the action stays Fail. Exceptions other than
  // EDatabaseError pass straight through.
  for (;;) {
    try {
      op();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = TDataAction::Fail;
      if (event) event(*this, e, action);
      if (action == TDataAction::Fail) throw;
      if (action == TDataAction::Abort) throw EAbort();
    }
  }
}

void TDataSet::Edit() {
  if (Editing(state_)) return;
  if (recordCount_ == 0) return Insert();
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(SDataSetReadOnly);
  Fire(BeforeEdit, *this);
  CheckOperation(
      [this] {
        UpdateCursorPos();
        InternalEdit();
      },
      OnEditError);
  // Needs the state to change afterwards: if InternalEdit or a calculation throws, the dataset is
  // still in Browse.
  GetCalcFields(*ActiveBuffer());
  SetState(TDataSetState::Edit);
  DataEvent(TDataEvent::RecordChange, 0);
  Fire(AfterEdit, *this);
}

void TDataSet::InitRecord(TRecordBuffer& buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::Inserted);
}

// Nothing in the ring has been touched yet, so a handler that throws here stops the insert without
// any cleanup.
void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(SDataSetReadOnly);
  Fire(BeforeInsert, *this);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(TDataSetState::Insert);
  try {
    Fire(OnNewRecord, *this);
  } catch (...) {
    // Must precede Resync, because it finds the neighbouring record through the flag and bookmark
    // of the new row, which Resync then discards.
    UpdateCursorPos();
    SetState(TDataSetState::Browse);
    Resync(0);
    throw;
  }
  // Defaults filled in by OnNewRecord do not count as changes, so CheckBrowseMode cancels an
  // otherwise untouched row instead of posting it.
  modified_ = false;
  DataEvent(TDataEvent::DataSetChange, 0);
  Fire(AfterInsert, *this);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before MoveBuffer, after which the active slot holds the blank row. With A B C full and
  // B active, the ring becomes A, new, B, and C is scratch.
  const TBookmark current = GetBookmark();
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer& buffer = *buffers_[size_t(activeRecord_)];
  InitRecord(buffer);
  // The new buffer carries the bookmark of the record it stands before, so
  // UpdateCursorPos can put the cursor back there.
  if (recordCount_ == 0)
    SetBookmarkFlag(buffer, TBookmarkFlag::BOF);
  else
    SetBookmarkData(buffer, current);
  if (recordCount_ < bufferCount_) ++recordCount_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer& buffer = *buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::Eof);
  // Set by hand rather than by ActivateBuffers, so currentRecord_ stays -1. GetPriorRecords then
  // really places the cursor through the Eof flag and fetches the records before the new row.
  recordCount_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::UpdateRecord() {
  if (!Editing(state_) && state_ != TDataSetState::SetKey) DatabaseError(SNotEditing);
  DataEvent(TDataEvent::UpdateRecord, 0);
}

void TDataSet::Post() {
  UpdateRecord();
  // A handler of UpdateRecord may have cancelled: then there is nothing to write.
  if (Editing(state_)) {
    DataEvent(TDataEvent::CheckBrowseMode, 0);
    Fire(BeforePost, *this);
    CheckOperation(
        [this] {
          UpdateCursorPos();
          InternalPost();
        },
        OnPostError);
    // Reached only when InternalPost succeeded. Resync then reads the record back from wherever
    // the cursor stands.
    SetState(TDataSetState::Browse);
    Resync(0);
    Fire(AfterPost, *this);
  } else if (state_ == TDataSetState::SetKey) {
    SetState(TDataSetState::Browse);
  }
}

void TDataSet::Cancel() {
  if (Editing(state_)) {
    DataEvent(TDataEvent::CheckBrowseMode, 0);
    Fire(BeforeCancel, *this);
    // Remembered because SetState overwrites it. Only a cancelled insert leaves its row for
    // another record, so only that fires the scroll events.
    const bool inserting = state_ == TDataSetState::Insert;
    if (inserting) DoBeforeScroll();
    UpdateCursorPos();
    InternalCancel();
    SetState(TDataSetState::Browse);
    Resync(0);
    Fire(AfterCancel, *this);
    if (inserting) DoAfterScroll();
  } else if (state_ == TDataSetState::SetKey) {
    SetState(TDataSetState::Browse);
  }
}

void TDataSet::Delete() {
  CheckActive();
  // A row not yet written is simply cancelled, without the delete events. From Edit, the typed
  // values are dropped and the record is deleted.
  if (state_ == TDataSetState::Insert || state_ == TDataSetState::SetKey) return Cancel();
  if (recordCount_ == 0) DatabaseError(SDataSetEmpty);
  DataEvent(TDataEvent::CheckBrowseMode, 0);
  Fire(BeforeDelete, *this);
  DoBeforeScroll();
  CheckOperation(
      [this] {
        UpdateCursorPos();
        InternalDelete();
      },
      OnDeleteError);
  SetState(TDataSetState::Browse);
  Resync(0);
  Fire(AfterDelete, *this);
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::CheckBrowseMode, 0);
  if (Editing(state_)) {
    // Lets the links hand over their values, which may set modified_ or end the edit, so the state
    // is tested again. If the Post below throws, the navigation that called this does not happen.
    UpdateRecord();
    if (Editing(state_)) {
      if (modified_)
        Post();
      else
        Cancel();
    }
  } else if (state_ == TDataSetState::SetKey) {
    Post();
  }
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // MoveBy can leave the cursor on another buffer than the active one; without this Resync would
  // follow that record.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
}

// ---- Calculated fields ----

void TDataSet::GetCalcFields(TRecordBuffer& buffer) {
  if (calcFieldsSize_ == 0) return;
  // In this state a FieldChange neither sets modified_ nor calls back here, so OnCalcFields cannot
  // recurse through its own assignments. Clearing first keeps values the handler skips from
  // surviving from an earlier record.
  const TDataSetState saved = SetTempState(TDataSetState::CalcFields);
  TRecordBuffer* const previous = std::exchange(calcBuffer_, &buffer);
  try {
    ClearCalcFields(buffer);
    Fire(OnCalcFields, *this);
  } catch (...) {
    calcBuffer_ = previous;
    RestoreState(saved);
    throw;
  }
  calcBuffer_ = previous;
  RestoreState(saved);
}

// ---- Data links ----

void TDataSet::AddDataSource(TDataSource* source) {
  if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) sources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  std::erase(sources_, source);
  UpdateBufferCount();
}

void TDataSet::DisableControls() { ++disableCount_; }

void TDataSet::EnableControls() {
  // Calls nest: two disables need two enables, and a surplus enable is ignored. Whatever was held
  // goes out as one event, or not at all if the dataset has closed meanwhile.
  if (disableCount_ == 0 || --disableCount_ > 0) return;
  const TDataEvent held = std::exchange(pendingEvent_, TDataEvent::DataSetChange);
  if (std::exchange(eventPending_, false) && Active()) DataEvent(held, 0);
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  if (event == TDataEvent::FieldChange) {
    auto* field = reinterpret_cast<TField*>(info);
    if (field != nullptr && !field->Calculated() && (Editing(state_) || state_ == TDataSetState::SetKey)) {
      modified_ = true;
      // Only a data field leads here, so a calculated field's change does not start another
      // calculation.
      if (AutoCalcFields && Editing(state_) && ActiveBuffer() != nullptr) GetCalcFields(*ActiveBuffer());
    }
    if (field != nullptr) field->Change();
  }
  // A state change goes out even while controls are disabled.
  if (disableCount_ == 0 || event == TDataEvent::UpdateState) return NotifySources(event, info);
  switch (event) {
    case TDataEvent::LayoutChange:
      // Links must find their fields again: that event wins over a plain change.
      pendingEvent_ = TDataEvent::LayoutChange;
      eventPending_ = true;
      break;
    case TDataEvent::FieldChange:
    case TDataEvent::RecordChange:
    case TDataEvent::DataSetChange:
    // Only the fact is kept, not the kind: a scroll and a record change held together come out as
    // one DataSetChange. Kinds not listed, such as UpdateRecord, are dropped, so disabled links
    // hand over no values.
    case TDataEvent::DataSetScroll: eventPending_ = true; break;
    default: break;
  }
}

void TDataSet::NotifySources(TDataEvent event, intptr_t info) {
  // A handler may detach a source while the event goes round.
  for (TDataSource* source : std::vector<TDataSource*>(sources_))
    if (std::find(sources_.begin(), sources_.end(), source) != sources_.end()) source->DataEvent(event, info);
}

// ---- Fields ----

TField* TDataSet::FindField(std::string_view name) const {
  // The first match wins where names repeat.
  for (const auto& field : fields_)
    if (SameName(field->FieldName, name)) return field.get();
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseErrorFmt(SFieldNotFound, name);
  return *field;
}

// Takes ownership of a field that must not be null. The returned reference survives later
// additions, because the vector moves only the pointers.
TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  CheckInactive();
  field->Bind(this, 0, 0);
  fields_.push_back(std::move(field));
  return *fields_.back();
}

// ---- Filtering, search, blobs, text ----

void TDataSet::SetFiltered(bool on) {
  if (filtered_ == on) return;
  if (!Active()) {
    filtered_ = on;
    return;
  }
  // Posts a pending edit while the old filter still holds; First then refills the ring under the
  // new one.
  CheckBrowseMode();
  filtered_ = on;
  First();
}

bool TDataSet::Locate(std::string_view, const TVariant&, TLocateOptions) { return false; }

TVariant TDataSet::Lookup(std::string_view, const TVariant&, std::string_view) { return {}; }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (!field.IsBlob()) DatabaseErrorFmt(SNotBlobField, field.DisplayName());
  if (mode != TBlobStreamMode::Read) DatabaseErrorFmt(SFieldReadOnly, field.DisplayName());
  return std::make_unique<TEmptyStream>();
}

size_t TDataSet::Translate(std::string_view src, std::string& dest, bool) {
  dest.assign(src);
  return std::string::npos;
}

}  // namespace cvdb
