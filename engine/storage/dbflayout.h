// The byte layout of a table file: the one place that names its offsets,
// version bytes and flag bits. The reader, the builder and the tests use
// these names; nothing else reads a table header by raw index.
//
// Table header (32 bytes, little-endian):
//   0   version byte (see kVersion*)
//   1   year of the last update, minus 1900 (dBase) or modulo 100
//   2   month, 3 day
//   4   record count (u32)
//   8   header length (u16): this header, the descriptors, the terminator
//       and, in Visual FoxPro tables, the 263-byte backlink area
//  10   record length (u16), the deletion flag included
//  16   dBase IV multi-user stamp; we keep the time of the update here (u32)
//  20   the updating user (u32)
//  28   table flags (see kFlag*)
//  29   language mark (code page)
//
// Field descriptor (32 bytes each, from offset 32, ended by kTerminator):
//   0   name, up to 10 characters, NUL-padded (11 bytes)
//  11   type letter
//  12   field offset in the record (FoxPro; others write 0)
//  16   length, 17 decimals (Clipper and FoxPro keep the high byte of a long
//       C field's length in the decimals byte)
//  18   Visual FoxPro field flags (see cvdbf::kField* in dbffile.h)
//  19   Visual FoxPro autoincrement: next value (u32), then the step (u8)
//
// Records follow the header, each a deletion flag (' ' or '*') and the
// fields; the file ends with kEndOfFile.
#pragma once

#include <cstdint>

namespace dbflayout {

constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kDescriptorSize = 32;
constexpr uint32_t kVfpBacklinkSize = 263;

// Header offsets.
constexpr uint32_t kVersion = 0;
constexpr uint32_t kUpdateYear = 1;
constexpr uint32_t kUpdateMonth = 2;
constexpr uint32_t kUpdateDay = 3;
constexpr uint32_t kRecordCount = 4;
constexpr uint32_t kHeaderLength = 8;
constexpr uint32_t kRecordLength = 10;
constexpr uint32_t kUpdateStamp = 16;
constexpr uint32_t kUpdateUser = 20;
constexpr uint32_t kTableFlags = 28;
constexpr uint32_t kLanguageMark = 29;

// Descriptor offsets.
constexpr uint32_t kFieldName = 0;
constexpr uint32_t kFieldNameSize = 11;
constexpr uint32_t kFieldType = 11;
constexpr uint32_t kFieldOffset = 12;
constexpr uint32_t kFieldLength = 16;
constexpr uint32_t kFieldDecimals = 17;
constexpr uint32_t kFieldFlags = 18;
constexpr uint32_t kAutoNext = 19;
constexpr uint32_t kAutoStep = 23;

// Version bytes.
constexpr uint8_t kVersionDBase3 = 0x03;  // also dBase IV and FoxPro without memo
constexpr uint8_t kVersionVfp = 0x30;
constexpr uint8_t kVersionVfpAuto = 0x31;     // with autoincrement fields
constexpr uint8_t kVersionVfpVarchar = 0x32;  // with varchar or varbinary fields
constexpr uint8_t kVersionDBase3Memo = 0x83;
constexpr uint8_t kVersionDBase4Memo = 0x8B;
constexpr uint8_t kVersionFoxProMemo = 0xF5;

// Table flag bits (byte 28).
constexpr uint8_t kFlagProductionIndex = 0x01;
constexpr uint8_t kFlagMemo = 0x02;      // Visual FoxPro: a memo file belongs to the table
constexpr uint8_t kFlagDatabase = 0x04;  // Visual FoxPro: the table belongs to a database
constexpr uint8_t kFlagsKnown = 0x07;

// Marks.
constexpr uint8_t kTerminator = 0x0D;  // after the last descriptor
constexpr uint8_t kEndOfFile = 0x1A;   // after the last record
constexpr uint8_t kLive = ' ';
constexpr uint8_t kDeleted = '*';

}  // namespace dbflayout
