// Opening a table through the table handler for the commands that work in
// index order or maintain indexes (seek, scan, pack, reindex, check, and dump
// and append with --index).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/table/tablehandler.h"

// The handler of the tools: progress of the bulk operations is drawn as a bar
// on standard error when that is a terminal, and nothing is drawn otherwise.
class CvdbfHandler : public TcvTableHandler {
 public:
  using TcvTableHandler::TcvTableHandler;
  ~CvdbfHandler() override;
  void StatusHook(int32_t a, int32_t b, int32_t c) override;
  // With NearReadAhead, record reads the handler's own read-ahead leaves to
  // the file (those of a walk in index order) come from a window of records
  // read at once when a record lies within a window's length of the one read
  // before: a tag whose order is close to file order costs one read for many
  // records, a scattered one a read a record as without it. Only for commands
  // that write nothing through the handler, which the window does not follow.
  bool Read(int64_t offset, void* buffer, uint32_t count) override;

  bool ShowProgress = false;
  bool NearReadAhead = false;

 private:
  void Draw(int percent);
  void EndBar();
  // Fills the window with the records around the one at offset, on the side
  // the walk moves to; false when the read failed.
  bool FillWindow(int64_t offset, bool forward);

  std::vector<uint8_t> window_;
  int64_t windowStart_ = -1;  // bytes [windowStart_, windowEnd_) of the file; -1 = empty
  int64_t windowEnd_ = 0;
  int64_t lastRead_ = -1;  // the offset of the record read last

  int32_t phase_ = 0;  // what is in progress; 0 = nothing
  int32_t total_ = 0;
  int percent_ = -1;  // last percentage drawn
};

// "dbase4", "clipper", "foxpro", "default" (any case); false for anything else.
bool ParseLockProtocol(const std::string& text, TcvLokProtocol& protocol);

// Constructs and opens the table shared with other programs (read-only or
// read/write), sets the locking protocol and opens the index files (a name
// without a directory is looked for beside the table). On failure prints the
// engine's report and answers null with status 3.
std::unique_ptr<CvdbfHandler> OpenTableHandler(const std::string& path, bool write,
                                               const std::vector<std::string>& indexFiles, TcvLokProtocol protocol,
                                               int& status);

// The production index of a table whose header says it has one: the table's
// name with .MDX or .CDX (FoxPro tables look for .CDX first), when such a file
// is there; "" otherwise.
std::string ProductionIndexFile(const TcvDBFFile& table, const std::string& path);
// Opens that file with the table, so that its tags are kept up to date; true
// when there is none. On failure prints the engine's report and answers false
// with status 3.
bool OpenProductionIndex(CvdbfHandler& table, const std::string& path, int& status);
