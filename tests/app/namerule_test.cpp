/*
 * Checks that a name's first character is upper-cased only when it is an ASCII letter, first for
 * CapitalizeFirst and then for the find dialog's FindKey, which must give the same results.
 */
#include "app/namerule.h"

#include <gtest/gtest.h>

#include "app/unitfinder.h"

TEST(CapitalizeFirst, UpperCasesAnAsciiFirstLetterOnly) {
  EXPECT_EQ(CapitalizeFirst("smith"), "Smith");
  EXPECT_EQ(CapitalizeFirst("Smith"), "Smith");
  EXPECT_EQ(CapitalizeFirst("sMITH"), "SMITH");
  EXPECT_EQ(CapitalizeFirst("a"), "A");
  EXPECT_EQ(CapitalizeFirst("z"), "Z");
  EXPECT_EQ(CapitalizeFirst(""), "");
  EXPECT_EQ(CapitalizeFirst("3m company"), "3m company");
  EXPECT_EQ(CapitalizeFirst(QString::fromUtf8("ärzte")), QString::fromUtf8("ärzte"));
  EXPECT_EQ(CapitalizeFirst(" smith"), " smith");
  // In ASCII, '{' follows 'z' and '`' comes before 'a', so these two catch a letter range that is
  // one too wide.
  EXPECT_EQ(CapitalizeFirst("{x"), "{x");
  EXPECT_EQ(CapitalizeFirst("`x"), "`x");
}

TEST(FindKey, IsTheTextWithItsFirstLetterUpperCased) {
  EXPECT_EQ(TCardeckFindForm::FindKey("smi"), "Smi");
  EXPECT_EQ(TCardeckFindForm::FindKey("sMITH"), "SMITH");
  EXPECT_EQ(TCardeckFindForm::FindKey(""), "");
}
