// Key forms of MDX files: file forms (blank-padded text, little-endian
// double, 12-byte BCD number) and the in-memory forms the framework compares
// as unsigned bytes, the shorter key padded with zero bytes.
//
// Numbers: the in-memory form is built so that byte order is numeric order,
// negative values included: zero is the single sign byte 2; a positive value
// is 2, its exponent byte, then its significant digits as '1'..'9' characters
// (no leading or trailing zero digits); a negative value is 1, the complement
// of its exponent byte, the digits as ('9' - d) characters and a closing 0xFF,
// so that a larger magnitude sorts lower. Equal values give equal forms
// whatever their text ("1.50" and "1.5").
//
// Dates: the double form of keyforms.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/index/keyforms.h"

namespace cvmdx {

constexpr size_t kBcdSize = 12;
constexpr size_t kBcdDigits = 20;
constexpr int kExponentBias = 52;  // byte 0 = decimal exponent + 52
using Bcd = std::array<uint8_t, kBcdSize>;

// The BCD number of a text: leading blanks, signs, a decimal point, an
// exponent part. invalidPos receives the 0-based position of an invalid
// character (0 when none; so one at position 0 goes unreported). An exponent
// that does not fit its byte saturates at 0 or 255.
Bcd TextToBcd(std::string_view text, size_t& invalidPos);
// The zero number: 0x34, 0x01, ten zero bytes.
Bcd ZeroBcd();

// Text of a key to the in-memory number form; a text with an invalid
// character counts as zero.
std::string NumberTextToForm(std::string_view text);
std::string BcdToForm(const uint8_t* bcd);
// The same form written to out, which has room for kLongestForm bytes;
// answers its length. Page reads take it to fill their entries in place.
constexpr size_t kLongestForm = kBcdDigits + 3;
size_t BcdToForm(const uint8_t* bcd, uint8_t* out);
// The reverse; a form that is empty or not a number form gives zero.
Bcd FormToBcd(std::string_view form);
// The value of a number form, for display.
std::string FormToNumberText(std::string_view form);

// Dates and other doubles take the form shared with other formats.
using cvkeys::DateTextToValue;
using cvkeys::DoubleToForm;
using cvkeys::FormToDouble;

}  // namespace cvmdx
