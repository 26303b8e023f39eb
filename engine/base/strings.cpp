/*
 * Trims, pads, folds case and converts hex for the engine, working on single bytes throughout.
 */
#include "engine/base/strings.h"

#include "engine/base/chartables.h"

const char* cvTrueLetters = "TtYyJj";

std::string NormalizeFileName(std::string_view s, std::string_view set) {
  const size_t last = s.find_last_not_of(set);
  if (last == std::string_view::npos) return {};
  s = s.substr(0, last + 1);
  // The start search cannot fail here, because the character at last is outside the set.
  s = s.substr(s.find_first_not_of(set));
  std::string name(s);
  // File names are UTF-8 on this platform: only ASCII letters are folded, since
  // a single-byte "ANSI" mapping would rewrite the bytes of multi-byte characters.
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return name;
}

// The high four bits pick the first digit and the low four the second, so 0x3F gives "3F".
std::string ByteToHex(uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 0x0F]};
}

namespace {
uint8_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}
}  // namespace

// Lower-case digits are not recognised: '1' and 'A' give 26, but '1' and 'a' give 16.
uint8_t HexToByte(char hi, char lo) { return static_cast<uint8_t>(HexValue(hi) * 16 + HexValue(lo)); }

size_t PadRight(std::string& s, char ch, size_t n) {
  if (s.size() < n) s.append(n - s.size(), ch);
  return s.size();
}

// TrimRight's view is used for its length alone, so shrinking s in place is sound.
void TrimRightInPlace(std::string& s) { s.resize(TrimRight(s).size()); }

std::string_view TrimLeft(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

std::string_view TrimRight(std::string_view s) {
  const size_t last = s.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

void UpperCaseInPlace(char* s, size_t n) { AnsiUpperBuff(s, n); }
