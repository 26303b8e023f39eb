#include "engine/base/codepage.h"

namespace {

constexpr TcvCodePage kCodePage437 = {
    437,
    {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
        0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    },
};

// Every code point of a code page lies below 0x10000: three bytes at most.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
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

}  // namespace

const TcvCodePage& cvCodePage437() { return kCodePage437; }

std::string cvCodePageToUtf8(const TcvCodePage& page, std::string_view bytes) {
  // Most stored text is ASCII, which stays as it is.
  size_t ascii = 0;
  while (ascii < bytes.size() && uint8_t(bytes[ascii]) < 0x80) ++ascii;
  std::string out(bytes.substr(0, ascii));
  if (ascii == bytes.size()) return out;
  out.reserve(bytes.size() + (bytes.size() - ascii));
  for (const char ch : bytes.substr(ascii)) {
    const auto b = uint8_t(ch);
    if (b < 0x80) out += ch;
    else AppendUtf8(out, page.High[b - 0x80]);
  }
  return out;
}

size_t cvUtf8ToCodePage(const TcvCodePage& page, std::string_view text, std::string& out, char replacement) {
  out.clear();
  out.reserve(text.size());
  size_t firstBad = cvConvertedAll;
  auto refuse = [&](size_t at) {
    out += replacement;
    if (firstBad == cvConvertedAll) firstBad = at;
  };
  size_t i = 0;
  while (i < text.size()) {
    const auto b = uint8_t(text[i]);
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) {
      refuse(i);
      ++i;
      continue;
    }
    char32_t c = n == 1 ? b : char32_t(b & (0x7F >> n));
    bool valid = true;
    for (size_t k = 1; k < n; ++k) {
      const auto cont = uint8_t(text[i + k]);
      if ((cont & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!valid) {
      refuse(i);
      ++i;
      continue;
    }
    char byte = 0;
    if (FromCodePoint(page, c, byte)) out += byte;
    else refuse(i);
    i += n;
  }
  return firstBad;
}
