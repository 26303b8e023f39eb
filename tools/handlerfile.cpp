/*
 * Opens tables and their index files through the table handler, and supplies the handler class
 * with a progress bar and a window for reads in index order. OpenTableHandler constructs the
 * handler, sets the lock protocol, opens the table, then the indexes, and chooses the code page
 * last; a failed step sets status and returns null. The window and the bar each keep their state
 * in the handler between calls.
 */
#include "tools/handlerfile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/base/errors.h"
#include "engine/base/object.h"
#include "engine/base/progress.h"
#include "engine/storage/fileservices.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/reports.h"
#include "tools/tablefile.h"

namespace {

std::string_view PhaseName(int32_t what) {
  switch (what) {
    case ppReadRecords: return "reading";
    case ppWriteKeys: return "writing";
    case ppPack: return "packing";
    case ppScan: return "scanning";
    default: return "working";
  }
}

}  // namespace

CvdbfHandler::~CvdbfHandler() { EndBar(); }

// Start (-1, what, total), steps (what, done, 0), end (0, ...).
void CvdbfHandler::StatusHook(int32_t a, int32_t b, int32_t c) {
  if (!ShowProgress) return;
  if (a == cvprogress::kStart) {
    // Closes a bar whose end was never reported, so that the new one starts on its own line.
    EndBar();
    phase_ = b;
    total_ = c;
    percent_ = -1;
    Draw(0);
  } else if (a == cvprogress::kEnd) {
    // An end without a start finds the phase at 0 and draws nothing.
    if (phase_ != 0) Draw(100);
    EndBar();
  } else if (a == phase_ && total_ > 0) {
    // The product is taken in 64 bits: b * 100 would overflow 32 bits beyond 21474836 steps.
    Draw(int(int64_t(b) * 100 / total_));
  }
}

void CvdbfHandler::Draw(int percent) {
  if (percent > 100) percent = 100;
  // Steps that leave the percentage unchanged write nothing, which keeps frequent calls cheap.
  if (percent == percent_) return;
  percent_ = percent;
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  const std::string_view name = PhaseName(phase_);
  // The carriage return draws over the previous bar in place. At 50 percent, 20 of the 40 cells
  // are filled.
  std::fprintf(stderr, "\r%-9.*s [%s%s] %3d%%", int(name.size()), name.data(), std::string(size_t(filled), '#').c_str(),
               std::string(size_t(kWidth - filled), ' ').c_str(), percent);
  std::fflush(stderr);
}

void CvdbfHandler::EndBar() {
  // The newline is due only if a bar was drawn. Resetting the phase makes a second call harmless,
  // as when the destructor follows a normal end.
  if (phase_ != 0 && percent_ >= 0) std::fputc('\n', stderr);
  phase_ = 0;
  percent_ = -1;
}

bool CvdbfHandler::Read(int64_t offset, void* buffer, uint32_t count) {
  const uint32_t length = RecordLength;
  // Only reads of exactly one record in the record area may use the window; everything else goes
  // straight to the base class.
  if (!NearReadAhead || ReadAheadOn || length == 0 || count != length || offset < int64_t(HeaderLength))
    return TcvTableHandler::Read(offset, buffer, count);
  const int64_t last = lastRead_;
  // Noted on window hits too, so that nearness is always judged from the record read just before.
  lastRead_ = offset;
  const int64_t end = offset + count;
  if (windowStart_ < 0 || offset < windowStart_ || end > windowEnd_) {
    const int64_t span = int64_t(std::max<uint32_t>(1, cvhandler::kReadAheadSize / length)) * length;
    // Rereading the same offset does not count as near, since it shows no direction to fill
    // towards.
    const bool near = last >= 0 && offset != last && offset - last < span && last - offset < span;
    if (!near || !FillWindow(offset, offset > last) || end > windowEnd_) {
      // A torn record, or one read alone, gets the file's own answer.
      windowStart_ = -1;
      return TcvTableHandler::Read(offset, buffer, count);
    }
  }
  std::memcpy(buffer, window_.data() + (offset - windowStart_), count);
  // No file read took place, so the fields that report its outcome are set here.
  BytesRead = int32_t(count);
  Position = end;
  ErrorCode = 0;
  return true;
}

bool CvdbfHandler::FillWindow(int64_t offset, bool forward) {
  const int64_t length = RecordLength;
  const int64_t records = std::max<int64_t>(1, cvhandler::kReadAheadSize / length);
  const int64_t areaStart = HeaderLength;
  // Reaches at least to the end of the record asked for, even when RecordCount does not yet
  // include it.
  const int64_t areaEnd = std::max(areaStart + int64_t(RecordCount) * length, offset + length);
  // Going backward, the record asked for is the last in the window. With 4 records of 100 bytes
  // and offset 1000, the window runs from 700 to 1100, unless the header cuts it off.
  const int64_t from = forward ? offset : std::max(areaStart, offset + length - records * length);
  const int64_t to = std::min(from + records * length, areaEnd);
  window_.resize(size_t(to - from));
  // The buffer is about to be overwritten, so the window counts as empty until the read has
  // succeeded.
  windowStart_ = -1;
  // A short read is accepted: windowEnd_ follows the bytes that arrived, and Read checks its
  // record against it.
  if (!TcvTableHandler::Read(from, window_.data(), uint32_t(to - from)) && ErrorCode != ecShortRead) return false;
  windowStart_ = from;
  windowEnd_ = from + BytesRead;
  return true;
}

bool ParseLockProtocol(const std::string& text, TcvLokProtocol& protocol) {
  std::string t;
  for (const char c : text) t += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (t == "dbase4")
    protocol = TcvLokProtocol::DB4Lock;
  else if (t == "clipper")
    protocol = TcvLokProtocol::ClipLock;
  else if (t == "foxpro")
    protocol = TcvLokProtocol::FoxLock;
  else if (t == "default")
    protocol = TcvLokProtocol::Default;
  else
    return false;
  return true;
}

namespace {

bool OpenIndexFiles(CvdbfHandler& table, const std::vector<std::string>& names, int& status) {
  for (const std::string& name : names) {
    const int32_t code = table.OpenIndexFile(name);
    if (code == 0 && OnlyExpressionReports()) {
      // Tags left out for their expressions: the file's other tags serve.
      for (const CvdbfReport& r : EngineErrors())
        std::fprintf(stderr, "cvdbf: warning: %s: %s\n", name.c_str(), r.Text.c_str());
      // Without this the test below would take the reports already printed as warnings for a
      // failure.
      ClearEngineReports();
    }
    if (code > 1 || HasEngineErrors()) {
      status = EngineFailure(name, code == ecBadIndexFile ? "not a valid index file" : "cannot open the index file");
      return false;
    }
  }
  status = kExitOk;
  return true;
}

}  // namespace

std::unique_ptr<CvdbfHandler> OpenTableHandler(const std::string& path, bool write,
                                               const std::vector<std::string>& indexFiles, TcvLokProtocol protocol,
                                               int& status) {
  const uint8_t mode = uint8_t((write ? cvfs::fmReadWrite : cvfs::fmRead) | cvfs::fmShareDenyNone);
  auto table = std::make_unique<CvdbfHandler>(path, mode);
  // A constructor cannot return a failure; a refused file shows in the object type.
  if (table->ObjType != otTableHandler) {
    status = EngineFailure(RefusedTableContext(*table, path), "cannot open the table");
    return nullptr;
  }
  table->ShowProgress = isatty(STDERR_FILENO) == 1;
  table->SetLockProtocol(uint8_t(protocol));
  if (!table->OpenTable() || HasEngineErrors()) {
    status = EngineFailure(path, "cannot open the table");
    return nullptr;
  }
  if (!OpenIndexFiles(*table, indexFiles, status)) return nullptr;
  UseTableCodePage(*table, path);
  status = kExitOk;
  return table;
}

std::string ProductionIndexFile(const TcvDBFFile& table, const std::string& path) {
  if (!table.HasProductionIndex) return {};
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot counts as the start of an extension only after the last slash: "data.d/items" keeps its
  // whole name.
  const std::string stem =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
  const bool fox = table.Version == 0xF5 || cvdbf::IsVisualFoxPro(table.Version);
  // The file services find a name in any case, as the engine gives names in upper case.
  for (const char* ext : {fox ? ".CDX" : ".MDX", fox ? ".MDX" : ".CDX"}) {
    // A negative result means there is no usable file of that name, and a directory is passed
    // over; the other extension is tried next.
    const int32_t bits = cvfs::Attributes(stem + ext);
    if (bits >= 0 && (bits & cvfs::faDirectory) == 0) return stem + ext;
  }
  return {};
}

bool OpenProductionIndex(CvdbfHandler& table, const std::string& path, int& status) {
  status = kExitOk;
  const std::string name = ProductionIndexFile(table, path);
  // An empty name means there is nothing to open and counts as success, with status already set.
  return name.empty() || OpenIndexFiles(table, {name}, status);
}
