// The lines dump writes, whichever way the records were read.
#pragma once

#include <string>
#include <vector>

#include "tools/fieldvalues.h"

// The CSV header row (field names after _deleted when withDeleted); nothing for JSON Lines.
void AppendDumpHeader(std::string& out, bool json, bool withDeleted, const std::vector<std::string>& keys);
// One record: a JSON object or a CSV row.
void AppendDumpRecord(std::string& out, bool json, bool withDeleted, bool deleted,
                      const std::vector<std::string>& keys, const std::vector<CvdbfCell>& cells);
