#include "engine/base/chartables.h"

#include <array>
#include <utility>

#include "engine/base/buffer.h"

namespace {

using Table = std::array<uint8_t, 256>;
using Pair = std::pair<uint8_t, uint8_t>;

// Identity, with one ASCII letter range shifted onto the other, then the
// code page 437 pairs on top.
template <size_t N>
constexpr Table MakeTable(uint8_t from, uint8_t to, const std::array<Pair, N>& pairs) {
  Table t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 26; ++i) t[from + i] = static_cast<uint8_t>(to + i);
  for (const auto& [f, r] : pairs) t[f] = r;
  return t;
}

// Accented small letters with a capital in code page 437 map to it; the
// others lose their accent.
constexpr std::array<Pair, 25> kUpperPairs{{
    {0x81, 0x9A}, {0x82, 0x45}, {0x83, 0x41}, {0x84, 0x8E}, {0x85, 0x41}, {0x86, 0x8F}, {0x87, 0x80},
    {0x88, 0x45}, {0x89, 0x45}, {0x8A, 0x45}, {0x8B, 0x49}, {0x8C, 0x49}, {0x8D, 0x49}, {0x91, 0x92},
    {0x93, 0x4F}, {0x94, 0x99}, {0x95, 0x4F}, {0x96, 0x55}, {0x97, 0x55}, {0x98, 0x59}, {0xA0, 0x41},
    {0xA1, 0x49}, {0xA2, 0x4F}, {0xA3, 0x55}, {0xA4, 0xA5},
}};

constexpr std::array<Pair, 7> kLowerPairs{{
    {0x80, 0x87},
    {0x8E, 0x84},
    {0x8F, 0x86},
    {0x92, 0x91},
    {0x99, 0x94},
    {0x9A, 0x81},
    {0xA5, 0xA4},
}};

// Windows-1252: š œ ž ÿ, and à..þ except the division sign. µ and ß have no
// single-byte capital and stay.
constexpr std::array<Pair, 4> kAnsiUpperPairs{{
    {0x9A, 0x8A},
    {0x9C, 0x8C},
    {0x9E, 0x8E},
    {0xFF, 0x9F},
}};

constexpr Table MakeAnsiUpper() {
  Table t = MakeTable('a', 'A', kAnsiUpperPairs);
  for (int i = 0xE0; i <= 0xFE; ++i)
    if (i != 0xF7) t[i] = static_cast<uint8_t>(i - 0x20);
  return t;
}

constexpr Table kUpper437 = MakeTable('a', 'A', kUpperPairs);
constexpr Table kLower437 = MakeTable('A', 'a', kLowerPairs);
constexpr Table kAnsiUpper = MakeAnsiUpper();

int Sign(int d) { return (d > 0) - (d < 0); }

int Difference(uint8_t a, uint8_t b, const uint8_t* table) {
  if (a == b) return 0;
  return table ? table[a] - table[b] : a - b;
}

}  // namespace

const uint8_t* cvUpperTable = kUpper437.data();
const uint8_t* cvLowerTable = kLower437.data();
const uint8_t* cvKeyCompareTable = nullptr;

void TranslateText(char* text, const uint8_t* table, size_t n) {
  if (!text || !table) return;
  for (size_t i = 0; i < n && text[i] != '\0'; ++i) text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
}

int CompareChars(uint8_t a, uint8_t b, const uint8_t* table) { return Sign(table ? table[a] - table[b] : a - b); }

int CompareText(const char* a, const char* b, const uint8_t* table, int32_t& pos) {
  pos = 0;
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  int d;
  uint8_t ca, cb;
  do {
    ca = static_cast<uint8_t>(a[pos]);
    cb = static_cast<uint8_t>(b[pos]);
    d = Difference(ca, cb, table);
    ++pos;
    // A table that maps some character onto the terminator's entry must not
    // carry the scan past the end of b.
  } while (d == 0 && ca != 0 && cb != 0);
  return Sign(d);
}

int CompareBuffers(const TcvBuffer* a, const TcvBuffer* b, const uint8_t* table, uint8_t pad, int32_t& pos) {
  const int32_t la = a ? a->Length : 0;
  const int32_t lb = b ? b->Length : 0;
  const int32_t n = la > lb ? la : lb;
  pos = 0;
  int d;
  do {
    const uint8_t ca = pos < la ? a->Data[pos] : pad;
    const uint8_t cb = pos < lb ? b->Data[pos] : pad;
    d = Difference(ca, cb, table);
    ++pos;
  } while (d == 0 && pos < n);
  // Equal over the padded length: the length decides, and pos moves one past.
  if (d == 0) {
    ++pos;
    d = la - lb;
  }
  // The index pages rely on this order: a positive difference counts only
  // while a still had bytes at the stopping point.
  if (d < 0) return -1;
  if (d > 0) return la >= pos ? 1 : -1;
  return 0;
}

uint8_t AnsiUpperChar(uint8_t c) { return kAnsiUpper[c]; }

void AnsiUpperBuff(char* text, size_t n) {
  if (!text) return;
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(kAnsiUpper[static_cast<uint8_t>(text[i])]);
}
