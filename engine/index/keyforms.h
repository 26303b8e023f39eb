// Key forms that more than one index format uses.
//
// Doubles: the in-memory form is the double big-endian, with bit 0x80 of the
// first byte set for a value whose sign bit is clear and all bytes
// complemented for a negative value, so that unsigned byte order is numeric
// order. Formats that drop trailing zero bytes of the form still compare
// right, because the framework pads the shorter key with zero bytes.
//
// The key sorter orders text; non-text keys travel through it as the
// hexadecimal digits of their in-memory form (ToHex / FromHex).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvkeys {

std::string DoubleToForm(double value);
// The same 8 bytes written to out.
void PutDoubleForm(double value, uint8_t* out);
double FormToDouble(std::string_view form);  // missing trailing bytes count as zero
// Text of a date key: '~' first gives 1.0E100 (no date), an empty text 0,
// otherwise the text read as a number (0 when it is none).
double DateTextToValue(std::string_view text);
// Text of a numeric key read as a number; 0 when empty or no number.
double NumberTextToValue(std::string_view text);
// A date key text without a date (it ends in a blank) gets '~' first, so
// that it sorts after every date.
std::string MarkMissingDate(std::string text);
// A date key value as YYYY-MM-DD; "" for no date (1.0E100 and above), the
// number itself for a value that is no day number.
std::string DateValueText(double value);

// The key type of an evaluated expression type that is a number ('N': N, F,
// I, B, Y) or a date ('D': D, T); 0 for any other.
char NumberOrDateKeyType(char evaluated);

std::string ToHex(std::string_view bytes);
std::string FromHex(std::string_view hex);

}  // namespace cvkeys
