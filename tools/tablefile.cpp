#include "tools/tablefile.h"

#include "engine/base/object.h"
#include "engine/storage/fileservices.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/reports.h"

std::unique_ptr<TcvDBFFile> OpenTableFile(const std::string& path, bool write, int& status) {
  const uint8_t mode = uint8_t((write ? cvfs::fmReadWrite : cvfs::fmRead) | cvfs::fmShareDenyNone);
  auto table = std::make_unique<TcvDBFFile>(path, mode);
  if (table->ObjType != otDBFFile || !table->OpenTable() || HasEngineErrors()) {
    status = EngineFailure(path, "cannot open the table");
    return nullptr;
  }
  UseTableCodePage(*table, path);
  status = kExitOk;
  return table;
}

std::string FlavourText(uint8_t version) {
  switch (version) {
    case 0x03: return "no memo (dBase III, dBase IV or FoxPro)";
    case 0x30: return "Visual FoxPro";
    case 0x31: return "Visual FoxPro with autoincrement";
    case 0x32: return "Visual FoxPro with varchar or varbinary";
    case 0x83: return "dBase III with memo";
    case 0x8B: return "dBase IV with memo";
    case 0xF5: return "FoxPro 2 with memo";
    default: return "unknown";
  }
}
