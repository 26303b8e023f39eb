// Tables made by the engine's own table builder, for the tests that start
// from a fresh table rather than from bytes written by hand.
#pragma once

#include <string>
#include <vector>

#include "engine/storage/tablebuilder.h"
#include "tests/table/table_files.h"

namespace cvtabletest {

// True when the builder took every field and wrote the table.
inline bool BuildTable(const std::string& path, TcvDBFTypes flavour, const std::vector<FieldSpec>& fields) {
  TcvTableBuilder b(path, flavour);
  for (const FieldSpec& f : fields)
    if (!b.AddField(f.Name, f.Type, f.Length, f.Decimals)) return false;
  return b.WriteTable();
}

}  // namespace cvtabletest
