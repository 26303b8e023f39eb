#include "engine/storage/tablebuilder.h"

#include <algorithm>

#include "engine/base/bytes.h"
#include "engine/base/chartables.h"
#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/storage/diskfile.h"
#include "engine/storage/fileservices.h"
#include "engine/storage/memofile.h"

namespace {

constexpr uint32_t kMaxLength = 65535;  // header and record lengths are 16-bit

uint8_t MemoVersionOf(TcvDBFTypes flavour) {
  switch (flavour) {
    case TcvDBFTypes::DBaseIII: return 0x83;
    case TcvDBFTypes::DBaseIV: return 0x8B;
    case TcvDBFTypes::FoxPro2: return 0xF5;
  }
  return 0x83;
}

bool WriteFile(const std::string& name, const std::vector<uint8_t>& image) {
  TcvDiskFile file(name, cvfs::fmReadWrite);
  if (file.ObjType != otDiskFile || !file.Create()) return false;
  const bool ok = file.Write(0, image.data(), uint32_t(image.size()));
  file.Close();
  return ok;
}

}  // namespace

TcvTableBuilder::TcvTableBuilder(std::string_view name, TcvDBFTypes flavour)
    : Name(cvfs::DefaultExtension(NormalizeFileName(name, " \""), ".DBF")),
      Flavour(flavour),
      MemoVersion(MemoVersionOf(flavour)) {
  MemoTableName = cvfs::BaseName(Name).substr(0, 8);
  Descriptors.reserve(32);
}

TcvTableBuilder::~TcvTableBuilder() {
  if (!Written) WriteTable();
}

bool TcvTableBuilder::AddField(std::string_view name, char type, int32_t length, int32_t decimals) {
  if (name.empty()) return true;
  std::string field(name.substr(0, 10));
  AnsiUpperBuff(field.data(), field.size());
  type = char(AnsiUpperChar(uint8_t(type)));
  bool memo = false;
  switch (type) {
    case 'D': length = 8, decimals = 0; break;
    case 'L': length = 1, decimals = 0; break;
    case 'B':
    case 'G':
    case 'M': length = 10, decimals = 0, memo = true; break;
    default: break;
  }
  // A C field over 255 keeps its length's high byte in the decimals byte, as
  // Clipper and FoxPro write it; every other length must fit its byte.
  const bool wide = type == 'C' && length > 255;
  // Readers take a C field's decimals byte as its length's high byte whenever
  // that makes the record length agree, so a C field never stores decimals.
  if (type == 'C') decimals = 0;
  const uint32_t headerAfter = 32 * uint32_t(Descriptors.size() + 1) + 33;
  const bool fits = length >= 0 && decimals >= 0 && decimals <= 255 &&
                    length <= (type == 'C' ? int32_t(kMaxLength) : 255) &&
                    RecordLength + uint32_t(length) <= kMaxLength && headerAfter <= kMaxLength;
  if (!fits) {
    ReportError(ecCollectionIndex, scCollection, field.c_str());
    return false;
  }
  std::array<uint8_t, 32> d{};
  std::copy(field.begin(), field.end(), d.begin());
  d[11] = uint8_t(type);
  d[16] = uint8_t(length & 0xFF);
  d[17] = wide ? uint8_t(length >> 8) : uint8_t(decimals);
  Descriptors.push_back(d);
  RecordLength += uint32_t(length);
  HasMemo = HasMemo || memo;
  return true;
}

std::vector<uint8_t> TcvTableBuilder::TableImage() const {
  const uint32_t n = uint32_t(Descriptors.size());
  const uint32_t headerLength = 32 * n + 33;
  std::vector<uint8_t> image(headerLength + 1, 0);
  const cvfs::Date today = cvfs::Today();
  image[0] = HasMemo ? MemoVersion : 0x03;
  image[1] = uint8_t(today.Year % 100);
  image[2] = uint8_t(today.Month);
  image[3] = uint8_t(today.Day);
  cvbytes::PutU16LE(&image[8], uint16_t(headerLength));
  cvbytes::PutU16LE(&image[10], uint16_t(RecordLength));
  image[29] = LanguageMark;
  for (uint32_t k = 0; k < n; ++k) std::copy(Descriptors[k].begin(), Descriptors[k].end(), image.begin() + 32 + 32 * k);
  image[headerLength - 1] = 0x0D;
  image[headerLength] = 0x1A;
  return image;
}

std::string TcvTableBuilder::MemoFileName() const {
  if (!HasMemo) return {};
  std::string name = Name;
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  return name + (Flavour == TcvDBFTypes::FoxPro2 ? ".FPT" : ".DBT");
}

bool TcvTableBuilder::WriteTable() {
  Written = true;
  if (!WriteFile(Name, TableImage())) return false;
  if (!HasMemo) return true;
  return cvCreateMemoFile(MemoFileName(), MemoVersion, MemoTableName);
}
