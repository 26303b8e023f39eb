// TDataSet: the framework's dataset, a cursor over records with a ring of
// record buffers that data-aware controls show.
//
// A concrete dataset (the table adapter, or a test's in-memory dataset)
// derives from TDataSet and implements the protected virtual operations below:
// it owns the record source, fills the record buffers it allocates, and moves
// its own cursor. TDataSet does the rest: states, the buffer ring, BOF/EOF,
// navigation, edit/insert/post/cancel/delete, bookmarks, calculated fields,
// events, and telling the data sources (and through them the controls) what
// changed.
//
// The ring: BufferCount buffers (the largest BufferCount of the data links,
// at least 1) hold consecutive records of the cursor's order; one more buffer
// is scratch for the next fetch. ActiveRecord indexes the current record among
// the RecordBufferCount filled ones. The cursor of the concrete dataset stands
// on the record of buffer CurrentRecord (-1: unknown; UpdateCursorPos puts it
// back on the active record through InternalSetToRecord).
//
// Fetching: GetRecord(buffer, mode, check) fills buffer with the current,
// next or prior record of the cursor and answers OK, BOF, Eof or Error; with
// check it raises instead of answering Error. InternalFirst and InternalLast
// only place the cursor before the first or after the last record: the next
// Next / Prior fetch then gives the first / last record.
//
// Errors are EDatabaseError (dberrors.h). A failed operation leaves the state
// as it was; in particular a Post whose InternalPost throws stays in edit or
// insert with the values as typed.
//
// Single-threaded: one dataset belongs to one thread (the user-interface thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/fields.h"
#include "platform/db/stream.h"
#include "platform/db/values.h"

namespace cvdb {

class TDataSource;
class EDatabaseError;

enum class TDataSetState { Inactive, Browse, Edit, Insert, SetKey, CalcFields, Filter, NewValue, OldValue };
// Eof, not EOF: the C library defines EOF as a macro.
enum class TBookmarkFlag : uint8_t { Current, BOF, Eof, Inserted };
enum class TGetMode { Current, Next, Prior };
enum class TGetResult { OK, BOF, Eof, Error };
enum class TDataAction { Fail, Abort, Retry };

// What a data source hears; Info is a TField* for FieldChange, a scroll
// distance for DataSetScroll (how many places the buffered records moved in
// the ring, negative toward the front: -1 after one Next past a full ring),
// 0 otherwise.
enum class TDataEvent {
  FieldChange,
  RecordChange,
  DataSetChange,
  DataSetScroll,
  LayoutChange,
  UpdateRecord,
  UpdateState,
  CheckBrowseMode,
  PropertyChange,
  FocusControl,
};

enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;  // a set of TLocateOption
enum TResyncOption : uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncMode = uint8_t;  // a set of TResyncOption
enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;

// The bookmark bytes of one record (GetBookmarkSize of them); empty = none.
using TBookmark = std::vector<uint8_t>;

// One record buffer; the concrete dataset derives its own layout from it.
class TRecordBuffer {
 public:
  virtual ~TRecordBuffer() = default;
};

class TDataSet {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
  using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;

  TDataSet();
  virtual ~TDataSet();  // a derived destructor calls Close() first
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // Opening and closing.
  void Open();
  void Close();
  bool Active() const { return state_ != TDataSetState::Inactive; }
  void SetActive(bool on);

  // State and position.
  TDataSetState State() const { return state_; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const;
  bool Modified() const { return modified_; }
  bool CanModify() { return GetCanModify(); }
  int32_t RecordCount() { return GetRecordCount(); }
  int32_t RecNo() { return GetRecNo(); }
  void SetRecNo(int32_t n) { DoSetRecNo(n); }

  // Navigation: each begins with CheckBrowseMode (a pending edit is posted).
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int32_t MoveBy(int32_t distance);  // answers how far it moved (signed)

  // Bookmarks.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b);
  virtual bool BookmarkValid(const TBookmark& bookmark);

  // Editing.
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  void CheckBrowseMode();
  void UpdateRecord();  // data links hand their values to the fields
  void Resync(TResyncMode mode);
  void Refresh();

  // Data links.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // Fields.
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  int32_t FieldCount() const { return int32_t(fields_.size()); }
  TField& Fields(int32_t i) const { return *fields_.at(size_t(i)); }
  TField* FindField(std::string_view name) const;    // ignoring ASCII case
  TField& FieldByName(std::string_view name) const;  // SFieldNotFound
  // Adds a field of the caller's (a calculated field, say) before the dataset
  // opens; the dataset owns it. At open, fields for every definition are made
  // unless data fields were added this way.
  TField& AddField(std::unique_ptr<TField> field);
  bool DefaultFields() const { return defaultFields_; }

  // Filtering through OnFilterRecord (the concrete dataset asks it).
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool on);
  TFilterOptions FilterOptions = 0;  // stored, not used by the framework
  bool AutoCalcFields = true;

  // Search (a concrete dataset answers them; the framework's answer false / null).
  virtual bool Locate(std::string_view keyFields, const TVariant& keyValues, TLocateOptions options);
  virtual TVariant Lookup(std::string_view keyFields, const TVariant& keyValues, std::string_view resultFields);
  virtual bool IsSequenced() { return true; }

  // Blob fields of the active record.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
  // Converts between the stored character set and UTF-8 (toStored: UTF-8 to
  // stored). Answers npos, or the offset in src of the first character the
  // other set cannot hold (dest is then unspecified). The framework's copies.
  virtual size_t Translate(std::string_view src, std::string& dest, bool toStored);

  // Field value exchange (TField calls these). SetFieldData runs
  // field.Validate(buffer) before it stores a data field, and afterwards,
  // outside the CalcFields, Filter and NewValue states, signals
  // DataEvent(FieldChange, field): that sets Modified and tells the links.
  virtual bool GetFieldData(const TField& field, void* buffer) = 0;
  virtual void SetFieldData(TField& field, const void* buffer) = 0;

  // Events, in the order they fire around each operation.
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TFilterRecordEvent OnFilterRecord;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // For data sources and links.
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void UpdateBufferCount();  // after a link's BufferCount changed
  int32_t BufferCount() const { return bufferCount_; }
  int32_t RecordBufferCount() const { return recordCount_; }  // filled buffers
  int32_t ActiveRecord() const { return activeRecord_; }
  // Makes buffer i (0..RecordBufferCount-1) the one field reads see, for a
  // multi-record control drawing its rows; answers the previous index.
  int32_t SetActiveRecordIndex(int32_t i);
  void DataEvent(TDataEvent event, intptr_t info);

  // For concrete datasets and their fields.
  TRecordBuffer* ActiveBuffer() const;                       // null when no record is buffered
  TRecordBuffer* CalcBuffer() const { return calcBuffer_; }  // during OnCalcFields
  TDataSetState SetTempState(TDataSetState state);           // answers the state to restore
  void RestoreState(TDataSetState state);
  void CursorPosChanged() { currentRecord_ = -1; }
  void UpdateCursorPos();
  void GetCalcFields(TRecordBuffer& buffer);  // runs OnCalcFields into buffer
  int32_t CalcFieldsSize() const { return calcFieldsSize_; }
  void DoBeforeScroll() {
    if (BeforeScroll) BeforeScroll(*this);
  }
  void DoAfterScroll() {
    if (AfterScroll) AfterScroll(*this);
  }
  virtual void CheckActive();  // SDataSetClosed
  void CheckInactive();        // SDataSetOpen
  void SetModified(bool on) { modified_ = on; }

 protected:
  // The concrete dataset's part, in the order a dataset meets them.
  virtual void InternalOpen() = 0;  // opens the source, fills FieldDefs, InternalFirst
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual std::unique_ptr<TRecordBuffer> AllocRecordBuffer() = 0;
  virtual TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) = 0;
  virtual int32_t GetRecordSize() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer& buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual int32_t GetBookmarkSize() = 0;
  virtual void GetBookmarkData(const TRecordBuffer& buffer, TBookmark& data) = 0;
  virtual void SetBookmarkData(TRecordBuffer& buffer, const TBookmark& data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(const TRecordBuffer& buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer& buffer, TBookmarkFlag flag) = 0;
  virtual void InternalInitRecord(TRecordBuffer& buffer) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(TRecordBuffer& buffer, bool append) = 0;
  virtual void InternalRefresh() {}
  virtual void InternalHandleException() {}
  virtual void ClearCalcFields(TRecordBuffer& /*buffer*/) {}
  virtual bool GetCanModify() { return true; }
  virtual int32_t GetRecordCount() { return -1; }
  virtual int32_t GetRecNo() { return -1; }
  virtual void DoSetRecNo(int32_t /*n*/) {}
  // Copies the current record into buffer; false when there is none.
  virtual bool GetCurrentRecord(TRecordBuffer& /*buffer*/) { return false; }

  // Appends a record built from buffer's values at once (no edit state).
  void AddRecord(TRecordBuffer& buffer, bool append) { InternalAddRecord(buffer, append); }
  // Runs op; an EDatabaseError goes to event, which may retry or abort.
  void CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& event);
  void SetState(TDataSetState state);
  void ClearBuffers();

 private:
  void OpenCursor();
  void CreateDefaultFields();
  void BindFields(bool bind);
  void SetBufListSize(int32_t count);
  void ActivateBuffers();
  void SetCurrentRecord(int32_t index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int32_t GetNextRecords();
  int32_t GetPriorRecords();
  void MoveBuffer(int32_t from, int32_t to);
  void InitRecord(TRecordBuffer& buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  bool BookmarkAvailable();
  void NotifySources(TDataEvent event, intptr_t info);

  TDataSetState state_ = TDataSetState::Inactive;
  TDataSetState savedState_ = TDataSetState::Inactive;  // outside a temporary state
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool filtered_ = false;
  bool defaultFields_ = false;
  bool closing_ = false;
  int32_t disableCount_ = 0;
  TDataEvent pendingEvent_ = TDataEvent::DataSetChange;
  bool eventPending_ = false;  // an event was held back while controls were disabled
  TFieldDefs fieldDefs_;
  std::vector<std::unique_ptr<TField>> fields_;
  int32_t calcFieldsSize_ = 0;
  std::vector<TDataSource*> sources_;
  // bufferCount_ + 1 buffers: the ring and the scratch buffer at the end.
  std::vector<std::unique_ptr<TRecordBuffer>> buffers_;
  std::unique_ptr<TRecordBuffer> calcScratch_;  // the calculated-fields state's buffer
  TRecordBuffer* calcBuffer_ = nullptr;
  int32_t bufferCount_ = 0;
  int32_t recordCount_ = 0;
  int32_t activeRecord_ = 0;
  int32_t currentRecord_ = -1;
};

}  // namespace cvdb
