/*
 * Pins down the byte-level case folding and comparison routines with tables of literal cases, each
 * run through one loop that names the failing case. The two case tables are checked first, by
 * sampled pairs and by a count of changed entries, because TranslateText, CompareChars,
 * CompareText and CompareBuffers are then run through the upper table. The comparisons answer -1,
 * 0 or 1, and the text and buffer forms also hand back a position counted from 1. A null table
 * means that plain unsigned bytes are compared. The Windows-1252 capitals at the end are a
 * separate mapping that takes no table.
 */
#include "engine/base/chartables.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/buffer.h"

namespace {

struct Mapping {
  uint8_t From;
  uint8_t To;
};

TEST(CharTables, UpperTablePairs) {
  // Some bytes fold to a bare letter: 0x82 gives 0x45, 'E', while 0x83 and 0xA0 both give 0x41,
  // 'A'. Folding therefore loses information, and the lower table cannot undo it.
  const Mapping cases[] = {
      {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'0', '0'},   {0x00, 0x00}, {0x81, 0x9A}, {0x82, 0x45}, {0x83, 0x41},
      {0x84, 0x8E}, {0x86, 0x8F}, {0x87, 0x80}, {0x8D, 0x49}, {0x91, 0x92}, {0x94, 0x99}, {0x98, 0x59}, {0xA0, 0x41},
      {0xA3, 0x55}, {0xA4, 0xA5}, {0x8E, 0x8E}, {0x9A, 0x9A}, {0xA5, 0xA5}, {0xE1, 0xE1}, {0xFF, 0xFF}, {'{', '{'},
  };
  for (const auto& c : cases) EXPECT_EQ(cvUpperTable[c.From], c.To) << int(c.From);
}

TEST(CharTables, UpperTableChangesOnlyListedCharacters) {
  int changed = 0;
  for (int i = 0; i < 256; ++i) changed += cvUpperTable[i] != i;
  // The sampled pairs cannot reveal a stray extra entry; counting over all 256 bytes does.
  EXPECT_EQ(changed, 26 + 25);
}

TEST(CharTables, LowerTablePairs) {
  const Mapping cases[] = {
      {'A', 'a'},   {'Z', 'z'},   {'a', 'a'},   {0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86},
      {0x92, 0x91}, {0x99, 0x94}, {0x9A, 0x81}, {0xA5, 0xA4}, {0x81, 0x81}, {0x90, 0x90},
  };
  for (const auto& c : cases) EXPECT_EQ(cvLowerTable[c.From], c.To) << int(c.From);
  int changed = 0;
  for (int i = 0; i < 256; ++i) changed += cvLowerTable[i] != i;
  // The 7 are exactly the bytes from 0x80 up that change in the list above, so no other high byte
  // may have a lower form.
  EXPECT_EQ(changed, 26 + 7);
}

TEST(CharTables, KeyCompareTableIsByteOrder) { EXPECT_EQ(cvKeyCompareTable, nullptr); }

TEST(TranslateText, StopsAtCountOrTerminator) {
  char text[] = "abc\x82";
  TranslateText(text, cvUpperTable, 0);
  EXPECT_STREQ(text, "abc\x82");
  // The count ends the work at "AB" here; with 100 below, the terminator ends it first, and 0x82
  // has become 'E'.
  TranslateText(text, cvUpperTable, 2);
  EXPECT_STREQ(text, "ABc\x82");
  TranslateText(text, cvUpperTable, 100);
  EXPECT_STREQ(text, "ABCE");

  char shortText[8] = "ab\0cd";
  // The count of 5 reaches past the zero at index 2, yet "cd" must stay as it is.
  TranslateText(shortText, cvUpperTable, 5);
  EXPECT_EQ(std::string(shortText, 5), std::string("AB\0cd", 5));
}

TEST(TranslateText, AbsentTextOrTable) {
  char text[] = "abc";
  TranslateText(text, nullptr, 3);
  EXPECT_STREQ(text, "abc");
  TranslateText(nullptr, cvUpperTable, 3);  // nothing happens
}

TEST(CompareChars, WithAndWithoutTable) {
  // As bytes 'a' (0x61) is above 'B' (0x42); folded, 'A' is below 'B', so the table turns the
  // result round.
  EXPECT_EQ(CompareChars('a', 'B', nullptr), 1);
  EXPECT_EQ(CompareChars('a', 'B', cvUpperTable), -1);
  EXPECT_EQ(CompareChars('a', 'A', cvUpperTable), 0);
  EXPECT_EQ(CompareChars('A', 'A', nullptr), 0);
  EXPECT_EQ(CompareChars(0x20, 0xFF, nullptr), -1);
  EXPECT_EQ(CompareChars(0x82, 'e', cvUpperTable), 0);  // both fold to E
}

// Pos is the place of the first difference, or one past the end when the texts are equal: "ab"
// with "ab" gives 3. It is 0 if either pointer is null, and a null pointer sorts before any text.
struct TextCase {
  const char* A;
  const char* B;
  bool Upper;
  int Result;
  int32_t Pos;
};

TEST(CompareText, ResultAndPosition) {
  const TextCase cases[] = {
      {"abc", "ABD", true, -1, 3},
      {"ab", "ab", false, 0, 3},
      {"ab", "ab", true, 0, 3},
      {"abc", "ABC", false, 1, 1},
      {"abc", "ABC", true, 0, 4},
      {"ab", "abc", false, -1, 3},
      {"abc", "ab", false, 1, 3},
      {"", "", false, 0, 1},
      {"\x82t\xA2", "Et\x93", true, 0, 4},  // different accents fold alike and go on
      {"\xFF", "a", false, 1, 1},           // unsigned bytes
      {nullptr, nullptr, false, 0, 0},
      {nullptr, "a", false, -1, 0},
      {"a", nullptr, false, 1, 0},
  };
  for (const auto& c : cases) {
    // No case expects -99, so a call that leaves the position unset fails.
    int32_t pos = -99;
    EXPECT_EQ(CompareText(c.A, c.B, c.Upper ? cvUpperTable : nullptr, pos), c.Result)
        << (c.A ? c.A : "(none)") << " / " << (c.B ? c.B : "(none)");
    EXPECT_EQ(pos, c.Pos) << (c.A ? c.A : "(none)") << " / " << (c.B ? c.B : "(none)");
  }
}

TEST(CompareText, TableMappingOntoTerminatorStopsAtEndOfB) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  // 'x' now folds to the value of the terminator. At position 2 it equals the end of "a", and the
  // comparison must stop there instead of reading beyond B.
  table['x'] = 0;
  int32_t pos = 0;
  EXPECT_EQ(CompareText("ax", "a", table, pos), 0);
  EXPECT_EQ(pos, 2);
}

// Pad stands in for the bytes a shorter buffer lacks. Once A has run out while B goes on, the
// result is -1 whatever the pad; when B runs out, A's byte is compared with the pad. Two empty
// buffers give position 2, where CompareText gives 1 for empty texts.
struct BufferCase {
  std::string A;
  std::string B;
  uint8_t Pad;
  int Result;
  int32_t Pos;
};

// The length is narrowed to 16 bits, so a string over 65535 bytes would be cut without notice.
void Fill(TcvBuffer& b, const std::string& s) { b.SetBytes(s.data(), static_cast<uint16_t>(s.size())); }

TEST(CompareBuffers, ResultAndPosition) {
  const BufferCase cases[] = {
      {"AB", "AB ", ' ', -1, 4},  // equal with padding, a shorter
      {"AB ", "AB", ' ', -1, 4},  // and swapped: still -1
      {"AB", "AB", ' ', 0, 3},
      {"AB", "AC", ' ', -1, 2},
      {"AC", "AB", ' ', 1, 2},
      {"AB", "ABA", ' ', -1, 3},     // pad below the byte of b
      {"AB", "AB\x10", ' ', -1, 3},  // pad above the byte of b: still -1
      {"AB\x10", "AB", ' ', -1, 3},  // a's byte below b's pad
      {"ABA", "AB", ' ', 1, 3},      // a's own byte decides
      {"AB", std::string("AB\0", 3), '\0', -1, 4},
      {"", "", ' ', 0, 2},
      {"A", "", ' ', 1, 1},
      {"", "A", ' ', -1, 1},
  };
  for (const auto& c : cases) {
    TcvBuffer a, b;
    Fill(a, c.A);
    Fill(b, c.B);
    int32_t pos = -99;
    EXPECT_EQ(CompareBuffers(&a, &b, nullptr, c.Pad, pos), c.Result) << c.A << "|" << c.B;
    EXPECT_EQ(pos, c.Pos) << c.A << "|" << c.B;
  }
}

TEST(CompareBuffers, ThroughTable) {
  TcvBuffer a, b;
  Fill(a, "abc");
  Fill(b, "ABC");
  int32_t pos = 0;
  EXPECT_EQ(CompareBuffers(&a, &b, cvUpperTable, ' ', pos), 0);
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(CompareBuffers(&a, &b, nullptr, ' ', pos), 1);
  EXPECT_EQ(pos, 1);
}

TEST(AnsiUpper, Windows1252Letters) {
  const Mapping cases[] = {
      {'a', 'A'},   {'z', 'Z'},   {'Q', 'Q'},   {'1', '1'},   {0x9A, 0x8A}, {0x9C, 0x8C},
      {0x9E, 0x8E}, {0xFF, 0x9F}, {0xE0, 0xC0}, {0xE9, 0xC9}, {0xF6, 0xD6}, {0xFE, 0xDE},
      {0xF7, 0xF7}, {0xB5, 0xB5}, {0xDF, 0xDF}, {0xC9, 0xC9}, {0x83, 0x83}, {0x00, 0x00},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiUpperChar(c.From), c.To) << int(c.From);
  int changed = 0;
  for (int i = 0; i < 256; ++i) changed += AnsiUpperChar(static_cast<uint8_t>(i)) != i;
  // 26 are a to z, 4 are 0x9A, 0x9C, 0x9E and 0xFF, and 30 are 0xE0 to 0xFE without 0xF7, the
  // division sign.
  EXPECT_EQ(changed, 26 + 4 + 30);
}

TEST(AnsiUpper, BufferCoversEmbeddedZeros) {
  char text[] = "ab\0\xe9z";
  // Unlike TranslateText, this goes by the count alone and passes the zero at index 2.
  AnsiUpperBuff(text, 5);
  EXPECT_EQ(std::string(text, 5), std::string("AB\0\xC9Z", 5));
  AnsiUpperBuff(nullptr, 3);
}

}  // namespace
