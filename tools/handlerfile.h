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

  bool ShowProgress = false;

 private:
  void Draw(int percent);
  void EndBar();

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
