// Code pages: the character sets table text is stored in, the header's
// language mark (byte 29) that names one, and the conversion of stored text
// to and from UTF-8 (the program's character set).
//
// The engine itself works on stored bytes only; the conversions serve the
// layers above it (the dataset, the tools), which show text as UTF-8. The
// case pairs serve the key expressions of tables in pages other than 437.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Bytes 0x00-0x7F are ASCII in every single-byte page here; High holds the
// Unicode code points of bytes 0x80-0xFF, 0 where the page defines none.
// Upper and Lower give each byte 0x80-0xFF its case partner within the page
// (itself when it has none there).
struct TcvCodePage {
  uint16_t Number;
  std::array<char32_t, 128> High;
  std::array<uint8_t, 128> Upper;
  std::array<uint8_t, 128> Lower;
};

namespace cvcodepages {

// Page numbers that are no single-byte chart.
constexpr uint16_t kUtf8 = 65001;

const TcvCodePage& CodePage437();
// The single-byte page of that number; null for a multi-byte or unknown one.
const TcvCodePage* Find(uint16_t number);
// Whether text can be converted in that page: a single-byte chart, UTF-8, or
// one of the multi-byte Asian pages 932, 936, 949 and 950.
bool Known(uint16_t number);

// The code page a language mark names. Mark 0, and a mark no reader knows,
// name code page 437.
uint16_t PageOfMark(uint8_t mark);
// The mark a new table in that page carries; 0 when the page has none.
uint8_t MarkOfPage(uint16_t number);
// Whether keys of a table with this mark keep the engine's code page 437 case
// tables (files written before the marks were read depend on them).
bool MarkKeepsKeyTables437(uint8_t mark);

// Stored bytes as UTF-8.
std::string ToUtf8(const TcvCodePage& page, std::string_view bytes);

constexpr size_t kConvertedAll = std::string_view::npos;

// UTF-8 as stored bytes. A character the code page lacks, and a byte that
// starts no well-formed UTF-8 sequence, become `replacement` in out; the
// answer is the offset in text of the first of them, cvcodepages::kConvertedAll when
// every character converted.
size_t FromUtf8(const TcvCodePage& page, std::string_view text, std::string& out, char replacement = '?');

// The same by page number, for every page cvcodepages::Known accepts (an unknown
// number converts as 437). A byte the page does not define reads as U+FFFD.
std::string TextToUtf8(uint16_t page, std::string_view bytes);
size_t Utf8ToText(uint16_t page, std::string_view text, std::string& out, char replacement = '?');
// How many characters of text the page cannot hold (the '?' an unmappable
// replacement would store).
size_t UnmappableCount(uint16_t page, std::string_view text);

// Upper and lower case of stored bytes in place, by the page's own letters
// (ASCII letters in every page; in the multi-byte pages only those).
void Upper(uint16_t page, char* text, size_t n);
void Lower(uint16_t page, char* text, size_t n);

}  // namespace cvcodepages
