#include "tools/tablefile.h"

#include <cstdio>

#include "engine/base/errors.h"
#include "engine/base/object.h"
#include "engine/storage/fileservices.h"
#include "tools/codepage.h"
#include "tools/command.h"
#include "tools/reports.h"

std::unique_ptr<TcvDBFFile> OpenTableFile(const std::string& path, bool write, int& status) {
  const uint8_t mode = uint8_t((write ? cvfs::fmReadWrite : cvfs::fmRead) | cvfs::fmShareDenyNone);
  auto table = std::make_unique<TcvDBFFile>(path, mode);
  if (table->ObjType != otDBFFile || !table->OpenTable() || HasEngineErrors()) {
    status = EngineFailure(RefusedTableContext(*table, path), "cannot open the table");
    return nullptr;
  }
  UseTableCodePage(*table, path);
  status = kExitOk;
  return table;
}

std::string RefusedTableContext(const TcvDBFFile& table, const std::string& path) {
  if (table.ErrorCode != ecNotTableFile || FlavourText(table.Version) != "unknown") return path;
  const char* what = nullptr;
  switch (table.Version) {
    case 0x02: what = "FoxBASE table"; break;
    case 0x04: what = "dBase 7 table"; break;
    case 0x43:
    case 0x63:
    case 0xCB: what = "dBase IV table with SQL data"; break;
    case 0x7B: what = "dBase IV table with memo and SQL data"; break;
    case 0x8C: what = "dBase 7 table with memo"; break;
    case 0xFB: what = "FoxBASE table with memo"; break;
    default: what = "a file that is no table this program knows"; break;
  }
  char version[8];
  std::snprintf(version, sizeof version, "0x%02X", table.Version);
  return path + ": " + what + " (version " + version + "): not a version this program reads";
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
