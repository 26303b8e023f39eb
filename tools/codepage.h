// The code page of the table a command works on, and the conversion of its
// text to and from UTF-8 (the text of the terminal).
//
// The page is chosen when the command opens its table: `--codepage N`, else
// a shapefile's .cpg beside the table, else the header's language mark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TcvDBFFile;

// `--codepage N`, given to any command; 0 when it was not given.
void SetCodePageOverride(uint16_t page);
uint16_t CodePageOverride();
// The page a .cpg file names (its text, as "1251", "CP1251", "ANSI 1252" or
// "UTF-8"); 0 when it names none this program converts.
uint16_t CodePageOfCpgText(std::string_view text);
// Chooses the page of the table at path (the .cpg is looked for beside it)
// and makes it the page of the run's conversions; answers where it came from:
// "--codepage", ".cpg" or "mark".
std::string UseTableCodePage(const TcvDBFFile& table, const std::string& path);
uint16_t TableCodePage();
// The page `--codepage` or a .cpg names for the table at path; 0 when the
// mark decides.
uint16_t CodePageBeforeMark(const std::string& path);  // 437 until a table is opened

// Stored text of the table as UTF-8.
std::string TableToUtf8(std::string_view text);
// The reverse; a character the page cannot hold, or a byte sequence that is
// not UTF-8, becomes '?'.
std::string Utf8ToTable(std::string_view text);
// How many characters of text the table's page cannot hold.
size_t UnmappableInTable(std::string_view text);
// The first such character, for a report.
std::string FirstUnmappableInTable(std::string_view text);

// File names are stored bytes of code page 437 whatever the table's page.
std::string Cp437ToUtf8(std::string_view text);
