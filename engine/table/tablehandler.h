// TcvTableHandler: one open table as the dataset sees it.
//
// A table file joined with up to 63 open index files, one master tag that
// orders movement, record acceptance (records marked deleted unless
// UseDeleted, and whatever AcceptRecord rejects), key search, index upkeep on
// every append and rewrite, and a read-ahead cache for reading in file order.
// The bulk operations (CreateIndex, PackRecords, RebuildAllIndexes,
// ScanForValue) live in maintenance.cpp.
//
// Callers build it like a TcvDBFFile (success: ObjType == otTableHandler),
// call OpenTable, open index files with OpenIndexFile, choose the order with
// SelectTag, and move with GoTo / SkipBy. Moves that run off either end never
// report: they leave the first or last acceptable record current with the end
// flag set, or a blank record buffer when no record is acceptable.
//
// Sharing: every append and rewrite holds the locks of all open index files
// from before the record is written until every changed index page is in the
// file; a record asked for by number is read from the file, not the cache.
//
// Under a table lock (LockTable, LockTableFull) and on a table opened without
// sharing, the first write opens a write-back span instead: the index locks
// are taken once and kept, and every index file holds its changed pages in
// memory (TcvIndexFile::BeginWriteBack), up to its WriteBackLimit. They are
// written, and the index locks let go, when the table lock is released, when
// the index files or the table close, at FlushIndexes and Flush, and before
// a pack, rebuild or new index. Until then readers that do not lock see the
// indexes as they were before the span; writers of other programs wait for
// the table lock anyway, and a program that locks the index files waits for
// the span to end. A failed write-back is reported through Error when it is
// tried and makes ReleaseLock answer false. A crash inside a span leaves
// records whose keys never reached the index files: a check reports them,
// a reindex mends them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/indexfile.h"
#include "engine/index/indextable.h"
#include "engine/index/indextag.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/memofile.h"

namespace cvhandler {

constexpr uint32_t kReadAheadSize = 32768;
constexpr int32_t kMaxIndexFiles = 63;

}  // namespace cvhandler

// Scan flags of ScanForValue.
enum : uint16_t {
  sfCaseInsensitive = 1,
  sfWholeField = 2,
  sfPattern = 4,
  sfUnused = 8,
  sfKeepOrder = 16,
  sfAnchored = 32,
};

struct TcvScanPattern;

class TcvTableHandler : public TcvDBFFile, public TcvIndexOwner {
 public:
  TcvTableHandler(std::string_view name, uint8_t mode);
  ~TcvTableHandler() override;

  // Replaced operations of the table file.
  bool Close() override;
  bool Read(int64_t offset, void* buffer, uint32_t count) override;
  bool RecordInPlace(int64_t offset, const uint8_t*& bytes) override;
  bool Write(int64_t offset, const void* buffer, uint32_t count) override;
  void SetLockProtocol(uint8_t protocol) override;
  bool Append() override;
  bool Notify(int32_t event, int32_t value) override;
  bool GoTo(int32_t request) override;
  bool WriteRecord(int32_t k) override;
  bool HasIndexOrder() override;
  // Ends a write-back span when it releases the table lock.
  bool ReleaseLock() override;
  // Writes what a write-back span holds too (the span going on).
  bool Flush() override;

  // Bulk appends (bulkappend.cpp). The table file's AppendRecords with every
  // open index file kept up to date: tag expressions checked and index files
  // locked first (unless LockIndexFiles is already in force), every record's
  // keys added, every changed page written before the index locks go (or,
  // in a write-back span, held; but written before the call returns when
  // the caller journals the index file). A failure is left to the caller,
  // who journals the files for the whole run.
  bool AppendRecords(uint8_t* records, int32_t count);
  // After the caller's journals put the index files back: the index objects
  // are dropped without writing what they hold and opened again from disk.
  void DiscardIndexChanges();

  // Movement, acceptance and key search.
  virtual bool FindKey(std::string_view text);  // through the master tag; sets Found
  virtual void SkipBy(int32_t n);
  virtual bool AcceptRecord();  // true here; the dataset asks its filter

  // Index files. Slots are numbered 1 to 63.
  // Every open index file, by the protocol; a file whose tags another program
  // added or dropped meanwhile is read again first (its tag objects are new).
  virtual bool LockIndexFiles();
  // Calls nest: an inner call locks only files that are not locked yet
  // (one opened since), and only the outermost UnlockIndexFiles releases
  // what the calls took; a lock an index file took itself (the whole-file
  // lock of a rebuild) stays.
  void UnlockIndexFiles();
  // Writes what a write-back span holds, the span going on; false after a report.
  bool FlushIndexes();
  // 0 opened, 1 nothing to do (empty name, or already open), else the code reported.
  int32_t OpenIndexFile(std::string_view name);
  void CloseIndexFiles();
  // The slot of the file holding the tag, 0 for an empty name (file order),
  // -1 when no open file has it (file order, the table stays in place).
  int32_t SelectTag(std::string_view name, bool keep);
  TcvIndexTag* TagByOrdinal(int32_t n) const;  // 1-based over all files in slot order
  TcvIndexFile* IndexFileAt(int32_t slot) const;

  // Read-ahead cache; on is refused while ReadAheadAllowed is off.
  void SetReadAhead(bool on);

  // Progress of the bulk operations: (-1, what, total) at the start,
  // (what, done, 0) as they go, (0, 0, 0) or (0, done, 0) at the end.
  void StatusHook(int32_t a, int32_t b, int32_t c) override;
  bool IndexExactMatch() const override { return ExactMatch; }
  // A build walking the file stops where GoTo would: on the records Acceptable takes.
  bool IndexWalkShows() override { return Acceptable(); }

  // The full name of an index file: upper case, the table's directory when it
  // has none, ".NDX" when it has no extension.
  std::string IndexFileName(std::string_view name) const;

  // Maintenance (maintenance.cpp).
  // Builds an index file or tag; the extension of fileName chooses the format.
  // duplicates 0 makes a unique tag; sortCode 0 ascending, 1 descending, 7/8
  // the same with the GENERAL collation, anything else descending. Closes
  // every open index file first. The file is built through a copy under its
  // whole-file lock: a failure leaves it as it was (or absent). Always 0;
  // failures are reported.
  int32_t CreateIndex(std::string_view fileName, std::string_view tagName, std::string_view keyExpr,
                      std::string_view forExpr, int32_t duplicates, int32_t sortCode);
  // Removes the records marked deleted under a whole-table lock, releases
  // their dBase IV memo blocks (never one a kept record names too) and
  // rebuilds the indexes when records went. All or nothing: what can be
  // checked is checked before the first byte changes (memo and index files
  // writable and lockable, keys and FOR conditions evaluate), and a failure
  // after that puts table, memo and index files back as they were. Answers
  // false after a failure, else the final move to the first record.
  bool PackRecords();
  // Every tag of every open index file built again from the table, each file
  // through a copy (TcvIndexStage): all files or none change. The table then
  // stands on its first record in the order of the master tag.
  bool RebuildAllIndexes();
  // The 1-based position of the first match of text in a field, 0 when none
  // (flags in ScanFlags). field: 0 = all fields, set to the field tested;
  // limit: last record examined, 0 = none; recNo: continue after it, 0 = from
  // the top; on success the record found.
  uint16_t ScanForValue(std::string_view text, uint16_t& field, int32_t limit, int32_t& recNo);

  // Settings and state.
  std::array<std::unique_ptr<TcvIndexFile>, cvhandler::kMaxIndexFiles> IndexFiles;  // slot k at k - 1
  TcvIndexTag* MasterTag = nullptr;  // orders movement; null = file order
  std::string MasterTagName;
  bool UseDeleted = false;  // movement shows records marked deleted
  bool ExactMatch = false;  // FindKey must match the whole key
  bool StayOnMiss = false;  // a failed FindKey stays on the nearest following record
  bool Found = false;       // result of the last FindKey
  bool Positioned = false;  // the last GoTo ended on a record
  uint16_t ScanFlags = 0;
  bool ReadAheadOn = false;
  bool ReadAheadAllowed = true;

  // The cache: CacheStart -1 = empty; bytes [CacheStart, CacheEnd) of the file.
  std::vector<uint8_t> Cache;
  uint32_t CacheSize = 0;
  uint32_t CacheRecords = 0;
  int64_t CacheStart = -1;
  int64_t CacheEnd = 0;

 private:
  // After index upkeep: every tag's changed pages go to the file now, while
  // the index locks are still held, and the master tag stands on the current record.
  void SettleTags();
  // Puts the master tag on the current record (KeySync). A record that the
  // order leaves out by right (its FOR condition is false, a unique tag's
  // duplicate, a deleted record that a build skipped) leaves the tag on the
  // top without a report; any other record missing from the tag is reported.
  void SyncMaster(bool force);
  bool Acceptable();
  // A memo object of its own for the table's memo file (the fields keep
  // theirs); null after a report when the table has none or it cannot open.
  std::unique_ptr<TcvMemoFile> OpenMemoObject();
  // Whole-file rewrites of the open index files (maintenance.cpp): the names
  // of the open files in slot order; every tag's key and FOR condition
  // evaluated for the record buffer (false after the evaluator's report);
  // the files closed and opened again, with the master tag of that name.
  std::vector<std::string> IndexFileNames() const;
  bool TagExpressionsEvaluate();
  // Every open index file opened for writing (false after a report): a
  // read-only one is refused before the record is written.
  bool IndexFilesWritable();
  void ReopenIndexFiles(const std::vector<std::string>& names, const std::string& master);
  // Drops the open index files without letting them write: after their
  // files were put back, what they hold in memory is stale.
  void DiscardIndexFiles();
  // Rebuilds through stages (Lock, Build) every file named; false after a report.
  bool StageRebuilds(const std::vector<std::string>& names, std::vector<std::unique_ptr<class TcvIndexStage>>& stages);
  // The position of the first match in the memo of field k (0 = none).
  size_t MatchMemo(int32_t k, const TcvScanPattern& pattern);
  // The read-ahead's copy of the record at offset, read in when it lacks it;
  // null when the file holds no whole record there.
  const uint8_t* CachedRecord(int64_t offset);

  bool bypassCache_ = false;    // the next reads go to the file
  int32_t indexLockDepth_ = 0;  // nested LockIndexFiles calls in force
  // The index disk files LockIndexFiles locked itself; a lock a file already
  // held (a rebuild's whole-file lock) is not ours to release.
  std::vector<TcvDiskFile*> indexLocksTaken_;
  void ReleaseIndexLocksTaken();
  bool LockIndexFilesOnce();
  // Locks the open index files not locked yet, adding them to
  // indexLocksTaken_; on a refusal it lets go of those it took and reports.
  bool LockUnlockedIndexFiles();
  // Lets go of every index lock LockIndexFiles took, however deeply nested,
  // and forgets the span (the files are about to go).
  void DropIndexLocks();
  // The write-back span: opened by the first write under a table lock or
  // without sharing (false after the refused index locks were reported),
  // ended by EndIndexSpan (false after a reported failed write-back).
  bool OpenIndexSpan();
  bool EndIndexSpan();
  bool spanOpen_ = false;
  bool spanLocks_ = false;  // the span holds one level of LockIndexFiles
  bool building_ = false;   // an index build walks the table: AcceptRecord is not asked
};
