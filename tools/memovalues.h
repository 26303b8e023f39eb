// Memo field values in the tool's forms: M as its text (code page 437 shown
// as UTF-8), G and B as base64 of their bytes; null when the record has no
// memo or the memo file cannot be used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/fieldvalues.h"

class TcvDBFFile;
struct TcvFieldDescriptor;

std::string Base64Encode(std::string_view bytes);
// False for anything that is not base64 (padding optional, no whitespace).
bool Base64Decode(std::string_view text, std::string& bytes);

// The raw bytes of field k's memo in the current record; false when the
// record has no memo there or it cannot be read.
bool ReadMemoBytes(TcvDBFFile& table, int32_t k, std::string& bytes);

// The value of memo field k of the current record.
CvdbfCell MemoFieldCell(TcvDBFFile& table, int32_t k);

// The bytes a memo field of the table gets from its text form (UTF-8 text for
// M, base64 for G and B); false with why set when the text is not of that
// form or the table's memo file cannot hold the bytes whole.
bool MemoBytesFromText(const TcvDBFFile& table, const TcvFieldDescriptor& f, std::string_view utf8, std::string& bytes,
                       std::string& why);
