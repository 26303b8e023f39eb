// Table file images made byte by byte, so that the tests of the reader, the
// indexes, the handler and the tools do not need the code under test to make
// their input. The table builders of the area test headers lean on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/dbflayout.h"
#include "engine/storage/tablebuilder.h"

namespace cvtest {

struct DbfField {
  std::string Name;  // cut to the 11 bytes of the descriptor
  char Type = 'C';
  // Above 255 the high byte goes into the decimals byte, where Clipper and
  // FoxPro keep it for long C fields.
  uint16_t Length = 0;
  uint8_t Decimals = 0;
  uint8_t Flags = 0;  // Visual FoxPro field flags
};

struct DbfImageSpec {
  uint8_t Version = dbflayout::kVersionDBase3;
  uint8_t UpdateYear = 124;  // years since 1900
  uint8_t UpdateMonth = 1;
  uint8_t UpdateDay = 1;
  uint8_t Flags = 0;  // table flags
  uint8_t LanguageMark = 0;
  std::vector<DbfField> Fields;
  std::vector<std::string> Records;  // whole records, deletion flag first
  // Each descriptor holds its field's offset in the record, as FoxPro writes it.
  bool FieldOffsets = false;
  bool EndMark = true;
  // Left empty, these follow from the fields and records; set, they may lie,
  // which is how damaged headers are made. A header length below the natural
  // one cuts the descriptors off.
  std::optional<uint32_t> RecordCount;
  std::optional<uint32_t> HeaderLength;
  std::optional<uint32_t> RecordLength;
  std::optional<bool> VfpBacklink;  // the 263-byte area; default: for the Visual FoxPro versions
};

// What a program of the flavour writes in the header of a table with or
// without memo fields: the version byte, the memo flag and the field offsets.
DbfImageSpec DbfSpecFor(TcvDBFTypes flavour, bool memo);

bool IsVfpVersion(uint8_t version);
// The header, the descriptors, the terminator and, when present, the backlink area.
uint32_t NaturalHeaderLength(const DbfImageSpec& spec);
// The deletion flag and the fields.
uint32_t NaturalRecordLength(const std::vector<DbfField>& fields);

std::vector<uint8_t> DbfImage(const DbfImageSpec& spec);
void WriteDbfImage(const std::string& path, const DbfImageSpec& spec);

// Hex pairs, a run of four or more zero bytes written as 00*count, so that a
// whole image reads on a line or two when a byte check fails.
std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace cvtest
