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

uint8_t ExponentByte(long exponent) {
  return uint8_t(std::clamp<long>(exponent + kExponentBias, 0, 255));
}

// Significant digits only: leading zeros move into the exponent, trailing zeros go.
void Normalize(std::string& digits, long& exponent) {
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  exponent -= long(lead);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.size() > kBcdDigits) digits.resize(kBcdDigits);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
}

std::string MakeForm(bool negative, uint8_t exponentByte, const std::string& digits) {
  if (digits.empty()) return std::string(1, char(kNonNegative));
  std::string form;
  form.reserve(digits.size() + 3);
  if (!negative) {
    form.push_back(char(kNonNegative));
    form.push_back(char(exponentByte));
    form += digits;
  } else {
    form.push_back(char(kNegative));
    form.push_back(char(255 - exponentByte));
    for (char d : digits) form.push_back(char('9' - (d - '0')));
    form.push_back(char(kNegativeEnd));
  }
  return form;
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

struct DecodedForm {
  bool negative = false;
  uint8_t exponentByte = kExponentBias;
  std::string digits;  // empty: zero
};

DecodedForm Decode(std::string_view form) {
  DecodedForm d;
  if (form.size() < 3) return d;
  const uint8_t sign = uint8_t(form[0]);
  if (sign == kNonNegative) {
    d.exponentByte = uint8_t(form[1]);
    for (char c : form.substr(2))
      if (c >= '0' && c <= '9') d.digits.push_back(c);
  } else if (sign == kNegative) {
    d.negative = true;
    d.exponentByte = uint8_t(255 - uint8_t(form[1]));
    for (char c : form.substr(2))
      if (c >= '0' && c <= '9') d.digits.push_back(char('9' - (c - '0')));
  }
  if (d.digits.size() > kBcdDigits) d.digits.resize(kBcdDigits);
  if (d.digits.empty()) d.negative = false;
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
  Normalize(n.digits, n.exponent);
  return MakeForm(n.negative, ExponentByte(n.exponent), n.digits);
}

std::string BcdToForm(const uint8_t* bcd) {
  const bool negative = (bcd[1] & 0x80) != 0;
  const size_t count = std::min<size_t>((bcd[1] & 0x7F) / 4, kBcdDigits);
  std::string digits;
  digits.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t nibble = (i % 2 == 0) ? uint8_t(bcd[2 + i / 2] >> 4) : uint8_t(bcd[2 + i / 2] & 0x0F);
    digits.push_back(char('0' + std::min<uint8_t>(nibble, 9)));
  }
  long exponent = long(bcd[0]) - kExponentBias;
  Normalize(digits, exponent);
  return MakeForm(negative, ExponentByte(exponent), digits);
}

Bcd FormToBcd(std::string_view form) {
  const DecodedForm d = Decode(form);
  if (d.digits.empty()) return ZeroBcd();
  return PackBcd(d.negative, d.exponentByte, d.digits);
}

std::string FormToNumberText(std::string_view form) {
  const DecodedForm d = Decode(form);
  if (d.digits.empty()) return "0";
  const long exponent = long(d.exponentByte) - kExponentBias;
  const long n = long(d.digits.size());
  std::string text = d.negative ? "-" : "";
  if (exponent <= 0) {
    text += "0." + std::string(size_t(-exponent), '0') + d.digits;
  } else if (exponent >= n) {
    text += d.digits + std::string(size_t(exponent - n), '0');
  } else {
    text += d.digits.substr(0, size_t(exponent)) + "." + d.digits.substr(size_t(exponent));
  }
  return text;
}

}  // namespace cvmdx
