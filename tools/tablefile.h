// Opening a table for a command.
#pragma once

#include <memory>
#include <string>

#include "engine/storage/dbffile.h"

// Constructs and opens the table (read-only, or read/write for changes; both
// share the file with other programs through the locking protocol). On
// failure prints the engine's report and answers null with status 3.
std::unique_ptr<TcvDBFFile> OpenTableFile(const std::string& path, bool write, int& status);

// Header byte 0 in words: "dBase IV with memo" and the like.
std::string FlavourText(uint8_t version);

// What a refused table's report starts with: the name as the user gave it,
// and for a version byte this program does not read, that in words.
std::string RefusedTableContext(const TcvDBFFile& table, const std::string& path);
