/*
 * Checks the string helpers on plain values: file name clean-up, hex conversion, padding, trimming
 * and upper-casing. The helpers named InPlace and PadRight change their argument, while TrimLeft,
 * TrimRight and NormalizeFileName are compared by what they return.
 */
#include "engine/base/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Strings, TrueLetters) { EXPECT_STREQ(cvTrueLetters, "TtYyJj"); }

TEST(NormalizeFileName, StripsSetAndUpperCases) {
  const std::string blankQuote = " \"";
  struct Case {
    std::string In, Set, Out;
  } cases[] = {
      {"  \"people.dbf\" ", blankQuote, "PEOPLE.DBF"},
      {" \" \"  ", blankQuote, ""},
      {"", blankQuote, ""},
      {"a b.dbf", blankQuote, "A B.DBF"},               // inner blanks stay
      {"\"x.dbf\"", " ", "\"X.DBF\""},                  // blank alone keeps the quotes
      {"  caf\xc3\xa9.dbf  ", " ", "CAF\xc3\xa9.DBF"},  // UTF-8 bytes kept
      {"\xe4\xb8\xad.dbf", " ", "\xe4\xb8\xad.DBF"},
      {"dir/name", blankQuote, "DIR/NAME"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeFileName(c.In, c.Set), c.Out) << c.In;
}

TEST(Hex, ByteToHex) {
  EXPECT_EQ(ByteToHex(0x00), "00");
  EXPECT_EQ(ByteToHex(0x4F), "4F");
  EXPECT_EQ(ByteToHex(0xA0), "A0");
  EXPECT_EQ(ByteToHex(0xFF), "FF");
}

TEST(Hex, HexToByte) {
  // A character that is no upper-case hex digit counts as 0 and raises nothing, so '4','g' gives
  // 0x40 and 'G','A' gives 0x0A.
  EXPECT_EQ(HexToByte('4', 'g'), 0x40);
  EXPECT_EQ(HexToByte('4', 'f'), 0x40);  // lower-case letters count as 0
  EXPECT_EQ(HexToByte('F', 'F'), 0xFF);
  EXPECT_EQ(HexToByte('0', '9'), 0x09);
  EXPECT_EQ(HexToByte('G', 'A'), 0x0A);
  for (int b = 0; b < 256; ++b) {
    const std::string h = ByteToHex(static_cast<uint8_t>(b));
    EXPECT_EQ(HexToByte(h[0], h[1]), b);
  }
}

TEST(Strings, PadRight) {
  std::string s = "ab";
  EXPECT_EQ(PadRight(s, '.', 5), 5u);
  EXPECT_EQ(s, "ab...");
  // The result is the length after the call, not the width asked for: 5 here, although 3 was
  // passed.
  EXPECT_EQ(PadRight(s, '.', 3), 5u);  // already longer: unchanged
  EXPECT_EQ(s, "ab...");
}

TEST(Strings, Trims) {
  std::string s = "  a b  ";
  TrimRightInPlace(s);
  EXPECT_EQ(s, "  a b");
  std::string blanks = "   ";
  TrimRightInPlace(blanks);
  EXPECT_EQ(blanks, "");
  EXPECT_EQ(TrimLeft("  a b  "), "a b  ");
  EXPECT_EQ(TrimRight("  a b  "), "  a b");
  EXPECT_EQ(TrimLeft("   "), "");
  EXPECT_EQ(TrimRight(""), "");
  EXPECT_EQ(TrimLeft("\ta"), "\ta");  // only blanks
}

TEST(Strings, UpperCaseInPlaceOverCount) {
  char text[] = "abc\xe0";
  UpperCaseInPlace(text, 2);
  EXPECT_STREQ(text, "ABc\xe0");
  // Count 4 reaches the single byte E0, which becomes C0; NormalizeFileName above leaves bytes
  // over 7F alone.
  UpperCaseInPlace(text, 4);
  EXPECT_STREQ(text, "ABC\xC0");
}

}  // namespace
