// TCorvaneDataSet: one dBase table as a dataset of the framework (platform/db),
// so that data sources and data-aware controls show and change its records.
//
// Set TableName (".DBF" is added when it has no extension), DatabaseName (the
// table's directory; empty = the current directory), IndexFiles and IndexName,
// then Open. The dataset opens the table through a TcvDataSetTable, a table
// handler that routes the engine's error reports, formula requests and record
// acceptance back here. Records are fetched into the framework's buffers
// straight from the handler; field values are read and written through the
// handler's field operations on the buffer in question; records are locked
// from Edit until Post or Cancel by the table's locking protocol.
//
// Engine errors: the handler's reports are offered to OnCorvaneError (which
// may set Code to 0 to let the engine go on with its own failure result);
// otherwise they become an EDatabaseError "Corvane Error <code>, Subcode
// <subcode>  <text>", or an ERunError for a negative subcode. The engine never
// throws: a report is kept while the engine finishes its own failure path and
// is raised as soon as the engine call returns.
//
// Text: stored bytes are in the table's code page; the fields show UTF-8.
//
// Files live in dataset.cpp (core, fetching, bookmarks, errors), fieldvalues.cpp
// (field values, editing, blob streams) and search.cpp (index files, tags,
// Locate, Lookup, maintenance).
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/diskfile.h"
#include "engine/storage/tablebuilder.h"
#include "engine/table/tablehandler.h"
#include "platform/db/dataset.h"

class TCorvaneDataSet;

// (who: the asking tag's name; st: the expression; rsl: the result; typ: its
// type letter; chg: the flag returned with it; tf: set true when handled).
using TcvFormulaMake =
    std::function<void(std::string_view who, std::string_view st, std::string& rsl, char& typ, bool& chg, bool& tf)>;
// (Code: may be changed, 0 ignores the report; Info: the subcode; StP: the text).
using TcvCorvaneError = std::function<void(int32_t& code, int32_t info, std::string_view stp)>;

// The table handler of one TCorvaneDataSet.
class TcvDataSetTable : public TcvTableHandler {
 public:
  TcvDataSetTable(std::string_view name, uint8_t mode, TCorvaneDataSet& owner);
  void Error(int32_t code, int32_t subCode, const char* info) override;
  bool FormulaHook(std::string_view who, std::string_view expression, bool& chg, char& typ,
                   std::string& result) override;
  bool AcceptRecord() override;

 private:
  TCorvaneDataSet& owner_;
};

// One record buffer: the record image (swapped into the handler while the
// handler works on it, so the handler reads and writes it in place), the
// calculated fields, the record info and the 11-byte bookmark.
struct TcvRecordBuffer : cvdb::TRecordBuffer {
  std::vector<uint8_t> Image;  // record length + 1 bytes, the last 0x1A, as the handler's
  std::vector<uint8_t> Calc;   // the calculated-fields part
  int32_t RecNo = 0;           // physical record number
  cvdb::TBookmarkFlag Flag = cvdb::TBookmarkFlag::Current;
  std::array<uint8_t, 11> Bookmark{};  // record number right-aligned in 10 characters, then 0
};

namespace cvds {

constexpr int32_t kBookmarkSize = 11;

}  // namespace cvds

class TCorvaneDataSet : public cvdb::TDataSet {
 public:
  TCorvaneDataSet();
  ~TCorvaneDataSet() override;

  // Published properties.
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(std::string_view name);
  bool Exclusive = false;
  const std::vector<std::string>& IndexFiles() const { return indexFiles_; }
  void SetIndexFiles(const std::vector<std::string>& files);
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(std::string_view name);
  TcvLokProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TcvLokProtocol protocol);
  // The code page text converts in: the one set here, else the one the
  // table's language mark names (437 for none). 0 clears the setting.
  uint16_t CodePage() const;
  void SetCodePage(uint16_t page) { codePage_ = page; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on);
  const std::string& TableName() const { return tableName_; }
  void SetTableName(std::string_view name);
  bool UseDeleted() const { return useDeleted_; }
  void SetUseDeleted(bool on);
  int32_t UserID() const { return userID_; }
  void SetUserID(int32_t id);
  TcvFormulaMake OnFormula;
  TcvCorvaneError OnCorvaneError;

  // Tags over all open index files, numbered from 1.
  int32_t IndexTagCount();
  std::string IndexTagName(int32_t n);
  std::string IndexTagKey(int32_t n);
  std::string IndexTagFor(int32_t n);
  std::string CurrentTagName();
  int32_t TagForFields(std::string_view fields);
  void SelectIndexTag(std::string_view name);
  // ScanForValue of the handler, with the data links held and the dataset
  // resynchronised on a match; answers the match position (0: none).
  uint16_t ScanFor(std::string_view text, uint16_t& field, int32_t limit, int32_t& recNo);
  // Arguments of TcvTableHandler::CreateIndex.
  void CreateIndexTag(std::string_view fileName, std::string_view tagName, std::string_view keyExpr,
                      std::string_view forExpr, int32_t duplicates, int32_t sortCode);
  void PackTable();
  void RebuildIndexes();

  // Framework operations.
  bool Locate(std::string_view keyFields, const cvdb::TVariant& keyValues, cvdb::TLocateOptions options) override;
  cvdb::TVariant Lookup(std::string_view keyFields, const cvdb::TVariant& keyValues,
                        std::string_view resultFields) override;
  bool IsSequenced() override;
  int32_t CompareBookmarks(const cvdb::TBookmark& a, const cvdb::TBookmark& b) override;
  bool BookmarkValid(const cvdb::TBookmark& bookmark) override;
  std::unique_ptr<cvdb::TStream> CreateBlobStream(cvdb::TField& field, cvdb::TBlobStreamMode mode) override;
  size_t Translate(std::string_view src, std::string& dest, bool toStored) override;
  bool GetFieldData(const cvdb::TField& field, void* buffer) override;
  void SetFieldData(cvdb::TField& field, const void* buffer) override;
  void CheckActive() override;

  // The current record is marked deleted (the active buffer's deletion byte).
  bool CurrentRecordDeleted();
  // The open handler, or null; for tools and tests.
  TcvDataSetTable* Handler() const { return handler_.get(); }
  const std::string& LastErrorText() const { return lastError_; }

  // Called by TcvDataSetTable.
  void EngineError(int32_t code, int32_t subCode, const char* info);
  bool Formula(std::string_view who, std::string_view expression, bool& chg, char& typ, std::string& result);
  bool FilterRecord();

 protected:
  void InternalOpen() override;
  void InternalInitFieldDefs() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return handler_ != nullptr; }
  std::unique_ptr<cvdb::TRecordBuffer> AllocRecordBuffer() override;
  cvdb::TGetResult GetRecord(cvdb::TRecordBuffer& buffer, cvdb::TGetMode mode, bool doCheck) override;
  int32_t GetRecordSize() override { return recordSize_; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(cvdb::TRecordBuffer& buffer) override;
  void InternalGotoBookmark(const cvdb::TBookmark& bookmark) override;
  int32_t GetBookmarkSize() override { return cvds::kBookmarkSize; }
  void GetBookmarkData(const cvdb::TRecordBuffer& buffer, cvdb::TBookmark& data) override;
  void SetBookmarkData(cvdb::TRecordBuffer& buffer, const cvdb::TBookmark& data) override;
  cvdb::TBookmarkFlag GetBookmarkFlag(const cvdb::TRecordBuffer& buffer) override;
  void SetBookmarkFlag(cvdb::TRecordBuffer& buffer, cvdb::TBookmarkFlag flag) override;
  void InternalInitRecord(cvdb::TRecordBuffer& buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(cvdb::TRecordBuffer& buffer, bool append) override;
  void InternalRefresh() override;
  void InternalHandleException() override {}
  void ClearCalcFields(cvdb::TRecordBuffer& buffer) override;
  bool GetCanModify() override { return !readOnly_; }
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void DoSetRecNo(int32_t n) override;
  bool GetCurrentRecord(cvdb::TRecordBuffer& buffer) override;

 private:
  friend class TCRBlobStream;
  friend class TcvDataSetTable;
  std::string FullName(std::string_view file) const;  // DatabaseName + '/' + file
  void OpenTableFile(uint8_t mode);
  void OpenIndexFiles();
  // The buffer field operations work on in the current state (null: none).
  TcvRecordBuffer* StateBuffer();
  // Its record image; in the filter and old-value states the handler's own
  // record or its copy as read (null: none).
  std::vector<uint8_t>* StateImage();
  // Keeps the exception in flight (an event that threw inside the engine)
  // to be raised with RaisePending.
  void KeepThrown();
  // Raises the report an engine call left (kept by EngineError).
  void RaisePending();

  std::unique_ptr<TcvDataSetTable> handler_;
  std::string databaseName_;
  std::string tableName_;
  std::vector<std::string> indexFiles_;
  std::string indexName_;
  TcvLokProtocol lockProtocol_ = TcvLokProtocol::Default;
  bool readOnly_ = false;
  uint16_t codePage_ = 0;
  bool useDeleted_ = false;
  int32_t userID_ = 0;
  bool firstPending_ = false;
  bool lastPending_ = false;
  uint16_t recordSize_ = 0;
  bool readAheadOnOpen_ = false;
  bool writeLocking_ = true;
  int32_t busy_ = 0;  // 1 while an index is being built
  bool fetchedForEdit_ = false;
  std::string lastError_;
  // A report raised once the engine call returns.
  struct Pending {
    bool Set = false;
    bool RunError = false;
    int32_t Code = 0;
    std::string Message;
    std::exception_ptr Thrown;  // an event's exception, raised as it is
  } pending_;
};

// The stream of one memo or blob field of one record; see CreateBlobStream.
// A written stream stores its bytes as the field's memo when it is destroyed.
class TCRBlobStream : public cvdb::TStream {
 public:
  TCRBlobStream(cvdb::TField& field, cvdb::TBlobStreamMode mode);
  ~TCRBlobStream() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, cvdb::TSeekOrigin origin) override;

 private:
  cvdb::TField& field_;
  TCorvaneDataSet& dataSet_;
  std::vector<uint8_t>* record_ = nullptr;  // the record image the stream was opened on
  int32_t fieldNo_ = 0;
  bool modified_ = false;
  std::vector<uint8_t> data_;  // the memo's bytes (no terminator needed)
  bool hasData_ = false;
  int64_t position_ = 0;
};
