#include "engine/index/mdxkeys.h"

#include <algorithm>
#include <cstring>

#include "engine/base/bytes.h"
#include "engine/base/strings.h"
#include "engine/storage/dbffile.h"

namespace cvmdx {
namespace {

constexpr uint8_t kNegative = 1;
constexpr uint8_t kNonNegative = 2;
constexpr uint8_t kNegativeEnd = 0xFF;
constexpr long kExponentLimit = 100000;  // far beyond what a byte holds; stops overflow

struct ParsedNumber {
  bool negative = false;
  std::string digits;  // every digit as read, leading and trailing zeros included
  long exponent = 0;   // value = 0.digits x 10^exponent
  size_t invalidPos = 0;
};

ParsedNumber Parse(std::string_view text) {
  ParsedNumber n;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool inExponent = false, expNegative = false, afterPoint = false;
  long expPart = 0, decimals = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' || c == '-') {
      if (inExponent)
        expNegative = c == '-';
      else
        n.negative = c == '-';
    } else if (c == '.') {
      afterPoint = true;
    } else if (c == 'E' || c == 'e') {
      inExponent = true;
    } else if (c >= '0' && c <= '9') {
      if (inExponent) {
        expPart = std::min(expPart * 10 + (c - '0'), kExponentLimit);
      } else {
        n.digits.push_back(c);
        if (afterPoint) ++decimals;
      }
    } else {
      n.invalidPos = i;
    }
  }
  const long digitCount = std::min<long>(long(n.digits.size()), kExponentLimit);
  n.exponent = (expNegative ? -expPart : expPart) + (digitCount - std::min(decimals, kExponentLimit));
  return n;
}

uint8_t ExponentByte(long exponent) { return uint8_t(std::clamp<long>(exponent + kExponentBias, 0, 255)); }

// Significant digits only: leading zeros move into the exponent, trailing
// zeros go. Answers the digits kept, a part of the given ones.
std::string_view Normalize(std::string_view digits, long& exponent) {
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.remove_prefix(lead);
  exponent -= long(lead);
  digits = digits.substr(0, kBcdDigits);
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  return digits;
}

// Writes the form of the number to out (room for kLongestForm bytes) and
// answers its length.
size_t PutForm(bool negative, uint8_t exponentByte, std::string_view digits, uint8_t* out) {
  if (digits.empty()) {
    out[0] = kNonNegative;
    return 1;
  }
  digits = digits.substr(0, kBcdDigits);
  size_t n = 0;
  if (!negative) {
    out[n++] = kNonNegative;
    out[n++] = exponentByte;
    for (char d : digits) out[n++] = uint8_t(d);
  } else {
    out[n++] = kNegative;
    out[n++] = uint8_t(255 - exponentByte);
    for (char d : digits) out[n++] = uint8_t('9' - (d - '0'));
    out[n++] = kNegativeEnd;
  }
  return n;
}

std::string MakeForm(bool negative, uint8_t exponentByte, std::string_view digits) {
  uint8_t form[kLongestForm];
  return std::string(reinterpret_cast<const char*>(form), PutForm(negative, exponentByte, digits, form));
}

Bcd PackBcd(bool negative, uint8_t exponentByte, std::string_view digits) {
  Bcd bcd{};
  const size_t n = std::min(digits.size(), kBcdDigits);
  bcd[0] = exponentByte;
  bcd[1] = uint8_t(n * 4 + 1) | (negative ? 0x80 : 0);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t d = uint8_t(digits[i] - '0');
    bcd[2 + i / 2] |= (i % 2 == 0) ? uint8_t(d << 4) : d;
  }
  return bcd;
}

// Up to kBcdDigits digit characters, kept without allocating: page reads
// and writes convert every number entry.
struct DigitRun {
  std::array<char, kBcdDigits> chars{};
  size_t size = 0;
  void Add(char c) {
    if (size < chars.size()) chars[size++] = c;
  }
  std::string_view View() const { return {chars.data(), size}; }
};

struct DecodedForm {
  bool negative = false;
  uint8_t exponentByte = kExponentBias;
  DigitRun digits;  // empty: zero
};

DecodedForm Decode(std::string_view form) {
  DecodedForm d;
  if (form.size() < 3) return d;
  const uint8_t sign = uint8_t(form[0]);
  if (sign == kNonNegative) {
    d.exponentByte = uint8_t(form[1]);
    for (char c : form.substr(2))
      if (c >= '0' && c <= '9') d.digits.Add(c);
  } else if (sign == kNegative) {
    d.negative = true;
    d.exponentByte = uint8_t(255 - uint8_t(form[1]));
    for (char c : form.substr(2))
      if (c >= '0' && c <= '9') d.digits.Add(char('9' - (c - '0')));
  }
  if (d.digits.size == 0) d.negative = false;
  return d;
}

}  // namespace

Bcd ZeroBcd() {
  Bcd bcd{};
  bcd[0] = kExponentBias;
  bcd[1] = 0x01;
  return bcd;
}

Bcd TextToBcd(std::string_view text, size_t& invalidPos) {
  ParsedNumber n = Parse(text);
  invalidPos = n.invalidPos;
  if (std::all_of(n.digits.begin(), n.digits.end(), [](char c) { return c == '0'; })) {
    Bcd bcd = ZeroBcd();
    if (n.negative) bcd[1] |= 0x80;
    return bcd;
  }
  return PackBcd(n.negative, ExponentByte(n.exponent), n.digits);
}

std::string NumberTextToForm(std::string_view text) {
  ParsedNumber n = Parse(text);
  if (n.invalidPos != 0) return MakeForm(false, kExponentBias, "");
  const std::string_view digits = Normalize(n.digits, n.exponent);
  return MakeForm(n.negative, ExponentByte(n.exponent), digits);
}

size_t BcdToForm(const uint8_t* bcd, uint8_t* out) {
  const bool negative = (bcd[1] & 0x80) != 0;
  const size_t count = std::min<size_t>((bcd[1] & 0x7F) / 4, kBcdDigits);
  DigitRun digits;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t nibble = (i % 2 == 0) ? uint8_t(bcd[2 + i / 2] >> 4) : uint8_t(bcd[2 + i / 2] & 0x0F);
    digits.Add(char('0' + std::min<uint8_t>(nibble, 9)));
  }
  long exponent = long(bcd[0]) - kExponentBias;
  const std::string_view kept = Normalize(digits.View(), exponent);
  return PutForm(negative, ExponentByte(exponent), kept, out);
}

std::string BcdToForm(const uint8_t* bcd) {
  uint8_t form[kLongestForm];
  return std::string(reinterpret_cast<const char*>(form), BcdToForm(bcd, form));
}

Bcd FormToBcd(std::string_view form) {
  const DecodedForm d = Decode(form);
  if (d.digits.size == 0) return ZeroBcd();
  return PackBcd(d.negative, d.exponentByte, d.digits.View());
}

std::string FormToNumberText(std::string_view form) {
  const DecodedForm d = Decode(form);
  const std::string digits(d.digits.View());
  if (digits.empty()) return "0";
  const long exponent = long(d.exponentByte) - kExponentBias;
  const long n = long(digits.size());
  std::string text = d.negative ? "-" : "";
  if (exponent <= 0) {
    text += "0." + std::string(size_t(-exponent), '0') + digits;
  } else if (exponent >= n) {
    text += digits + std::string(size_t(exponent - n), '0');
  } else {
    text += digits.substr(0, size_t(exponent)) + "." + digits.substr(size_t(exponent));
  }
  return text;
}

}  // namespace cvmdx
