/*
 * Opens index files and notes whether the engine reports damage in one. IndexDamageWatch puts
 * Watch in place of the global cvErrorProc, and Watch passes each report on to the procedure it
 * replaced. The saved procedure and the damage flag are shared by the whole file, so only one
 * watch may live at a time.
 */
#include "tools/indexfiles.h"

#include "engine/base/errors.h"
#include "engine/storage/fileservices.h"
#include "engine/table/indexfactory.h"
#include "tools/command.h"
#include "tools/reports.h"
#include "tools/tablefile.h"

namespace {

TcvErrorProc forward = nullptr;
bool damaged = false;

void Watch(int32_t code, int32_t subCode, const char* info) {
  // Both the code and the subcode must match; other reports are only passed on.
  if (code == ecBadIndexFile && subCode == scInform) damaged = true;
  if (forward) forward(code, subCode, info);
}

}  // namespace

std::unique_ptr<TcvIndexFile> OpenIndexFile(const std::string& path, TcvDBFFile* table, bool write,
                                            bool create, int& status) {
  const std::string format = cvIndexFormat(path);
  // Creating takes precedence: write is ignored when create is set.
  const uint16_t mode = create ? cvCreateMode
                               : uint16_t((write ? cvfs::fmReadWrite : cvfs::fmRead) | cvfs::fmShareDenyNone);
  auto index = cvMakeIndexFile(format, table, path, mode);
  if (!index) {
    status = CvdbfFail(kExitUsage, path + ": not an index format this tool reads");
    return nullptr;
  }
  if (!index->Opened || HasEngineErrors()) {
    const std::string why =
        index->BadIndex ? "not a valid " + format.substr(1) + " file" : "cannot open the index file";
    status = EngineFailure(path, why);
    return nullptr;
  }
  status = kExitOk;
  return index;
}

IndexDamageWatch::IndexDamageWatch() {
  // Saved before Watch is installed; in the reverse order Watch would forward to itself without
  // end.
  forward = cvErrorProc;
  damaged = false;
  cvErrorProc = Watch;
}

IndexDamageWatch::~IndexDamageWatch() { cvErrorProc = forward; }

bool IndexDamageWatch::Damaged() const { return damaged; }

bool OpenIndexForReading(const CvdbfOptions& options, const std::string& path, IndexForReading& opened,
                         int& status) {
  if (options.Has("table")) {
    // The table is opened first because the index is given a plain pointer to it, so it must
    // outlive the index.
    opened.table = OpenTableFile(options.Value("table"), false, status);
    if (!opened.table) return false;
  }
  opened.index = OpenIndexFile(path, opened.table.get(), false, false, status);
  return opened.index != nullptr;
}
