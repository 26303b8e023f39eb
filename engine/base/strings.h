// Small string tools of the engine foundation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Letters that make a logical field true.
extern const char* cvTrueLetters;  // "TtYyJj"

// Strips every character of `set` from the end, then from the start, and
// ANSI-upper-cases the rest. Nothing left gives the empty text.
std::string NormalizeFileName(std::string_view s, std::string_view set);

// Two characters, high nibble first, '0'-'9' and 'A'-'F'.
std::string ByteToHex(uint8_t b);
// 16 * value(hi) + value(lo); characters other than '0'-'9' and 'A'-'F' count as 0.
uint8_t HexToByte(char hi, char lo);

// Appends ch until s is n characters long; answers the new length.
size_t PadRight(std::string& s, char ch, size_t n);
void TrimRightInPlace(std::string& s);           // removes trailing blanks
std::string_view TrimLeft(std::string_view s);   // without leading blanks
std::string_view TrimRight(std::string_view s);  // without trailing blanks
void UpperCaseInPlace(char* s, size_t n);        // ANSI upper case over n bytes
