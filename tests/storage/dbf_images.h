// Table file images for the storage tests, in the words of a table spec that
// can also lie about the lengths and the count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/bytes.h"  // users write record bytes with it
#include "engine/storage/dbflayout.h"
#include "tests/support/dbf_image.h"

namespace cvtest {

struct FieldDef {
  std::string Name;
  char Type;
  uint8_t Length;
  uint8_t Decimals = 0;
};

struct TableSpec {
  uint8_t Version = dbflayout::kVersionDBase3;
  std::vector<FieldDef> Fields;
  std::vector<std::string> Records;  // whole records, deletion flag first
  bool EofMark = true;
  uint8_t Flags = 0;                   // table flags
  int32_t HeaderLength = -1;           // -1: the natural one
  int32_t RecordLength = -1;           // -1: 1 + the field lengths
  uint32_t ClaimedCount = 0xFFFFFFFF;  // the record count; default: the records given
};

inline std::vector<uint8_t> TableImage(const TableSpec& spec) {
  DbfImageSpec image;
  image.Version = spec.Version;
  image.UpdateYear = 99;
  image.UpdateMonth = 12;
  image.UpdateDay = 31;
  image.Flags = spec.Flags;
  for (const FieldDef& f : spec.Fields) image.Fields.push_back({f.Name, f.Type, f.Length, f.Decimals});
  image.Records = spec.Records;
  image.EndMark = spec.EofMark;
  if (spec.HeaderLength >= 0) image.HeaderLength = uint32_t(spec.HeaderLength);
  if (spec.RecordLength >= 0) image.RecordLength = uint32_t(spec.RecordLength);
  if (spec.ClaimedCount != 0xFFFFFFFF) image.RecordCount = spec.ClaimedCount;
  // The tests of versions 0x31 and 0x32 give the backlink area through HeaderLength.
  image.VfpBacklink = spec.Version == dbflayout::kVersionVfp;
  return DbfImage(image);
}

}  // namespace cvtest
