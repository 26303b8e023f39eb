// TcvIndexStage: one index file rewritten as a whole (rebuilt, or given a
// new tag) so that no failure can leave it half written.
//
// The work is done on a copy in a temporary file beside the index, by an
// index object of its own; only a whole result is copied into place, under
// the whole-file lock taken before the copy was made, and the old bytes are
// kept until the caller is done so that they can be put back. Not a rename:
// other programs keep the old file open and would go on writing to it.
//
// Use: Lock, Build, Commit, then Keep, or RollBack when a later step of the
// caller fails. Errors are reported through the table; the destructor removes
// the copy and lets go of the lock.
#pragma once

#include <functional>
#include <memory>
#include <string>

class TcvDBFFile;
class TcvDiskFile;
class TcvIndexFile;

class TcvIndexStage {
 public:
  // target: the full name of the index file; format: its extension (".MDX").
  TcvIndexStage(TcvDBFFile& table, std::string target, std::string format);
  ~TcvIndexStage();
  TcvIndexStage(const TcvIndexStage&) = delete;
  TcvIndexStage& operator=(const TcvIndexStage&) = delete;

  // The whole target locked (nothing to lock when it does not exist yet).
  bool Lock();
  // Runs change on an index object opened on a copy of the target (keep), or
  // on a new file. True when change answered true and nothing failed.
  bool Build(bool keep, const std::function<bool(TcvIndexFile&)>& change);
  // The copy into place, the target created when missing. A failed commit
  // has put the target back already.
  bool Commit();
  bool RollBack();
  void Keep();

  const std::string& Target() const { return target_; }
  bool Existed() const { return existed_; }

 private:
  TcvDBFFile& table_;
  std::string target_;
  std::string format_;
  std::string temp_;  // the copy; empty while there is none
  bool existed_ = false;
  bool committed_ = false;
  std::unique_ptr<TcvDiskFile> guard_;  // the target, whole-file locked
};
