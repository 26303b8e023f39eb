/*
 * Checks how an error code, subcode and text become one message line, and what the default handler
 * then does with it: hand it to a hook, or print it and, unless the subcode is scInform, end the
 * process.
 */
#include "engine/base/errors.h"

#include <gtest/gtest.h>

#include <string>

TEST(ErrorMessage, Forms) {
  EXPECT_EQ(FormatErrorMessage(2, 6101, "C:/X.DBT"), "Corvane Error 2, SubCode 6101, C:/X.DBT");
  EXPECT_EQ(FormatErrorMessage(1004, scInform, "Invalid date"), "Corvane Error 1004, Invalid date");
  EXPECT_EQ(FormatErrorMessage(213, -1, nullptr), "Corvane Error 213, SubCode -1");
  EXPECT_EQ(FormatErrorMessage(5, scInform, nullptr), "Corvane Error 5");
  const std::string longInfo(400, 'x');
  EXPECT_EQ(FormatErrorMessage(1, 2, longInfo.c_str()).size(), 255u);
}

TEST(DefaultErrorProcDeathTest, StopsUnlessNotice) {
  EXPECT_EXIT(cverrors::DefaultErrorProc(2, 1204, "T.DBF"), testing::ExitedWithCode(1),
              "Corvane Error 2, SubCode 1204, T.DBF");
  // The body runs in a child process, and exit code 0 is reached only if the handler returns for a
  // notice.
  EXPECT_EXIT(
      {
        cverrors::DefaultErrorProc(1004, scInform, "note");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "Corvane Error 1004, note");
}

namespace {
std::string boxed;
void Box(const char* text) { boxed = text; }
}  // namespace

TEST(DefaultErrorProc, UsesErrorBoxHook) {
  cverrors::ErrorBoxHook = Box;
  cverrors::DefaultErrorProc(33, scInform, nullptr);
  cverrors::ErrorBoxHook = nullptr;
  EXPECT_EQ(boxed, "Corvane Error 33");
}
