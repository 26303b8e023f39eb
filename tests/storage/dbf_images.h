// Table file images made byte by byte for the table tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/bytes.h"

namespace cvtest {

struct FieldDef {
  std::string Name;
  char Type;
  uint8_t Length;
  uint8_t Decimals = 0;
};

// The defaults give a well-formed table. The override members let the header disagree with the
// fields and records that follow, which is how damaged images are made.
struct TableSpec {
  uint8_t Version = 0x03;
  std::vector<FieldDef> Fields;
  std::vector<std::string> Records;  // whole records, deletion flag first
  bool EofMark = true;
  uint8_t Flags = 0;                 // header byte 28
  int32_t HeaderLength = -1;         // -1: the natural one
  int32_t RecordLength = -1;         // -1: 1 + the field lengths
  uint32_t ClaimedCount = 0xFFFFFFFF;  // header bytes 4-7; default: the records given
};

inline std::vector<uint8_t> TableImage(const TableSpec& spec) {
  const uint32_t n = uint32_t(spec.Fields.size());
  // A Visual FoxPro header (0x30) has 263 reserved bytes after the terminator: two fields give 32
  // + 64 + 1 + 263 = 360.
  uint32_t natural = 32 + 32 * n + 1 + (spec.Version == 0x30 ? 263 : 0);
  const uint32_t h = spec.HeaderLength >= 0 ? uint32_t(spec.HeaderLength) : natural;
  uint32_t r = 1;
  for (const auto& f : spec.Fields) r += f.Length;
  if (spec.RecordLength >= 0) r = uint32_t(spec.RecordLength);
  // Large enough for the descriptors and the terminator even when HeaderLength is smaller, so the
  // writes below stay inside the buffer. The resize to h afterwards brings the header to the
  // requested size: with two fields and a HeaderLength of 32 it starts at 97 bytes and ends at 32.
  std::vector<uint8_t> image(std::max<uint32_t>(h, 32 + 32 * n + 1), 0);
  image[0] = spec.Version;
  image[1] = 99;
  image[2] = 12;
  image[3] = 31;
  cvbytes::PutU32LE(&image[4], spec.ClaimedCount == 0xFFFFFFFF ? uint32_t(spec.Records.size()) : spec.ClaimedCount);
  cvbytes::PutU16LE(&image[8], uint16_t(h));
  cvbytes::PutU16LE(&image[10], uint16_t(r));
  image[28] = spec.Flags;
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t* d = &image[32 + 32 * k];
    for (size_t i = 0; i < spec.Fields[k].Name.size() && i < 11; ++i) d[i] = uint8_t(spec.Fields[k].Name[i]);
    d[11] = uint8_t(spec.Fields[k].Type);
    d[16] = spec.Fields[k].Length;
    d[17] = spec.Fields[k].Decimals;
  }
  image[32 + 32 * n] = 0x0D;
  image.resize(h);
  for (const auto& rec : spec.Records) image.insert(image.end(), rec.begin(), rec.end());
  if (spec.EofMark) image.push_back(0x1A);
  return image;
}

}  // namespace cvtest
