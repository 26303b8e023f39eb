#include "tests/support/dbf_image.h"

#include <algorithm>
#include <cstdio>

#include "engine/base/bytes.h"
#include "tests/support/testing.h"

namespace cvtest {

using namespace dbflayout;

DbfImageSpec DbfSpecFor(TcvDBFTypes flavour, bool memo) {
  DbfImageSpec spec;
  switch (flavour) {
    case TcvDBFTypes::DBaseIII: spec.Version = memo ? kVersionDBase3Memo : kVersionDBase3; break;
    case TcvDBFTypes::DBaseIV: spec.Version = memo ? kVersionDBase4Memo : kVersionDBase3; break;
    case TcvDBFTypes::FoxPro2:
      spec.Version = memo ? kVersionFoxProMemo : kVersionDBase3;
      spec.FieldOffsets = true;
      break;
    case TcvDBFTypes::VisualFoxPro:
      // The version byte says nothing of memo here; a table flag does.
      spec.Version = kVersionVfp;
      spec.Flags = memo ? kFlagMemo : 0;
      spec.FieldOffsets = true;
      break;
  }
  return spec;
}

bool IsVfpVersion(uint8_t version) { return version >= kVersionVfp && version <= kVersionVfpVarchar; }

uint32_t NaturalHeaderLength(const DbfImageSpec& spec) {
  const bool backlink = spec.VfpBacklink.value_or(IsVfpVersion(spec.Version));
  return kHeaderSize + kDescriptorSize * uint32_t(spec.Fields.size()) + 1 + (backlink ? kVfpBacklinkSize : 0);
}

uint32_t NaturalRecordLength(const std::vector<DbfField>& fields) {
  uint32_t length = 1;
  for (const DbfField& f : fields) length += f.Length;
  return length;
}

std::vector<uint8_t> DbfImage(const DbfImageSpec& spec) {
  const uint32_t headerLength = spec.HeaderLength.value_or(NaturalHeaderLength(spec));
  const uint32_t recordLength = spec.RecordLength.value_or(NaturalRecordLength(spec.Fields));
  const uint32_t terminatorAt = kHeaderSize + kDescriptorSize * uint32_t(spec.Fields.size());
  // The whole natural header first, then cut or padded to the length claimed.
  std::vector<uint8_t> image(std::max(headerLength, terminatorAt + 1), 0);
  image[kVersion] = spec.Version;
  image[kUpdateYear] = spec.UpdateYear;
  image[kUpdateMonth] = spec.UpdateMonth;
  image[kUpdateDay] = spec.UpdateDay;
  cvbytes::PutU32LE(&image[kRecordCount], spec.RecordCount.value_or(uint32_t(spec.Records.size())));
  cvbytes::PutU16LE(&image[kHeaderLength], uint16_t(headerLength));
  cvbytes::PutU16LE(&image[kRecordLength], uint16_t(recordLength));
  image[kTableFlags] = spec.Flags;
  image[kLanguageMark] = spec.LanguageMark;
  uint32_t offset = 1;
  for (size_t i = 0; i < spec.Fields.size(); ++i) {
    const DbfField& f = spec.Fields[i];
    uint8_t* d = &image[kHeaderSize + kDescriptorSize * i];
    std::copy_n(f.Name.begin(), std::min<size_t>(f.Name.size(), kFieldNameSize), d + kFieldName);
    d[kFieldType] = uint8_t(f.Type);
    if (spec.FieldOffsets) cvbytes::PutU32LE(d + kFieldOffset, offset);
    d[kFieldLength] = uint8_t(f.Length);
    d[kFieldDecimals] = f.Length > 0xFF ? uint8_t(f.Length >> 8) : f.Decimals;
    d[kFieldFlags] = f.Flags;
    offset += f.Length;
  }
  image[terminatorAt] = kTerminator;
  image.resize(headerLength);
  for (const std::string& r : spec.Records) image.insert(image.end(), r.begin(), r.end());
  if (spec.EndMark) image.push_back(kEndOfFile);
  return image;
}

void WriteDbfImage(const std::string& path, const DbfImageSpec& spec) { WriteFileBytes(path, DbfImage(spec)); }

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
