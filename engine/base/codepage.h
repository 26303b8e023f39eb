// Code pages: the single-byte character sets table text is stored in, and
// their conversion to and from UTF-8 (the program's character set).
//
// The engine itself works on stored bytes only; these tables serve the
// layers above it (the dataset, the tools), which show text as UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Bytes 0x00-0x7F are ASCII in every code page here; High holds the Unicode
// code points of bytes 0x80-0xFF.
struct TcvCodePage {
  uint16_t Number;
  std::array<char32_t, 128> High;
};

const TcvCodePage& cvCodePage437();

// Stored bytes as UTF-8.
std::string cvCodePageToUtf8(const TcvCodePage& page, std::string_view bytes);

constexpr size_t cvConvertedAll = std::string_view::npos;

// UTF-8 as stored bytes. A character the code page lacks, and a byte that
// starts no well-formed UTF-8 sequence, become `replacement` in out; the
// answer is the offset in text of the first of them, cvConvertedAll when
// every character converted.
size_t cvUtf8ToCodePage(const TcvCodePage& page, std::string_view text, std::string& out,
                        char replacement = '?');
