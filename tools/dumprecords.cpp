#include "tools/dumprecords.h"

#include "tools/formats.h"

void AppendDumpHeader(std::string& out, bool json, bool withDeleted, const std::vector<std::string>& keys) {
  if (json) return;
  std::vector<std::string> header;
  if (withDeleted) header.push_back("_deleted");
  header.insert(header.end(), keys.begin(), keys.end());
  out += CsvRecord(header);
}

void AppendDumpRecord(std::string& out, bool json, bool withDeleted, bool deleted,
                      const std::vector<std::string>& keys, const std::vector<CvdbfCell>& cells) {
  if (!json) {
    std::vector<std::string> row;
    row.reserve(cells.size() + 1);
    if (withDeleted) row.push_back(deleted ? "*" : "");
    for (const CvdbfCell& c : cells) row.push_back(c.Csv);
    out += CsvRecord(row);
    return;
  }
  out += '{';
  bool first = true;
  if (withDeleted) {
    out += deleted ? "\"_deleted\": true" : "\"_deleted\": false";
    first = false;
  }
  for (size_t i = 0; i < cells.size() && i < keys.size(); ++i) {
    if (!first) out += ", ";
    first = false;
    out += JsonString(keys[i]);
    out += ": ";
    out += cells[i].Json;
  }
  out += "}\n";
}
