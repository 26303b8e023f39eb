/*
 * Turns a description of a table, with its fields and ready-made records, into the raw bytes of a
 * DBF file. A spec can start from DbfSpecFor, then receives fields and records and goes through
 * DbfImage, whose result WriteDbfImage puts on disk. The two natural lengths fill in what the spec
 * leaves open, while explicit values go into the header unchecked. Hex renders such bytes as text.
 */
#include "tests/support/dbf_image.h"

#include <algorithm>
#include <cstdio>

#include "engine/base/bytes.h"
#include "tests/support/testing.h"

namespace cvtest {

DbfImageSpec DbfSpecFor(TcvDBFTypes flavour, bool memo) {
  DbfImageSpec spec;
  switch (flavour) {
    case TcvDBFTypes::DBaseIII: spec.Version = memo ? dbflayout::kVersionDBase3Memo : dbflayout::kVersionDBase3; break;
    // Without a memo field, dBASE IV and FoxPro 2 tables carry the same version byte as dBASE III
    // ones.
    case TcvDBFTypes::DBaseIV: spec.Version = memo ? dbflayout::kVersionDBase4Memo : dbflayout::kVersionDBase3; break;
    case TcvDBFTypes::FoxPro2:
      spec.Version = memo ? dbflayout::kVersionFoxProMemo : dbflayout::kVersionDBase3;
      spec.FieldOffsets = true;
      break;
    case TcvDBFTypes::VisualFoxPro:
      // The version byte says nothing of memo here; a table flag does.
      spec.Version = dbflayout::kVersionVfp;
      spec.Flags = memo ? dbflayout::kFlagMemo : 0;
      spec.FieldOffsets = true;
      break;
  }
  return spec;
}

bool IsVfpVersion(uint8_t version) {
  return version >= dbflayout::kVersionVfp && version <= dbflayout::kVersionVfpVarchar;
}

// Two fields give 32 + 2 * 32 + 1 = 97 bytes, or 360 with the 263-byte backlink area. An explicit
// VfpBacklink overrides what the version byte implies.
uint32_t NaturalHeaderLength(const DbfImageSpec& spec) {
  const bool backlink = spec.VfpBacklink.value_or(IsVfpVersion(spec.Version));
  return dbflayout::kHeaderSize + dbflayout::kDescriptorSize * uint32_t(spec.Fields.size()) + 1 +
         (backlink ? dbflayout::kVfpBacklinkSize : 0);
}

uint32_t NaturalRecordLength(const std::vector<DbfField>& fields) {
  uint32_t length = 1;
  for (const DbfField& f : fields) length += f.Length;
  return length;
}

std::vector<uint8_t> DbfImage(const DbfImageSpec& spec) {
  const uint32_t headerLength = spec.HeaderLength.value_or(NaturalHeaderLength(spec));
  const uint32_t recordLength = spec.RecordLength.value_or(NaturalRecordLength(spec.Fields));
  const uint32_t terminatorAt = dbflayout::kHeaderSize + dbflayout::kDescriptorSize * uint32_t(spec.Fields.size());
  // The whole natural header first, then cut or padded to the length claimed.
  std::vector<uint8_t> image(std::max(headerLength, terminatorAt + 1), 0);
  image[dbflayout::kVersion] = spec.Version;
  image[dbflayout::kUpdateYear] = spec.UpdateYear;
  image[dbflayout::kUpdateMonth] = spec.UpdateMonth;
  image[dbflayout::kUpdateDay] = spec.UpdateDay;
  cvbytes::PutU32LE(&image[dbflayout::kRecordCount], spec.RecordCount.value_or(uint32_t(spec.Records.size())));
  cvbytes::PutU16LE(&image[dbflayout::kHeaderLength], uint16_t(headerLength));
  cvbytes::PutU16LE(&image[dbflayout::kRecordLength], uint16_t(recordLength));
  image[dbflayout::kTableFlags] = spec.Flags;
  image[dbflayout::kLanguageMark] = spec.LanguageMark;
  // Offsets start at 1, after the deletion flag: fields of 12 and 4 bytes sit at 1 and 13. An
  // explicit RecordLength does not move them.
  uint32_t offset = 1;
  for (size_t i = 0; i < spec.Fields.size(); ++i) {
    const DbfField& f = spec.Fields[i];
    uint8_t* d = &image[dbflayout::kHeaderSize + dbflayout::kDescriptorSize * i];
    // A shorter name is padded by the zeros already in the image; one of 11 bytes or more leaves
    // no closing zero.
    std::copy_n(f.Name.begin(), std::min<size_t>(f.Name.size(), dbflayout::kFieldNameSize), d + dbflayout::kFieldName);
    d[dbflayout::kFieldType] = uint8_t(f.Type);
    if (spec.FieldOffsets) cvbytes::PutU32LE(d + dbflayout::kFieldOffset, offset);
    d[dbflayout::kFieldLength] = uint8_t(f.Length);
    // A length of 300 (0x012C) is stored as 0x2C here above and 1 in this byte, so the field's own
    // Decimals are dropped.
    d[dbflayout::kFieldDecimals] = f.Length > 0xFF ? uint8_t(f.Length >> 8) : f.Decimals;
    d[dbflayout::kFieldFlags] = f.Flags;
    offset += f.Length;
  }
  image[terminatorAt] = dbflayout::kTerminator;
  // Comes after the descriptors and terminator are in place, so a short HeaderLength can cut them:
  // with two fields, 64 keeps only the first descriptor and the records start at byte 64.
  image.resize(headerLength);
  for (const std::string& r : spec.Records) image.insert(image.end(), r.begin(), r.end());
  if (spec.EndMark) image.push_back(dbflayout::kEndOfFile);
  return image;
}

void WriteDbfImage(const std::string& path, const DbfImageSpec& spec) { WriteFileBytes(path, DbfImage(spec)); }

// The bytes 03 00 00 00 00 00 1a become "03 00*5 1a"; three zeros or fewer are written out pair by
// pair.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    size_t run = 0;
    while (i + run < bytes.size() && bytes[i + run] == 0) ++run;
    char text[32];
    if (run >= 4) {
      std::snprintf(text, sizeof text, "00*%zu", run);
      i += run;
    } else {
      std::snprintf(text, sizeof text, "%02x", bytes[i++]);
    }
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

}  // namespace cvtest
