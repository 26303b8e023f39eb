// TcvSorter: sorts (record number, key text) pairs for index builds.
//
// Keys go into a character tree held in at most 32 chunks of 16384 bytes
// (8-byte nodes, 16-bit handles). When the tree's memory is used up it is
// written in order to a temporary run file "<8 hex digits>.CPL" in the
// temporary directory, as 1024-byte blocks of shared-prefix entries; Finish
// merges the runs. The run file is created exclusively and is removed when
// the sort ends, also after a failure.
//
// Callers: derive a class and override Consume, which receives the pairs in
// key order; Add every pair (record numbers ascending, as a table walk gives
// them); call Finish once; then destroy the sorter. Within one key, records
// come out in ascending record order (reversed in descending order). With
// unique, only the first record added for a key comes out.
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

constexpr uint16_t cvSorterChunkSize = 16384;                  // bytes of one node chunk
constexpr uint16_t cvSorterNodesPerChunk = cvSorterChunkSize / 8;
constexpr uint16_t cvSorterMaxChunks = 32;                     // 65536 handles, node 0 unused
constexpr uint32_t cvSorterBlockSize = 1024;                   // run file block
// Longest key kept (after trailing blanks are removed); longer ones are cut.
// Every key the expression evaluator can produce (at most 254 bytes) fits.
constexpr size_t cvSorterMaxKey = 255;

class TcvSorter : public TcvObject {
 public:
  // tempDir: folder of the run file ("" = current directory); a '/' is added
  // when missing. maxChunks (1..32) bounds the tree's memory; tests lower it
  // to force many runs. ObjType stays otObject when the first chunk was
  // obtained and is 0 otherwise.
  TcvSorter(bool unique, std::string_view tempDir, bool ascending,
            uint16_t maxChunks = cvSorterMaxChunks);
  ~TcvSorter() override;  // releases the memory, closes and removes the run file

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
  struct Reader;
  using Handle = uint16_t;

  // Node access: byte 0 character, 1 kind, 2-3 child, 4-7 packed characters
  // (kind 3) or 6-7 sibling, little-endian.
  uint8_t* NodePtr(Handle h) const {
    return chunks_[h / cvSorterNodesPerChunk].get() + (h % cvSorterNodesPerChunk) * 8u;
  }
  uint8_t Char(Handle h) const { return NodePtr(h)[0]; }
  uint8_t Kind(Handle h) const { return NodePtr(h)[1]; }
  void SetKind(Handle h, uint8_t kind) { NodePtr(h)[1] = kind; }
  Handle Child(Handle h) const;
  void SetChild(Handle h, Handle child);
  Handle Sibling(Handle h) const;
  void SetSibling(Handle h, Handle sibling);

  void ResetTree();
  bool EnsureRoom(size_t nodes);
  Handle NewNode(uint8_t ch);
  void Unpack(Handle h);
  int CompareInTree(uint8_t a, uint8_t b) const;
  // Inserts text[0..n) below parent (0: the top level, which begins at the
  // root sentinel); answers the node of the last character.
  Handle Insert(Handle parent, const uint8_t* text, size_t n);

  void Walk(Handle first, size_t depth);
  bool Emit(size_t length);
  bool HandOut(const uint8_t* entry, size_t length);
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
  uint16_t maxChunks_;
  std::string tempDir_;
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;  // maxChunks_ slots, null = not allocated
  uint16_t currentChunk_ = 0;
  uint16_t nextNode_ = 0;       // next free node in the current chunk
  Handle root_ = 0;
  std::vector<uint8_t> work_;   // the key being inserted, or the path being written
  int32_t keyCount_ = 0;
  int32_t longestKey_ = 0;

  // The walk: straight to Consume, or into a run.
  bool toRun_ = false;
  bool walkOk_ = true;
  std::vector<uint8_t> previous_;  // previous entry of the run being written
  size_t previousLength_ = 0;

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
