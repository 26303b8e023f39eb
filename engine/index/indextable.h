// What the index code needs of the table an index belongs to.
//
// Every use of the table file object by the index code goes through these
// helpers, so that the table's interface is met in one place. The exact-match
// setting and the progress hook belong to the table handler; a table class
// that has them derives from TcvIndexOwner as well, and the helpers ask it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TcvDBFFile;

class TcvIndexOwner {
 public:
  virtual ~TcvIndexOwner() = default;
  // A key search must match the whole key.
  virtual bool IndexExactMatch() const = 0;
  // Progress of an index build: (-1, phase, total) at the start of a phase,
  // (phase, done, 0) on the way, (0, 0, 0) at its end.
  virtual void StatusHook(int32_t a, int32_t b, int32_t c) = 0;
  // Whether the table's movement would stop on the record just taken in file
  // order, for builds that index the records the table shows; a table that
  // does not say shows every record.
  virtual bool IndexWalkShows() { return true; }
};

namespace cvindextable {

std::string FullName(const TcvDBFFile& t);  // full path as the table's disk file holds it
uint8_t LockProtocol(const TcvDBFFile& t);
int32_t RecordCount(const TcvDBFFile& t);
int32_t RecNo(const TcvDBFFile& t);
bool AtEnd(const TcvDBFFile& t);
bool GoTo(TcvDBFFile& t, int32_t request);
bool ExactMatch(const TcvDBFFile& t);  // false when the table does not say
void Status(TcvDBFFile& t, int32_t a, int32_t b, int32_t c);
void Error(TcvDBFFile& t, int32_t code, int32_t subCode, const char* info);

// Reading the table in file order, a block of records at a time, as
// TcvDBFFile::WalkRecords does: visit(k, bytes) for every record, answering
// whether to go on; 1 all seen, 0 stopped, -1 after a failed read (reported).
// TakeRecord makes record k current from such bytes, as a move to it would.
int32_t WalkRecords(TcvDBFFile& t, uint32_t blockBytes, const std::function<bool(int32_t, const uint8_t*)>& visit);
bool TakeRecord(TcvDBFFile& t, int32_t k, const uint8_t* bytes);
// The current record's bytes, the deletion flag first.
std::span<const uint8_t> RecordBytes(const TcvDBFFile& t);
// The table as the owner of its indexes; null when it is no TcvIndexOwner.
TcvIndexOwner* Owner(TcvDBFFile& t);

// Swaps the current record buffer with the copy as it was before editing,
// for as long as the object lives. Valid() is false when the table keeps no copy.
class SavedRecordSwap {
 public:
  explicit SavedRecordSwap(TcvDBFFile& t);
  ~SavedRecordSwap();
  SavedRecordSwap(const SavedRecordSwap&) = delete;
  SavedRecordSwap& operator=(const SavedRecordSwap&) = delete;
  bool Valid() const { return valid_; }

 private:
  TcvDBFFile& table_;
  bool valid_ = false;
};
bool HasSavedRecord(const TcvDBFFile& t);

// Production index mark of the table header.
bool HasProductionIndex(const TcvDBFFile& t);
// Sets the mark in memory; created: the index file is new, so the table header
// is due (fsModified).
void MarkProductionIndex(TcvDBFFile& t, bool created);

}  // namespace cvindextable
