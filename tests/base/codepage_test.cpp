#include "engine/base/codepage.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePageTest, Page437ToAndFromUtf8) {
  struct Case {
    std::string Stored, Utf8;
  };
  const Case cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"Caf\x82 Stra\xE1" "e A\xA4o", "Café Straße Año"},
      {"\x80\x9B\xB0\xDB\xE0\xFF", "Ç¢░█α\u00A0"},
      {std::string("\x00\x7F", 2), std::string("\x00\x7F", 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cvCodePageToUtf8(cvCodePage437(), c.Stored), c.Utf8);
    std::string back;
    EXPECT_EQ(cvUtf8ToCodePage(cvCodePage437(), c.Utf8, back), cvConvertedAll);
    EXPECT_EQ(back, c.Stored);
  }
}

TEST(CodePageTest, WhatThePageLacksIsReplacedAndItsOffsetAnswered) {
  struct Case {
    std::string Utf8;
    size_t FirstBad;
    std::string Stored;
  };
  const Case cases[] = {
      {"5 \xE2\x82\xAC", 2, "5 ?"},           // the euro sign
      {"a\xFF" "b", 1, "a?b"},                // no UTF-8 lead byte
      {"\xC3", 0, "?"},                       // cut short
      {"\xC3(x", 0, "?(x"},                   // a broken sequence
      {"ok \xF0\x9F\x98\x80!", 3, "ok ?!"},   // beyond the basic plane
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(cvUtf8ToCodePage(cvCodePage437(), c.Utf8, out), c.FirstBad) << c.Utf8;
    EXPECT_EQ(out, c.Stored);
  }
}

}  // namespace
