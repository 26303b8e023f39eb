// TcvSorter: sorts (record number, key text) pairs for index builds.
//
// Pairs are kept in memory as the key bytes plus a fixed-width entry (the
// key's first eight collation weights and the record number), sorted with
// std::sort. When the memory budget is used up, the pairs held are sorted
// and written to a temporary run file "<8 hex digits>.CPL" in the temporary
// directory, as 1024-byte blocks of shared-prefix entries; Finish merges the
// runs. The run file is created exclusively and is removed when the sort
// ends, also after a failure.
//
// Callers: derive a class and override Consume, which receives the pairs in
// key order; Add every pair (record numbers ascending, as a table walk gives
// them); call Finish once; then destroy the sorter. Within one key, records
// come out in ascending record order, in descending key order too: that is
// where a tag kept up to date puts an appended record, behind its equals.
// With unique, only the first record added for a key comes out.
//
// Failures of the run file are reported through Error (operating-system code,
// SubCode 1101/1102/1108, the run file's name) and make Add and Finish answer
// false; once failed, the sorter accepts nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/object.h"
#include "engine/storage/fileservices.h"

namespace cvsorter {

constexpr uint32_t kBlockSize = 1024;  // run file block
// Longest key kept (after trailing blanks are removed); longer ones are cut.
// Every key the expression evaluator can produce (at most 254 bytes) fits.
constexpr size_t kMaxKey = 255;
// Memory a sort holds before it writes a run: keys and their fixed entries.
constexpr size_t kDefaultBudget = size_t(64) << 20;

}  // namespace cvsorter

// The budget sorters take when they are not given one (index builds);
// 0 restores the default.
void SetSorterMemoryBudget(size_t bytes);
size_t SorterMemoryBudget();

class TcvSorter : public TcvObject {
 public:
  // tempDir: folder of the run file ("" = current directory); a '/' is added
  // when missing. memoryBudget: bytes held before a run is written, 0 for
  // SorterMemoryBudget(); tests lower it to force many runs. ObjType stays
  // otObject when the block buffer was obtained and is 0 otherwise.
  TcvSorter(bool unique, std::string_view tempDir, bool ascending, size_t memoryBudget = 0);
  ~TcvSorter() override;  // closes and removes the run file

  // Receives one pair: key is zero-terminated, without trailing blanks and
  // without the record-number suffix. Answer false to stop Finish.
  virtual bool Consume(int32_t recNo, const char* key) = 0;
  // Run-file failures; ReportError unless a builder forwards them to its index file.
  virtual void Error(int32_t code, int32_t subCode, const char* info);

  // recNo must be 0 or above. Answers false after a run-file failure.
  bool Add(int32_t recNo, std::string_view key);
  // Hands every pair to Consume in order; false when the run file failed or
  // Consume stopped it. The run file is removed before it returns.
  bool Finish();

  int32_t KeyCount() const { return keyCount_; }
  int32_t LongestKey() const { return longestKey_; }  // before blanks are trimmed
  int32_t RunCount() const { return runCount_; }
  // The run file's name once one was created ("" before).
  const std::string& RunFileName() const { return runName_; }

 private:
  class RunReader;
  friend class RunReader;

  // One pair held in memory; order breaks ties between equal keys: the
  // record number, or in unique mode the position of the Add.
  struct Item {
    uint64_t prefix;
    uint32_t offset;
    uint32_t order;
    int32_t recNo;
    uint16_t length;
  };

  std::string_view KeyOf(const Item& item) const;
  // Collation order of two key texts, shorter first when one extends the other.
  int CompareKeys(std::string_view a, std::string_view b) const;
  void SortItems();
  // Hands the sorted pairs out (to Consume or into a run), the first of equal keys only in unique mode.
  bool EmitItems();
  bool HandOut(int32_t recNo, std::string_view key);
  bool WriteEntry(int32_t recNo, std::string_view key);
  bool WriteRun();
  bool CreateRunFile();
  bool FlushBlock();
  bool WriteAt(int64_t offset, const void* data, uint32_t count);
  bool ReadAt(int64_t offset, void* data, uint32_t count);
  bool Merge();
  void Fail(int32_t code, int32_t subCode);
  void RemoveRunFile();

  bool unique_;
  bool ascending_;
  size_t budget_;
  std::string tempDir_;
  // The collating table as the sort began, and whether its weights fit a prefix.
  const uint8_t* table_;
  bool prefixUsable_;
  std::vector<uint8_t> keys_;
  std::vector<Item> items_;
  int32_t keyCount_ = 0;
  int32_t longestKey_ = 0;

  // The run being written.
  bool toRun_ = false;
  std::vector<uint8_t> previous_;  // previous entry text of the run
  std::vector<uint8_t> entry_;

  // The run file.
  std::unique_ptr<uint8_t[]> block_;
  uint32_t blockPos_ = 4;
  uint32_t fileSize_ = 0;
  uint32_t runStart_ = 0;
  uint32_t lastRunStart_ = 0;
  int32_t runCount_ = 0;
  cvfs::Handle file_ = cvfs::kInvalidHandle;
  std::string runName_;
  bool failed_ = false;
  bool finished_ = false;
};
