// Single-byte pages convert through their charts (codepagetables.cpp), not
// through iconv: the charts are explicit and the same on every machine. The
// multi-byte Asian pages go through the C library's iconv (glibc carries
// them in libc6 itself, so a fresh Debian machine has them).
#include "engine/base/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace cvcodepages {
extern const TcvCodePage* const kSingleBytePages[];
extern const size_t kSingleBytePageCount;
}  // namespace cvcodepages

namespace {

struct MarkEntry {
  uint8_t Mark;
  uint16_t Page;
};

// Every mark python3-dbfread knows, with the page it gives it, and the two
// Central European DOS pages it lacks; 0xF0 tables store UTF-8 (the one
// fixture marked so holds well-formed UTF-8 Cyrillic).
constexpr MarkEntry kMarks[] = {
    {0x01, 437},   {0x02, 850},   {0x03, 1252}, {0x04, 10000}, {0x08, 865},  {0x09, 437},  {0x0A, 850},
    {0x0B, 437},   {0x0D, 437},   {0x0E, 850},  {0x0F, 437},   {0x10, 850},  {0x11, 437},  {0x12, 850},
    {0x13, 932},   {0x14, 850},   {0x15, 437},  {0x16, 850},   {0x17, 865},  {0x18, 437},  {0x19, 437},
    {0x1A, 850},   {0x1B, 437},   {0x1C, 863},  {0x1D, 850},   {0x1F, 852},  {0x22, 852},  {0x23, 852},
    {0x24, 860},   {0x25, 850},   {0x26, 866},  {0x37, 850},   {0x40, 852},  {0x4D, 936},  {0x4E, 949},
    {0x4F, 950},   {0x50, 874},   {0x57, 1252}, {0x58, 1252},  {0x59, 1252}, {0x64, 852},  {0x65, 866},
    {0x66, 865},   {0x67, 861},   {0x68, 895},  {0x69, 620},   {0x6A, 737},  {0x6B, 857},  {0x78, 950},
    {0x79, 949},   {0x7A, 936},   {0x7B, 932},  {0x7C, 874},   {0x7D, 1255}, {0x7E, 1256}, {0x96, 10007},
    {0x97, 10029}, {0x98, 10006}, {0xC8, 1250}, {0xC9, 1251},  {0xCA, 1254}, {0xCB, 1253}, {0xF0, cvcodepages::kUtf8},
};

// The mark a new table gets: the Windows and DOS marks dBase and FoxPro write.
constexpr MarkEntry kNewTableMarks[] = {
    {0x01, 437},   {0x02, 850},   {0x03, 1252},  {0x04, 10000}, {0x1C, 863},  {0x24, 860},  {0x64, 852},
    {0x65, 866},   {0x66, 865},   {0x67, 861},   {0x68, 895},   {0x69, 620},  {0x6A, 737},  {0x6B, 857},
    {0x78, 950},   {0x79, 949},   {0x7A, 936},   {0x7B, 932},   {0x7C, 874},  {0x7D, 1255}, {0x7E, 1256},
    {0x96, 10007}, {0x97, 10029}, {0x98, 10006}, {0xC8, 1250},  {0xC9, 1251}, {0xCA, 1254}, {0xCB, 1253},
};

bool IsMultiByte(uint16_t page) { return page == 932 || page == 936 || page == 949 || page == 950; }

// Every code point of a code page lies below 0x10000: three bytes at most.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

constexpr char32_t kNoCharacter = 0xFFFD;

// The length of the well-formed UTF-8 sequence at text[i] and its code point;
// 0 when none starts there.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& c) {
  const auto b = uint8_t(text[i]);
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  c = n == 1 ? b : char32_t(b & (0x7F >> n));
  for (size_t k = 1; k < n; ++k) {
    const auto cont = uint8_t(text[i + k]);
    if ((cont & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cont & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

// The byte for code point c; false when the page lacks it.
bool FromCodePoint(const TcvCodePage& page, char32_t c, char& byte) {
  if (c < 0x80) {
    byte = char(c);
    return true;
  }
  for (size_t i = 0; i < page.High.size(); ++i) {
    if (page.High[i] == c) {
      byte = char(0x80 + i);
      return true;
    }
  }
  return false;
}

const char* IconvName(uint16_t page) {
  switch (page) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    default: return "CP950";
  }
}

// iconv descriptors are opened once per page and direction; a descriptor
// holds shift state, so conversions through one are serialised.
std::mutex gIconvMutex;

iconv_t Descriptor(uint16_t page, bool toUtf8) {
  static iconv_t cache[4][2];
  static bool opened[4][2];
  const int slot = page == 932 ? 0 : page == 936 ? 1 : page == 949 ? 2 : 3;
  if (!opened[slot][toUtf8]) {
    opened[slot][toUtf8] = true;
    cache[slot][toUtf8] = toUtf8 ? iconv_open("UTF-8", IconvName(page)) : iconv_open(IconvName(page), "UTF-8");
  }
  return cache[slot][toUtf8];
}

// One character's conversion through iconv: out receives it, the answer is
// false when the page cannot take it.
bool IconvOne(iconv_t cd, std::string_view in, std::string& out) {
  if (cd == iconv_t(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[16];
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = buffer;
  size_t dstLeft = sizeof(buffer);
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1) || srcLeft != 0) return false;
  out.append(buffer, size_t(dst - buffer));
  return true;
}

std::string MultiByteToUtf8(uint16_t page, std::string_view bytes) {
  std::lock_guard<std::mutex> lock(gIconvMutex);
  const iconv_t cd = Descriptor(page, true);
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    if (uint8_t(bytes[i]) < 0x80) {
      out += bytes[i++];
      continue;
    }
    // A lead byte takes one trail byte in each of these pages.
    if (i + 1 < bytes.size() && IconvOne(cd, bytes.substr(i, 2), out)) {
      i += 2;
    } else {
      AppendUtf8(out, kNoCharacter);
      ++i;
    }
  }
  return out;
}

size_t Utf8ToMultiByte(uint16_t page, std::string_view text, std::string& out, char replacement) {
  std::lock_guard<std::mutex> lock(gIconvMutex);
  const iconv_t cd = Descriptor(page, false);
  out.clear();
  size_t firstBad = cvcodepages::kConvertedAll;
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const size_t n = DecodeUtf8(text, i, c);
    if (n == 1) {
      out += text[i++];
      continue;
    }
    if (n == 0 || !IconvOne(cd, text.substr(i, n), out)) {
      out += replacement;
      if (firstBad == cvcodepages::kConvertedAll) firstBad = i;
    }
    i += n == 0 ? 1 : n;
  }
  return firstBad;
}

std::string Utf8ToUtf8(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t c = 0;
    const size_t n = DecodeUtf8(bytes, i, c);
    if (n == 0) {
      AppendUtf8(out, kNoCharacter);
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

size_t Utf8Checked(std::string_view text, std::string& out, char replacement) {
  out.clear();
  size_t firstBad = cvcodepages::kConvertedAll;
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const size_t n = DecodeUtf8(text, i, c);
    if (n == 0) {
      out += replacement;
      if (firstBad == cvcodepages::kConvertedAll) firstBad = i;
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return firstBad;
}

}  // namespace

const TcvCodePage& cvcodepages::CodePage437() { return *cvcodepages::kSingleBytePages[0]; }

const TcvCodePage* cvcodepages::Find(uint16_t number) {
  for (size_t i = 0; i < cvcodepages::kSingleBytePageCount; ++i)
    if (cvcodepages::kSingleBytePages[i]->Number == number) return cvcodepages::kSingleBytePages[i];
  return nullptr;
}

bool cvcodepages::Known(uint16_t number) { return number == kUtf8 || IsMultiByte(number) || Find(number) != nullptr; }

uint16_t cvcodepages::PageOfMark(uint8_t mark) {
  for (const auto& m : kMarks)
    if (m.Mark == mark) return m.Page;
  return 437;
}

uint8_t cvcodepages::MarkOfPage(uint16_t number) {
  for (const auto& m : kNewTableMarks)
    if (m.Page == number) return m.Mark;
  return 0;
}

bool cvcodepages::MarkKeepsKeyTables437(uint8_t mark) { return mark == 0x00 || mark == 0x01 || mark == 0x1B; }

std::string cvcodepages::ToUtf8(const TcvCodePage& page, std::string_view bytes) {
  // Most stored text is ASCII, which stays as it is.
  size_t ascii = 0;
  while (ascii < bytes.size() && uint8_t(bytes[ascii]) < 0x80) ++ascii;
  std::string out(bytes.substr(0, ascii));
  if (ascii == bytes.size()) return out;
  out.reserve(bytes.size() + (bytes.size() - ascii));
  for (const char ch : bytes.substr(ascii)) {
    const auto b = uint8_t(ch);
    if (b < 0x80)
      out += ch;
    else
      AppendUtf8(out, page.High[b - 0x80] != 0 ? page.High[b - 0x80] : kNoCharacter);
  }
  return out;
}

size_t cvcodepages::FromUtf8(const TcvCodePage& page, std::string_view text, std::string& out, char replacement) {
  out.clear();
  out.reserve(text.size());
  size_t firstBad = kConvertedAll;
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const size_t n = DecodeUtf8(text, i, c);
    char byte = 0;
    if (n != 0 && FromCodePoint(page, c, byte)) {
      out += byte;
    } else {
      out += replacement;
      if (firstBad == kConvertedAll) firstBad = i;
    }
    i += n == 0 ? 1 : n;
  }
  return firstBad;
}

std::string cvcodepages::TextToUtf8(uint16_t page, std::string_view bytes) {
  if (page == kUtf8) return Utf8ToUtf8(bytes);
  if (IsMultiByte(page)) return MultiByteToUtf8(page, bytes);
  const TcvCodePage* p = Find(page);
  return ToUtf8(p != nullptr ? *p : CodePage437(), bytes);
}

size_t cvcodepages::Utf8ToText(uint16_t page, std::string_view text, std::string& out, char replacement) {
  if (page == kUtf8) return Utf8Checked(text, out, replacement);
  if (IsMultiByte(page)) return Utf8ToMultiByte(page, text, out, replacement);
  const TcvCodePage* p = Find(page);
  return FromUtf8(p != nullptr ? *p : CodePage437(), text, out, replacement);
}

size_t cvcodepages::UnmappableCount(uint16_t page, std::string_view text) {
  // A NUL marks each refused character, as no UTF-8 text of a field holds one.
  std::string out;
  if (Utf8ToText(page, text, out, '\0') == kConvertedAll) return 0;
  size_t nuls = 0;
  for (const char c : text) nuls += c == '\0' ? 1 : 0;
  size_t count = 0;
  for (const char c : out) count += c == '\0' ? 1 : 0;
  return count - nuls;
}

void cvcodepages::Upper(uint16_t page, char* text, size_t n) {
  const TcvCodePage* p = Find(page);
  for (size_t i = 0; i < n; ++i) {
    const auto b = uint8_t(text[i]);
    // A trail byte of the Asian pages may look like an ASCII letter.
    if (b >= 0x80 && IsMultiByte(page))
      ++i;
    else if (b >= 'a' && b <= 'z')
      text[i] = char(b - 0x20);
    else if (b >= 0x80 && p != nullptr)
      text[i] = char(p->Upper[b - 0x80]);
  }
}

void cvcodepages::Lower(uint16_t page, char* text, size_t n) {
  const TcvCodePage* p = Find(page);
  for (size_t i = 0; i < n; ++i) {
    const auto b = uint8_t(text[i]);
    if (b >= 0x80 && IsMultiByte(page))
      ++i;
    else if (b >= 'A' && b <= 'Z')
      text[i] = char(b + 0x20);
    else if (b >= 0x80 && p != nullptr)
      text[i] = char(p->Lower[b - 0x80]);
  }
}
