#include "tools/indexfiles.h"

#include <strings.h>

#include "engine/base/errors.h"
#include "engine/index/mdxfile.h"
#include "engine/storage/fileservices.h"
#include "tools/command.h"
#include "tools/reports.h"

namespace {

std::string Extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot);
}

TcvErrorProc forward = nullptr;
bool damaged = false;

void Watch(int32_t code, int32_t subCode, const char* info) {
  if (code == ecBadIndexFile && subCode == scInform) damaged = true;
  if (forward) forward(code, subCode, info);
}

}  // namespace

std::unique_ptr<TcvIndexFile> OpenIndexFile(const std::string& path, TcvDBFFile* table, bool write,
                                            bool create, int& status) {
  const std::string ext = Extension(path);
  if (strcasecmp(ext.c_str(), ".mdx") != 0) {
    status = CvdbfFail(kExitUsage, path + ": not an index format this tool reads (MDX)");
    return nullptr;
  }
  const uint16_t mode = create ? cvCreateMode
                               : uint16_t((write ? cvfs::fmReadWrite : cvfs::fmRead) | cvfs::fmShareDenyNone);
  auto index = std::make_unique<TcvMDXFile>(table, path, mode);
  if (!index->Opened || HasEngineErrors()) {
    const char* why = index->BadIndex ? "not a valid MDX file" : "cannot open the index file";
    status = EngineFailure(path, why);
    return nullptr;
  }
  status = kExitOk;
  return index;
}

IndexDamageWatch::IndexDamageWatch() {
  forward = cvErrorProc;
  damaged = false;
  cvErrorProc = Watch;
}

IndexDamageWatch::~IndexDamageWatch() { cvErrorProc = forward; }

bool IndexDamageWatch::Damaged() const { return damaged; }
