// The index file class for a file name's extension: the one place where the
// table handler learns which index formats exist.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/index/indexfile.h"

class TcvDBFFile;

// The format of a full index file name: its extension upper-cased and cut to
// four characters (".MDX"), "" without one.
std::string cvIndexFormat(std::string_view fullName);

// Builds the index file object of the format for the table: opens the file
// (mode: the table's open mode, or cvCreateMode to create it). Null when the
// format is none this engine has; otherwise the caller checks Opened.
std::unique_ptr<TcvIndexFile> cvMakeIndexFile(std::string_view format, TcvDBFFile* table,
                                              std::string_view name, uint16_t mode);
