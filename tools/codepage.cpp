/*
 * Holds the one code page that the run's text conversions share, and picks it for a table. An
 * override beats a .cpg file, which beats the mark in the header. UseTableCodePage stores the
 * choice in gPage, and the conversion functions read it from there, so table text converted before
 * that call goes through page 437.
 */
#include "tools/codepage.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "engine/base/codepage.h"
#include "engine/storage/dbffile.h"

namespace {

uint16_t gOverride = 0;
uint16_t gPage = 437;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The .cpg beside path: same name, the extension in either case.
bool ReadCpg(const std::string& path, std::string& text) {
  // The dot counts as the start of an extension only after the last slash: for "/data.v1/cards"
  // the stem is the whole path, not "/data".
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const std::string stem =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
  for (const char* ext : {".cpg", ".CPG"}) {
    std::ifstream in(stem + ext, std::ios::binary);
    if (!in) continue;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
  }
  return false;
}

}  // namespace

void SetCodePageOverride(uint16_t page) { gOverride = page; }
uint16_t CodePageOverride() { return gOverride; }

uint16_t CodePageOfCpgText(std::string_view text) {
  std::string t = Lower(text);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(0, 1);
  if (t == "utf-8" || t == "utf8" || t == "65001") return cvcodepages::kUtf8;
  // "1251", "cp1251", "ansi 1251", "windows-1251", "oem 866", "ibm866": the
  // number at the end counts.
  size_t digits = t.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(t[digits - 1]))) --digits;
  // At least one and at most five digits. The upper limit keeps std::stoul from overflowing; a
  // number such as 99999 still passes here and is refused below, before the cast to 16 bits could
  // change it.
  if (digits == t.size() || t.size() - digits > 5) return 0;
  const std::string prefix = t.substr(0, digits);
  // The whole prefix must match. "ANSI 1252" with a line end is trimmed and lowered to "ansi
  // 1252", which splits into "ansi " and 1252; "page 1252" gives 0.
  for (const char* p : {"", "cp", "cp ", "ansi ", "ansi_", "oem ", "windows-", "ibm", "ibm-", "dos-"}) {
    if (prefix != p) continue;
    const unsigned long n = std::stoul(t.substr(digits));
    return n < 65536 && cvcodepages::Known(uint16_t(n)) ? uint16_t(n) : 0;
  }
  return 0;
}

// A .cpg that names no usable page gives 0, just like a missing one, so the header's mark decides
// in both cases.
uint16_t CodePageBeforeMark(const std::string& path) {
  if (gOverride != 0) return gOverride;
  std::string cpg;
  return ReadCpg(path, cpg) ? CodePageOfCpgText(cpg) : 0;
}

std::string UseTableCodePage(const TcvDBFFile& table, const std::string& path) {
  if (gOverride != 0) {
    gPage = gOverride;
    return "--codepage";
  }
  // The override was dealt with above, so a page found here can only come from a .cpg file.
  if (const uint16_t page = CodePageBeforeMark(path)) {
    gPage = page;
    return ".cpg";
  }
  gPage = cvcodepages::PageOfMark(table.HeaderImage[29]);
  return "mark";
}

uint16_t TableCodePage() { return gPage; }

std::string TableToUtf8(std::string_view text) { return cvcodepages::TextToUtf8(gPage, text); }

std::string Utf8ToTable(std::string_view text) {
  std::string out;
  cvcodepages::Utf8ToText(gPage, text, out);
  return out;
}

size_t UnmappableInTable(std::string_view text) { return cvcodepages::UnmappableCount(gPage, text); }

std::string FirstUnmappableInTable(std::string_view text) {
  std::string out;
  const size_t at = cvcodepages::Utf8ToText(gPage, text, out);
  if (at == cvcodepages::kConvertedAll) return {};
  // Takes the lead byte and the continuation bytes (10xxxxxx) after it, so the report shows a
  // whole character: for E2 82 AC n ends at 3. The size test stops at a sequence cut short by the
  // end of the text.
  size_t n = 1;
  while (at + n < text.size() && (uint8_t(text[at + n]) & 0xC0) == 0x80) ++n;
  return std::string(text.substr(at, n));
}

std::string Cp437ToUtf8(std::string_view text) { return cvcodepages::ToUtf8(cvcodepages::CodePage437(), text); }
