/*
 * Checks conversion between stored code page bytes and UTF-8 in both directions, along with the
 * replacement of what a page lacks, the table marks and the case mapping. The fixed cases convert
 * one way and back, so an error in either direction shows. Two tests take their expected values
 * from a Python interpreter run as a separate process, and skip themselves when it prints nothing.
 * The conversions from UTF-8 answer the offset of the first bad byte, or kConvertedAll.
 */
#include "engine/base/codepage.h"
#include "tests/support/testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace {

TEST(CodePageTest, Page437ToAndFromUtf8) {
  struct Case {
    std::string Stored, Utf8;
  };
  // The literal is split after \xE1 because a hex escape swallows every hex digit that follows,
  // and "e" is one. The row with \x00 needs an explicit length, or the string would end at the
  // zero.
  const Case cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"Caf\x82 Stra\xE1"
       "e A\xA4o",
       "Café Straße Año"},
      {"\x80\x9B\xB0\xDB\xE0\xFF", "Ç¢░█α\u00A0"},
      {std::string("\x00\x7F", 2), std::string("\x00\x7F", 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cvcodepages::ToUtf8(cvcodepages::CodePage437(), c.Stored), c.Utf8);
    std::string back;
    EXPECT_EQ(cvcodepages::FromUtf8(cvcodepages::CodePage437(), c.Utf8, back), cvcodepages::kConvertedAll);
    EXPECT_EQ(back, c.Stored);
  }
}

TEST(CodePageTest, WhatThePageLacksIsReplacedAndItsOffsetAnswered) {
  // FirstBad is a byte offset into the UTF-8 text, not into the result. Offset 0 is a real answer,
  // as "\xC3" shows, so success needs a value of its own. The euro sign's three bytes become one
  // '?', while in "\xC3(x" only the broken lead byte is replaced and "(" survives.
  struct Case {
    std::string Utf8;
    size_t FirstBad;
    std::string Stored;
  };
  const Case cases[] = {
      {"5 \xE2\x82\xAC", 2, "5 ?"},  // the euro sign
      {"a\xFF"
       "b",
       1, "a?b"},                            // no UTF-8 lead byte
      {"\xC3", 0, "?"},                      // cut short
      {"\xC3(x", 0, "?(x"},                  // a broken sequence
      {"ok \xF0\x9F\x98\x80!", 3, "ok ?!"},  // beyond the basic plane
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(cvcodepages::FromUtf8(cvcodepages::CodePage437(), c.Utf8, out), c.FirstBad) << c.Utf8;
    EXPECT_EQ(out, c.Stored);
  }
}

// What an independent reader's Python prints; empty when it is not there.
std::string Python(const std::string& program) {
  // The program is placed between single quotes for the shell, so it must contain none itself.
  // Error output is dropped, which leaves a failed import looking like a missing interpreter:
  // empty text.
  const std::string command = "/usr/bin/python3 -c '" + program + "' 2>/dev/null";
  return cvtest::CommandOutput(command);
}

// "cp1252" gives 1252 from its digits; the Mac names need the list. An unknown name gives -1,
// which shows up as a mismatch in the caller.
int PageOfPythonName(const std::string& name) {
  if (name.rfind("cp", 0) == 0) return std::stoi(name.substr(2));
  const std::pair<const char*, int> mac[] = {
      {"mac_roman", 10000}, {"mac_greek", 10006}, {"mac_cyrillic", 10007}, {"mac_latin2", 10029}};
  for (const auto& [n, page] : mac)
    if (name == n) return page;
  return -1;
}

TEST(CodePageTest, EveryMarkNamesThePageDbfreadGivesIt) {
  const std::string table = Python(
      "import dbfread.codepages as c\n"
      "for k, v in sorted(c.codepages.items()): print(k, v[0])");
  if (table.empty()) GTEST_SKIP() << "python3-dbfread is not installed (scripts/ensure-deps.sh)";
  std::istringstream in(table);
  int mark = 0, checked = 0;
  std::string name;
  while (in >> mark >> name) {
    if (mark == 0) continue;  // dbfread reads it as ASCII; unmarked tables stay 437 here
    EXPECT_EQ(cvcodepages::PageOfMark(uint8_t(mark)), PageOfPythonName(name)) << "mark " << mark << " " << name;
    ++checked;
  }
  // Without a lower bound, output that stops parsing early would end the loop and pass with hardly
  // anything compared.
  EXPECT_GT(checked, 50);
  EXPECT_EQ(cvcodepages::PageOfMark(0x00), 437);
  EXPECT_EQ(cvcodepages::PageOfMark(0x68), 895);  // Kamenicky
  EXPECT_EQ(cvcodepages::PageOfMark(0x69), 620);  // Mazovia
  EXPECT_EQ(cvcodepages::PageOfMark(0x7F), 437);  // no reader knows it
}

TEST(CodePageTest, EverySingleByteChartIsPythonsCodec) {
  // The order must match the names below one for one: Python prints bare numbers, 128 to a page,
  // with nothing to tell which page they belong to.
  const int pages[] = {437,  737,  850,  852,  857,  860,  861,  863,   865,   866,   874,
                       1250, 1251, 1252, 1253, 1254, 1255, 1256, 10000, 10006, 10007, 10029};
  const std::string names =
      "cp437 cp737 cp850 cp852 cp857 cp860 cp861 cp863 cp865 cp866 cp874 cp1250 cp1251 "
      "cp1252 cp1253 cp1254 cp1255 cp1256 mac_roman mac_greek mac_cyrillic mac_latin2";
  const std::string charts =
      Python("for e in \"" + names +
             "\".split():\n"
             " print(\" \".join(str(ord(bytes([b]).decode(e, \"replace\"))) for b in range(128, 256)))");
  if (charts.empty()) GTEST_SKIP() << "no /usr/bin/python3";
  std::istringstream in(charts);
  for (const int page : pages) {
    const TcvCodePage* p = cvcodepages::Find(uint16_t(page));
    ASSERT_NE(p, nullptr) << page;
    for (int b = 0; b < 128; ++b) {
      uint32_t want = 0;
      ASSERT_TRUE(in >> want);
      // High covers bytes 128 to 255, so index b stands for byte b + 128. It holds 0 where the
      // page has no character; Python's "replace" prints U+FFFD there, hence the substitution.
      EXPECT_EQ(p->High[b] == 0 ? 0xFFFDu : uint32_t(p->High[b]), want) << "page " << page << " byte " << b + 128;
    }
  }
}

TEST(CodePageTest, TextByPageNumber) {
  struct Case {
    uint16_t Page;
    std::string Stored, Utf8;
  };
  // Pages 936, 950, 932 and 949 store two bytes for each character here. With kUtf8 the stored
  // text and the UTF-8 text are the same.
  const Case cases[] = {
      {1251, "\xE0\xEC\xE1\xF3\xEB\xE0\xF2\xEE\xF0\xED\xEE", "амбулаторно"},
      {1252, "Caf\xE9 \x80", "Café €"},
      {1250, "\xA5\xB9\x8C\x9C\xA3\xB3", "ĄąŚśŁł"},
      {852, "\xA4\xA5\x97\x98", "ĄąŚś"},
      {866, "\x8C\xAE\xE1\xAA\xA2\xA0", "Москва"},
      {1253, "\xC1\xE8\xDE\xED\xE1", "Αθήνα"},
      {620, "\x8F\x86\x98\x9E\x9C\x92", "ĄąŚśŁł"},
      {895, "\x80\x87\x9B\xA8\x9E\xA9", "ČčŠšŘř"},
      {936, "\xD6\xD0\xCE\xC4", "中文"},
      {950, "\xA4\xA4\xA4\xE5", "中文"},
      {932, "\x93\xFA\x96\x7B", "日本"},
      {949, "\xC7\xD1\xB1\xB9", "한국"},
      {cvcodepages::kUtf8, "Номер", "Номер"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cvcodepages::TextToUtf8(c.Page, c.Stored), c.Utf8) << c.Page;
    std::string back;
    EXPECT_EQ(cvcodepages::Utf8ToText(c.Page, c.Utf8, back), cvcodepages::kConvertedAll) << c.Page;
    EXPECT_EQ(back, c.Stored) << c.Page;
  }
}

TEST(CodePageTest, WhatAPageCannotHoldIsCountedAndReplaced) {
  // Count is the number of characters replaced, not bytes. In "Łódź" page 1252 lacks the first and
  // last letters but has ó, so the count is 2 and the first offset 0.
  struct Case {
    uint16_t Page;
    std::string Utf8;
    size_t FirstBad, Count;
    std::string Stored;
  };
  const Case cases[] = {
      {437, "5 €", 2, 1, "5 ?"},
      {1251, "ü и €", 0, 1, "? \xE8 \x88"},
      {1252, "Łódź", 0, 2,
       "?\xF3"
       "d?"},
      {936, "a\xC3", 1, 1, "a?"},
      {cvcodepages::kUtf8, "ok\xFF", 2, 1, "ok?"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(cvcodepages::Utf8ToText(c.Page, c.Utf8, out), c.FirstBad) << c.Page << " " << c.Utf8;
    EXPECT_EQ(out, c.Stored) << c.Page;
    EXPECT_EQ(cvcodepages::UnmappableCount(c.Page, c.Utf8), c.Count) << c.Page;
  }
}

TEST(CodePageTest, CaseByThePagesOwnLetters) {
  struct Case {
    uint16_t Page;
    std::string Lower, Upper;
  };
  const Case cases[] = {
      {1251, "\xE0\xEC\xE1\xF3 \xB8\xFF", "\xC0\xCC\xC1\xD3 \xA8\xDF"},  // амбу ёя
      {1250, "\xB9\x9C\xB3\xBF", "\xA5\x8C\xA3\xAF"},                    // ąśłż
      {852, "\xA5\x98\x88\xBE", "\xA4\x97\x9D\xBD"},                     // ąśłż
      {866, "\xAC\xAE\xE1", "\x8C\x8E\x91"},                             // мос
      {1253, "\xE1\xE8", "\xC1\xC8"},                                    // αθ
      {1252, "\xE9\xFC\xE7", "\xC9\xDC\xC7"},                            // éüç
      {620, "\x86\x9E\x92", "\x8F\x98\x9C"},                             // ąśł
      {895, "\x87\xA8\xA9", "\x80\x9B\x9E"},                             // čšř
  };
  for (const Case& c : cases) {
    // The ASCII prefix has the opposite case to the expected result, so plain letters must change
    // along with the page's own. The change is made in place and the length stays the same.
    std::string up = "ab " + c.Lower, low = "AB " + c.Upper;
    cvcodepages::Upper(c.Page, up.data(), up.size());
    cvcodepages::Lower(c.Page, low.data(), low.size());
    EXPECT_EQ(up, "AB " + c.Upper) << c.Page;
    EXPECT_EQ(low, "ab " + c.Lower) << c.Page;
  }
  std::string sjis = "\x93\x61";  // a trail byte that looks like 'a'
  // 0x93 leads a two-byte character in page 932. Raising its trail byte from 0x61 to 0x41 would
  // turn it into a different character.
  cvcodepages::Upper(932, sjis.data(), sjis.size());
  EXPECT_EQ(sjis, "\x93\x61");
}

}  // namespace
