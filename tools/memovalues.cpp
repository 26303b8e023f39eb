#include "tools/memovalues.h"

#include <array>

#include "engine/storage/dbffile.h"
#include "engine/storage/memofile.h"
#include "tools/codepage.h"
#include "tools/formats.h"

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsTextMemo(const TcvFieldDescriptor& f) { return f.Type == 'M'; }

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
  std::array<int, 256> value;
  value.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) value[uint8_t(kAlphabet[i])] = int(i);
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One leftover character holds 6 bits, too few for a byte, while 2 or 3 leftovers give 1 or 2
  // bytes.
  if (text.size() % 4 == 1) return false;
  bytes.clear();
  uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = value[uint8_t(c)];
    if (v < 0) return false;
    // At most 12 bits are pending here, so older ones may shift out of the top of acc.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += char((acc >> bits) & 0xFF);
    }
  }
  return true;
}

bool ReadMemoBytes(TcvDBFFile& table, int32_t k, std::string& bytes) {
  bytes.clear();
  if (table.MemoBlock(k) == 0 || table.MemoFile(k) == nullptr) return false;
  uint32_t size = table.MemoSize(k);
  bytes.resize(size);
  // A memo of size 0 skips the read and still answers true, so its cell is an empty string and not
  // null.
  if (size > 0 && !table.MemoRead(k, bytes.data(), size)) return false;
  bytes.resize(size);
  return true;
}

CvdbfCell MemoFieldCell(TcvDBFFile& table, int32_t k) {
  CvdbfCell cell;
  cell.Json = "null";
  const TcvFieldDescriptor* f = table.Field(k);
  std::string bytes;
  // A binary memo without a byte holds nothing to encode.
  if (f == nullptr || !ReadMemoBytes(table, k, bytes) || (bytes.empty() && !IsTextMemo(*f))) return cell;
  cell.Type = CvdbfCell::Kind::Text;
  cell.Csv = IsTextMemo(*f) ? TableToUtf8(bytes) : Base64Encode(bytes);
  cell.Json = JsonString(cell.Csv);
  return cell;
}

bool MemoBytesFromText(const TcvDBFFile& table, const TcvFieldDescriptor& f, std::string_view utf8, std::string& bytes,
                       std::string& why) {
  if (IsTextMemo(f)) {
    bytes = Utf8ToTable(utf8);
  } else if (!Base64Decode(utf8, bytes)) {
    why = "not base64";
    return false;
  }
  if (cvmemo::Holds(table.Version, bytes)) return true;
  why =
      "a dBase III memo cannot hold the byte 0x1A (every reader would end the memo there); "
      "dBase IV and FoxPro memo files can";
  return false;
}
