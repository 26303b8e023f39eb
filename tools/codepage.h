// Code page 437 (the text of the files) and UTF-8 (the text of the terminal).
#pragma once

#include <string>
#include <string_view>

// Bytes 0x00-0x7F stay as they are; 0x80-0xFF become their code page 437 characters.
std::string Cp437ToUtf8(std::string_view text);
// The reverse; a character code page 437 cannot hold, or a byte sequence that is
// not UTF-8, becomes '?'.
std::string Utf8ToCp437(std::string_view text);
