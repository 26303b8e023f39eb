/*
 * Converts key values between evaluator text, numbers and byte strings that compare in numeric
 * order, and those bytes to and from hexadecimal digits. DoubleToForm and FormToDouble undo each
 * other, as do ToHex and FromHex. The functions share no state.
 */
#include "engine/index/keyforms.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/base/strings.h"
#include "engine/storage/dates.h"
#include "engine/storage/dbffile.h"

namespace cvkeys {

// 1.0 (3FF0 and zeros) becomes BFF0 and zeros, while -1.0 (BFF0 and zeros) becomes 400F followed
// by FF bytes, so -1.0 sorts first.
void PutDoubleForm(double value, uint8_t* out) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits = (bits >> 63) == 0 ? bits | (uint64_t(1) << 63) : ~bits;
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(bits >> (8 * (7 - i)));
}

std::string DoubleToForm(double value) {
  uint8_t form[8];
  PutDoubleForm(value, form);
  return std::string(reinterpret_cast<const char*>(form), sizeof form);
}

double FormToDouble(std::string_view form) {
  uint64_t bits = 0;
  // Padding comes before the sign step, so a shortened negative form has its missing zero bytes
  // complemented as well.
  for (size_t i = 0; i < 8; ++i) bits = (bits << 8) | (i < form.size() ? uint8_t(form[i]) : 0);
  bits = (bits >> 63) != 0 ? bits & ~(uint64_t(1) << 63) : ~bits;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double NumberTextToValue(std::string_view text) {
  text = TrimRight(text);
  long double value = 0;
  if (text.empty() || !cvdbf::ParseNumber(text, value)) return 0.0;
  return double(value);
}

double DateTextToValue(std::string_view text) {
  text = TrimRight(text);
  if (!text.empty() && text.front() == '~') return 1.0E100;
  return NumberTextToValue(text);
}

std::string MarkMissingDate(std::string text) {
  // The mark replaces the first character, so the text keeps its length.
  if (!text.empty() && text.back() == ' ') text[0] = '~';
  return text;
}

std::string DateValueText(double value) {
  if (value >= 1.0E100) return std::string();
  // The range test comes first so that the cast to int32_t cannot overflow; the cast back rejects
  // fractions.
  if (value >= cvdates::kMinDayNumber && value <= cvdates::kMaxDayNumber && double(int32_t(value)) == value) {
    const TcvCalendarDate d = DayNumberToDate(int32_t(value));
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(d.Year), unsigned(d.Month), unsigned(d.Day));
    return text;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

char NumberOrDateKeyType(char evaluated) {
  switch (evaluated) {
    case 'N':
    case 'F':
    case 'I':
    case 'B':
    case 'Y': return 'N';
    case 'D':
    case 'T': return 'D';
    default: return 0;
  }
}

std::string ToHex(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) hex += ByteToHex(c);
  return hex;
}

std::string FromHex(std::string_view hex) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // An odd digit at the end is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(HexToByte(hex[i], hex[i + 1])));
  return bytes;
}

}  // namespace cvkeys
