/*
 * Builds an empty DBF table, and its memo file when a field needs one, from a list of field
 * definitions. AddField checks each field against the flavour and the 16-bit header and record
 * lengths, then stores its finished descriptor and updates the running totals. TableImage lays
 * those descriptors out as the bytes of a table without records, and WriteTable puts them on disk
 * before creating the memo file. Fields must therefore be added before WriteTable runs, which the
 * destructor does if nobody has.
 */
#include "engine/storage/tablebuilder.h"

#include <algorithm>

#include "engine/base/bytes.h"
#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/dbflayout.h"
#include "engine/storage/diskfile.h"
#include "engine/storage/fileservices.h"
#include "engine/storage/memofile.h"

namespace {

constexpr uint32_t kMaxLength = 65535;  // header and record lengths are 16-bit

// Picks the memo flavour only. A Visual FoxPro table whose own version byte becomes the varchar or
// auto-increment one still names and creates its memo file under kVersionVfp.
uint8_t MemoVersionOf(TcvDBFTypes flavour) {
  switch (flavour) {
    case TcvDBFTypes::DBaseIII: return dbflayout::kVersionDBase3Memo;
    case TcvDBFTypes::DBaseIV: return dbflayout::kVersionDBase4Memo;
    case TcvDBFTypes::FoxPro2: return dbflayout::kVersionFoxProMemo;
    case TcvDBFTypes::VisualFoxPro: return dbflayout::kVersionVfp;
  }
  return dbflayout::kVersionDBase3Memo;
}

// Visual FoxPro marks the fields it stores as raw bytes binary.
bool StoredBinary(char type) { return std::string_view("IBYTWQ").find(type) != std::string_view::npos; }

// Answers false when the object cannot be set up, or when creating or writing the file fails.
bool WriteFile(const std::string& name, const std::vector<uint8_t>& image) {
  TcvDiskFile file(name, cvfs::fmReadWrite);
  if (file.ObjType != otDiskFile || !file.Create()) return false;
  const bool ok = file.Write(0, image.data(), uint32_t(image.size()));
  file.Close();
  return ok;
}

}  // namespace

// Name is computed from Given, so Given has to be declared before Name in the class.
TcvTableBuilder::TcvTableBuilder(std::string_view name, TcvDBFTypes flavour)
    : Given(cvfs::TrimName(name)),
      Name(cvfs::DefaultExtension(Given, ".DBF")),
      Flavour(flavour),
      MemoVersion(MemoVersionOf(flavour)) {
  MemoTableName = NormalizeFileName(cvfs::BaseName(Name), "").substr(0, 8);
  Descriptors.reserve(32);
}

// The result is lost here; a caller who needs to know whether the files were written calls
// WriteTable itself.
TcvTableBuilder::~TcvTableBuilder() {
  if (!Written) WriteTable();
}

// An empty name is skipped and counts as success. Names are cut to 10 characters and upper-cased.
// All checks come before the first change to the builder, so a refused field leaves it as it was
// and more fields can follow.
bool TcvTableBuilder::AddField(std::string_view name, char type, int32_t length, int32_t decimals, uint8_t flags) {
  if (name.empty()) return true;
  std::string field(name.substr(0, 10));
  AnsiUpperBuff(field.data(), field.size());
  type = char(AnsiUpperChar(uint8_t(type)));
  const bool vfp = Flavour == TcvDBFTypes::VisualFoxPro;
  bool memo = false;
  // Types with a fixed size override the caller's length. A memo reference takes 4 bytes in Visual
  // FoxPro and 10 in the other flavours; types not listed keep the length given.
  switch (type) {
    case 'D': length = 8, decimals = 0; break;
    case 'L': length = 1, decimals = 0; break;
    case 'B':
      // A Visual FoxPro B field is a double, not a memo.
      if (vfp) {
        length = 8;
        break;
      }
      [[fallthrough]];
    case 'G':
    case 'M': length = vfp ? 4 : 10, decimals = 0, memo = true; break;
    case 'W': length = 4, decimals = 0, memo = true; break;
    case 'I': length = 4, decimals = 0; break;
    case 'Y': length = 8, decimals = 4; break;
    case 'T': length = 8, decimals = 0; break;
    default: break;
  }
  const bool varying = type == 'V' || type == 'Q';
  const bool nullable = (flags & cvdbf::kFieldNullable) != 0;
  const bool autoIncrement = (flags & cvdbf::kFieldAutoIncrement) != 0;
  // A C field over 255 keeps its length's high byte in the decimals byte, as
  // Clipper and FoxPro write it; every other length must fit its byte.
  const bool wide = type == 'C' && length > 255;
  // Readers take a C field's decimals byte as its length's high byte whenever
  // that makes the record length agree, so a C field never stores decimals.
  if (type == 'C' || varying) decimals = 0;
  const bool flavourHolds = vfp ? (flags & ~(cvdbf::kFieldNullable | cvdbf::kFieldAutoIncrement)) == 0 &&
                                      (!autoIncrement || type == 'I') && (!varying || (length >= 1 && length <= 254))
                                : flags == 0 && !varying && type != 'W';
  // A varying field and a nullable field each need one bit in the hidden flags field, so a
  // nullable V needs two. With 7 bits in use it brings the total to 9, which takes 2 bytes.
  const uint32_t bitsAfter = NullBits + (varying ? 1 : 0) + (nullable ? 1 : 0);
  const uint32_t flagBytes = (bitsAfter + 7) / 8;
  // Counts this field and, once there are flag bits, the hidden field that TableImage appends, so
  // the finished header and record still fit their 16-bit lengths.
  const uint32_t descriptors = uint32_t(Descriptors.size()) + 1 + (flagBytes > 0 ? 1 : 0);
  const uint32_t headerAfter =
      dbflayout::kHeaderSize + dbflayout::kDescriptorSize * descriptors + 1 + (vfp ? dbflayout::kVfpBacklinkSize : 0);
  // The test for a negative length must stay ahead of the cast to unsigned in the record length
  // sum.
  const bool fits = flavourHolds && length >= 0 && decimals >= 0 && decimals <= 255 &&
                    length <= (type == 'C' ? int32_t(kMaxLength) : 255) &&
                    RecordLength + uint32_t(length) + flagBytes <= kMaxLength && headerAfter <= kMaxLength;
  if (!fits) {
    ReportError(ecCollectionIndex, scCollection, field.c_str());
    return false;
  }
  std::array<uint8_t, dbflayout::kDescriptorSize> d{};
  std::copy(field.begin(), field.end(), d.begin() + dbflayout::kFieldName);
  d[dbflayout::kFieldType] = uint8_t(type);
  d[dbflayout::kFieldLength] = uint8_t(length & 0xFF);
  // A C field of 300 is stored as 44 in the length byte and 1 here, since 1 * 256 + 44 = 300.
  d[dbflayout::kFieldDecimals] = wide ? uint8_t(length >> 8) : uint8_t(decimals);
  if (vfp) {
    // RecordLength does not include this field yet, so it is the field's offset in the record.
    cvbytes::PutU32LE(&d[dbflayout::kFieldOffset], RecordLength);
    d[dbflayout::kFieldFlags] = uint8_t(flags | (StoredBinary(type) ? cvdbf::kFieldBinary : 0));
    if (autoIncrement) {
      cvbytes::PutU32LE(&d[dbflayout::kAutoNext], 1);
      d[dbflayout::kAutoStep] = 1;
    }
  }
  Descriptors.push_back(d);
  RecordLength += uint32_t(length);
  HasMemo = HasMemo || memo;
  NullBits = bitsAfter;
  HasAutoIncrement = HasAutoIncrement || autoIncrement;
  HasVarying = HasVarying || varying;
  return true;
}

// Works on copies of the descriptors and the record length, so the hidden flags field never enters
// the builder's own totals and repeated calls do not add it twice.
std::vector<uint8_t> TcvTableBuilder::TableImage() const {
  using namespace dbflayout;
  const bool vfp = Flavour == TcvDBFTypes::VisualFoxPro;
  std::vector<std::array<uint8_t, dbflayout::kDescriptorSize>> descriptors = Descriptors;
  uint32_t recordLength = RecordLength;
  if (vfp && NullBits > 0) {
    std::array<uint8_t, dbflayout::kDescriptorSize> d{};
    constexpr std::string_view kName = "_NullFlags";
    std::copy(kName.begin(), kName.end(), d.begin() + kFieldName);
    d[kFieldType] = '0';
    cvbytes::PutU32LE(&d[kFieldOffset], recordLength);
    d[kFieldLength] = uint8_t((NullBits + 7) / 8);
    d[kFieldFlags] = cvdbf::kFieldSystem | cvdbf::kFieldBinary;
    descriptors.push_back(d);
    recordLength += d[kFieldLength];
  }
  const uint32_t n = uint32_t(descriptors.size());
  const uint32_t headerLength = kHeaderSize + kDescriptorSize * n + 1 + (vfp ? kVfpBacklinkSize : 0);
  // The extra byte holds the end-of-file mark, which directly follows the header because there are
  // no records.
  std::vector<uint8_t> image(headerLength + 1, 0);
  const cvfs::Date today = cvfs::Today();
  // Varying fields take precedence over auto-increment in choosing the version. The other flavours
  // get their own version byte only with a memo field; without one they are all written as
  // kVersionDBase3.
  if (vfp)
    image[kVersion] = HasVarying ? kVersionVfpVarchar : HasAutoIncrement ? kVersionVfpAuto : kVersionVfp;
  else
    image[kVersion] = HasMemo ? MemoVersion : kVersionDBase3;
  image[kUpdateYear] = uint8_t(today.Year % 100);
  image[kUpdateMonth] = uint8_t(today.Month);
  image[kUpdateDay] = uint8_t(today.Day);
  cvbytes::PutU16LE(&image[kHeaderLength], uint16_t(headerLength));
  cvbytes::PutU16LE(&image[kRecordLength], uint16_t(recordLength));
  if (vfp && HasMemo) image[kTableFlags] = kFlagMemo;
  image[kLanguageMark] = LanguageMark;
  for (uint32_t k = 0; k < n; ++k)
    std::copy(descriptors[k].begin(), descriptors[k].end(), image.begin() + kHeaderSize + kDescriptorSize * k);
  image[kHeaderSize + kDescriptorSize * n] = kTerminator;
  image[headerLength] = kEndOfFile;
  return image;
}

std::string TcvTableBuilder::MemoFileName() const {
  if (!HasMemo) return {};
  return cvmemo::FileName(Name, MemoVersion);
}

// Answers true only when the table and any memo file it needs were both written.
bool TcvTableBuilder::WriteTable() {
  // Set before any work, so the destructor does not repeat an attempt that failed.
  Written = true;
  // A directory or a device is no place for a table, whatever extension follows.
  for (const std::string& name : {Given, Name, MemoFileName()}) {
    // The memo name is empty for a table without memo fields and is passed over. The names are all
    // checked before the first file is created.
    if (!name.empty() && cvfs::IsNotRegularFile(cvfs::ExpandName(name))) {
      ReportError(ecAccessDenied, scDiskCreate, name.c_str());
      return false;
    }
  }
  if (!WriteFile(Name, TableImage())) return false;
  if (!HasMemo) return true;
  return cvmemo::CreateMemoFile(MemoFileName(), MemoVersion, MemoTableName);
}
